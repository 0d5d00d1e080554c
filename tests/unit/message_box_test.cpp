// ShowMessageBox: what it draws, the keys it answers, its 100 ms look and
// the time-out that every other key starts again.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

class MessageBoxTest : public LibraryTest {
protected:
    FakeHost host_;
};

struct DrawCase {
    const char *name;
    const char *title, *tips, *left, *right;
    std::vector<std::string> draws;
};

TEST_F(MessageBoxTest, DrawsEachGivenText) {
    const DrawCase cases[] = {
        {"all four",
         "Title",
         "Insert card",
         "OK",
         "Cancel",
         {"clearScreen()", "displayText(\"Title\",0,1,0)", "displayText(\"Insert card\",2,0,0)",
          "displayText(\"OK\",6,0,0)", "displayText(\"Cancel\",6,2,0)"}},
        {"none", nullptr, nullptr, nullptr, nullptr, {"clearScreen()"}},
        {"tips only", nullptr, "Wait", nullptr, nullptr, {"clearScreen()", "displayText(\"Wait\",2,0,0)"}},
        {"right label only", nullptr, nullptr, nullptr, "No", {"clearScreen()", "displayText(\"No\",6,2,0)"}},
        {"empty texts are drawn",
         "",
         "",
         "",
         "",
         {"clearScreen()", "displayText(\"\",0,1,0)", "displayText(\"\",2,0,0)", "displayText(\"\",6,0,0)",
          "displayText(\"\",6,2,0)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        host_.clearEvents();
        host_.key(KEY_ENTER);
        EXPECT_EQ(ShowMessageBox(c.title, c.tips, c.left, c.right, 30), 1);
        EXPECT_EQ(host_.draws(), c.draws);
    }
}

TEST_F(MessageBoxTest, LogsTheTips) {
    host_.key(KEY_CANCEL).key(KEY_CANCEL);
    EXPECT_EQ(ShowMessageBox("T", "Remove card", "L", "R", 5), 0);
    EXPECT_EQ(ShowMessageBox("T", nullptr, "L", "R", 5), 0);
    const std::string log = std::regex_replace(readLog(), std::regex(":[0-9]+\\] "), ":#] ");
    EXPECT_EQ(log, "SDK debug info[source\\Display:ShowMessageBox:#] tips=Remove card\r\n");
}

struct KeyCase {
    const char *name;
    std::vector<int> keys;
    int32_t result;
};

TEST_F(MessageBoxTest, EnterConfirmsCancelDeclinesOtherKeysWait) {
    const KeyCase cases[] = {
        {"enter", {KEY_ENTER}, 1},
        {"cancel", {KEY_CANCEL}, 0},
        {"digits and arrows are passed over", {'1', KEY_UP, KEY_DOWN, KEY_CLEAR, KEY_ENTER}, 1},
        {"a zero code is passed over", {0, KEY_CANCEL}, 0},
        {"high bits are ignored", {0x100 | KEY_ENTER}, 1},
        {"high bits on cancel", {0x700 | KEY_CANCEL}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int k : c.keys) host_.key(k);
        EXPECT_EQ(ShowMessageBox("T", "M", "L", "R", 30), c.result);
        EXPECT_TRUE(host_.scriptDone());
    }
}

TEST_F(MessageBoxTest, LooksForAKeyEvery100ms) {
    host_.idle(250).key(KEY_ENTER);
    const uint32_t start = VirtualClock::now();
    EXPECT_EQ(ShowMessageBox(nullptr, nullptr, nullptr, nullptr, 30), 1);
    // The idle runs from the first look (100 ms) to 350 ms. Each look
    // follows a 100 ms sleep and a look without a key costs 1 ms.
    std::vector<uint32_t> looks;
    for (const auto &e : host_.events("isKeyPressed")) looks.push_back(e.tick - start);
    EXPECT_EQ(looks, (std::vector<uint32_t>{100, 201, 302, 403}));
    EXPECT_EQ(VirtualClock::sleeps(), (std::vector<uint32_t>{100, 100, 100, 100}));
    EXPECT_EQ(host_.popKeyCount(), 1);
}

TEST_F(MessageBoxTest, NoTimeReturnsZeroAfterDrawingWithoutReadingAKey) {
    // -4294967 and -2147483494 times 1000 wrap to positive durations
    // (296 ms and 154 s) in 32 bits.
    for (int32_t seconds : {0, -1, -30, INT32_MIN, -4294967, -2147483494}) {
        SCOPED_TRACE(seconds);
        host_.clearEvents();
        EXPECT_EQ(ShowMessageBox("T", "M", "L", "R", seconds), 0);
        EXPECT_EQ(host_.draws().size(), 5u);
        EXPECT_EQ(host_.isKeyPressedCount(), 0);
        EXPECT_EQ(host_.popKeyCount(), 0);
        EXPECT_EQ(VirtualClock::sleptMs(), 0u);
    }
}

struct TimeoutCase {
    const char *name;
    int32_t seconds;
    void (*script)(FakeHost &);
    int32_t result;
    bool endsByKey;
    uint32_t minMs, maxMs;  // length of the last wait: from the last key that restarted it (or the call)
};

TEST_F(MessageBoxTest, TimeOutAndItsRestart) {
    const TimeoutCase cases[] = {
        {"30 s without a key", 30, [](FakeHost &) {}, 0, false, 30000, 30101},
        {"1 s", 1, [](FakeHost &) {}, 0, false, 1000, 1101},
        {"a digit after 20 s gives another full 30 s", 30, [](FakeHost &h) { h.idle(20000).key('5'); }, 0, false, 30000,
         30101},
        {"every other key restarts it", 30, [](FakeHost &h) { h.idle(20000).key('5').idle(20000).key(KEY_UP); }, 0,
         false, 30000, 30101},
        {"enter late in a restarted wait", 30, [](FakeHost &h) { h.idle(20000).key('5').idle(25000).key(KEY_ENTER); },
         1, true, 25000, 25300},
        {"large seconds do not overflow", 2000000, [](FakeHost &h) { h.advance(1999999000u).key(KEY_CANCEL); }, 0, true,
         1999999000u, 1999999200u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        host_.clearEvents();
        host_.setIdleWhenDone(true);
        c.script(host_);
        const uint32_t start = VirtualClock::now();
        EXPECT_EQ(ShowMessageBox("T", "M", "L", "R", c.seconds), c.result);
        std::vector<uint32_t> pops;
        for (const auto &e : host_.events("popKey")) pops.push_back(e.tick);
        uint32_t end = VirtualClock::now();
        if (c.endsByKey) {
            ASSERT_FALSE(pops.empty());
            end = pops.back();
            pops.pop_back();
        }
        const uint32_t from = pops.empty() ? start : pops.back();
        EXPECT_GE(end - from, c.minMs);
        EXPECT_LT(end - from, c.maxMs);
        EXPECT_TRUE(host_.scriptDone());
    }
}

TEST_F(MessageBoxTest, UsesTimerSlotEightAndLeavesItRunning) {
    Zel_TimerStart(0, 1000);
    Zel_TimerStart(8, 1000000);
    host_.key(KEY_ENTER);
    EXPECT_EQ(ShowMessageBox("T", "M", "L", "R", 3), 1);
    EXPECT_EQ(Zel_TimerTimeOut(8), 0);
    VirtualClock::advance(3000);
    EXPECT_EQ(Zel_TimerTimeOut(8), 1);  // the box's 3 s replaced the application's timer
    EXPECT_EQ(Zel_TimerTimeOut(0), 1);  // slot 0 ran its own course
}

TEST_F(MessageBoxTest, MissingKeypadReturnsZeroAtOnce) {
    for (int which = 0; which < 3; ++which) {
        HostCallbacks cb = host_.callbacks();
        if (which == 0) cb.isKeyPressed = nullptr;
        if (which == 1) cb.popKey = nullptr;
        InitSystem(which == 2 ? nullptr : &cb);
        EXPECT_EQ(ShowMessageBox("T", "M", "L", "R", 30), 0) << which;
    }
    EXPECT_TRUE(host_.events().empty());
    EXPECT_EQ(VirtualClock::sleptMs(), 0u);
}

}  // namespace
