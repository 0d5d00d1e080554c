// InputNumber, InputEchoText and InputEchoTextEX, driven by scripted keys.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "DisplayRecorder.h"
#include "EditorSupport.h"
#include "FakeHost.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

class NumberEntryTest : public LibraryTest {};
class EchoEditorTest : public LibraryTest {};

void play(FakeHost &host, const std::vector<int> &keys) {
    for (int k : keys) host.key(k);
}

std::vector<int> digits(const std::string &s) { return std::vector<int>(s.begin(), s.end()); }

std::vector<int> join(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int> repeat(int key, int times) { return std::vector<int>(static_cast<size_t>(times), key); }

const std::string kEcho = "SDK debug info[source\\Keyboard:InputEchoText:#] ";
const std::string kEchoEx = "SDK debug info[source\\Keyboard:InputEchoTextEX:#] ";

// ------------------------------------------------------------ InputNumber

TEST_F(NumberEntryTest, Keys) {
    struct Row {
        const char *name;
        int32_t minLen;
        int32_t maxLen;
        std::vector<int> keys;
        int32_t result;
        int32_t value;
    };
    const Row rows[] = {
        {"two digits", 0, 8, {'4', '2', KEY_ENTER}, 0, 42},
        {"enter first", 0, 8, {KEY_ENTER}, 0, 0},
        {"fourth digit ignored", 0, 3, join(digits("1234"), {KEY_ENTER}), 0, 123},
        {"backspace", 0, 3, {'4', '2', KEY_BACKSPACE, KEY_ENTER}, 0, 4},
        {"backspace on empty", 0, 3, {KEY_BACKSPACE, '7', KEY_ENTER}, 0, 7},
        {"clear", 0, 3, {'4', '2', KEY_CLEAR, '9', KEY_ENTER}, 0, 9},
        {"enter below minLen waits on", 2, 4, {'1', KEY_ENTER, '2', KEY_ENTER}, 0, 12},
        {"other keys do nothing", 0, 4, {'3', KEY_ALPHA, KEY_UP, KEY_PAGE, '1', KEY_ENTER}, 0, 31},
        {"leading zeros", 0, 20, join(digits("0000000000042"), {KEY_ENTER}), 0, 42},
        {"largest int", 0, 20, join(digits("2147483647"), {KEY_ENTER}), 0, INT32_MAX},
        {"one above saturates", 0, 20, join(digits("2147483648"), {KEY_ENTER}), 0, INT32_MAX},
        {"far above saturates", 0, 30, join(digits("99999999999999999999999"), {KEY_ENTER}), 0, INT32_MAX},
        {"cancel", 0, 8, {'4', KEY_CANCEL}, -111, -7},
        {"minLen above maxLen", 3, 2, join(digits("123"), {KEY_ENTER, KEY_CANCEL}), -111, -7},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        FakeHost host;
        DisplayRecorder shown;
        play(host, r.keys);
        int32_t value = -7;
        EXPECT_EQ(InputNumber(DisplayRecorder::fn, &value, r.minLen, r.maxLen, 2, 0), r.result);
        EXPECT_EQ(value, r.value);
        EXPECT_TRUE(host.scriptDone());
    }
}

TEST_F(NumberEntryTest, DrawsOnEveryPassAndAfterEachKey) {
    FakeHost host;
    DisplayRecorder shown;
    play(host, {'4', '2', KEY_ENTER});
    int32_t value = 0;
    ASSERT_EQ(InputNumber(DisplayRecorder::fn, &value, 0, 4, 2, 0), 0);
    const std::vector<std::string> expected = {
        "show(\"\",2,2,1,0)",   "show(\"4\",2,2,1,0)",  "show(\"4\",2,2,1,0)",
        "show(\"42\",2,2,1,0)", "show(\"42\",2,2,1,0)",
    };
    EXPECT_EQ(shown.strs(), expected);
    EXPECT_EQ(VirtualClock::sleeps(), (std::vector<uint32_t>{100, 100}));
}

TEST_F(NumberEntryTest, KeepsDrawingWhileNoKeyIsWaiting) {
    FakeHost host;
    DisplayRecorder shown;
    host.idle(40).key('5').key(KEY_ENTER);
    int32_t value = 0;
    ASSERT_EQ(InputNumber(DisplayRecorder::fn, &value, 0, 4, 2, 0), 0);
    EXPECT_EQ(value, 5);
    // One draw per look at the keypad, and one more after each key taken.
    EXPECT_EQ(static_cast<int>(shown.calls().size()), host.isKeyPressedCount() + 1);
    EXPECT_GE(host.isKeyPressedCount(), 40);
}

TEST_F(NumberEntryTest, WritesNoLog) {
    FakeHost host;
    DisplayRecorder shown;
    play(host, {'1', KEY_ALPHA, KEY_CANCEL});
    int32_t value = 0;
    InputNumber(DisplayRecorder::fn, &value, 0, 4, 2, 0);
    EXPECT_EQ(readLog(), "");
}

TEST_F(NumberEntryTest, MissingArguments) {
    FakeHost host;
    DisplayRecorder shown;
    int32_t value = -7;
    EXPECT_EQ(InputNumber(nullptr, &value, 0, 4, 2, 10), -100);
    EXPECT_EQ(InputNumber(DisplayRecorder::fn, nullptr, 0, 4, 2, 10), -100);
    EXPECT_EQ(value, -7);
    EXPECT_TRUE(shown.calls().empty());
    EXPECT_EQ(host.isKeyPressedCount(), 0);
}

TEST_F(NumberEntryTest, DigitsAreWipedAndReleasedOnEveryReturn) {
    expectWorkingBufferWipedOnEveryEnd(6, [](DisplayRecorder &shown, int32_t timeOut) {
        int32_t value = 0;
        const int32_t result = InputNumber(DisplayRecorder::fn, &value, 0, 5, 1, timeOut);
        // The working buffer came filled with a pattern: the first draw shows
        // it was zeroed before use.
        EXPECT_FALSE(shown.calls().empty());
        if (!shown.calls().empty()) {
            EXPECT_EQ(shown.calls()[0].text, "");
        }
        return result;
    });
}

TEST_F(NumberEntryTest, NoWorkingBufferReadsNoKey) {
    WatchedAllocator allocator(/*refuse=*/true);
    FakeHost host;
    DisplayRecorder shown;
    int32_t value = -7;
    EXPECT_EQ(InputNumber(DisplayRecorder::fn, &value, 0, 4, 2, 10), -112);
    EXPECT_EQ(value, -7);
    EXPECT_EQ(host.isKeyPressedCount(), 0);
    EXPECT_TRUE(shown.calls().empty());
}

// ------------------------------------------------------------ echo editors

using EchoFn = int32_t(TERMSDK_CALL *)(DisplayStringFn, char *, int32_t, int32_t, int32_t, int32_t);

struct EchoCase {
    const char *name;
    std::string initial;
    int32_t minLen;
    int32_t maxLen;
    std::vector<int> keys;
    std::vector<std::string> shown;  // after the first, centred draw
    int32_t result;
    std::string content;
};

TEST_F(EchoEditorTest, KeysOfInputEchoText) {
    const EchoCase cases[] = {
        {"continues after the initial text",
         "12",
         4,
         4,
         join(digits("345"), {KEY_ENTER}),
         {"123", "1234", "1234"},
         0,
         "1234"},
        {"advances then writes",
         "",
         0,
         8,
         join({'2'}, join(repeat(KEY_ALPHA, 8), {KEY_ENTER})),
         {"2", "A", "B", "C", "a", "b", "c", "2", "A"},
         0,
         "A"},
        {"alpha needs a digit taken", "ab", 0, 8, {KEY_ALPHA, KEY_ENTER}, {"ab"}, 0, "ab"},
        {"the group of the last digit stays",
         "",
         0,
         8,
         {'2', '3', KEY_BACKSPACE, KEY_ALPHA, KEY_ENTER},
         {"2", "23", "2", "D"},
         0,
         "D"},
        {"clear then alpha on empty",
         "77",
         0,
         8,
         {'4', KEY_CLEAR, KEY_ALPHA, '9', KEY_ALPHA, KEY_ENTER},
         {"774", "", "", "9", "W"},
         0,
         "W"},
        {"group of one", "", 0, 8, {'0', KEY_ALPHA, KEY_ENTER}, {"0", "0"}, 0, "0"},
        {"alpha after a full text", "12", 0, 2, {'3', KEY_ALPHA, KEY_ENTER}, {"12", "12"}, 0, "12"},
        {"backspace into the initial text",
         "12",
         0,
         4,
         {KEY_BACKSPACE, KEY_BACKSPACE, KEY_BACKSPACE, KEY_ENTER},
         {"1", "", ""},
         0,
         ""},
        {"enter below minLen waits on", "1", 3, 8, {KEY_ENTER, '2', '3', KEY_ENTER}, {"1", "12", "123"}, 0, "123"},
        {"cancel keeps the text", "9", 0, 8, {'8', KEY_CANCEL}, {"98"}, -111, "98"},
        {"other keys are drawn", "", 0, 8, {KEY_PAGE, KEY_DOWN, KEY_ENTER}, {"", ""}, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        DisplayRecorder shown;
        play(host, c.keys);
        CallerBuffer buffer(static_cast<size_t>(c.maxLen), c.initial);
        EXPECT_EQ(InputEchoText(DisplayRecorder::fn, buffer.data(), c.minLen, c.maxLen, 2, 0), c.result);
        EXPECT_EQ(buffer.text(), c.content);
        ASSERT_FALSE(shown.calls().empty());
        std::vector<std::string> after;
        for (size_t i = 1; i < shown.calls().size(); ++i) after.push_back(shown.calls()[i].text);
        EXPECT_EQ(shown.calls()[0].text, c.initial);
        EXPECT_EQ(after, c.shown);
        for (const auto &call : shown.calls()) {
            EXPECT_EQ(call.line, 2);
            EXPECT_EQ(call.align, ALIGN_CENTER);
            EXPECT_EQ(call.modeFlag, 1);
            EXPECT_EQ(call.highlight, 0);
        }
        EXPECT_TRUE(host.scriptDone());
    }
}

TEST_F(EchoEditorTest, PollsWithoutDrawingAndPausesAfterEachKey) {
    FakeHost host;
    DisplayRecorder shown;
    host.idle(30).key('1').idle(30).key(KEY_ENTER);
    CallerBuffer buffer(4);
    EXPECT_EQ(InputEchoText(DisplayRecorder::fn, buffer.data(), 0, 4, 1, 0), 0);
    EXPECT_EQ(shown.texts(), (std::vector<std::string>{"", "1"}));
    EXPECT_EQ(VirtualClock::sleeps(), std::vector<uint32_t>{100});
    EXPECT_GE(host.isKeyPressedCount(), 60);
}

TEST_F(EchoEditorTest, LogLines) {
    struct Row {
        EchoFn fn;
        const std::string &prefix;
    };
    const Row rows[] = {{InputEchoText, kEcho}, {InputEchoTextEX, kEchoEx}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.prefix);
        clearLog();
        FakeHost host;
        DisplayRecorder shown;
        play(host, {'7', '8', KEY_ALPHA, KEY_ENTER, '1', KEY_ENTER});
        CallerBuffer buffer(2, "5");
        EXPECT_EQ(r.fn(DisplayRecorder::fn, buffer.data(), 2, 2, 1, 0), 0);
        const std::string &p = r.prefix;
        EXPECT_EQ(withoutLineNumbers(readLog()),
                  p + "keycode=37\r\n\r\n" + p + "receive key event contentLen:1\r\n\r\n" + p + "keycode=38\r\n\r\n" +
                      p + "receive key event contentLen:2\r\n\r\n" + p + "keycode=B3\r\n\r\n" + p +
                      "keycode=0D\r\n\r\n" + p + "user confirm input\r\n\r\n");
        EXPECT_EQ(buffer.text(), "5P");
        EXPECT_FALSE(host.scriptDone());
    }
}

TEST_F(EchoEditorTest, CancelAndTimeOutLogLines) {
    {
        FakeHost host;
        DisplayRecorder shown;
        host.key(KEY_CANCEL);
        CallerBuffer buffer(4);
        EXPECT_EQ(InputEchoText(DisplayRecorder::fn, buffer.data(), 0, 4, 1, 0), -111);
        EXPECT_EQ(withoutLineNumbers(readLog()), kEcho + "keycode=B6\r\n\r\n" + kEcho + "user cancel\r\n\r\n");
    }
    clearLog();
    {
        FakeHost host;
        host.setIdleWhenDone(true);
        DisplayRecorder shown;
        CallerBuffer buffer(4);
        EXPECT_EQ(InputEchoTextEX(DisplayRecorder::fn, buffer.data(), 0, 4, 1, 30), -110);
        EXPECT_EQ(withoutLineNumbers(readLog()), kEchoEx + "start timer with timeOut:30 s\r\n\r\n" + kEchoEx +
                                                     "timeout:30000;input time out!!!\r\n\r\n");
    }
}

TEST_F(EchoEditorTest, MissingArguments) {
    for (EchoFn fn : {InputEchoText, InputEchoTextEX}) {
        FakeHost host;
        DisplayRecorder shown;
        CallerBuffer buffer(4, "12");
        EXPECT_EQ(fn(nullptr, buffer.data(), 0, 4, 1, 10), -100);
        EXPECT_EQ(fn(DisplayRecorder::fn, nullptr, 0, 4, 1, 10), -100);
        EXPECT_TRUE(shown.calls().empty());
        EXPECT_EQ(host.isKeyPressedCount(), 0);
        EXPECT_EQ(readLog(), "");
        EXPECT_EQ(buffer.text(), "12");
    }
}

TEST_F(EchoEditorTest, BufferWithoutZeroIsCutAtMaxLen) {
    for (EchoFn fn : {InputEchoText, InputEchoTextEX}) {
        FakeHost host;
        DisplayRecorder shown;
        play(host, {'1', KEY_BACKSPACE, KEY_ENTER});
        CallerBuffer buffer(4, "", 'Q');
        EXPECT_EQ(fn(DisplayRecorder::fn, buffer.data(), 0, 4, 1, 0), 0);
        EXPECT_EQ(shown.texts(), (std::vector<std::string>{"QQQQ", "QQQQ", "QQQ"}));
        EXPECT_EQ(buffer.bytes(), std::string("QQQ\0\0", 5));
    }
}

TEST_F(EchoEditorTest, GarbageAfterTheFirstZeroIsIgnored) {
    FakeHost host;
    DisplayRecorder shown;
    play(host, {'3', KEY_ENTER});
    CallerBuffer buffer(6, std::string("12\0XYZ", 6), 'W');
    EXPECT_EQ(InputEchoText(DisplayRecorder::fn, buffer.data(), 0, 6, 1, 0), 0);
    EXPECT_EQ(shown.texts(), (std::vector<std::string>{"12", "123"}));
    EXPECT_EQ(buffer.text(), "123");
}

// ------------------------------------------------------------ two-line layout

struct LayoutCase {
    const char *name;
    std::string initial;
    int32_t cursorLine;
    std::vector<int> keys;
    std::vector<std::string> draws;  // every display call after the first
};

TEST_F(EchoEditorTest, TwoLineLayoutOfInputEchoTextEX) {
    const std::string first16 = "ABCDEFGHIJKLMNOP";
    // Clear, then 17 new digits: the 17th draws only the tail, not line 2.
    const std::string typed = "98765432109876543";
    std::vector<std::string> retyped = {"show(\"ABCDEFGHIJKLMNOP\",2,2,1,0)", "show(\"1\",3,2,1,0)",
                                        "show(\"\",3,2,1,0)"};
    for (size_t n = 1; n <= 16; ++n) retyped.push_back("show(\"" + typed.substr(0, n) + "\",3,2,1,0)");
    retyped.push_back("show(\"3\",3,2,1,0)");
    const LayoutCase cases[] = {
        {"a 20-character text",
         first16 + "QRS",
         3,
         {'0', KEY_ENTER},
         {"show(\"ABCDEFGHIJKLMNOP\",2,2,1,0)", "show(\"QRS0\",3,2,1,0)"}},
        {"a 16-character text stays whole",
         "ABCDEFGHIJKLMNO",
         3,
         {'0', KEY_ENTER},
         {"show(\"ABCDEFGHIJKLMNO0\",3,2,1,0)"}},
        {"the upper line is drawn once",
         first16,
         3,
         {'1', '2', KEY_ENTER},
         {"show(\"ABCDEFGHIJKLMNOP\",2,2,1,0)", "show(\"1\",3,2,1,0)", "show(\"12\",3,2,1,0)"}},
        {"the upper line stays after clear", first16, 3, join({'1', KEY_CLEAR}, join(digits(typed), {KEY_ENTER})),
         retyped},
        {"shrinking back to one line",
         first16,
         3,
         {'1', KEY_BACKSPACE, KEY_ENTER},
         {"show(\"ABCDEFGHIJKLMNOP\",2,2,1,0)", "show(\"1\",3,2,1,0)", "show(\"ABCDEFGHIJKLMNOP\",3,2,1,0)"}},
        {"line 0 draws only the tail",
         first16,
         0,
         {'1', '2', KEY_ENTER},
         {"show(\"1\",0,2,1,0)", "show(\"12\",0,2,1,0)"}},
        {"letters in the second line",
         first16,
         1,
         {'2', KEY_ALPHA, KEY_ENTER},
         {"show(\"ABCDEFGHIJKLMNOP\",0,2,1,0)", "show(\"2\",1,2,1,0)", "show(\"A\",1,2,1,0)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock::install();
        FakeHost host;
        DisplayRecorder shown;
        play(host, c.keys);
        CallerBuffer buffer(40, c.initial);
        EXPECT_EQ(InputEchoTextEX(DisplayRecorder::fn, buffer.data(), 0, 40, c.cursorLine, 0), 0);
        ASSERT_FALSE(shown.calls().empty());
        // The first draw is the centred one of InputEchoText.
        const std::vector<std::string> all = shown.strs();
        EXPECT_EQ(all[0], "show(\"" + c.initial + "\"," + std::to_string(c.cursorLine) + ",1,1,0)");
        const std::vector<std::string> after(all.begin() + 1, all.end());
        EXPECT_EQ(after, c.draws);
        EXPECT_EQ(VirtualClock::sleeps().size(), c.keys.size() - 1);
    }
}

}  // namespace
