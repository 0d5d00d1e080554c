#include "FakeHost.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestEnv.h"

namespace testsupport {

namespace {
FakeHost *g_current = nullptr;
}

std::string HostEvent::str() const {
    std::ostringstream ss;
    ss << call << "(";
    if (call == "displayText" || call == "showTextAtPosition") {
        ss << '"' << text << "\"," << a << "," << b << "," << c;
    } else if (call == "clearLines" || call == "locatePosition") {
        ss << a << "," << b;
    } else if (call == "setTextMode" || call == "getStringById") {
        ss << a;
    }
    ss << ")";
    return ss.str();
}

FakeHost::FakeHost() {
    g_current = this;
    const HostCallbacks cb = callbacks();
    InitSystem(&cb);
}

FakeHost::~FakeHost() {
    InitSystem(nullptr);
    g_current = nullptr;
}

FakeHost &FakeHost::current() { return *g_current; }

HostCallbacks FakeHost::callbacks() const {
    return HostCallbacks{cbGetStringById, cbIsKeyPressed,       cbPopKey,     cbClearScreen, cbLocatePosition,
                         cbSetTextMode,   cbShowTextAtPosition, cbClearLines, cbReserved,    cbDisplayText};
}

FakeHost &FakeHost::key(int k) {
    script_.push_back(Entry{Entry::Key, static_cast<uint32_t>(k)});
    return *this;
}
FakeHost &FakeHost::keys(const std::string &s) {
    for (unsigned char c : s) key(c);
    return *this;
}
FakeHost &FakeHost::idle(uint32_t ms) {
    script_.push_back(Entry{Entry::Idle, ms});
    return *this;
}
FakeHost &FakeHost::advance(uint32_t ms) {
    script_.push_back(Entry{Entry::Advance, ms});
    return *this;
}

bool FakeHost::settle() {
    while (!script_.empty()) {
        Entry &e = script_.front();
        if (e.kind == Entry::Key) return true;
        if (e.kind == Entry::Advance) {
            VirtualClock::advance(e.value);
            script_.pop_front();
            continue;
        }
        if (!e.idleStarted) {
            e.idleStarted = true;
            e.idleUntil = VirtualClock::now() + e.value;
        }
        if (static_cast<int32_t>(VirtualClock::now() - e.idleUntil) >= 0) {
            script_.pop_front();
            continue;
        }
        return false;
    }
    return false;
}

void FakeHost::record(HostEvent e) {
    e.tick = VirtualClock::now();
    events_.push_back(std::move(e));
}

std::vector<HostEvent> FakeHost::events(const std::string &call) const {
    std::vector<HostEvent> out;
    for (const auto &e : events_)
        if (e.call == call) out.push_back(e);
    return out;
}

std::vector<std::string> FakeHost::draws() const {
    std::vector<std::string> out;
    for (const auto &e : events_)
        if (e.call == "displayText" || e.call == "clearLines" || e.call == "clearScreen") out.push_back(e.str());
    return out;
}

const ScreenLine &FakeHost::line(int n) const {
    static const ScreenLine empty{};
    return n >= 0 && n < 16 ? lines_[n] : empty;
}

std::string FakeHost::screenText() const {
    std::string s;
    for (int i = 0; i < 8; ++i) {
        if (i) s += '\n';
        s += lines_[i].text;
    }
    return s;
}

uint32_t FakeHost::firstKeyLookTick() const {
    for (const auto &e : events_)
        if (e.call == "isKeyPressed" || e.call == "popKey") return e.tick;
    return UINT32_MAX;
}

// ---------------------------------------------------------------- callbacks

const char *TERMSDK_CALL FakeHost::cbGetStringById(int32_t id) {
    FakeHost &h = current();
    h.record(HostEvent{"getStringById", "", id});
    auto it = h.strings_.find(id);
    if (it == h.strings_.end()) {
        h.strings_[id] = "STR" + std::to_string(id);
        it = h.strings_.find(id);
    }
    return it->second.c_str();
}

int32_t TERMSDK_CALL FakeHost::cbIsKeyPressed(void) {
    FakeHost &h = current();
    ++h.isKeyPressedCount_;
    h.record(HostEvent{"isKeyPressed"});
    if (h.settle()) return 1;
    if (h.script_.empty() && !h.idleWhenDone_) {
        ADD_FAILURE() << "the key script ran out (isKeyPressed)";
        h.script_.push_back(Entry{Entry::Key, KEY_CANCEL});
        return 1;
    }
    VirtualClock::advance(1);
    return 0;
}

int32_t TERMSDK_CALL FakeHost::cbPopKey(void) {
    FakeHost &h = current();
    ++h.popKeyCount_;
    h.record(HostEvent{"popKey"});
    if (h.settle()) {
        const int32_t k = static_cast<int32_t>(h.script_.front().value);
        h.script_.pop_front();
        return k;
    }
    if (h.script_.empty() && !h.idleWhenDone_) {
        ADD_FAILURE() << "the key script ran out (popKey)";
        return KEY_CANCEL;
    }
    VirtualClock::advance(1);
    return 0;
}

int32_t TERMSDK_CALL FakeHost::cbClearScreen(void) {
    FakeHost &h = current();
    h.record(HostEvent{"clearScreen"});
    for (auto &l : h.lines_) l = ScreenLine{};
    return 0;
}

int32_t TERMSDK_CALL FakeHost::cbLocatePosition(int32_t x, int32_t y) {
    current().record(HostEvent{"locatePosition", "", x, y});
    return 0;
}

int32_t TERMSDK_CALL FakeHost::cbSetTextMode(int32_t mode) {
    current().record(HostEvent{"setTextMode", "", mode});
    return 0;
}

int32_t TERMSDK_CALL FakeHost::cbShowTextAtPosition(const char *text, int32_t a, int32_t b, int32_t c) {
    current().record(HostEvent{"showTextAtPosition", text ? text : "(null)", a, b, c});
    return 0;
}

int32_t TERMSDK_CALL FakeHost::cbClearLines(int32_t first, int32_t last) {
    FakeHost &h = current();
    h.record(HostEvent{"clearLines", "", first, last});
    for (int64_t i = first; i <= last && i < 16; ++i)
        if (i >= 0) h.lines_[i] = ScreenLine{};
    return 0;
}

void TERMSDK_CALL FakeHost::cbReserved(void) { ADD_FAILURE() << "the reserved slot was called"; }

int32_t TERMSDK_CALL FakeHost::cbDisplayText(const char *text, uint16_t line, int32_t align, uint8_t highlight) {
    FakeHost &h = current();
    const std::string t = text ? text : "(null)";
    h.record(HostEvent{"displayText", t, line, align, highlight});
    if (line < 16) h.lines_[line] = ScreenLine{t, align, highlight, true};
    return h.displayResult;
}

}  // namespace testsupport
