// dispMenu: drawing, navigation, digit picks, widening, time-out and the
// records it hands back.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

// One item as the test lays it out: its text (which the host holds), its
// line, alignment and highlight.
struct ItemLayout {
    std::string text;
    uint16_t line;
    int32_t align;
    int32_t highlight = 0;
};

// A menu whose item i has string id 100 + i, so the texts live in the host.
class MenuTest : public LibraryTest {
protected:
    MenuRecord build(int32_t hasTitle, const std::vector<ItemLayout> &layouts, uint16_t timeoutSec = 0) {
        items_.clear();
        for (size_t i = 0; i < layouts.size(); ++i) {
            const int32_t id = 100 + static_cast<int32_t>(i);
            host_.setString(id, layouts[i].text);
            items_.push_back(MenuItem{id, layouts[i].line, layouts[i].align, 0xA5A5A5A5u, layouts[i].highlight});
        }
        return MenuRecord{hasTitle, items_.data(), static_cast<int32_t>(items_.size()), timeoutSec};
    }
    // Items "Item0".."ItemN-1" on lines 0..N-1, left-aligned.
    MenuRecord simple(int32_t hasTitle, int n, uint16_t timeoutSec = 0) {
        std::vector<ItemLayout> layouts;
        for (int i = 0; i < n; ++i) layouts.push_back({"Item" + std::to_string(i), static_cast<uint16_t>(i), 0});
        return build(hasTitle, layouts, timeoutSec);
    }
    std::vector<int32_t> highlights() const {
        std::vector<int32_t> h;
        for (const auto &it : items_) h.push_back(it.highlight);
        return h;
    }
    int clears() const { return static_cast<int>(host_.events("clearScreen").size()); }

    FakeHost host_;
    std::vector<MenuItem> items_;
};

// The log with the source line numbers blanked.
std::string logWithoutLines() { return std::regex_replace(readLog(), std::regex(":[0-9]+\\] "), ":#] "); }

TEST_F(MenuTest, FirstDrawShowsEveryItemWithTheFirstEntryHighlighted) {
    MenuRecord m = build(1, {{"Title", 0, 1}, {"Sale", 2, 0}, {"Refund", 3, 0}, {"Void", 5, 2}});
    host_.key(KEY_ENTER);
    EXPECT_EQ(dispMenu(&m), 1);
    EXPECT_EQ(host_.draws(), (std::vector<std::string>{
                                 "clearScreen()",
                                 "displayText(\"Title\",0,1,0)",
                                 "displayText(\"Sale\",2,0,1)",
                                 "displayText(\"Refund\",3,0,0)",
                                 "displayText(\"Void\",5,2,0)",
                             }));
}

TEST_F(MenuTest, EveryArrowRedrawsTheWholeScreenOtherKeysDrawNothing) {
    MenuRecord m = simple(0, 3);
    host_.key(KEY_DOWN).key('7').key(KEY_CLEAR).key(KEY_PAGE).key(KEY_UP).key(KEY_ALPHA).key(KEY_ENTER);
    EXPECT_EQ(dispMenu(&m), 1);
    EXPECT_EQ(clears(), 3);
    EXPECT_EQ(host_.events("displayText").size(), 9u);
    // The second pass shows the highlight on entry 2 only.
    const auto d = host_.draws();
    ASSERT_EQ(d.size(), 12u);
    EXPECT_EQ(d[4], "clearScreen()");
    EXPECT_EQ(d[5], "displayText(\"Item0\",0,0,0)");
    EXPECT_EQ(d[6], "displayText(\"Item1\",1,0,1)");
    EXPECT_EQ(d[7], "displayText(\"Item2\",2,0,0)");
}

struct NavCase {
    const char *name;
    int32_t hasTitle;
    int itemCount;
    std::vector<int> keys;
    int32_t result;
    std::vector<int32_t> highlights;  // the caller's array afterwards
};

TEST_F(MenuTest, NavigationAndWrap) {
    const NavCase cases[] = {
        {"enter at once, no title", 0, 3, {KEY_ENTER}, 1, {1, 0, 0}},
        {"down then enter", 0, 3, {KEY_DOWN, KEY_ENTER}, 2, {0, 1, 0}},
        {"up from the first wraps to the last", 0, 3, {KEY_UP, KEY_ENTER}, 3, {0, 0, 1}},
        {"down from the last wraps to the first", 0, 3, {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER}, 1, {1, 0, 0}},
        {"title: starts on item 1", 1, 4, {KEY_ENTER}, 1, {0, 1, 0, 0}},
        {"title: up wraps past the title to item 3", 1, 4, {KEY_UP, KEY_ENTER}, 3, {0, 0, 0, 1}},
        {"title: down from item 3 back to item 1", 1, 4, {KEY_UP, KEY_DOWN, KEY_ENTER}, 1, {0, 1, 0, 0}},
        {"title: down then enter is entry 2", 1, 4, {KEY_DOWN, KEY_ENTER}, 2, {0, 0, 1, 0}},
        {"title: up up up visits 3 2 1", 1, 4, {KEY_UP, KEY_UP, KEY_UP, KEY_ENTER}, 1, {0, 1, 0, 0}},
        {"hasTitle 2 behaves as no title", 2, 3, {KEY_ENTER}, 1, {1, 0, 0}},
        {"hasTitle -1 behaves as no title", -1, 3, {KEY_UP, KEY_ENTER}, 3, {0, 0, 1}},
        {"one entry: arrows stay on it", 0, 1, {KEY_DOWN, KEY_UP, KEY_ENTER}, 1, {1}},
        {"title and one entry", 1, 2, {KEY_DOWN, KEY_UP, KEY_ENTER}, 1, {0, 1}},
        {"cancel", 0, 3, {KEY_DOWN, KEY_CANCEL}, -40, {0, 1, 0}},
        {"high bits of a key code are ignored", 0, 3, {0x100 | KEY_DOWN, 0x300 | KEY_ENTER}, 2, {0, 1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MenuRecord m = simple(c.hasTitle, c.itemCount);
        for (int k : c.keys) host_.key(k);
        EXPECT_EQ(dispMenu(&m), c.result);
        EXPECT_EQ(highlights(), c.highlights);
        EXPECT_TRUE(host_.scriptDone());
    }
}

TEST_F(MenuTest, TitleHighlightBelongsToTheCaller) {
    for (int32_t preset : {0, 1, 7}) {
        MenuRecord m = build(1, {{"T", 0, 1, preset}, {"A", 1, 0}, {"B", 2, 0}});
        host_.clearEvents();
        host_.key(KEY_UP).key(KEY_DOWN).key(KEY_DOWN).key(KEY_ENTER);
        EXPECT_EQ(dispMenu(&m), 2);
        EXPECT_EQ(items_[0].highlight, preset);
        for (const auto &e : host_.events("displayText")) {
            if (e.text == "T") {
                EXPECT_EQ(e.c, preset & 0xFF);
            }
        }
    }
}

TEST_F(MenuTest, OtherItemsKeepTheHighlightTheCallerLeft) {
    // Only the first entry is set at the start; a stale highlight elsewhere
    // stays until the highlight passes over it.
    MenuRecord m = build(0, {{"A", 1, 0}, {"B", 2, 0, 1}, {"C", 3, 0, 1}});
    host_.key(KEY_ENTER);
    EXPECT_EQ(dispMenu(&m), 1);
    EXPECT_EQ(highlights(), (std::vector<int32_t>{1, 1, 1}));
    host_.key(KEY_DOWN).key(KEY_ENTER);
    EXPECT_EQ(dispMenu(&m), 2);
    EXPECT_EQ(highlights(), (std::vector<int32_t>{0, 1, 1}));
}

TEST_F(MenuTest, ExtraFieldIsNeverTouched) {
    MenuRecord m = simple(1, 4);
    host_.key(KEY_DOWN).key(KEY_UP).key(KEY_UP).key(KEY_ENTER);
    EXPECT_EQ(dispMenu(&m), 3);
    for (const auto &it : items_) EXPECT_EQ(it.extra, 0xA5A5A5A5u);
}

struct DigitCase {
    const char *name;
    int32_t hasTitle;
    int itemCount;
    std::vector<int> keys;
    int32_t result;
};

TEST_F(MenuTest, DigitPicks) {
    const DigitCase cases[] = {
        {"1 of 3", 0, 3, {'1'}, 1},
        {"3 of 3", 0, 3, {'3'}, 3},
        {"4 of 3 is ignored", 0, 3, {'4', KEY_CANCEL}, -40},
        {"0 is ignored", 0, 3, {'0', KEY_CANCEL}, -40},
        {"title: 2 of 2 entries", 1, 3, {'2'}, 2},
        {"title: 3 is beyond 2 entries", 1, 3, {'3', KEY_CANCEL}, -40},
        {"title: 1 is the first entry, not the title", 1, 3, {'1'}, 1},
        {"9 of 9", 0, 9, {'9'}, 9},
        {"ignored digits then a valid one", 0, 2, {'0', '5', '9', '2'}, 2},
        {"digit after moving returns the digit", 0, 3, {KEY_DOWN, KEY_DOWN, '1'}, 1},
        {"a digit with high bits", 0, 3, {0x200 | '2'}, 2},
        {"past nine entries the codes after 9 pick 10 and up", 0, 12, {':'}, 10},
        {"the code after the last entry is ignored", 0, 11, {'<', ';'}, 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MenuRecord m = simple(c.hasTitle, c.itemCount);
        for (int k : c.keys) host_.key(k);
        EXPECT_EQ(dispMenu(&m), c.result);
        EXPECT_TRUE(host_.scriptDone());
    }
}

TEST_F(MenuTest, DigitDoesNotMoveTheHighlightFirst) {
    MenuRecord m = simple(0, 3);
    host_.key(KEY_DOWN).key('3');
    EXPECT_EQ(dispMenu(&m), 3);
    EXPECT_EQ(highlights(), (std::vector<int32_t>{0, 1, 0}));
    EXPECT_EQ(clears(), 2);
}

TEST_F(MenuTest, KeysAndPicksAreLogged) {
    MenuRecord m = simple(0, 3);
    host_.key(KEY_DOWN).key('9').key('2');
    EXPECT_EQ(dispMenu(&m), 2);
    EXPECT_EQ(logWithoutLines(),
              "SDK debug info[source\\Display:dispMenu:#] key code=B8\r\n\r\n"
              "SDK debug info[source\\Display:dispMenu:#] key code=39\r\n\r\n"
              "SDK debug info[source\\Display:dispMenu:#] key code=32\r\n\r\n"
              "SDK debug info[source\\Display:dispMenu:#] key:32\r\n\r\n");
}

struct WidenCase {
    const char *name;
    std::vector<ItemLayout> items;
    std::vector<std::string> drawn;  // texts in array order
};

TEST_F(MenuTest, RightAlignedItemsAreWidenedAndEveryTextFitsItsLine) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    const WidenCase cases[] = {
        {"2 and 6 characters", {{"ab", 1, 2}, {"abcdef", 2, 2}}, {"ab    ", "abcdef"}},
        {"left and centred items keep their length",
         {{"T", 0, 1}, {"ab", 1, 0}, {"abcdef", 2, 2}, {"x", 3, 1}},
         {"T", "ab", "abcdef", "x"}},
        {"no right-aligned item", {{"a", 1, 0}, {"abc", 2, 1}}, {"a", "abc"}},
        {"an empty right-aligned text", {{"", 1, 2}, {"abc", 2, 2}}, {"   ", "abc"}},
        {"a long text is cut to 19", {{alphabet, 1, 0}}, {alphabet.substr(0, 19)}},
        {"a long right-aligned text sets the width to 19",
         {{alphabet, 1, 2}, {"ab", 2, 2}},
         {alphabet.substr(0, 19), "ab" + std::string(17, ' ')}},
        {"19 characters fit exactly", {{alphabet.substr(0, 19), 1, 2}}, {alphabet.substr(0, 19)}},
        {"a long left text does not widen right ones",
         {{alphabet, 1, 0}, {"ab", 2, 2}},
         {alphabet.substr(0, 19), "ab"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MenuRecord m = build(0, c.items);
        host_.clearEvents();
        host_.key(KEY_ENTER);
        EXPECT_EQ(dispMenu(&m), 1);
        std::vector<std::string> drawn;
        for (const auto &e : host_.events("displayText")) drawn.push_back(e.text);
        EXPECT_EQ(drawn, c.drawn);
    }
}

TEST_F(MenuTest, TitleTakesPartInWidening) {
    MenuRecord m = build(1, {{"Settings", 0, 2}, {"On", 1, 2}, {"Off", 2, 2}});
    host_.key(KEY_ENTER);
    EXPECT_EQ(dispMenu(&m), 1);
    const auto d = host_.events("displayText");
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].text, "Settings");
    EXPECT_EQ(d[1].text, "On      ");
    EXPECT_EQ(d[2].text, "Off     ");
}

struct TimeoutCase {
    const char *name;
    uint16_t timeoutSec;
    void (*script)(FakeHost &);
    int32_t result;
    uint32_t elapsedMs;  // from the call until it returned
};

TEST_F(MenuTest, TimeOutAndItsRestartRules) {
    const TimeoutCase cases[] = {
        {"30 s without a key", 30, [](FakeHost &h) { h.advance(29999); }, -41, 30000},
        {"a key 1 ms before the end still counts", 30, [](FakeHost &h) { h.advance(29998).idle(1).key(KEY_ENTER); }, 1,
         29999},
        {"up after 20 s gives 30 s from then", 30, [](FakeHost &h) { h.advance(20000).key(KEY_UP).advance(29999); },
         -41, 50000},
        {"down after 20 s gives 30 s from then", 30,
         [](FakeHost &h) { h.advance(20000).key(KEY_DOWN).advance(29000).key(KEY_ENTER); }, 2, 49000},
        {"an ignored digit does not restart", 30, [](FakeHost &h) { h.advance(20000).key('9').advance(9999); }, -41,
         30000},
        {"other keys do not restart", 30,
         [](FakeHost &h) { h.advance(10000).key(KEY_CLEAR).key(KEY_PAGE).key(0).advance(19999); }, -41, 30000},
        {"1 s", 1, [](FakeHost &) {}, -41, 1000},
        {"the longest time-out does not overflow", 65535, [](FakeHost &h) { h.advance(65534999); }, -41, 65535000},
        {"0 waits without limit", 0,
         [](FakeHost &h) { h.advance(100000000).key(KEY_DOWN).advance(3000000000u).key('1'); }, 1, 3100000000u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MenuRecord m = simple(0, 3, c.timeoutSec);
        host_.setIdleWhenDone(true);
        c.script(host_);
        const uint32_t start = VirtualClock::now();
        EXPECT_EQ(dispMenu(&m), c.result);
        EXPECT_EQ(VirtualClock::now() - start, c.elapsedMs);
        EXPECT_TRUE(host_.scriptDone());
    }
}

TEST_F(MenuTest, PollsWithoutSleeping) {
    MenuRecord m = simple(0, 2, 5);
    host_.idle(40).key(KEY_ENTER);
    EXPECT_EQ(dispMenu(&m), 1);
    EXPECT_EQ(VirtualClock::sleptMs(), 0u);
    EXPECT_GE(host_.isKeyPressedCount(), 40);
    EXPECT_EQ(host_.popKeyCount(), 1);
}

TEST_F(MenuTest, UsesTimerSlotZero) {
    Zel_TimerStart(0, 1000000);
    Zel_TimerStart(8, 1000);
    MenuRecord m = simple(0, 2, 2);
    host_.key(KEY_ENTER);
    EXPECT_EQ(dispMenu(&m), 1);
    VirtualClock::advance(2000);
    EXPECT_EQ(Zel_TimerTimeOut(0), 1);  // the menu's 2 s replaced the application's timer
    // Without a time-out the menu starts no timer.
    Zel_TimerStart(0, 1000000);
    MenuRecord untimed = simple(0, 2, 0);
    host_.key(KEY_DOWN).key(KEY_ENTER);
    EXPECT_EQ(dispMenu(&untimed), 2);
    VirtualClock::advance(5000);
    EXPECT_EQ(Zel_TimerTimeOut(0), 0);
}

// Menus that cannot be shown or answered end at once, drawing nothing.
TEST_F(MenuTest, UnusableMenusReturnCancelAtOnce) {
    std::vector<MenuItem> one{MenuItem{1, 0, 0, 0, 0}};
    MenuRecord noItems{0, nullptr, 3, 0};
    MenuRecord empty{0, one.data(), 0, 0};
    MenuRecord negative{0, one.data(), -2, 0};
    MenuRecord onlyTitle{1, one.data(), 1, 0};
    struct Case {
        const char *name;
        MenuRecord *menu;
    } cases[] = {{"null record", nullptr},
                 {"null items", &noItems},
                 {"no items", &empty},
                 {"negative count", &negative},
                 {"only a title", &onlyTitle}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dispMenu(c.menu), -40);
    }
    EXPECT_TRUE(host_.events().empty());
    EXPECT_EQ(one[0].highlight, 0);
}

TEST_F(MenuTest, MissingKeypadReturnsCancelAtOnce) {
    MenuRecord m = simple(0, 3, 0);
    for (int which = 0; which < 3; ++which) {
        HostCallbacks cb = host_.callbacks();
        if (which == 0) cb.isKeyPressed = nullptr;
        if (which == 1) cb.popKey = nullptr;
        InitSystem(which == 2 ? nullptr : &cb);
        EXPECT_EQ(dispMenu(&m), -40) << which;
    }
    EXPECT_TRUE(host_.events().empty());
    EXPECT_EQ(highlights(), (std::vector<int32_t>{0, 0, 0}));
}

TEST_F(MenuTest, MissingStringTableDrawsEmptyTexts) {
    MenuRecord m = build(0, {{"ab", 1, 2}, {"abcdef", 2, 0}});
    HostCallbacks cb = host_.callbacks();
    cb.getStringById = nullptr;
    InitSystem(&cb);
    host_.key(KEY_ENTER);
    EXPECT_EQ(dispMenu(&m), 1);
    EXPECT_EQ(host_.draws(),
              (std::vector<std::string>{"clearScreen()", "displayText(\"\",1,2,1)", "displayText(\"\",2,0,0)"}));
}

TEST_F(MenuTest, HighlightReachesTheHostAsItsLow8Bits) {
    MenuRecord m = build(1, {{"T", 0, 1, 0x101}, {"A", 1, 0}});
    host_.key(KEY_ENTER);
    EXPECT_EQ(dispMenu(&m), 1);
    const auto d = host_.events("displayText");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].c, 1);
}

}  // namespace
