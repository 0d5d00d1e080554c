// DispMultiPage and DispMultiPageStr: pages, rows, the digit arithmetic,
// cancel, their logs and the calls they refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

constexpr int32_t kTitleId = 7;

// Entry i has string id 200 + i and the text "E<i+1>"; the same texts fill
// the 50-byte slots of the text list.
class PagedListTest : public LibraryTest {
public:
    const int32_t *idData() const { return ids_.data(); }
    const char (*slotData() const)[50] { return slots_.get(); }

protected:
    void entries(int n) {
        ids_.clear();
        slots_ = std::make_unique<char[][50]>(static_cast<size_t>(n > 0 ? n : 1));
        for (int i = 0; i < n; ++i) {
            const std::string text = "E" + std::to_string(i + 1);
            ids_.push_back(200 + i);
            host_.setString(200 + i, text);
            std::memset(slots_[i], 0, 50);
            std::memcpy(slots_[i], text.c_str(), text.size());
        }
        if (n <= 0) ids_.push_back(-99);  // an array is given even when the list is empty
        host_.setString(kTitleId, "Title");
    }

    // The rows of every page drawn, in order: one string of "line:text"
    // pairs per clearScreen.
    std::vector<std::string> pages() const {
        std::vector<std::string> out;
        for (const auto &e : host_.events()) {
            if (e.call == "clearScreen") out.emplace_back();
            if (e.call == "displayText" && !out.empty() && e.a != 0)
                out.back() += (out.back().empty() ? "" : " ") + std::to_string(e.a) + ":" + e.text;
        }
        return out;
    }

    FakeHost host_;
    std::vector<int32_t> ids_;
    std::unique_ptr<char[][50]> slots_;
};

// Both dialogs, so every table runs over each.
struct Variant {
    const char *name;
    int32_t (*run)(int32_t titleId, PagedListTest &t, int8_t count, int8_t perPage);
};

const Variant kVariants[] = {
    {"DispMultiPage",
     [](int32_t title, PagedListTest &t, int8_t n, int8_t per) { return DispMultiPage(title, t.idData(), n, per); }},
    {"DispMultiPageStr", [](int32_t title, PagedListTest &t, int8_t n,
                            int8_t per) { return DispMultiPageStr(title, t.slotData(), n, per); }},
};

std::string logWithoutLines() { return std::regex_replace(readLog(), std::regex(":[0-9]+\\] "), ":#] "); }

TEST_F(PagedListTest, FirstPageDrawsTitleAndNumberedRows) {
    for (const auto &v : kVariants) {
        SCOPED_TRACE(v.name);
        entries(6);
        host_.clearEvents();
        host_.key(KEY_CANCEL);
        EXPECT_EQ(v.run(kTitleId, *this, 6, 4), -1);
        EXPECT_EQ(host_.draws(), (std::vector<std::string>{
                                     "clearScreen()",
                                     "displayText(\"Title\",0,1,1)",
                                     "displayText(\"1.E1\",1,0,0)",
                                     "displayText(\"2.E2\",2,0,0)",
                                     "displayText(\"3.E3\",3,0,0)",
                                     "displayText(\"4.E4\",4,0,0)",
                                 }));
    }
}

TEST_F(PagedListTest, TitleIdZeroIsATitleNegativeIsNone) {
    for (const auto &v : kVariants) {
        SCOPED_TRACE(v.name);
        entries(2);
        host_.setString(0, "Zero");
        for (int32_t title : {-1, -1000, 0}) {
            host_.clearEvents();
            host_.key(KEY_CANCEL);
            EXPECT_EQ(v.run(title, *this, 2, 3), -1);
            const auto d = host_.draws();
            ASSERT_GE(d.size(), 2u);
            EXPECT_EQ(d[1], title == 0 ? "displayText(\"Zero\",0,1,1)" : "displayText(\"1.E1\",1,0,0)");
            EXPECT_EQ(d.size(), title == 0 ? 4u : 3u);
        }
    }
}

struct PageCase {
    const char *name;
    int count;
    int perPage;
    std::vector<int> keys;
    std::vector<std::string> pages;  // the rows of each page drawn
    int32_t result;
};

TEST_F(PagedListTest, PageArithmetic) {
    const PageCase cases[] = {
        {"10 at 4: down through three pages and back to 0",
         10,
         4,
         {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_CANCEL},
         {"1:1.E1 2:2.E2 3:3.E3 4:4.E4", "1:1.E5 2:2.E6 3:3.E7 4:4.E8", "1:1.E9 2:2.E10",
          "1:1.E1 2:2.E2 3:3.E3 4:4.E4"},
         -1},
        {"10 at 4: up from page 0 is page 2",
         10,
         4,
         {KEY_UP, KEY_UP, KEY_CANCEL},
         {"1:1.E1 2:2.E2 3:3.E3 4:4.E4", "1:1.E9 2:2.E10", "1:1.E5 2:2.E6 3:3.E7 4:4.E8"},
         -1},
        {"8 at 4: page on page 1 goes back to 0",
         8,
         4,
         {KEY_PAGE, KEY_PAGE, KEY_CANCEL},
         {"1:1.E1 2:2.E2 3:3.E3 4:4.E4", "1:1.E5 2:2.E6 3:3.E7 4:4.E8", "1:1.E1 2:2.E2 3:3.E3 4:4.E4"},
         -1},
        {"enter pages forward and never selects",
         8,
         4,
         {KEY_ENTER, '1'},
         {"1:1.E1 2:2.E2 3:3.E3 4:4.E4", "1:1.E5 2:2.E6 3:3.E7 4:4.E8"},
         5},
        {"an exact multiple has no empty last page",
         4,
         4,
         {KEY_DOWN, KEY_UP, KEY_CANCEL},
         {"1:1.E1 2:2.E2 3:3.E3 4:4.E4", "1:1.E1 2:2.E2 3:3.E3 4:4.E4", "1:1.E1 2:2.E2 3:3.E3 4:4.E4"},
         -1},
        {"one per page", 3, 1, {KEY_UP, KEY_UP, '1'}, {"1:1.E1", "1:1.E3", "1:1.E2"}, 2},
        {"an empty list stays on page 0", 0, 4, {KEY_UP, KEY_DOWN, '3'}, {"", "", ""}, 3},
        {"a negative count is an empty list", -5, 4, {KEY_UP, KEY_UP, KEY_PAGE, '2'}, {"", "", "", ""}, 2},
        {"fewer entries than rows", 2, 6, {KEY_DOWN, '2'}, {"1:1.E1 2:2.E2", "1:1.E1 2:2.E2"}, 2},
    };
    for (const auto &v : kVariants) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(v.name) + ": " + c.name);
            entries(c.count);
            host_.clearEvents();
            for (int k : c.keys) host_.key(k);
            EXPECT_EQ(v.run(-1, *this, static_cast<int8_t>(c.count), static_cast<int8_t>(c.perPage)), c.result);
            EXPECT_EQ(pages(), c.pages);
            EXPECT_TRUE(host_.scriptDone());
        }
    }
}

struct DigitCase {
    const char *name;
    int count;
    int perPage;
    std::vector<int> keys;
    int32_t result;
    size_t pagesDrawn;
};

TEST_F(PagedListTest, DigitKeysReturnPagePositions) {
    const DigitCase cases[] = {
        {"row 2 of page 1 at 4 per page", 10, 4, {KEY_DOWN, '2'}, 6, 2},
        {"row 1 of page 0", 10, 4, {'1'}, 1, 1},
        {"9 on page 0 beyond the 4 rows shown", 10, 4, {'9'}, 9, 1},
        {"4 on the last page that shows only 2 rows", 10, 4, {KEY_UP, '4'}, 12, 2},
        {"a digit on an empty list", 0, 4, {'5'}, 5, 1},
        {"0 is skipped", 10, 4, {'0', '3'}, 3, 1},
        {"the no-key 0 and other keys are skipped without drawing",
         10,
         4,
         {0, KEY_CLEAR, KEY_ALPHA, KEY_BACKSPACE, ':', '/', 0x0A, '7'},
         7,
         1},
        {"high bits of a code are ignored", 10, 4, {0x100 | KEY_DOWN, 0x200 | '1'}, 5, 2},
        {"127 entries one per page: up reaches page 126", 127, 1, {KEY_UP, '9'}, 135, 2},
        {"127 entries 127 per page", 127, 127, {KEY_DOWN, '9'}, 9, 2},
    };
    for (const auto &v : kVariants) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(v.name) + ": " + c.name);
            entries(c.count);
            host_.clearEvents();
            for (int k : c.keys) host_.key(k);
            EXPECT_EQ(v.run(-1, *this, static_cast<int8_t>(c.count), static_cast<int8_t>(c.perPage)), c.result);
            EXPECT_EQ(pages().size(), c.pagesDrawn);
            EXPECT_TRUE(host_.scriptDone());
        }
    }
}

TEST_F(PagedListTest, PollsPopKeyOnlyAndWithoutPausing) {
    for (const auto &v : kVariants) {
        SCOPED_TRACE(v.name);
        entries(3);
        host_.idle(25).key('2');
        const int before = host_.popKeyCount();
        EXPECT_EQ(v.run(-1, *this, 3, 3), 2);
        EXPECT_GE(host_.popKeyCount() - before, 25);
        EXPECT_EQ(host_.isKeyPressedCount(), 0);
        EXPECT_EQ(VirtualClock::sleptMs(), 0u);
    }
}

TEST_F(PagedListTest, LongRowsAreCutTo49Characters) {
    const std::string text(60, 'x');
    for (const auto &v : kVariants) {
        SCOPED_TRACE(v.name);
        entries(12);
        host_.setString(200 + 9, text);            // row 10: a two-digit number
        std::memset(slots_[9], 'x', 49);           // 49 characters and the zero
        host_.setString(200, text.substr(0, 47));  // row 1: fits exactly
        std::memset(slots_[0], 'x', 47);
        host_.clearEvents();
        host_.key(KEY_CANCEL);
        EXPECT_EQ(v.run(-1, *this, 12, 12), -1);
        EXPECT_EQ(host_.line(1).text, "1." + std::string(47, 'x'));
        EXPECT_EQ(host_.line(10).text, "10." + std::string(46, 'x'));
    }
}

TEST_F(PagedListTest, TextSlotWithoutATerminatorIsReadAsItsFiftyBytes) {
    entries(2);
    std::memset(slots_[0], 'a', 50);  // no zero: the next slot follows at once
    host_.key(KEY_CANCEL);
    EXPECT_EQ(DispMultiPageStr(-1, slots_.get(), 2, 2), -1);
    EXPECT_EQ(host_.line(1).text, "1." + std::string(47, 'a'));
    EXPECT_EQ(host_.line(2).text, "2.E2");
    EXPECT_NE(readLog().find("strSet[0]:" + std::string(50, 'a') + "\r\n"), std::string::npos);
}

TEST_F(PagedListTest, TextListLogsFourLinesPerRowIdListLogsOnlyCancel) {
    entries(5);
    host_.key(KEY_DOWN).key(KEY_CANCEL);
    EXPECT_EQ(DispMultiPageStr(kTitleId, slots_.get(), 5, 3), -1);
    const std::string p = "SDK debug info[source\\Display:DispMultiPageStr:#] ";
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        const std::string row = std::to_string(i % 3 + 1) + ".E" + std::to_string(i + 1);
        expected += p + "i=" + std::to_string(i) + "\r\n";
        expected += p + "strSet[" + std::to_string(i) + "]:E" + std::to_string(i + 1) + "\r\n";
        expected += p + "buf:" + row + "\r\n";
        expected += p + "i=" + std::to_string(i) + "\r\n";
    }
    expected += p + "**************cancel return !!!\r\n";
    EXPECT_EQ(logWithoutLines(), expected);

    clearLog();
    host_.key(KEY_DOWN).key(KEY_CANCEL);
    EXPECT_EQ(DispMultiPage(kTitleId, ids_.data(), 5, 3), -1);
    EXPECT_EQ(logWithoutLines(), "SDK debug info[source\\Display:DispMultiPage:#] **************cancel return !!!\r\n");
}

TEST_F(PagedListTest, IdListLogsNothingWhenPagingAndPicking) {
    entries(3);
    host_.key(KEY_DOWN).key(KEY_UP).key('4');
    EXPECT_EQ(DispMultiPage(kTitleId, ids_.data(), 3, 2), 4);
    EXPECT_EQ(readLog(), "");
}

TEST_F(PagedListTest, RefusedCallsReturnMinusOneAtOnce) {
    entries(3);
    const struct Case {
        const char *name;
        int32_t (*run)(PagedListTest &);
    } cases[] = {
        {"perPage 0", [](PagedListTest &t) { return DispMultiPage(-1, t.idData(), 3, 0); }},
        {"perPage -1", [](PagedListTest &t) { return DispMultiPage(-1, t.idData(), 3, -1); }},
        {"perPage -128", [](PagedListTest &t) { return DispMultiPageStr(-1, t.slotData(), 3, -128); }},
        {"perPage 0, text list", [](PagedListTest &t) { return DispMultiPageStr(-1, t.slotData(), 3, 0); }},
        {"null ids", [](PagedListTest &) { return DispMultiPage(-1, nullptr, 3, 2); }},
        {"null text slots", [](PagedListTest &) { return DispMultiPageStr(-1, nullptr, 3, 2); }},
    };
    for (const auto &c : cases) EXPECT_EQ(c.run(*this), -1) << c.name;
    EXPECT_TRUE(host_.events().empty());
}

TEST_F(PagedListTest, MissingPopKeyReturnsMinusOneAtOnce) {
    entries(3);
    for (const auto &v : kVariants) {
        SCOPED_TRACE(v.name);
        HostCallbacks cb = host_.callbacks();
        cb.popKey = nullptr;
        InitSystem(&cb);
        EXPECT_EQ(v.run(kTitleId, *this, 3, 2), -1);
        InitSystem(nullptr);
        EXPECT_EQ(v.run(kTitleId, *this, 3, 2), -1);
    }
    EXPECT_TRUE(host_.events().empty());
}

TEST_F(PagedListTest, MissingStringTableDrawsEmptyTexts) {
    entries(2);
    HostCallbacks cb = host_.callbacks();
    cb.getStringById = nullptr;
    InitSystem(&cb);
    host_.key('1');
    EXPECT_EQ(DispMultiPage(kTitleId, ids_.data(), 2, 2), 1);
    EXPECT_EQ(host_.draws(), (std::vector<std::string>{"clearScreen()", "displayText(\"\",0,1,1)",
                                                       "displayText(\"1.\",1,0,0)", "displayText(\"2.\",2,0,0)"}));
}

}  // namespace
