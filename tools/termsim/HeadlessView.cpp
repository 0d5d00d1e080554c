#include <algorithm>
#include <cstdio>

#include "Views.h"

namespace termsim {

namespace {

class HeadlessView : public TerminalListener {
public:
    void screenSettled(const LcdLine (&lines)[kLcdLines], int) override {
        int width = Terminal::kColumns;
        for (const auto &l : lines) width = std::max(width, static_cast<int>(l.text.size()));
        // Built in place: "+" + std::string(...) made GCC 12 at -O3 warn falsely (-Wrestrict).
        std::string rule(static_cast<size_t>(width + 4), '-');
        rule.front() = '+';
        rule.back() = '+';
        std::printf("%s\n", rule.c_str());
        for (const auto &l : lines) {
            const std::string body = Terminal::layout(l, width);
            if (l.highlight) std::printf("|>%s<|\n", body.c_str());
            else std::printf("| %s |\n", body.c_str());
        }
        std::printf("%s\n", rule.c_str());
        std::fflush(stdout);
    }
    void printed(const std::string &line) override {
        std::printf("PRINTER| %s\n", line.c_str());
        std::fflush(stdout);
    }
    void statusChanged(const std::string &text) override {
        std::printf("# %s\n", text.c_str());
        std::fflush(stdout);
    }
    void ending(int) override { std::fflush(stdout); }
};

}  // namespace

std::unique_ptr<TerminalListener> makeHeadlessView() { return std::make_unique<HeadlessView>(); }

}  // namespace termsim
