// A display function for the editors (DisplayStringFn) that records every
// call, with the virtual tick at which it came.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "termsdk.h"

namespace testsupport {

struct DisplayCall {
    std::string text;
    int32_t line = 0;
    int32_t align = 0;
    int32_t modeFlag = 0;
    int32_t highlight = 0;
    uint32_t tick = 0;
    // e.g. show("12",3,2,1,0)
    std::string str() const {
        std::ostringstream ss;
        ss << "show(\"" << text << "\"," << line << "," << align << "," << modeFlag << "," << highlight << ")";
        return ss.str();
    }
};

class DisplayRecorder {
public:
    DisplayRecorder() { current() = this; }
    ~DisplayRecorder() { current() = nullptr; }
    DisplayRecorder(const DisplayRecorder &) = delete;
    DisplayRecorder &operator=(const DisplayRecorder &) = delete;

    static int32_t TERMSDK_CALL fn(const char *text, int32_t line, int32_t align, int32_t modeFlag, int32_t highlight) {
        DisplayRecorder *r = current();
        if (r == nullptr) {
            ADD_FAILURE() << "display function called without a recorder";
            return 0;
        }
        r->calls_.push_back(
            DisplayCall{text != nullptr ? text : "(null)", line, align, modeFlag, highlight, VirtualClock::now()});
        return r->result;
    }

    const std::vector<DisplayCall> &calls() const { return calls_; }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto &c : calls_) out.push_back(c.text);
        return out;
    }
    std::vector<std::string> strs() const {
        std::vector<std::string> out;
        for (const auto &c : calls_) out.push_back(c.str());
        return out;
    }
    void clear() { calls_.clear(); }

    // What the display function returns; the editors ignore it.
    int32_t result = 0;

private:
    static DisplayRecorder *&current() {
        static DisplayRecorder *r = nullptr;
        return r;
    }
    std::vector<DisplayCall> calls_;
};

}  // namespace testsupport
