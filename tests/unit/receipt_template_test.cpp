// Receipt layout, the template walk and the printer stubs.
#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

// The application's print function: records every call and answers from a
// script (1 when the script is empty).
struct PrintCall {
    int32_t attr, zero, twenty;
    std::string line;
};
std::vector<PrintCall> g_calls;
std::deque<int32_t> g_answers;

int32_t TERMSDK_CALL recordPrint(int32_t attr, int32_t zero, int32_t twenty, const char *line) {
    g_calls.push_back({attr, zero, twenty, line});
    if (g_answers.empty()) return 1;
    const int32_t r = g_answers.front();
    g_answers.pop_front();
    return r;
}

class Receipt : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        g_calls.clear();
        g_answers.clear();
    }

    // Prints one item alone and returns the line handed over.
    static std::string lineOf(const ReceiptItem &item) {
        g_calls.clear();
        ReceiptTemplate t{&item, 1};
        EXPECT_EQ(printReceiptTemplate(&t, recordPrint), 1);
        return g_calls.size() == 1 ? g_calls[0].line : std::string("<no line>");
    }
};

std::string blanks(size_t n) { return std::string(n, ' '); }

ReceiptItem item(const char *left, const char *right, int32_t leftOffset, int32_t leftAlign, int32_t rightAlign,
                 int32_t rightGap = 0, int32_t rightMargin = 0) {
    return ReceiptItem{left, right, leftOffset, leftAlign, rightAlign, rightGap, rightMargin, 0};
}

const char *const kTen = "ABCDEFGHIJ";
const char *const kSixty = "0123456789abcdefghijABCDEFGHIJ0123456789abcdefghijABCDEFGHIJ";

struct LayoutCase {
    const char *name;
    int32_t letters;
    ReceiptItem item;
    std::string line;
};

TEST_F(Receipt, LaysOutColumnExactly) {
    const LayoutCase cases[] = {
        {"label left, amount right-aligned", 32, item("TOTAL", "12.00", 0, 0, 2), "TOTAL" + blanks(22) + "12.00"},
        {"10 letters centred", 32, item(kTen, nullptr, 0, 1, 0), blanks(11) + kTen + blanks(11)},
        {"11 letters centred sit one column left", 32, item("ABCDEFGHIJK", nullptr, 0, 1, 0),
         blanks(10) + "ABCDEFGHIJK" + blanks(11)},
        {"centred from an offset", 32, item("AB", nullptr, 4, 1, 0), blanks(17) + "AB" + blanks(13)},
        {"a right text alone, centred", 32, item(nullptr, "12345678", 0, 0, 1), blanks(12) + "12345678" + blanks(12)},
        {"right-centred measures from the left text's column", 32, item("AB", "XY", 0, 1, 1),
         blanks(7) + "XY" + blanks(6) + "AB" + blanks(15)},
        {"right-centred text too long for the rest sits on the left text", 32,
         item("AB", "0123456789012345678", 20, 0, 1), blanks(20) + "0123456789012345678"},
        {"left right-aligned with a margin", 32, item("ABC", nullptr, 0, 2, 0, 0, 2), blanks(27) + "ABC" + blanks(2)},
        {"both right-aligned share the margin", 32, item("AAAA", "BB", 0, 2, 2, 0, 1), blanks(27) + "AABB" + " "},
        {"right at offset plus gap", 32, item("NO", "7", 3, 0, 0, 10), "   NO" + blanks(8) + "7" + blanks(18)},
        {"right behind the left text", 32, item("TIP", "5.00", 0, 0, 9, 1), "TIP   5.00" + blanks(22)},
        {"behind counts the left text's length, not its column", 32, item("TIP", "X", 6, 0, 3, 1),
         blanks(6) + "X" + "IP" + blanks(23)},
        {"behind without a left text: column gap + 2", 32, item(nullptr, "R", 0, 0, -1, 3),
         blanks(5) + "R" + blanks(26)},
        {"the right text overwrites the left", 32, item("LEFTTEXT", "ab", 0, 0, 0, 2), "LEabTEXT" + blanks(24)},
        {"centring needs a text shorter than the line", 8, item(kTen, nullptr, 1, 1, 0), " ABCDEFGHIJ"},
        {"a text placed past the width shows only after blanks", 8, item("AB", nullptr, 6, 0, 0), blanks(6) + "AB"},
        {"no texts: a blank line", 20, item(nullptr, nullptr, 5, 1, 1), blanks(20)},
        {"empty texts change nothing", 10, item("", "", 3, 1, 2), blanks(10)},
        {"40 letters per line", 40, item("TOTAL", "12.00", 0, 0, 2), "TOTAL" + blanks(30) + "12.00"},
        {"0 letters per line", 0, item("AB", nullptr, 0, 0, 0), "AB"},
    };
    for (const LayoutCase &c : cases) {
        setLettersPerLine(c.letters);
        EXPECT_EQ(lineOf(c.item), c.line) << c.name;
    }
}

// Placements that would write outside the 50-byte line: every copy starts
// at column 0 or later and stops before the last byte (ASan watches).
TEST_F(Receipt, PlacementsOutsideTheLineAreBounded) {
    const std::string sixty = kSixty;
    const LayoutCase cases[] = {
        {"negative offset starts at column 0", 32, item("ABC", nullptr, -5, 0, 0), "ABC" + blanks(29)},
        {"most negative offset", 32, item("ABC", "Z", INT32_MIN, 0, 0, 0), "ZBC" + blanks(29)},
        {"right alignment with a margin wider than the line", 32, item("ABCDE", nullptr, 0, 2, 0, 0, 40),
         "ABCDE" + blanks(27)},
        {"negative margin reaches past the width, cut at byte 49", 49, item(nullptr, "0123456789", 0, 0, 2, 0, -4),
         blanks(43) + "012345"},
        {"right text longer than the line, right-aligned", 32, item(nullptr, kSixty, 0, 0, 2), sixty.substr(0, 49)},
        {"left text longer than the line", 32, item(kSixty, nullptr, 0, 0, 0), sixty.substr(0, 49)},
        {"offset plus gap reaching past byte 49", 49, item(nullptr, kTen, 40, 0, 0, 5), blanks(45) + "ABCD"},
        {"offset at byte 49 writes nothing", 49, item(kTen, nullptr, 49, 0, 0), blanks(49)},
        {"huge offset and gap do not overflow", 32, item("AB", "CD", INT32_MAX, 1, 0, INT32_MAX), blanks(32)},
        {"huge gap behind the left text", 32, item("AB", "CD", 0, 0, 5, INT32_MAX), "AB" + blanks(30)},
        {"huge negative gap behind the left text", 32, item("AB", "CD", 0, 0, 5, INT32_MIN), "CD" + blanks(30)},
        {"huge margins", 32, item("AB", "CD", 0, 2, 2, 0, INT32_MIN), blanks(32)},
        {"width above 49 lays out 49 columns", 200, item("TOTAL", "12.00", 0, 0, 2), "TOTAL" + blanks(39) + "12.00"},
        {"width 65535 centres in 49 columns", 65535, item("ABC", nullptr, 0, 1, 0), blanks(23) + "ABC" + blanks(23)},
        {"width above 49, text of 60 letters", 100, item(kSixty, kSixty, 0, 1, 1), sixty.substr(0, 49)},
    };
    for (const LayoutCase &c : cases) {
        setLettersPerLine(c.letters);
        EXPECT_EQ(lineOf(c.item), c.line) << c.name;
    }
}

TEST_F(Receipt, PrintFunctionGetsAttributeZeroAndTwenty) {
    ReceiptItem items[2] = {item("A", nullptr, 0, 0, 0), item("B", nullptr, 0, 0, 0)};
    items[0].printAttr = 0xFF;  // unsigned: 255, not -1
    items[1].printAttr = 7;
    ReceiptTemplate t{items, 2};
    EXPECT_EQ(printReceiptTemplate(&t, recordPrint), 1);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].attr, 255);
    EXPECT_EQ(g_calls[1].attr, 7);
    for (const PrintCall &c : g_calls) {
        EXPECT_EQ(c.zero, 0);
        EXPECT_EQ(c.twenty, 20);
    }
    EXPECT_EQ(t.itemsLeft, 0);
}

TEST_F(Receipt, EachLineIsLoggedBeforeItIsPrinted) {
    setLettersPerLine(12);
    const ReceiptItem one = item("TOTAL", "1.00", 0, 0, 2);
    ReceiptTemplate t{&one, 1};
    clearLog();
    EXPECT_EQ(printReceiptTemplate(&t, recordPrint), 1);
    EXPECT_EQ(readLog(), "SDK debug info[source\\receiptTemplate:printReceiptItem:103] prn buf:TOTAL   1.00\r\n\r\n");
}

// The print function fails on the second of three items, with each kind of
// failing value: the receipt stops there and the value comes back.
TEST_F(Receipt, AFailingPrintStopsTheReceipt) {
    const int32_t failures[] = {0, -7, 2, INT32_MIN};
    const ReceiptItem items[3] = {item("one", nullptr, 0, 0, 0), item("two", nullptr, 0, 0, 0),
                                  item("three", nullptr, 0, 0, 0)};
    for (const int32_t failure : failures) {
        g_calls.clear();
        g_answers = {1, failure};
        clearLog();
        ReceiptTemplate t{items, 3};
        EXPECT_EQ(printReceiptTemplate(&t, recordPrint), failure);
        EXPECT_EQ(t.itemsLeft, 1) << failure;
        ASSERT_EQ(g_calls.size(), 2u) << failure;
        EXPECT_EQ(g_calls[0].line.substr(0, 3), "one");
        EXPECT_EQ(g_calls[1].line.substr(0, 3), "two");
        const std::string prefix = "SDK debug info[source\\receiptTemplate:";
        const std::string blank29 = blanks(29);
        EXPECT_EQ(readLog(), prefix + "printReceiptItem:103] prn buf:one" + blank29 + "\r\n\r\n" + prefix +
                                 "printReceiptItem:103] prn buf:two" + blank29 + "\r\n\r\n" + prefix +
                                 "printReceiptTemplate:123] printReceiptItem failed        [" +
                                 std::to_string(failure) + "]\r\n\r\n");
    }
}

TEST_F(Receipt, ItemsLeftCountsTheItemsToPrint) {
    const ReceiptItem items[5] = {item("a", nullptr, 0, 0, 0), item("b", nullptr, 0, 0, 0), item("c", nullptr, 0, 0, 0),
                                  item("d", nullptr, 0, 0, 0), item("e", nullptr, 0, 0, 0)};
    // Only as many items as the count says, from the first one.
    ReceiptTemplate t{items, 3};
    EXPECT_EQ(printReceiptTemplate(&t, recordPrint), 1);
    EXPECT_EQ(t.itemsLeft, 0);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[2].line[0], 'c');

    // A consumed template prints nothing, logs nothing and calls nothing.
    g_calls.clear();
    clearLog();
    EXPECT_EQ(printReceiptTemplate(&t, recordPrint), 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(readLog(), "");

    // Reset by the caller, it prints again from the first item.
    t.itemsLeft = 2;
    EXPECT_EQ(printReceiptTemplate(&t, recordPrint), 1);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].line[0], 'a');
    EXPECT_EQ(g_calls[1].line[0], 'b');
}

TEST_F(Receipt, NoPrintFunctionFailsAfterTakingOneItem) {
    const ReceiptItem items[2] = {item("a", nullptr, 0, 0, 0), item("b", nullptr, 0, 0, 0)};
    ReceiptTemplate t{items, 2};
    clearLog();
    EXPECT_EQ(printReceiptTemplate(&t, nullptr), -1);
    EXPECT_EQ(t.itemsLeft, 1);
    EXPECT_EQ(readLog(),
              "SDK debug info[source\\receiptTemplate:printReceiptTemplate:123] printReceiptItem failed        [-1]"
              "\r\n\r\n");
    // With nothing left there is nothing to fail.
    ReceiptTemplate empty{items, 0};
    EXPECT_EQ(printReceiptTemplate(&empty, nullptr), 0);
}

TEST_F(Receipt, MissingTemplateOrTableChangesNothing) {
    EXPECT_EQ(printReceiptTemplate(nullptr, recordPrint), -1);
    ReceiptTemplate t{nullptr, 4};
    EXPECT_EQ(printReceiptTemplate(&t, recordPrint), -1);
    EXPECT_EQ(t.itemsLeft, 4);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Receipt, LettersPerLineKeepsItsLow16Bits) {
    EXPECT_EQ(getLettersPerLine(), 32);  // until set
    struct Case {
        int32_t given;
        uint16_t kept;
    } cases[] = {{40, 40}, {65576, 40}, {0x10000, 0}, {-1, 65535}, {49, 49}, {INT32_MIN, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(setLettersPerLine(c.given), c.given);
        EXPECT_EQ(getLettersPerLine(), c.kept) << c.given;
    }
    // The setting applies to the next line built.
    setLettersPerLine(65576);
    EXPECT_EQ(lineOf(item("X", nullptr, 0, 0, 0)), "X" + blanks(39));
}

TEST_F(Receipt, PrinterStubsDoNothing) {
    const uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(Zel_PrinterLoadBuffer(data, 3), 0);
    EXPECT_EQ(Zel_PrinterLoadBuffer(nullptr, -1), 0);
    EXPECT_EQ(Zel_PrinterPowerup(1), 0);
    EXPECT_EQ(Zel_PrinterPowerup(-9), 0);
    EXPECT_EQ(Zel_PrinterPrintBuffer(0), 0);
    EXPECT_EQ(Zel_PrinterPrintBuffer(123), 0);
    EXPECT_EQ(readLog(), "");
}

}  // namespace
