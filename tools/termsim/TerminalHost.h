// The demo application's AppHost inside termsim's process: the Terminal.
#pragma once

#include "AppHost.h"
#include "Terminal.h"

namespace termsim {

class TerminalHost : public AppHost {
public:
    explicit TerminalHost(Terminal &terminal) : terminal_(terminal) {}
    void setString(int32_t id, const std::string &text) override { termsim::setString(id, text); }
    ReceiptPrintFn printer() override { return print; }
    void status(const std::string &text) override { terminal_.status(text); }
    void outcome(int status) override { terminal_.setExitStatus(status); }
    void settle() override { terminal_.flushFrame(); }
    void beginReceipt() override { terminal_.beginReceipt(); }
    bool endReceipt(std::string &error) override { return terminal_.endReceipt(error); }
    void takeEvents() override { terminal_.takeEvents(); }
    [[noreturn]] void finish(int status) override { terminal_.finish(status); }

private:
    static int32_t TERMSDK_CALL print(int32_t, int32_t, int32_t, const char *line) {
        Terminal::instance().printLine(line != nullptr ? line : "");
        return 1;
    }
    Terminal &terminal_;
};

}  // namespace termsim
