// What all keypad editors share: the time-out of the whole entry in timer
// slot 0, the missing keypad, and buffers that no key script can overrun.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "DisplayRecorder.h"
#include "EditorSupport.h"
#include "FakeHost.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

class EditorCommonTest : public LibraryTest {};

// One editor behind a common call: buffer of maxLen + 1 bytes.
struct Editor {
    // The name is more than a trace label: tests compare it with "InputNumber" and "amount" to
    // choose their checks, so renaming an entry in kEditors changes what is verified.
    const char *name;
    // timeOut is in seconds, while the virtual clock and Zel_TimerStart count milliseconds: 10
    // here is checked as 10000 below. Zero or a negative value means the editor starts no timer.
    int32_t (*run)(char *buffer, int32_t minLen, int32_t maxLen, int32_t timeOut);
};

// InputNumber keeps its digits to itself; the buffer stays untouched.
int32_t number(char * /*buffer*/, int32_t minLen, int32_t maxLen, int32_t timeOut) {
    // The entered number is dropped; only the return code reaches the tests. That is why they skip
    // InputNumber wherever they look at the text in the buffer.
    int32_t value = 0;
    return InputNumber(DisplayRecorder::fn, &value, minLen, maxLen, 1, timeOut);
}

// The input type is a template argument so that each instantiation is a plain function that fits
// Editor::run; a lambda capturing the type would not convert to that pointer.
template <int32_t Type>
int32_t lineEditor(char *buffer, int32_t minLen, int32_t maxLen, int32_t timeOut) {
    return InputText(DisplayRecorder::fn, buffer, Type, minLen, maxLen, 1, timeOut);
}

int32_t echo(char *buffer, int32_t minLen, int32_t maxLen, int32_t timeOut) {
    return InputEchoText(DisplayRecorder::fn, buffer, minLen, maxLen, 1, timeOut);
}

int32_t echoEx(char *buffer, int32_t minLen, int32_t maxLen, int32_t timeOut) {
    return InputEchoTextEX(DisplayRecorder::fn, buffer, minLen, maxLen, 1, timeOut);
}

// The random test picks an editor by index into this array, so adding or reordering entries
// changes which scripts each editor gets from the fixed seed.
const Editor kEditors[] = {
    {"text", lineEditor<INPUT_TEXT>},
    {"password", lineEditor<INPUT_PASSWORD>},
    {"numeric", lineEditor<INPUT_NUMERIC>},
    {"amount", lineEditor<INPUT_AMOUNT>},
    {"ip", lineEditor<INPUT_IP>},
    {"InputNumber", number},
    {"InputEchoText", echo},
    {"InputEchoTextEX", echoEx},
};

// ------------------------------------------------------------ time-out

TEST_F(EditorCommonTest, KeysDoNotRestartTheTimeOut) {
    for (const auto &e : kEditors) {
        SCOPED_TRACE(e.name);
        VirtualClock::install();
        FakeHost host;
        host.setIdleWhenDone(true);
        DisplayRecorder shown;
        // The script holds 20 keys one second apart against a 10 second limit. If a key restarted
        // the limit, the editor would take all 20 and end long after 10 s.
        for (int i = 0; i < 20; ++i) host.key('1').idle(1000);
        CallerBuffer buffer(20);
        const uint32_t start = VirtualClock::now();
        EXPECT_EQ(e.run(buffer.data(), 0, 20, 10), -110);
        const uint32_t elapsed = VirtualClock::now() - start;
        // The script moves time in steps of 1000 ms, so the end may be noticed slightly late; 100
        // ms of slack is allowed, but ending early is not.
        EXPECT_GE(elapsed, 10000u);
        EXPECT_LE(elapsed, 10100u);
        // With one key per second about ten are taken in 10 s. The margin of one either way covers
        // a key that falls right at the expiry.
        EXPECT_GE(host.popKeyCount(), 9);
        EXPECT_LE(host.popKeyCount(), 11);
    }
}

TEST_F(EditorCommonTest, ThirtySecondsOfVirtualTime) {
    for (const auto &e : kEditors) {
        SCOPED_TRACE(e.name);
        VirtualClock::install();
        FakeHost host;
        host.setIdleWhenDone(true);
        DisplayRecorder shown;
        CallerBuffer buffer(8);
        const uint32_t start = VirtualClock::now();
        EXPECT_EQ(e.run(buffer.data(), 0, 8, 30), -110);
        // No key is queued, so the entry idles from start to end and must stop at exactly 30 *
        // 1000 ms. The next check adds that the editor waits without sleeping on the clock.
        EXPECT_EQ(VirtualClock::now() - start, 30000u);
        EXPECT_EQ(VirtualClock::sleptMs(), 0u);
    }
}

TEST_F(EditorCommonTest, TimeOutLeavesThePartialText) {
    for (const auto &e : kEditors) {
        if (std::strcmp(e.name, "InputNumber") == 0) continue;  // has no text to leave
        SCOPED_TRACE(e.name);
        FakeHost host;
        host.setIdleWhenDone(true);
        DisplayRecorder shown;
        host.keys("345");
        CallerBuffer buffer(8);
        // The limit of 2 s runs out after the three digits were taken. A time-out must not wipe or
        // restore the buffer, so the caller can still use what was typed.
        EXPECT_EQ(e.run(buffer.data(), 0, 8, 2), -110);
        EXPECT_EQ(buffer.text(), "345");
    }
}

TEST_F(EditorCommonTest, NoTimeOutLeavesSlotZeroAlone) {
    for (int32_t timeOut : {0, -5}) {
        for (const auto &e : kEditors) {
            SCOPED_TRACE(e.name);
            SCOPED_TRACE(timeOut);
            FakeHost host;
            DisplayRecorder shown;
            // The application's timer is set to 200000 ms, and the script uses up 100000 of them
            // before Enter. A timer started by the editor in slot 0 would replace the remaining
            // 100000.
            Zel_TimerStart(0, 200000);
            host.advance(100000).key(KEY_ENTER);
            CallerBuffer buffer(8);
            EXPECT_EQ(e.run(buffer.data(), 0, 8, timeOut), 0);
            EXPECT_EQ(Zel_TimerTimeOut(0), 0) << "the application's timer was overwritten";
            // 100000 + 100001 = 200001 ms have now passed, just over the timer's 200000, so it
            // must have expired if it kept its original start and length.
            VirtualClock::advance(100001);
            EXPECT_EQ(Zel_TimerTimeOut(0), 1);
        }
    }
}

TEST_F(EditorCommonTest, TimeOutRunsInSlotZeroAndStaysAfterTheCall) {
    for (const auto &e : kEditors) {
        SCOPED_TRACE(e.name);
        FakeHost host;
        DisplayRecorder shown;
        Zel_TimerStart(1, 3000);
        host.key(KEY_ENTER);
        CallerBuffer buffer(8);
        ASSERT_EQ(e.run(buffer.data(), 0, 8, 3), 0);
        EXPECT_EQ(Zel_TimerTimeOut(0), 0);
        // The limit of 3 s started with the call, and Enter came without time passing. So slot 0
        // is still running at 2999 ms and expires on the next one: the editor neither stops nor
        // clears it on return.
        VirtualClock::advance(2999);
        EXPECT_EQ(Zel_TimerTimeOut(0), 0);
        VirtualClock::advance(1);
        EXPECT_EQ(Zel_TimerTimeOut(0), 1);
    }
}

// ------------------------------------------------------------ no keypad

TEST_F(EditorCommonTest, MissingKeypadCancelsAtOnce) {
    struct Setup {
        const char *name;
        // A null strip means that InitSystem gets no callback table at all; otherwise the function
        // removes one callback from a complete table.
        void (*strip)(HostCallbacks &cb);
    };
    const Setup setups[] = {
        {"nothing installed", nullptr},
        {"no isKeyPressed", [](HostCallbacks &cb) { cb.isKeyPressed = nullptr; }},
        {"no popKey", [](HostCallbacks &cb) { cb.popKey = nullptr; }},
    };
    for (const auto &s : setups) {
        for (const auto &e : kEditors) {
            SCOPED_TRACE(s.name);
            SCOPED_TRACE(e.name);
            VirtualClock::install();
            FakeHost host;
            if (s.strip == nullptr) {
                InitSystem(nullptr);
            } else {
                HostCallbacks cb = host.callbacks();
                s.strip(cb);
                InitSystem(&cb);
            }
            // The key waits in the script to show that it is not taken: an editor lacking one of
            // the two callbacks must not call the other either.
            host.key('1');
            DisplayRecorder shown;
            // An application timer in slot 0 shows whether the editor started its own.
            Zel_TimerStart(0, 5000);
            CallerBuffer buffer(6, "12", '\0');
            EXPECT_EQ(e.run(buffer.data(), 0, 6, 30), -111);
            EXPECT_TRUE(shown.calls().empty());
            EXPECT_EQ(host.isKeyPressedCount() + host.popKeyCount(), 0);
            EXPECT_EQ(buffer.text(), "12");
            // Had the editor started its own 30 s limit in slot 0, the timer would still be
            // running after these 5 s.
            VirtualClock::advance(5000);
            EXPECT_EQ(Zel_TimerTimeOut(0), 1);
        }
    }
}

// ------------------------------------------------------------ letter groups

// Every group in full, in both cycling orders: after the digit, the text
// editor writes the character at the position and then advances (the first
// press leaves the digit), the echo editor advances and then writes (the
// first press shows the group's second character).
TEST_F(EditorCommonTest, EveryLetterGroupInBothCyclingOrders) {
    const std::string groups[] = {
        "0", "1.,", "2ABCabc", "3DEFdef", "4GHIghi", "5JKLjkl", "6MNOmno", "7PQRSpqrs", "8TUVtuv", "9WXYZwxyz",
    };
    for (const std::string &group : groups) {
        SCOPED_TRACE(group);
        const size_t n = group.size();
        for (const bool echoEditor : {false, true}) {
            SCOPED_TRACE(echoEditor ? "InputEchoText" : "INPUT_TEXT");
            FakeHost host;
            DisplayRecorder shown;
            host.key(group[0]);
            // One press more than the group has characters, so the cycle must wrap. For "1.," that
            // is four presses: the text editor shows 1 . , 1 and the echo editor shows . , 1 and
            // then . again.
            for (size_t i = 0; i <= n; ++i) host.key(KEY_ALPHA);
            host.key(KEY_ENTER);
            CallerBuffer buffer(4);
            std::vector<std::string> expected;
            if (echoEditor) expected.push_back("");  // the first draw, before any key
            expected.push_back(group.substr(0, 1));
            for (size_t i = 0; i <= n; ++i) expected.push_back(group.substr((i + (echoEditor ? 1 : 0)) % n, 1));
            const int32_t r = echoEditor ? InputEchoText(DisplayRecorder::fn, buffer.data(), 0, 4, 1, 0)
                                         : InputText(DisplayRecorder::fn, buffer.data(), INPUT_TEXT, 0, 4, 1, 0);
            EXPECT_EQ(r, 0);
            // The whole list of draws is compared, so an extra redraw, for example on Enter, fails
            // as well as a wrong character.
            EXPECT_EQ(shown.texts(), expected);
            EXPECT_EQ(buffer.text(), expected.back());
            EXPECT_TRUE(host.scriptDone());
        }
    }
}

// ------------------------------------------------------------ random scripts

// Random key scripts never make an editor read or write outside the
// caller's buffer (exactly maxLen + 1 bytes on the heap, so the address
// sanitizer sees an overrun) or draw a text longer than it can hold.
TEST_F(EditorCommonTest, RandomKeyScriptsStayInsideTheBuffers) {
    std::mt19937 rng(20150822u);
    const int kSpecial[] = {KEY_ENTER,  KEY_CLEAR, KEY_BACKSPACE, KEY_ALPHA, KEY_PAGE,
                            KEY_CANCEL, KEY_UP,    KEY_DOWN,      0,         0x1B3};
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    for (int round = 0; round < 600; ++round) {
        const Editor &e = kEditors[pick(static_cast<int>(std::size(kEditors)))];
        SCOPED_TRACE(round);
        SCOPED_TRACE(e.name);
        FakeHost host;
        host.setIdleWhenDone(true);
        DisplayRecorder shown;

        const int32_t maxLen = pick(8) == 0 ? 200 + pick(56) : pick(24);
        const int32_t minLen = pick(4) == 0 ? pick(256) : pick(maxLen + 1);
        // Sometimes text and garbage, sometimes zeros, sometimes no zero at all.
        std::string initial;
        for (int i = pick(maxLen + 2); i > 0; --i) initial.push_back(static_cast<char>('0' + pick(10)));
        const char fill = pick(3) == 0 ? static_cast<char>('A' + pick(26)) : '\0';
        CallerBuffer buffer(static_cast<size_t>(maxLen), initial, fill);

        for (int n = pick(120); n > 0; --n) {
            if (pick(3) == 0) {
                host.key(kSpecial[pick(static_cast<int>(std::size(kSpecial)))]);
            } else if (pick(40) == 0) {
                host.idle(static_cast<uint32_t>(pick(2000)));
            } else {
                host.key('0' + pick(10));
            }
        }
        const int32_t timeOut = pick(3) == 0 ? 1 + pick(3) : 0;
        if (timeOut == 0) host.key(KEY_CANCEL);

        const int32_t r = e.run(buffer.data(), minLen, maxLen, timeOut);
        EXPECT_TRUE(r == 0 || r == -110 || r == -111) << r;
        const size_t limit = std::strcmp(e.name, "amount") == 0 ? 13u : static_cast<size_t>(maxLen);
        for (const auto &call : shown.calls()) ASSERT_LE(call.text.size(), limit);
        if (std::strcmp(e.name, "InputNumber") != 0) {
            EXPECT_LE(buffer.text().size(), static_cast<size_t>(maxLen));
        }
        if (r == 0 && std::strcmp(e.name, "InputNumber") != 0) {
            EXPECT_GE(buffer.text().size(), static_cast<size_t>(minLen & 0xFF));
        }
    }
}

}  // namespace
