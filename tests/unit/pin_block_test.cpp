// PIN blocks (ISO 9564-1 format 0) and the library's PIN entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "Hex.h"
#include "TestEnv.h"
#include "internal/Des.h"
#include "internal/PinBlock.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

// The PIN working key and its encipherment under the master key (computed
// with `openssl enc -des-ede-ecb -nopad`).
const Bytes kTmk = unhex("0123456789ABCDEF FEDCBA9876543210");
const Bytes kPik = unhex("89B07B35A1B3F47E FE7A4C2B1D0E9F83");
const Bytes kPikUnderTmk = unhex("DC4488A41CFF66C7 F6F37F4A961A7B78");

// ISO 9564-1 format 0 example (PIN 1234, PAN 43219876543210987): clear
// block 0412AC89ABCDEF67; enciphered under kPik with `openssl enc
// -des-ede-ecb -nopad`: FF2D4DB818C6353C.
const char *const kIsoPan = "43219876543210987";
// The PIN field 041234FFFFFFFFFF XORed with the PAN field 0000987654321098. The third byte, for
// example, is 34^98 = AC. The PAN field holds the 12 digits before the final check digit 7.
const char *const kIsoClear = "0412AC89ABCDEF67";
const char *const kIsoEnciphered = "FF2D4DB818C6353C";

// Recovers the clear block so that a test can compare it with a value worked out from the format
// rule, without needing a stored ciphertext for each case. The 0 before the last argument selects
// deciphering. The check inside is an EXPECT because a fatal ASSERT cannot be used in a function
// that returns a value.
std::string decipherWithPik(const uint8_t block[8]) {
    uint8_t clear[8];
    EXPECT_EQ(termsdk::Des(block, 8, kPik.data(), 16, clear, 0, 1), 0);
    return hex(clear, 8);
}

// Gives each test a master key at index 1, a PIN working key at index 3 and a scripted PIN
// callback. Tests set s_pin and s_result before the call and read s_calls after it.
class PinBlock : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The master key has to be in place first, since the working key on the next line arrives
        // enciphered under it and names it by index 1.
        ASSERT_EQ(Zel_PciInjectTmk(1, kTmk.data(), 16), 0);
        ASSERT_EQ(Zel_PciInjectPinWk(3, kPikUnderTmk.data(), 16, 1), 0);
        // Several tests compare the entire log, so anything written during key injection must be
        // gone before they start.
        clearLog();
        s_pin = "1234";
        s_result = 0;
        s_calls.clear();
    }

    struct EntryCall {
        bool bufferWasZero;
        int32_t minDigits, maxDigits, timeout;
    };
    // The callback is a plain function pointer and cannot carry an object, so its script and its
    // record are static. They outlive a single test, which is why SetUp puts them back.
    static inline std::string s_pin;
    static inline int32_t s_result = 0;
    static inline std::vector<EntryCall> s_calls;
    // Stands in for the program's own PIN dialog. It notes whether the 22 bytes were zero on
    // entry, then copies the PIN without a terminator: a shorter PIN relies on those zeros to end
    // it, and one of 22 characters fills the buffer with no end mark at all.
    static int32_t TERMSDK_CALL enterPin(char *buffer, int32_t minDigits, int32_t maxDigits, int32_t timeout) {
        bool zero = true;
        for (int i = 0; i < 22; ++i) zero = zero && buffer[i] == 0;
        s_calls.push_back({zero, minDigits, maxDigits, timeout});
        std::memcpy(buffer, s_pin.data(), std::min<size_t>(s_pin.size(), 22));
        return s_result;
    }
};

TEST(ClearPinBlock, FieldsAndPanDigits) {
    struct Case {
        const char *pin;
        const char *pan;
        const char *clear;
        const char *panField;
    };
    // The first row is the ISO 9564-1 format 0 example; the others follow
    // the format's rule (the 12 PAN digits before the check digit) and were
    // computed apart from this code with a short script of that rule.
    const Case cases[] = {
        {"1234", kIsoPan, kIsoClear, "0000987654321098"},
        {"1234", nullptr, "041234FFFFFFFFFF", "0000000000000000"},
        {"1234", "", "041234FFFFFFFFFF", "0000000000000000"},
        {"1234", "4", "041234FFFFFFFFFF", "0000000000000000"},                    // one digit: nothing before it
        {"1234", "1234567890123", "041226CBA9876FED", "0000123456789012"},        // 13: its first 12
        {"1234", "12345678901234", "041217BA9876FEDC", "0000234567890123"},       // 14: digits 2-13
        {"1234", "1234567890123456789", "04124C6FEDCBA987", "0000789012345678"},  // 19: digits 7-18
        {"1234", "123456", "041234FFFFFEDCBA", "0000000000012345"},               // short: right-aligned
        {"123456789012", "5432101234567890", "0C1215575BD57576", "0000210123456789"},
        {"12", "4111111111111111", "0212EEEEEEEEEEEE", "0000111111111111"},  // short PIN keeps its length
        {"", "4111111111111111", "00FFEEEEEEEEEEEE", "0000111111111111"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pin) + " / " + (c.pan ? c.pan : "(null)"));
        uint8_t block[8], panField[8];
        ASSERT_EQ(termsdk::buildClearPinBlock(c.pan, c.pin, block, panField), 0);
        EXPECT_EQ(hex(block, 8), c.clear);
        EXPECT_EQ(hex(panField, 8), c.panField);
    }
}

// A refusal must leave both outputs as they were, not half filled. The row with a space in the PIN
// passes no PAN, which shows that the PIN is checked even when there is no PAN to mix in.
TEST(ClearPinBlock, RefusesWhatTheFieldsCannotHold) {
    // One digit over the 256 limit. The table keeps only its c_str() pointer, so the string must
    // live as long as the loop.
    const std::string longPan(257, '1');
    const struct {
        const char *name;
        const char *pin;
        const char *pan;
    } cases[] = {
        {"13-digit PIN", "1234567890123", kIsoPan}, {"letter in PIN", "12a4", kIsoPan},
        {"space in PIN", "12 4", nullptr},          {"null PIN", nullptr, kIsoPan},
        {"dash in PAN", "1234", "4321-9876543210"}, {"letter in PAN", "1234", "4321987654321098A"},
        {"PAN over 256", "1234", longPan.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t block[8], panField[8];
        std::memset(block, 0xEE, 8);
        std::memset(panField, 0xEE, 8);
        EXPECT_EQ(termsdk::buildClearPinBlock(c.pan, c.pin, block, panField), -1);
        EXPECT_EQ(hex(block, 8), "EEEEEEEEEEEEEEEE");
        EXPECT_EQ(hex(panField, 8), "EEEEEEEEEEEEEEEE");
    }
}

TEST_F(PinBlock, ByteFormMatchesTheIsoExample) {
    uint8_t out[10];
    std::memset(out, 0xEE, sizeof out);
    int32_t length = 0;
    ASSERT_EQ(Zel_PciGenPinBlock(out, &length, 3, kIsoPan, enterPin, 0, 45), 0);
    EXPECT_EQ(hex(out, 8), kIsoEnciphered);
    // These two guard bytes show that the byte form writes exactly 8 bytes and no terminator.
    EXPECT_EQ(hex(out + 8, 2), "EEEE");
    EXPECT_EQ(length, 8);
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_TRUE(s_calls[0].bufferWasZero);
    // The library sets the limits of 4 and 12 digits itself; only the time-out, here 45, comes
    // from the caller.
    EXPECT_EQ(s_calls[0].minDigits, 4);
    EXPECT_EQ(s_calls[0].maxDigits, 12);
    EXPECT_EQ(s_calls[0].timeout, 45);
    // The trace shows the PAN field with only its last three digits.
    EXPECT_EQ(readLog(), std::string("!!!!!panblock0000*********098\nenchiper pinblock") + kIsoEnciphered + "\n");
}

// The PAN-field trace shows the field's last three digits only: PAN digits
// that the PAN's last four (on the receipt) show anyway, whatever the PAN's
// length. No digit before the last four is in the log.
TEST_F(PinBlock, PanFieldTraceShowsNoDigitBeyondThePansLastFour) {
    struct Case {
        const char *pan;
        const char *line;
    };
    const Case cases[] = {
        {"4761739001010119", "!!!!!panblock0000*********011\n"},     // 16 digits: 119 shows, 1011 does not
        {"4761739001010119123", "!!!!!panblock0000*********912\n"},  // 19 digits
        {"4761739001010", "!!!!!panblock0000*********101\n"},        // 13: right-aligned
        {"12345", "!!!!!panblock0000*********234\n"},
        {"7", "!!!!!panblock0000*********000\n"},  // no digit in the field
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pan);
        clearLog();
        uint8_t out[8];
        ASSERT_EQ(Zel_PciGenPinBlock(out, nullptr, 3, c.pan, enterPin, 0, 0), 0);
        const std::string log = readLog();
        // rfind with position 0 is a prefix test: the PAN-field line must come first, and the line
        // with the enciphered block may follow.
        EXPECT_EQ(log.rfind(c.line, 0), 0u) << log;
        const std::string pan = c.pan;
        // No run of the PAN's digits longer than its last four shows.
        for (size_t start = 0; pan.size() > 4 && start + 4 < pan.size(); ++start) {
            // Each window of four digits is searched for except the final one. For 12345 that is
            // just 1234, while the trace may show 234. A PAN of four digits or fewer has no window
            // to test.
            EXPECT_EQ(log.find(pan.substr(start, 4)), std::string::npos) << pan.substr(start, 4);
        }
    }
}

TEST_F(PinBlock, HexFormIsTheFirstFourBytes) {
    char out[12];
    std::memset(out, 'x', sizeof out);
    int32_t length = 0;
    // The expected block is the one made with the key at index 3: 259 is 256 + 3, so the two
    // indexes share their low byte.
    ASSERT_EQ(Zel_PciGenPinBlock(reinterpret_cast<uint8_t *>(out), &length, 259, kIsoPan, enterPin, 1, 0), 0);
    // Eight hex characters stand for the first four bytes of the enciphered block, and a
    // terminator follows as the ninth byte. The reported length of 8 leaves the terminator out.
    EXPECT_EQ(std::string(out, 9), std::string("FF2D4DB8") + '\0');
    EXPECT_EQ(out[9], 'x');
    EXPECT_EQ(length, 8);
    EXPECT_EQ(readLog(), "");  // only the byte form traces the block
}

TEST_F(PinBlock, WithoutPanTheBlockIsThePinField) {
    // The cast gives both list elements the type const char *; a bare nullptr beside a string
    // literal would not let the list's type be deduced.
    for (const char *pan : {static_cast<const char *>(nullptr), ""}) {
        clearLog();
        uint8_t out[8];
        ASSERT_EQ(Zel_PciGenPinBlock(out, nullptr, 3, pan, enterPin, 0, 0), 0);
        // An all-zero PAN field changes nothing in the XOR, so the deciphered block is the plain
        // PIN field: length 04, the digits 1234, then F filler.
        EXPECT_EQ(decipherWithPik(out), "041234FFFFFFFFFF");
        EXPECT_EQ(readLog().rfind("!!!!!panblock0000000000000000\n", 0), 0u) << readLog();
    }
}

// Any result other than 0 from the callback is meant to be handed back unchanged. The empty log
// shows that neither the key lookup nor the block trace was reached.
TEST_F(PinBlock, CallbackResultEndsTheCallWithoutLookup) {
    std::remove("pinwk.dat");  // a lookup would log its "open file" line
    s_result = 77;
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    int32_t length = -5;
    EXPECT_EQ(Zel_PciGenPinBlock(out, &length, 3, kIsoPan, enterPin, 0, 0), 77);
    EXPECT_EQ(readLog(), "");
    EXPECT_EQ(hex(out, 8), "EEEEEEEEEEEEEEEE");
    EXPECT_EQ(length, -5);
}

// The outputs may be written only once every step has succeeded. Both a missing key and a stored
// key of unusable length give -2008, while a PIN or PAN that does not fit the format gives -1.
TEST_F(PinBlock, FailuresWriteNoOutput) {
    struct Case {
        const char *name;
        int32_t keyIndex;
        const char *pin;
        const char *pan;
        int32_t expected;
    };
    writeFile("pinwk.dat", readFile("pinwk.dat") + keyRecord(kPik, 5, 9));  // unusable length 5 at index 9
    const Case cases[] = {
        {"no key of that index", 4, "1234", kIsoPan, -2008},
        {"stored key of unusable length", 9, "1234", kIsoPan, -2008},
        {"PIN of 13 digits", 3, "1234567890123", kIsoPan, -1},
        {"PIN of 22 characters", 3, "1234567890123456789012", kIsoPan, -1},
        {"PIN with a letter", 3, "12b4", kIsoPan, -1},
        {"PAN with a letter", 3, "1234", "4321987654321098X", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s_pin = c.pin;
        uint8_t out[9];
        std::memset(out, 0xEE, sizeof out);
        int32_t length = -5;
        EXPECT_EQ(Zel_PciGenPinBlock(out, &length, c.keyIndex, c.pan, enterPin, 0, 0), c.expected);
        EXPECT_EQ(hex(out, 9), "EEEEEEEEEEEEEEEEEE");
        EXPECT_EQ(length, -5);
    }
    // The output buffer and the callback are required, and leaving out either gives -1. The length
    // pointer is optional, as other tests pass null there and succeed.
    EXPECT_EQ(Zel_PciGenPinBlock(nullptr, nullptr, 3, kIsoPan, enterPin, 0, 0), -1);
    uint8_t out[8];
    EXPECT_EQ(Zel_PciGenPinBlock(out, nullptr, 3, kIsoPan, nullptr, 0, 0), -1);
}

// ---------------------------------------------------------------- PIN entry

class PinEntry : public PinBlock {
protected:
    static inline int s_prompts = 0;
    static inline uint32_t s_promptTick = 0;
    static inline std::vector<int32_t> s_echoes;
    // Checks that the prompt comes before the first key poll. It reads FakeHost::current(), so a
    // test that passes this callback needs a live FakeHost.
    static int32_t TERMSDK_CALL prompt() {
        ++s_prompts;
        s_promptTick = VirtualClock::now();
        EXPECT_EQ(FakeHost::current().popKeyCount(), 0) << "prompt after the first key";
        return 0;
    }
    // Keeps the digit count of each call in order, which gives a test the full course of an entry
    // pass by pass.
    static int32_t TERMSDK_CALL echo(int32_t digits) {
        s_echoes.push_back(digits);
        return 0;
    }
    // Runs the base SetUp for the keys, then clears the static records left by an earlier test.
    void SetUp() override {
        PinBlock::SetUp();
        s_prompts = 0;
        s_echoes.clear();
    }
    // Shortens the call to the byte form with both callbacks and no length output. The time-out is
    // in seconds, whereas the virtual clock counts milliseconds.
    int32_t enter(int32_t timeoutSeconds, uint8_t *out, const char *pan = kIsoPan, int32_t keyIndex = 3) {
        return Zel_PciGenPinBlockEx(out, nullptr, keyIndex, pan, prompt, echo, 0, timeoutSeconds);
    }
};

TEST_F(PinEntry, KeyScripts) {
    struct Case {
        const char *name;
        std::vector<int> keys;
        int32_t expected;
        const char *clear;  // the block deciphered, on success
        std::vector<int32_t> echoes;
    };
    const int E = KEY_ENTER, C = KEY_CLEAR, B = KEY_BACKSPACE, X = KEY_CANCEL;
    // Clear blocks computed apart from this code from the format-0 rule with kIsoPan.
    const Case cases[] = {
        {"four digits", {'1', '2', '3', '4', E}, 0, kIsoClear, {1, 2, 3, 4}},
        {"enter with three digits is ignored", {'1', '2', '3', E, '4', E}, 0, kIsoClear, {1, 2, 3, 3, 4}},
        {"thirteenth digit is ignored",
         {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', E},
         0,
         "0C12AC202CA20267",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12}},
        {"backspace on empty does nothing", {B, '1', '2', '3', '4', E}, 0, kIsoClear, {0, 1, 2, 3, 4}},
        {"backspace removes the last digit", {'1', '2', '9', B, '3', '4', E}, 0, kIsoClear, {1, 2, 3, 2, 3, 4}},
        {"other keys and no key do nothing",
         {'1', KEY_ALPHA, 0, '2', KEY_UP, '3', '4', E},
         0,
         kIsoClear,
         {1, 1, 1, 2, 2, 3, 4}},
        {"clear then enter", {'1', '2', '3', '4', C, E}, -2007, nullptr, {1, 2, 3, 4, 0}},
        {"enter at once", {E}, -2007, nullptr, {}},
        {"clear then new digits", {'9', '9', C, '1', '2', '3', '4', E}, 0, kIsoClear, {1, 2, 0, 1, 2, 3, 4}},
        {"cancel", {'1', '2', X}, -2006, nullptr, {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        for (int k : c.keys) {
            if (k == 0) {
                host.idle(1);
            } else {
                host.key(k);
            }
        }
        s_prompts = 0;
        s_echoes.clear();
        uint8_t out[8];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(enter(30, out), c.expected);
        EXPECT_EQ(s_prompts, 1);
        EXPECT_EQ(s_echoes, c.echoes);
        EXPECT_TRUE(host.scriptDone());
        if (c.clear != nullptr) {
            EXPECT_EQ(decipherWithPik(out), c.clear);
        } else {
            EXPECT_EQ(hex(out, 8), "EEEEEEEEEEEEEEEE");
        }
    }
}

// Four digits and Enter make five passes. The first four each sleep 10 ms before the next poll,
// and the fifth returns straight away.
TEST_F(PinEntry, PassesSleepTenMilliseconds) {
    FakeHost host;
    host.keys("1234").key(KEY_ENTER);
    uint8_t out[8];
    ASSERT_EQ(enter(30, out), 0);
    EXPECT_EQ(VirtualClock::sleeps(), std::vector<uint32_t>(4, 10u));  // the completing pass does not sleep
}

TEST_F(PinEntry, TimesOutOnTimerSlotTwo) {
    FakeHost host;
    // Once the two digits are used up, the host goes on reporting no key, so only the time-out can
    // end the entry.
    host.setIdleWhenDone(true);
    host.keys("12");
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    const uint32_t start = VirtualClock::now();
    EXPECT_EQ(enter(1, out), -2006);
    const uint32_t elapsed = VirtualClock::now() - start;
    EXPECT_GE(elapsed, 1000u);
    // The margin covers one more 10 ms sleep past the full second.
    EXPECT_LT(elapsed, 1000u + 12u);  // stops on the pass that sees the time-out
    EXPECT_EQ(hex(out, 8), "EEEEEEEEEEEEEEEE");
    // The echo runs on every pass, key or none.
    EXPECT_EQ(static_cast<int>(s_echoes.size()), host.popKeyCount());
    // Passes without a key leave the digits already entered alone.
    EXPECT_EQ(s_echoes.back(), 2);
}

// The entry starts timer slot 2 and leaves it running when it returns. After about 40 ms of typing
// the slot is not yet expired, and 30 seconds later it is. A caller's own timer in slot 2 would be
// overwritten by a PIN entry.
TEST_F(PinEntry, TimerSlotTwoKeepsItsDuration) {
    FakeHost host;
    host.keys("1234").key(KEY_ENTER);
    uint8_t out[8];
    ASSERT_EQ(enter(30, out), 0);
    EXPECT_EQ(Zel_TimerTimeOut(2), 0);
    VirtualClock::advance(30000);
    EXPECT_EQ(Zel_TimerTimeOut(2), 1);
}

// The key is handled before the time-out is looked at, so even a time-out of 0 reads one key. A
// digit is counted and echoed, and then the time-out gives -2006. Enter and Cancel end the entry
// within that pass with their own results, of which Cancel's is also -2006.
TEST_F(PinEntry, ZeroTimeoutAllowsExactlyOnePass) {
    struct Case {
        int key;
        int32_t expected;
        std::vector<int32_t> echoes;
    };
    const Case cases[] = {
        {'5', -2006, {1}},
        {KEY_ENTER, -2007, {}},
        {KEY_CANCEL, -2006, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        FakeHost host;
        host.key(c.key).keys("234").key(KEY_ENTER);  // never reached
        s_echoes.clear();
        uint8_t out[8];
        EXPECT_EQ(enter(0, out), c.expected);
        EXPECT_EQ(host.popKeyCount(), 1);
        EXPECT_EQ(s_echoes, c.echoes);
    }
}

// A negative time-out counts as already over and is not taken as a very long unsigned one: the 1
// is read, and the Enter behind it is never polled.
TEST_F(PinEntry, NegativeTimeoutAllowsOnePass) {
    FakeHost host;
    host.key('1').key(KEY_ENTER);
    uint8_t out[8];
    EXPECT_EQ(enter(-5, out), -2006);
    EXPECT_EQ(host.popKeyCount(), 1);
}

// The user types the whole PIN before the key at index 4 is looked up, so -2008 arrives only after
// the script has been consumed. Moving the lookup ahead of the entry would break this order.
TEST_F(PinEntry, MissingKeyIsFoundAfterTheEntry) {
    FakeHost host;
    host.keys("1234").key(KEY_ENTER);
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    int32_t length = -5;
    EXPECT_EQ(Zel_PciGenPinBlockEx(out, &length, 4, kIsoPan, prompt, echo, 0, 30), -2008);
    EXPECT_TRUE(host.scriptDone());
    EXPECT_EQ(hex(out, 8), "EEEEEEEEEEEEEEEE");
    EXPECT_EQ(length, -5);
}

// Passes null for both callbacks, which are optional here, unlike the PIN callback of
// Zel_PciGenPinBlock. The tenth byte keeps its x because the hex form writes 8 characters and a
// terminator.
TEST_F(PinEntry, HexFormAndLength) {
    FakeHost host;
    host.keys("1234").key(KEY_ENTER);
    char out[10];
    std::memset(out, 'x', sizeof out);
    int32_t length = 0;
    ASSERT_EQ(Zel_PciGenPinBlockEx(reinterpret_cast<uint8_t *>(out), &length, 3, kIsoPan, nullptr, nullptr, 1, 30), 0);
    EXPECT_EQ(std::string(out, 10), std::string("FF2D4DB8") + '\0' + 'x');
    EXPECT_EQ(length, 8);
}

TEST_F(PinEntry, WithoutKeypadItTimesOut) {
    // Removes the host callbacks, so no key can ever arrive and the passes sleep until the 2
    // seconds are over. The prompt is null in the call below because prompt() needs a FakeHost,
    // and this test creates none.
    InitSystem(nullptr);
    uint8_t out[8];
    EXPECT_EQ(Zel_PciGenPinBlockEx(out, nullptr, 3, kIsoPan, nullptr, echo, 0, 2), -2006);
    EXPECT_GE(VirtualClock::sleptMs(), 2000u);
}

}  // namespace
