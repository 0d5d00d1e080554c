// The transaction log, the tick timers and the system services.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

class Log : public LibraryTest {};
class Timers : public LibraryTest {};
class SystemServices : public LibraryTest {};

// ---------------------------------------------------------------- the log

TEST_F(Log, HexLines) {
    const uint8_t bytes[] = {0x01, 0xAB, 0x00, 0xFF};
    struct Case {
        const char *name;
        const char *label;
        const uint8_t *bytes;
        int32_t count;
        const char *line;
    } cases[] = {
        {"label and bytes", "abc", bytes, 2, "abc01AB\n"},
        {"zero and high bytes", "x:", bytes, 4, "x:01AB00FF\n"},
        {"count 0", "abc", bytes, 0, "abc\n"},
        {"negative count", "abc", bytes, -3, "abc\n"},
        {"no bytes", "abc", nullptr, 4, "abc\n"},
        {"no label", nullptr, bytes, 1, "01\n"},
        {"empty label", "", bytes, 2, "01AB\n"},
    };
    for (const Case &c : cases) {
        clearLog();
        logHex(c.label, c.bytes, c.count);
        EXPECT_EQ(readLog(), c.line) << c.name;
    }
}

// The log is a text stream: on Windows every "\n" goes to the file as
// "\r\n", so a line ending "\r\n" reads "\r\r\n" there (log readers on
// Windows see it so). readLog() undoes the translation for every other test.
TEST_F(Log, WindowsWritesTheLogAsText) {
    logInfo("SDK debug info[x:y:1] line\r\n");
    logHex("hex:", reinterpret_cast<const uint8_t *>("\x01"), 1);
#ifdef _WIN32
    EXPECT_EQ(readFile("transaction.log"), "SDK debug info[x:y:1] line\r\r\nhex:01\r\n");
#else
    EXPECT_EQ(readFile("transaction.log"), "SDK debug info[x:y:1] line\r\nhex:01\n");
#endif
    EXPECT_EQ(readLog(), "SDK debug info[x:y:1] line\r\nhex:01\n");
}

// The line is built in 4096 bytes: label, whole hex pairs, terminating zero.
TEST_F(Log, HexLineStaysWithinItsBuffer) {
    const std::vector<uint8_t> bytes(3000, 0x5A);
    struct Case {
        const char *name;
        size_t labelLength;
        int32_t count;
        size_t hexDigits;  // expected digits after the label
        size_t labelKept;  // expected label characters
    } cases[] = {
        {"everything fits exactly", 4093, 1, 2, 4093},   {"only whole bytes follow the label", 4090, 10, 4, 4090},
        {"no room for one more byte", 4094, 3, 0, 4094}, {"no label: 2047 bytes at most", 0, 3000, 4094, 0},
        {"label of 4095 characters", 4095, 3, 0, 4095},  {"a longer label is cut to 4095", 5000, 3, 0, 4095},
    };
    for (const Case &c : cases) {
        // On the heap with its exact size, so a read past the label shows.
        auto label = std::make_unique<char[]>(c.labelLength + 1);
        std::memset(label.get(), 'L', c.labelLength);
        label[c.labelLength] = '\0';
        clearLog();
        logHex(label.get(), bytes.data(), c.count);
        std::string want(c.labelKept, 'L');
        for (size_t i = 0; i < c.hexDigits / 2; ++i) want += "5A";
        want += "\n";
        EXPECT_EQ(readLog(), want) << c.name;
    }
}

TEST_F(Log, LinesAppendInOrderAndKeepWhatWasThere) {
    {
        std::FILE *f = std::fopen("transaction.log", "w");
        ASSERT_NE(f, nullptr);
        std::fputs("earlier\n", f);
        std::fclose(f);
    }
    logInfo("%d-%s|", 5, "x");
    logHex("h:", reinterpret_cast<const uint8_t *>("\x10"), 1);
    logInfo("%s", "last");
    EXPECT_EQ(readLog(), "earlier\n5-x|h:10\nlast");
}

TEST_F(Log, FirstLineCreatesTheLog) {
    ASSERT_FALSE(std::filesystem::exists("transaction.log"));
    logInfo("one\r\n");
    EXPECT_EQ(readLog(), "one\r\n");
}

TEST_F(Log, ALogThatCannotBeOpenedLosesTheLineQuietly) {
    // A directory in the log's place cannot be opened for appending (this
    // also holds for root, unlike a read-only directory).
    std::filesystem::create_directory("transaction.log");
    logInfo("lost %d\n", 1);
    logHex("lost:", reinterpret_cast<const uint8_t *>("\x01"), 1);
    EXPECT_TRUE(std::filesystem::is_directory("transaction.log"));
    EXPECT_TRUE(std::filesystem::is_empty("transaction.log"));
}

TEST_F(Log, NullFormatWritesNothing) {
    logInfo(nullptr);
    EXPECT_FALSE(std::filesystem::exists("transaction.log"));
}

// ---------------------------------------------------------------- timers

TEST_F(Timers, StartReturnsTheDurationAndTimeOutFollowsTheTick) {
    EXPECT_EQ(Zel_TimerStart(3, 500), 500u);
    EXPECT_EQ(Zel_TimerTimeOut(3), 0);
    VirtualClock::advance(499);
    EXPECT_EQ(Zel_TimerTimeOut(3), 0);
    VirtualClock::advance(1);
    EXPECT_EQ(Zel_TimerTimeOut(3), 1);
    VirtualClock::advance(100000);
    EXPECT_EQ(Zel_TimerTimeOut(3), 1);  // stays expired
    // Starting again overwrites the slot.
    Zel_TimerStart(3, 10);
    EXPECT_EQ(Zel_TimerTimeOut(3), 0);
}

TEST_F(Timers, ANeverStartedSlotAndADurationOfZeroHaveExpired) {
    for (uint8_t slot = 0; slot < 10; ++slot) EXPECT_EQ(Zel_TimerTimeOut(slot), 1) << int(slot);
    Zel_TimerStart(5, 0);
    EXPECT_EQ(Zel_TimerTimeOut(5), 1);
}

TEST_F(Timers, SlotsAreIndependent) {
    for (uint8_t slot = 0; slot < 10; ++slot) Zel_TimerStart(slot, 100u * (slot + 1));
    VirtualClock::advance(450);
    for (uint8_t slot = 0; slot < 10; ++slot) EXPECT_EQ(Zel_TimerTimeOut(slot), slot < 4 ? 1 : 0) << int(slot);
}

TEST_F(Timers, OnlyTheLow8BitsOfTheIndexCount) {
    // A C caller passing an int index gets its low 8 bits through the
    // unsigned 8-bit parameter: 256 is slot 0, 258 slot 2.
    const int32_t aliases[][2] = {{256, 0}, {258, 2}, {0x10009, 9}};
    for (const auto &a : aliases) {
        Zel_TimerStart(static_cast<uint8_t>(a[0]), 1000);
        EXPECT_EQ(Zel_TimerTimeOut(static_cast<uint8_t>(a[1])), 0) << a[0];
        VirtualClock::advance(1000);
        EXPECT_EQ(Zel_TimerTimeOut(static_cast<uint8_t>(a[1])), 1) << a[0];
    }
}

TEST_F(Timers, IndexesAboveNineStoreNothingAndReadAsExpired) {
    for (uint8_t slot = 0; slot < 10; ++slot) Zel_TimerStart(slot, 1000);
    const uint8_t outside[] = {10, 11, 100, 255};
    for (uint8_t index : outside) {
        EXPECT_EQ(Zel_TimerStart(index, 5), 5u);
        EXPECT_EQ(Zel_TimerTimeOut(index), 1) << int(index);
    }
    for (uint8_t slot = 0; slot < 10; ++slot) EXPECT_EQ(Zel_TimerTimeOut(slot), 0) << int(slot);
}

// A timer that spans the wrap of the 32-bit tick expires when its time has
// passed: not early (start + duration wraps to a small number) and not late.
TEST_F(Timers, ATimerSpanningTheTickWrap) {
    VirtualClock::set(0xFFFFFF00u);
    Zel_TimerStart(1, 0x200);
    VirtualClock::set(0xFFFFFF80u);  // before the wrap, above start + duration mod 2^32
    EXPECT_EQ(Zel_TimerTimeOut(1), 0);
    VirtualClock::set(0x00000050u);  // after the wrap, 0x150 ms in
    EXPECT_EQ(Zel_TimerTimeOut(1), 0);
    VirtualClock::set(0x000000FFu);
    EXPECT_EQ(Zel_TimerTimeOut(1), 0);
    VirtualClock::set(0x00000100u);  // exactly 0x200 ms in
    EXPECT_EQ(Zel_TimerTimeOut(1), 1);
}

// Callers start timers with seconds x 1000 in 32 bits: negative seconds
// give durations of 2^31 or more, which expire at once.
TEST_F(Timers, DurationsFromNegativeSecondsExpireAtOnce) {
    const int32_t seconds[] = {-1, -5, -2147483};
    for (int32_t s : seconds) {
        Zel_TimerStart(4, static_cast<uint32_t>(s) * 1000u);
        EXPECT_EQ(Zel_TimerTimeOut(4), 1) << s;
    }
    // The longest positive duration still runs.
    Zel_TimerStart(4, 0x7FFFFFFFu);
    EXPECT_EQ(Zel_TimerTimeOut(4), 0);
    VirtualClock::advance(0x7FFFFFFEu);
    EXPECT_EQ(Zel_TimerTimeOut(4), 0);
    VirtualClock::advance(1);
    EXPECT_EQ(Zel_TimerTimeOut(4), 1);
}

TEST_F(Timers, DelaySleepsThroughThePlatform) {
    Zel_SystemDelay(250);
    Zel_SystemDelay(0);
    EXPECT_EQ(VirtualClock::sleeps(), (std::vector<uint32_t>{250, 0}));
}

// ---------------------------------------------------------------- date and time

TEST_F(SystemServices, SetDateTimeSetsOnlyValidDates) {
    struct Case {
        const char *date;
        const char *time;
        bool set;
        platform::LocalTime expected;
    } cases[] = {
        {"20150822", "090507", true, {2015, 8, 22, 9, 5, 7}},
        {"20161231", "235959", true, {2016, 12, 31, 23, 59, 59}},
        {"20160229", "000000", true, {2016, 2, 29, 0, 0, 0}},
        {"20150229", "000000", false, {}},
        {"20000229", "120000", true, {2000, 2, 29, 12, 0, 0}},
        {"19000229", "120000", false, {}},
        {"20151322", "090507", false, {}},  // month 13
        {"20150022", "090507", false, {}},
        {"20150431", "090507", false, {}},  // 31 April
        {"20150800", "090507", false, {}},
        {"20150822", "240000", false, {}},
        {"20150822", "006000", false, {}},
        {"20150822", "000060", false, {}},
        {"2015AB22", "090507", false, {}},                     // letters read as 0
        {"20150822", " 9 5 7", true, {2015, 8, 22, 9, 5, 7}},  // atoi skips blanks
        {"20150822", "+1+2+3", true, {2015, 8, 22, 1, 2, 3}},
        {"2015-8-1", "090507", false, {}},                         // "-8" is negative
        {"20150822999", "0905071", true, {2015, 8, 22, 9, 5, 7}},  // only the fields count
    };
    for (const Case &c : cases) {
        VirtualClock::install();
        EXPECT_EQ(Zel_SystemSetDateTime(c.date, c.time), 0) << c.date << " " << c.time;
        const auto &set = VirtualClock::timesSet();
        ASSERT_EQ(set.size(), c.set ? 1u : 0u) << c.date << " " << c.time;
        if (c.set) {
            const platform::LocalTime &t = set[0];
            EXPECT_EQ(t.year, c.expected.year);
            EXPECT_EQ(t.month, c.expected.month);
            EXPECT_EQ(t.day, c.expected.day);
            EXPECT_EQ(t.hour, c.expected.hour);
            EXPECT_EQ(t.minute, c.expected.minute);
            EXPECT_EQ(t.second, c.expected.second);
        }
    }
}

TEST_F(SystemServices, SetDateTimeWithMissingRecordsSetsNothing) {
    EXPECT_EQ(Zel_SystemSetDateTime(nullptr, "090507"), 0);
    EXPECT_EQ(Zel_SystemSetDateTime("20150822", nullptr), 0);
    EXPECT_TRUE(VirtualClock::timesSet().empty());
}

// A record shorter than its fields, ending in a zero: nothing after the
// zero is read (each text sits in a heap block of its exact size).
TEST_F(SystemServices, SetDateTimeReadsNothingPastAShortRecord) {
    const char *const dates[] = {"2015", "201508", ""};
    for (const char *d : dates) {
        const size_t n = std::strlen(d) + 1;
        auto date = std::make_unique<char[]>(n);
        std::memcpy(date.get(), d, n);
        auto time = std::make_unique<char[]>(3);
        std::memcpy(time.get(), "09", 3);
        EXPECT_EQ(Zel_SystemSetDateTime(date.get(), time.get()), 0) << d;
    }
    EXPECT_TRUE(VirtualClock::timesSet().empty());
}

TEST_F(SystemServices, GetDateAndTimeFromTheLocalTime) {
    VirtualClock::setLocalTime({2015, 8, 22, 9, 5, 7});
    char date[10];
    std::memset(date, '#', sizeof date);
    EXPECT_EQ(Zel_SystemGetDate(date), date);
    EXPECT_EQ(std::string(date, 10), std::string("20150822\0#", 10));
    char time[8];
    std::memset(time, '#', sizeof time);
    EXPECT_EQ(Zel_SystemGetTime(time), time);
    EXPECT_EQ(std::string(time, 8), std::string("090507\0#", 8));

    VirtualClock::setLocalTime({1999, 12, 31, 23, 59, 58});
    EXPECT_STREQ(Zel_SystemGetDate(date), "19991231");
    EXPECT_STREQ(Zel_SystemGetTime(time), "235958");
    EXPECT_EQ(Zel_SystemGetDate(nullptr), nullptr);
    EXPECT_EQ(Zel_SystemGetTime(nullptr), nullptr);
}

TEST_F(SystemServices, ADateSetIsTheDateRead) {
    Zel_SystemSetDateTime("20240301", "174500");
    char date[9];
    char time[7];
    EXPECT_STREQ(Zel_SystemGetDate(date), "20240301");
    EXPECT_STREQ(Zel_SystemGetTime(time), "174500");
}

// ---------------------------------------------------------------- random numbers

TEST_F(SystemServices, UnpredictableNumberFillsAndLogsTheBytes) {
    uint8_t buffer[8] = {};
    EXPECT_EQ(Zel_GetUnpreditableNumber(buffer, 8), 0);
    char hex[17];
    byteArrayToHexString(hex, buffer, 8);
    EXPECT_EQ(readLog(), std::string("--------------random number ") + hex + "\n");
    EXPECT_TRUE(VirtualClock::sleeps().empty());
    // Eight bytes from the system's source are all zero once in 2^64 calls.
    EXPECT_NE(std::string(hex), "0000000000000000");
}

TEST_F(SystemServices, UnpredictableNumberFallsBackToTheSecondSourceOrFails) {
    // A failing source writes a byte before it reports failure: what it left
    // must never be handed out. When no source works the call says so (-1),
    // the buffer is zero and the log has one line about it, no number.
#ifdef _WIN32
    const bool secondSource = false;  // Windows has one source
#else
    const bool secondSource = true;  // /dev/urandom
#endif
    struct Case {
        const char *name;
        bool firstFails, secondFails;
        bool works;
    };
    const Case cases[] = {
        {"the first source works", false, true, true},
        {"the first source fails", true, false, secondSource},
        {"both sources fail", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        failRandomSources(c.firstFails, c.secondFails);
        uint8_t a[16], b[16];
        std::memset(a, 0x5A, sizeof a);
        std::memset(b, 0x5A, sizeof b);
        const int32_t ra = Zel_GetUnpreditableNumber(a, sizeof a);
        const int32_t rb = Zel_GetUnpreditableNumber(b, sizeof b);
        const std::string log = readLog();
        if (c.works) {
            EXPECT_EQ(ra, 0);
            EXPECT_EQ(rb, 0);
            // Two 16-byte numbers from a real source never repeat.
            EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
            char hex[33];
            byteArrayToHexString(hex, a, sizeof a);
            EXPECT_EQ(log.find(std::string("--------------random number ") + hex + "\n"), 0u) << log;
        } else {
            EXPECT_EQ(ra, -1);
            EXPECT_EQ(rb, -1);
            for (size_t i = 0; i < sizeof a; ++i) EXPECT_EQ(a[i] | b[i], 0) << i;
            EXPECT_EQ(log.find("random number"), std::string::npos) << log;
            const std::string line = "no random source of the OS works: no unpredictable number\r\n";
            const size_t first = log.find(line);
            EXPECT_NE(first, std::string::npos) << log;
            // One line per call, each a whole TLOG line.
            EXPECT_NE(log.find(line, first + line.size()), std::string::npos) << log;
            EXPECT_EQ(log.rfind("SDK debug info[source\\System:Zel_GetUnpreditableNumber:", 0), 0u) << log;
        }
    }
    VirtualClock::install();
}

TEST_F(SystemServices, UnpredictableNumberOfNoBytes) {
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(Zel_GetUnpreditableNumber(buffer, 0), 0);
    EXPECT_EQ(Zel_GetUnpreditableNumber(nullptr, 16), 0);
    EXPECT_EQ(readLog(), "--------------random number \n--------------random number \n");
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[3], 4);
    EXPECT_TRUE(VirtualClock::sleeps().empty());
}

// A caller that passes a negative int as the count means no real buffer
// size: nothing may be written (or traced) beyond what it handed in.
TEST_F(SystemServices, UnpredictableNumberOfANegativeCountWritesNothing) {
    for (const int32_t count : {-1, -4, INT32_MIN}) {
        SCOPED_TRACE(count);
        clearLog();
        const auto buffer = std::make_unique<uint8_t[]>(8);
        std::memset(buffer.get(), 0x5A, 8);
        EXPECT_EQ(Zel_GetUnpreditableNumber(buffer.get(), static_cast<uint32_t>(count)), 0);
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], 0x5A) << i;
        EXPECT_EQ(readLog(), "--------------random number \n");
    }
}

TEST_F(SystemServices, RandNumberIsDrawnPerSecond) {
    VirtualClock::setCalendarSeconds(1440234307);
    const int32_t a = Zel_GetRandNumBetween(0, 1000);
    EXPECT_EQ(Zel_GetRandNumBetween(0, 1000), a);  // same second, same number
    // Over many seconds: always in range, and not one constant.
    bool differs = false;
    for (int64_t s = 0; s < 200; ++s) {
        VirtualClock::setCalendarSeconds(1440234307 + s);
        const int32_t r = Zel_GetRandNumBetween(0, 1000);
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 1000);
        differs = differs || r != a;
    }
    EXPECT_TRUE(differs);
}

TEST_F(SystemServices, RandNumberBounds) {
    struct Case {
        int32_t lower, upper;
    } cases[] = {
        {5, 6},
        {-10, -5},
        {-3, 3},
        {100, 100},
        {7, 2},
        {INT32_MIN, INT32_MAX},
        {INT32_MAX - 1, INT32_MAX},
        {INT32_MIN, INT32_MIN + 1},
        {0, 1 << 20},
    };
    for (const Case &c : cases) {
        for (int64_t s = 0; s < 50; ++s) {
            VirtualClock::setCalendarSeconds(1000000 + s * 7919);
            const int32_t r = Zel_GetRandNumBetween(c.lower, c.upper);
            if (c.upper <= c.lower) {
                EXPECT_EQ(r, c.lower) << c.lower << ".." << c.upper;
            } else {
                EXPECT_GE(r, c.lower) << c.lower << ".." << c.upper;
                EXPECT_LT(r, c.upper) << c.lower << ".." << c.upper;
                // r mod (upper - lower) with r from 0 to 32767.
                EXPECT_LE(static_cast<int64_t>(r) - c.lower, 32767) << c.lower << ".." << c.upper;
            }
        }
    }
}

TEST_F(SystemServices, VersionText) { EXPECT_STREQ(GetSDKVersion(), "SDK-V0.0.1.1-150822-brenk"); }

// The package version: the library's text, the header's text and the
// header's three numbers all say the same version.
TEST_F(SystemServices, PackageVersionMatchesTheHeader) {
    ASSERT_NE(termsdk_version(), nullptr);
    EXPECT_STREQ(termsdk_version(), TERMSDK_VERSION_STRING);
    const std::string composed = std::to_string(TERMSDK_VERSION_MAJOR) + "." + std::to_string(TERMSDK_VERSION_MINOR) +
                                 "." + std::to_string(TERMSDK_VERSION_PATCH);
    EXPECT_EQ(composed, termsdk_version());
    EXPECT_EQ(termsdk_version(), termsdk_version());  // one text owned by the library
    EXPECT_STRNE(termsdk_version(), GetSDKVersion());
}

}  // namespace
