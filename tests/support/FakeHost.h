// A scripted host: implements the ten HostCallbacks, feeds keys from a
// script and records every call.
//
// Script entries:
//   key(k) / keys("123")  a key waiting to be popped
//   idle(ms)               no key for ms of virtual time
//   advance(ms)            the virtual clock jumps ms at this point
// Polls that find no key advance the virtual clock by 1 ms, so loops that
// poll without sleeping still see time pass. A poll after the script ran
// out fails the test and answers KEY_CANCEL, so nothing spins.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "termsdk.h"

namespace testsupport {

struct ScreenLine {
    std::string text;
    int32_t align = 0;
    uint8_t highlight = 0;
    bool drawn = false;
};

struct HostEvent {
    std::string call;  // "displayText", "clearLines", "clearScreen", "isKeyPressed", "popKey", ...
    std::string text;
    int64_t a = 0, b = 0, c = 0;
    uint32_t tick = 0;        // virtual tick at the call
    std::string str() const;  // e.g. displayText("Sale",1,0,1)
};

class FakeHost {
public:
    FakeHost();   // installs itself with InitSystem
    ~FakeHost();  // uninstalls (InitSystem(NULL))
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    static FakeHost &current();

    // Script.
    FakeHost &key(int k);
    FakeHost &keys(const std::string &digitsOrText);
    FakeHost &idle(uint32_t ms);
    FakeHost &advance(uint32_t ms);
    bool scriptDone() const { return script_.empty(); }
    // When set, an exhausted script answers "no key" forever instead of
    // failing (for tests that expect a time-out).
    void setIdleWhenDone(bool v) { idleWhenDone_ = v; }

    // Strings for getStringById.
    void setString(int32_t id, const std::string &text) { strings_[id] = text; }

    // Records.
    const std::vector<HostEvent> &events() const { return events_; }
    std::vector<HostEvent> events(const std::string &call) const;
    // Only the drawing calls (displayText, clearLines, clearScreen), as strings.
    std::vector<std::string> draws() const;
    void clearEvents() { events_.clear(); }
    const ScreenLine &line(int n) const;
    std::string screenText() const;  // 8 lines joined by '\n'
    int isKeyPressedCount() const { return isKeyPressedCount_; }
    int popKeyCount() const { return popKeyCount_; }
    // Tick of the first isKeyPressed / popKey call, or UINT32_MAX.
    uint32_t firstKeyLookTick() const;

    // The table as installed (tests may null entries and reinstall).
    HostCallbacks callbacks() const;

    // The callbacks.
    static const char *TERMSDK_CALL cbGetStringById(int32_t id);
    static int32_t TERMSDK_CALL cbIsKeyPressed(void);
    static int32_t TERMSDK_CALL cbPopKey(void);
    static int32_t TERMSDK_CALL cbClearScreen(void);
    static int32_t TERMSDK_CALL cbLocatePosition(int32_t x, int32_t y);
    static int32_t TERMSDK_CALL cbSetTextMode(int32_t mode);
    static int32_t TERMSDK_CALL cbShowTextAtPosition(const char *text, int32_t a, int32_t b, int32_t c);
    static int32_t TERMSDK_CALL cbClearLines(int32_t first, int32_t last);
    static void TERMSDK_CALL cbReserved(void);
    static int32_t TERMSDK_CALL cbDisplayText(const char *text, uint16_t line, int32_t align, uint8_t highlight);

    // Return values of the display calls.
    int32_t displayResult = 0;

private:
    struct Entry {
        enum Kind { Key, Idle, Advance } kind;
        uint32_t value;
        uint32_t idleUntil = 0;
        bool idleStarted = false;
    };
    // Applies advances and finished idles; true when a key is at the front.
    bool settle();
    void record(HostEvent e);

    std::deque<Entry> script_;
    bool idleWhenDone_ = false;
    std::map<int32_t, std::string> strings_;
    std::vector<HostEvent> events_;
    ScreenLine lines_[16];
    int isKeyPressedCount_ = 0;
    int popKeyCount_ = 0;
};

}  // namespace testsupport
