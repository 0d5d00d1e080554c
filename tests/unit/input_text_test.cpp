// InputText and its five line editors, driven by scripted keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DisplayRecorder.h"
#include "EditorSupport.h"
#include "FakeHost.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

class InputTextTest : public LibraryTest {};

void play(FakeHost &host, const std::vector<int> &keys) {
    for (int k : keys) host.key(k);
}

std::vector<int> digits(const std::string &s) { return std::vector<int>(s.begin(), s.end()); }

std::vector<int> join(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int> repeat(int key, int times) { return std::vector<int>(static_cast<size_t>(times), key); }

// ------------------------------------------------------------ keys per editor

struct KeyCase {
    const char *name;
    int32_t type;
    int32_t minLen;
    int32_t maxLen;
    std::vector<int> keys;
    std::vector<std::string> shown;  // every text drawn, in order
    int32_t result;
    std::string content;
};

TEST_F(InputTextTest, KeysOfEachEditor) {
    const KeyCase cases[] = {
        {"amount has two decimals",
         INPUT_AMOUNT,
         0,
         12,
         join(digits("012345"), {KEY_ENTER}),
         {"0.00", "0.01", "0.12", "1.23", "12.34", "123.45"},
         0,
         "12345"},
        {"amount keeps zeros after a digit",
         INPUT_AMOUNT,
         0,
         12,
         join(digits("500"), {KEY_ENTER}),
         {"0.05", "0.50", "5.00"},
         0,
         "500"},
        {"amount backspace and clear",
         INPUT_AMOUNT,
         0,
         12,
         join(digits("123"), {KEY_BACKSPACE, KEY_CLEAR, KEY_BACKSPACE, KEY_ENTER}),
         {"0.01", "0.12", "1.23", "0.12", "0.00", "0.00"},
         0,
         ""},
        {"amount ignores alpha", INPUT_AMOUNT, 0, 12, {'7', KEY_ALPHA, KEY_ENTER}, {"0.07", "0.07"}, 0, "7"},
        {"text writes then advances",
         INPUT_TEXT,
         0,
         8,
         join({'2'}, join(repeat(KEY_ALPHA, 9), {KEY_ENTER})),
         {"2", "2", "A", "B", "C", "a", "b", "c", "2", "A"},
         0,
         "A"},
        {"text cycles only the last character",
         INPUT_TEXT,
         0,
         8,
         {'2', '3', KEY_ALPHA, KEY_ALPHA, KEY_ENTER},
         {"2", "23", "23", "2D"},
         0,
         "2D"},
        {"text keeps the group after backspace",
         INPUT_TEXT,
         0,
         8,
         {'2', '3', KEY_BACKSPACE, KEY_ALPHA, KEY_ALPHA, KEY_ENTER},
         {"2", "23", "2", "3", "D"},
         0,
         "D"},
        {"text group of one", INPUT_TEXT, 0, 8, {'0', KEY_ALPHA, KEY_ALPHA, KEY_ENTER}, {"0", "0", "0"}, 0, "0"},
        {"text longest group wraps",
         INPUT_TEXT,
         0,
         8,
         join({'7'}, join(repeat(KEY_ALPHA, 10), {KEY_ENTER})),
         {"7", "7", "P", "Q", "R", "S", "p", "q", "r", "s", "7"},
         0,
         "7"},
        {"text backspace and alpha on empty", INPUT_TEXT, 0, 8, {KEY_BACKSPACE, KEY_ALPHA, KEY_ENTER}, {"", ""}, 0, ""},
        {"text clear keeps the group",
         INPUT_TEXT,
         0,
         8,
         {'4', KEY_CLEAR, KEY_ALPHA, '5', KEY_ALPHA, KEY_ALPHA, KEY_ENTER},
         {"4", "", "", "5", "5", "J"},
         0,
         "J"},
        {"ip dot",
         INPUT_IP,
         0,
         15,
         join(digits("1921"), {KEY_ALPHA, KEY_ALPHA, KEY_ALPHA, KEY_ENTER}),
         {"1", "19", "192", "1921", "1921", "192.", "192."},
         0,
         "192."},
        {"ip alpha needs a last 1", INPUT_IP, 0, 15, {'2', KEY_ALPHA, KEY_ENTER}, {"2", "2"}, 0, "2"},
        {"ip full address",
         INPUT_IP,
         0,
         15,
         join(digits("10"),
              join({'1', KEY_ALPHA, KEY_ALPHA}, join(digits("0"), {'1', KEY_ALPHA, KEY_ALPHA, '5', KEY_ENTER}))),
         {"1", "10", "101", "101", "10.", "10.0", "10.01", "10.01", "10.0.", "10.0.5"},
         0,
         "10.0.5"},
        {"password stars with backspace",
         INPUT_PASSWORD,
         3,
         8,
         join(digits("1234"), {KEY_BACKSPACE, KEY_ENTER}),
         {"*", "**", "***", "****", "***"},
         0,
         "123"},
        {"password clear empties both",
         INPUT_PASSWORD,
         0,
         8,
         {'1', '2', KEY_CLEAR, '9', KEY_ENTER},
         {"*", "**", "", "*"},
         0,
         "9"},
        {"password full", INPUT_PASSWORD, 0, 2, join(digits("123"), {KEY_ENTER}), {"*", "**", "**"}, 0, "12"},
        {"numeric ignores alpha", INPUT_NUMERIC, 0, 6, {'4', '2', KEY_ALPHA, KEY_ENTER}, {"4", "42", "42"}, 0, "42"},
        {"fifth digit ignored but drawn",
         INPUT_TEXT,
         0,
         4,
         join(digits("12345"), {KEY_ENTER}),
         {"1", "12", "123", "1234", "1234"},
         0,
         "1234"},
        {"enter below minLen waits on",
         INPUT_NUMERIC,
         4,
         8,
         {'1', '2', '3', KEY_ENTER, '4', KEY_ENTER},
         {"1", "12", "123", "123", "1234"},
         0,
         "1234"},
        {"enter first with minLen 0", INPUT_TEXT, 0, 8, {KEY_ENTER}, {}, 0, ""},
        {"minLen above maxLen",
         INPUT_TEXT,
         5,
         3,
         join(digits("1234"), {KEY_ENTER, KEY_CANCEL}),
         {"1", "12", "123", "123", "123"},
         -111,
         "123"},
        {"cancel keeps the partial text", INPUT_AMOUNT, 0, 12, {'1', '2', KEY_CANCEL}, {"0.01", "0.12"}, -111, "12"},
        {"only the low byte of a key counts", INPUT_TEXT, 0, 8, {0x131, 0x10D}, {"1"}, 0, "1"},
        {"maxLen 0 takes nothing", INPUT_IP, 0, 0, {'1', KEY_ALPHA, KEY_ENTER}, {"", ""}, 0, ""},
        {"unknown keys are drawn", INPUT_NUMERIC, 0, 4, {KEY_PAGE, KEY_UP, 0, KEY_ENTER}, {"", "", ""}, 0, ""},
        {"low byte of the lengths",
         INPUT_TEXT,
         0x101,
         0x102,
         join(digits("123"), {KEY_ENTER}),
         {"1", "12", "12"},
         0,
         "12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        DisplayRecorder shown;
        play(host, c.keys);
        CallerBuffer buffer(static_cast<uint8_t>(c.maxLen));
        EXPECT_EQ(InputText(DisplayRecorder::fn, buffer.data(), c.type, c.minLen, c.maxLen, 3, 0), c.result);
        EXPECT_EQ(shown.texts(), c.shown);
        EXPECT_EQ(buffer.text(), c.content);
        EXPECT_TRUE(host.scriptDone());
        for (const auto &call : shown.calls()) {
            EXPECT_EQ(call.line, 3);
            EXPECT_EQ(call.align, ALIGN_RIGHT);
            EXPECT_EQ(call.modeFlag, 1);
            EXPECT_EQ(call.highlight, 0);
        }
        EXPECT_TRUE(host.draws().empty()) << "the editors draw only through displayFn";
    }
}

// ------------------------------------------------------------ pauses and polling

TEST_F(InputTextTest, PauseAfterEachKey) {
    struct Row {
        int32_t type;
        std::vector<uint32_t> sleeps;
    };
    const Row rows[] = {
        {INPUT_TEXT, {100, 100, 100}}, {INPUT_PASSWORD, {100, 100, 100}}, {INPUT_NUMERIC, {}},
        {INPUT_AMOUNT, {30, 30, 30}},  {INPUT_IP, {100, 100, 100}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.type);
        VirtualClock::install();
        FakeHost host;
        DisplayRecorder shown;
        play(host, {'1', '2', KEY_BACKSPACE, KEY_ENTER});
        CallerBuffer buffer(8);
        EXPECT_EQ(InputText(DisplayRecorder::fn, buffer.data(), r.type, 0, 8, 1, 0), 0);
        EXPECT_EQ(VirtualClock::sleeps(), r.sleeps);
    }
}

TEST_F(InputTextTest, PollsWithoutPausingAndDrawsNothingBeforeTheFirstKey) {
    FakeHost host;
    DisplayRecorder shown;
    host.idle(50).key('1').key(KEY_ENTER);
    CallerBuffer buffer(4);
    const uint32_t start = VirtualClock::now();
    EXPECT_EQ(InputText(DisplayRecorder::fn, buffer.data(), INPUT_TEXT, 0, 4, 1, 0), 0);
    ASSERT_EQ(shown.calls().size(), 1u);
    EXPECT_GE(shown.calls()[0].tick - start, 50u);
    EXPECT_GE(host.isKeyPressedCount(), 50);
    EXPECT_EQ(VirtualClock::sleeps(), std::vector<uint32_t>{100});
}

// ------------------------------------------------------------ the log

TEST_F(InputTextTest, LogLinesOfEachEditor) {
    struct Row {
        int32_t type;
        std::vector<int> keys;
        std::string log;
    };
    const std::string amount = "SDK debug info[source\\Keyboard:inputAmount:#] ";
    const std::string password = "SDK debug info[source\\Keyboard:inputPassword:#] ";
    const Row rows[] = {
        {INPUT_TEXT,
         {'1', KEY_ALPHA, KEY_ENTER},
         "inputType:00,cursorLine:2\r\nTEXT\r\nkeyCode:31\r\ncontentOut=1\r\nkeyCode:B3\r\nkeyCode:0D\r\n"},
        {INPUT_PASSWORD,
         {'9', KEY_ALPHA, KEY_UP, '8', KEY_BACKSPACE, KEY_CLEAR, KEY_ENTER},
         "inputType:01,cursorLine:2\r\nPASSWORD\r\n" + password + "break\r\n" + password + "break\r\n"},
        {INPUT_NUMERIC,
         {'1', '2', KEY_ALPHA, KEY_ENTER},
         "inputType:02,cursorLine:2\r\nnumberic\r\n in inputNumber \r\ncontentOut=1\r\ncontentOut=12\r\n"},
        {INPUT_AMOUNT,
         {'1', KEY_ALPHA, KEY_ENTER},
         "inputType:03,cursorLine:2\r\nAMOUNT\r\n" + amount + "keyCode=31\r\n" + amount + "keyCode=B3\r\n" + amount +
             "keyCode=D\r\n"},
        {INPUT_AMOUNT,
         {'1', KEY_CANCEL},
         "inputType:03,cursorLine:2\r\nAMOUNT\r\n" + amount + "keyCode=31\r\n" + amount + "keyCode=B6\r\n" + amount +
             "user cancel input!!!\r\n"},
        {INPUT_IP, {'1', KEY_ALPHA, KEY_ENTER}, "inputType:04,cursorLine:2\r\nIP\r\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.type);
        clearLog();
        FakeHost host;
        DisplayRecorder shown;
        play(host, r.keys);
        CallerBuffer buffer(8);
        InputText(DisplayRecorder::fn, buffer.data(), r.type, 0, 8, 2, 0);
        EXPECT_EQ(withoutLineNumbers(readLog()), r.log);
    }
}

TEST_F(InputTextTest, ContentLogShowsTheTextAfterTheAppend) {
    FakeHost host;
    DisplayRecorder shown;
    play(host, {'5', KEY_ALPHA, KEY_ALPHA, '6', KEY_ENTER});
    CallerBuffer buffer(8);
    EXPECT_EQ(InputText(DisplayRecorder::fn, buffer.data(), INPUT_TEXT, 0, 8, 1, 0), 0);
    EXPECT_NE(readLog().find("contentOut=J6\r\n"), std::string::npos);
    EXPECT_EQ(buffer.text(), "J6");
}

// ------------------------------------------------------------ arguments

TEST_F(InputTextTest, BadArgumentsReturnBeforeAnythingIsReadOrDrawn) {
    struct Row {
        const char *name;
        bool withDisplay;
        bool withBuffer;
        int32_t type;
        std::string log;
    };
    const Row rows[] = {
        {"no display function", false, true, INPUT_TEXT, ""},
        {"no buffer", true, false, INPUT_TEXT, ""},
        {"type 5", true, true, 5, "inputType:05,cursorLine:1\r\n"},
        {"negative type", true, true, -1, "inputType:ffffffff,cursorLine:1\r\n"},
        {"the whole type counts", true, true, 0x100, "inputType:100,cursorLine:1\r\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        clearLog();
        FakeHost host;
        DisplayRecorder shown;
        CallerBuffer buffer(4, "", 'Z');
        EXPECT_EQ(InputText(r.withDisplay ? DisplayRecorder::fn : nullptr, r.withBuffer ? buffer.data() : nullptr,
                            r.type, 0, 4, 1, 10),
                  -100);
        EXPECT_EQ(readLog(), r.log);
        EXPECT_EQ(host.isKeyPressedCount() + host.popKeyCount(), 0);
        EXPECT_TRUE(shown.calls().empty());
        EXPECT_EQ(buffer.bytes(), "ZZZZZ");
    }
}

TEST_F(InputTextTest, TextAndNumericClearTheirBufferFirst) {
    for (int32_t type : {INPUT_TEXT, INPUT_NUMERIC}) {
        SCOPED_TRACE(type);
        FakeHost host;
        DisplayRecorder shown;
        host.key(KEY_ENTER);
        CallerBuffer buffer(4, "9876", 'Z');
        EXPECT_EQ(InputText(DisplayRecorder::fn, buffer.data(), type, 0, 4, 1, 0), 0);
        EXPECT_EQ(buffer.bytes(), std::string(5, '\0'));
    }
}

// ------------------------------------------------------------ prefilled buffers

TEST_F(InputTextTest, EditorsThatKeepTheBufferContinueAfterItsText) {
    struct Row {
        const char *name;
        int32_t type;
        int32_t maxLen;
        std::string initial;  // the buffer's first bytes; the rest is fill
        char fill;
        std::vector<int> keys;
        std::vector<std::string> shown;
        std::string content;
    };
    const Row rows[] = {
        {"amount after its digits", INPUT_AMOUNT, 6, std::string("12\0XY", 5), 'Q', {'3', KEY_ENTER}, {"1.23"}, "123"},
        {"amount without a zero", INPUT_AMOUNT, 4, "", '7', {'1', KEY_ENTER}, {"77.77"}, "7777"},
        {"ip after its digits",
         INPUT_IP,
         8,
         "10",
         '\0',
         {'1', KEY_ALPHA, KEY_ALPHA, KEY_ENTER},
         {"101", "101", "10."},
         "10."},
        {"ip letters need a digit taken", INPUT_IP, 8, "1", '\0', {KEY_ALPHA, KEY_ENTER}, {"1"}, "1"},
        {"password stars for the text",
         INPUT_PASSWORD,
         6,
         "12",
         '\0',
         {'3', KEY_BACKSPACE, KEY_ENTER},
         {"***", "**"},
         "12"},
        {"password without a zero", INPUT_PASSWORD, 3, "", '5', {'1', KEY_BACKSPACE, KEY_ENTER}, {"***", "**"}, "55"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        FakeHost host;
        DisplayRecorder shown;
        play(host, r.keys);
        CallerBuffer buffer(static_cast<size_t>(r.maxLen), r.initial, r.fill);
        EXPECT_EQ(InputText(DisplayRecorder::fn, buffer.data(), r.type, 0, r.maxLen, 1, 0), 0);
        EXPECT_EQ(shown.texts(), r.shown);
        EXPECT_EQ(buffer.text(), r.content);
    }
}

// ------------------------------------------------------------ long amounts

TEST_F(InputTextTest, LongAmountsKeepAllDigitsAndCutOnlyTheDrawnForm) {
    struct Row {
        int32_t maxLen;
        std::string keys;
        std::string lastShown;
    };
    const Row rows[] = {
        {12, "123456789012", "1234567890.12"},
        {13, "1234567890123", "12345678901.2"},
        {40, "1234567890123456789012345", "1234567890123"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.maxLen);
        FakeHost host;
        DisplayRecorder shown;
        play(host, join(digits(r.keys), {KEY_ENTER}));
        CallerBuffer buffer(static_cast<size_t>(r.maxLen));
        EXPECT_EQ(InputText(DisplayRecorder::fn, buffer.data(), INPUT_AMOUNT, 0, r.maxLen, 1, 0), 0);
        EXPECT_EQ(buffer.text(), r.keys);
        ASSERT_FALSE(shown.calls().empty());
        EXPECT_EQ(shown.calls().back().text, r.lastShown);
        for (const auto &call : shown.calls()) EXPECT_LE(call.text.size(), 13u);
    }
}

// ------------------------------------------------------------ password buffer

TEST_F(InputTextTest, PasswordEchoIsWipedAndReleasedOnEveryReturn) {
    expectWorkingBufferWipedOnEveryEnd(7, [](DisplayRecorder &, int32_t timeOut) {
        CallerBuffer buffer(6);
        return InputText(DisplayRecorder::fn, buffer.data(), INPUT_PASSWORD, 0, 6, 1, timeOut);
    });
}

TEST_F(InputTextTest, PasswordWithoutEchoBufferReadsNoKey) {
    WatchedAllocator allocator(/*refuse=*/true);
    FakeHost host;
    DisplayRecorder shown;
    CallerBuffer buffer(6);
    EXPECT_EQ(InputText(DisplayRecorder::fn, buffer.data(), INPUT_PASSWORD, 0, 6, 1, 10), -112);
    EXPECT_EQ(host.isKeyPressedCount() + host.popKeyCount(), 0);
    EXPECT_TRUE(shown.calls().empty());
}

TEST_F(InputTextTest, OtherEditorsAllocateNothing) {
    for (int32_t type : {INPUT_TEXT, INPUT_NUMERIC, INPUT_AMOUNT, INPUT_IP}) {
        SCOPED_TRACE(type);
        WatchedAllocator allocator(/*refuse=*/true);
        FakeHost host;
        DisplayRecorder shown;
        play(host, {'1', KEY_ENTER});
        CallerBuffer buffer(6);
        EXPECT_EQ(InputText(DisplayRecorder::fn, buffer.data(), type, 0, 6, 1, 0), 0);
    }
}

}  // namespace
