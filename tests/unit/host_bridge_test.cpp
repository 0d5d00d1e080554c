// The host callback table, the pass-throughs and WaitKey.
#include <gtest/gtest.h>

#include "FakeHost.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

class HostBridge : public LibraryTest {};

TEST_F(HostBridge, WaitKeyZeroSecondsTimesOutWithoutAskingTheKeypad) {
    FakeHost host;
    EXPECT_EQ(WaitKey(0), -110);
    EXPECT_EQ(host.isKeyPressedCount(), 0);
    EXPECT_EQ(VirtualClock::sleptMs(), 0u);
}

TEST_F(HostBridge, WaitKeyLooksFirstAfterExactly100ms) {
    FakeHost host;
    host.key('7');
    const uint32_t start = VirtualClock::now();
    EXPECT_EQ(WaitKey(5), '7');
    EXPECT_EQ(host.firstKeyLookTick() - start, 100u);
    EXPECT_TRUE(host.scriptDone());
}

TEST_F(HostBridge, WaitKeyTimesOutAfterItsSeconds) {
    FakeHost host;
    host.setIdleWhenDone(true);
    const uint32_t start = VirtualClock::now();
    EXPECT_EQ(WaitKey(5), -110);
    // Each look finds no key (1 ms) after a 100 ms sleep; it stops at 5 s.
    const uint32_t elapsed = VirtualClock::now() - start;
    EXPECT_GE(elapsed, 5000u);
    EXPECT_LT(elapsed, 5101u + 50u);
}

TEST_F(HostBridge, WaitKeyReturnsLow8BitsOfTheKey) {
    FakeHost host;
    host.key(0x1B6);
    EXPECT_EQ(WaitKey(1), 0xB6);
}

TEST_F(HostBridge, NegativeSecondsTimeOutAtOnce) {
    FakeHost host;
    EXPECT_EQ(WaitKey(-1), -110);
    EXPECT_EQ(host.isKeyPressedCount(), 0);
}

TEST_F(HostBridge, ClearKeyBufTakesExactlyOneKey) {
    FakeHost host;
    host.key('1').key('2');
    EXPECT_EQ(Zel_ClearKeyBuf(), '1');
    EXPECT_EQ(Zel_KeypadKeyPopKey(), '2');
}

TEST_F(HostBridge, ClearKeyBufWaitsForTheNextKey) {
    FakeHost host;
    host.idle(50).key('9');
    EXPECT_EQ(Zel_ClearKeyBuf(), '9');
}

struct PassThrough {
    const char *name;
    void (*call)();
    std::vector<std::string> draws;
};

TEST_F(HostBridge, DisplayPassThroughs) {
    const PassThrough cases[] = {
        {"dispString", [] { dispString("abc", 3, 1, 99, 1); }, {"displayText(\"abc\",3,1,1)"}},
        {"dispStringEx", [] { dispStringEx("abc", 3, 2, 0, 0); }, {"clearLines(3,3)", "displayText(\"abc\",3,2,0)"}},
        {"Zel_LcdDispText", [] { Zel_LcdDispText("x", 0x10003, 0, 0); }, {"displayText(\"x\",3,0,0)"}},
        {"Zel_LcdDispTextEx",
         [] { Zel_LcdDispTextEx("x", 0x10003, 0, 1); },
         {"clearLines(65539,65539)", "displayText(\"x\",3,0,1)"}},
        {"Zel_LcdeClearLines", [] { Zel_LcdeClearLines(2, 5); }, {"clearLines(2,5)"}},
        {"Zel_LcdClearScreen", [] { Zel_LcdClearScreen(); }, {"clearScreen()"}},
    };
    for (const auto &c : cases) {
        FakeHost host;
        c.call();
        EXPECT_EQ(host.draws(), c.draws) << c.name;
    }
}

TEST_F(HostBridge, ModeFlagChangesNothing) {
    FakeHost host;
    host.setString(7, "Seven");
    dispStringByID(7, 2, 1, 0, 1);
    dispStringByID(7, 2, 1, 12345, 1);
    const auto d = host.events("displayText");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].str(), d[1].str());
    EXPECT_EQ(d[0].str(), "displayText(\"Seven\",2,1,1)");
}

TEST_F(HostBridge, PrintStringByIdSetsTextMode) {
    FakeHost host;
    host.setString(3, "Three");
    printStringByID(3, 10, 20, 5, 30);
    printStringByID(3, 10, 20, 0, 30);
    const auto modes = host.events("setTextMode");
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].a, 16);
    EXPECT_EQ(modes[1].a, 28);
    const auto shown = host.events("showTextAtPosition");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].str(), "showTextAtPosition(\"Three\",10,20,30)");
}

// However the host's functions are missing (the table as loaded, before any
// InitSystem; InitSystem(NULL); a record of ten null entries), no call
// reaches a null function: every pass-through gives 0, a key poll reads as
// "no key", Zel_ClearKeyBuf returns at once and WaitKey runs into its
// time-out. The load-time row comes first, while this process has not yet
// called InitSystem.
TEST_F(HostBridge, MissingHostFunctionsNeverCrash) {
    struct Setup {
        const char *name;
        void (*apply)();
    } setups[] = {
        {"before InitSystem", [] {}},
        {"InitSystem(NULL)", [] { InitSystem(nullptr); }},
        {"ten null entries",
         [] {
             const HostCallbacks none{};
             InitSystem(&none);
         }},
    };
    for (const Setup &s : setups) {
        SCOPED_TRACE(s.name);
        s.apply();
        EXPECT_EQ(Zel_KeypadKeypressed(), 0);
        EXPECT_EQ(Zel_KeypadKeyPopKey(), 0);
        EXPECT_EQ(Zel_ClearKeyBuf(), 0);
        EXPECT_EQ(Zel_LcdClearScreen(), 0);
        EXPECT_EQ(Zel_LcdLocatePosition(1, 2), 0);
        EXPECT_EQ(Zel_LcdShowTextAtPosition("x", 1, 2, 3), 0);
        EXPECT_EQ(Zel_LcdeClearLines(1, 2), 0);
        EXPECT_EQ(Zel_LcdDispText("x", 1, 0, 0), 0);
        EXPECT_EQ(Zel_LcdDispTextEx("x", 1, 0, 0), 0);
        EXPECT_EQ(dispString("x", 1, 0, 0, 0), 0);
        EXPECT_EQ(dispStringEx("x", 1, 0, 0, 0), 0);
        EXPECT_EQ(dispStringByID(1, 1, 0, 0, 0), 0);
        EXPECT_EQ(printStringByID(1, 1, 1, 1, 1), 0);
        DispRepain();
        const uint32_t start = VirtualClock::now();
        EXPECT_EQ(WaitKey(1), -110);
        EXPECT_GE(VirtualClock::now() - start, 1000u);
    }
}

TEST_F(HostBridge, SecondInitSystemReplacesAllEntriesIncludingNulls) {
    FakeHost host;
    HostCallbacks cb = host.callbacks();
    cb.displayText = nullptr;
    cb.popKey = nullptr;
    InitSystem(&cb);
    host.key('5');
    EXPECT_EQ(Zel_LcdDispText("x", 1, 0, 0), 0);
    EXPECT_TRUE(host.events("displayText").empty());
    EXPECT_EQ(Zel_ClearKeyBuf(), 0);
    EXPECT_EQ(Zel_KeypadKeypressed(), 1);
}

TEST_F(HostBridge, DisplayResultIsPassedBack) {
    FakeHost host;
    host.displayResult = 42;
    EXPECT_EQ(dispString("a", 0, 0, 0, 0), 42);
    EXPECT_EQ(Zel_LcdDispTextEx("a", 0, 0, 0), 42);
}

}  // namespace
