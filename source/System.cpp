// Tick timers, delay, date and time, random numbers, the version texts and
// the release of buffers the library hands to the caller.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "internal/Bytes.h"
#include "internal/Log.h"
#include "internal/ProcessState.h"
#include "platform/Platform.h"
#include "termsdk.h"

namespace {
constexpr const char *kLogModule = "source\\System";

struct Timer {
    uint32_t start;
    uint32_t duration;
};
constexpr unsigned kTimerCount = 10;
Timer TimerTable[kTimerCount]{};

// Durations of 2^31 ms or more are what negative seconds turn into once
// multiplied by 1000; they read as expired at once.
constexpr uint32_t kNegativeDuration = 0x80000000u;

constexpr const char *kVersion = "SDK-V0.0.1.1-150822-brenk";

// atoi over exactly `width` characters of a record field. A record that
// ends (a zero) before the field is not read past its end: the field is 0.
int fieldValue(const char *record, size_t offset, size_t width) {
    if (termsdk::boundedStrlen(record, offset) < offset) return 0;
    char scratch[10] = {};
    for (size_t i = 0; i < width && i < sizeof scratch - 1; ++i) {
        scratch[i] = record[offset + i];
        if (scratch[i] == '\0') break;
    }
    return std::atoi(scratch);
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

bool validDateTime(const platform::LocalTime &t) {
    if (t.year < 1 || t.year > 9999) return false;
    if (t.month < 1 || t.month > 12) return false;
    if (t.day < 1 || t.day > daysInMonth(t.year, t.month)) return false;
    if (t.hour < 0 || t.hour > 23) return false;
    if (t.minute < 0 || t.minute > 59) return false;
    if (t.second < 0 || t.second > 59) return false;
    return true;
}

// The C runtime's rand() differs between platforms; this is the classic
// portable generator with values 0 to 32767, seeded the same way.
uint32_t g_randState = 1;
void seedRand(uint32_t seed) { g_randState = seed; }
int drawRand() {
    g_randState = g_randState * 1103515245u + 12345u;
    return static_cast<int>((g_randState >> 16) & 0x7FFFu);
}

}  // namespace

namespace termsdk::timers {
void resetState() {
    for (Timer &t : TimerTable) t = Timer{};
    seedRand(1);
}
}  // namespace termsdk::timers

extern "C" {

TERMSDK_API uint32_t TERMSDK_CALL Zel_TimerStart(uint8_t index, uint32_t durationMs) {
    if (index < kTimerCount) TimerTable[index] = Timer{platform::tickMs(), durationMs};
    return durationMs;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_TimerTimeOut(uint8_t index) {
    if (index >= kTimerCount) return 1;
    const Timer t = TimerTable[index];
    if (t.duration >= kNegativeDuration) return 1;
    // Wrap-safe: the elapsed time is correct across the 2^32 wrap.
    return platform::tickMs() - t.start >= t.duration ? 1 : 0;
}

TERMSDK_API void TERMSDK_CALL Zel_SystemDelay(uint32_t milliseconds) { platform::sleepMs(milliseconds); }

TERMSDK_API int32_t TERMSDK_CALL Zel_SystemSetDateTime(const char *date, const char *time) {
    if (date == nullptr || time == nullptr) return 0;
    platform::LocalTime t{};
    t.year = fieldValue(date, 0, 4);
    t.month = fieldValue(date, 4, 2);
    t.day = fieldValue(date, 6, 2);
    t.hour = fieldValue(time, 0, 2);
    t.minute = fieldValue(time, 2, 2);
    t.second = fieldValue(time, 4, 2);
    if (validDateTime(t)) platform::setLocalTime(t);  // the outcome is not reported
    return 0;
}

TERMSDK_API char *TERMSDK_CALL Zel_SystemGetDate(char *buffer) {
    if (buffer == nullptr) return buffer;
    platform::LocalTime t{};
    platform::localTime(t);
    char text[40];
    std::snprintf(text, sizeof text, "%4d%02d%02d", t.year, t.month, t.day);
    termsdk::copyBounded(buffer, 9, text);
    return buffer;
}

TERMSDK_API char *TERMSDK_CALL Zel_SystemGetTime(char *buffer) {
    if (buffer == nullptr) return buffer;
    platform::LocalTime t{};
    platform::localTime(t);
    char text[40];
    std::snprintf(text, sizeof text, "%02d%02d%02d", t.hour, t.minute, t.second);
    termsdk::copyBounded(buffer, 7, text);
    return buffer;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_GetUnpreditableNumber(uint8_t *buffer, uint32_t count) {
    // A count above INT32_MAX is a negative int passed as the count, never a
    // real buffer size: nothing is written.
    if (buffer == nullptr || count > static_cast<uint32_t>(INT32_MAX)) count = 0;
    if (count > 0 && !platform::randomBytes(buffer, count)) {
        // No random source works: better no number, and a failure the caller
        // sees, than a predictable number reported as success.
        termsdk::secureWipe(buffer, count);
        TLOG("no random source of the OS works: no unpredictable number\r\n");
        return TERMSDK_E_RANDOM;
    }
    logHex("--------------random number ", buffer, static_cast<int32_t>(count));
    return 0;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_GetRandNumBetween(int32_t lower, int32_t upper) {
    seedRand(static_cast<uint32_t>(static_cast<uint64_t>(platform::calendarSeconds())));
    const int r = drawRand();
    if (upper <= lower) return lower;
    const int64_t span = static_cast<int64_t>(upper) - static_cast<int64_t>(lower);
    return static_cast<int32_t>(static_cast<int64_t>(lower) + static_cast<int64_t>(r) % span);
}

TERMSDK_API const char *TERMSDK_CALL GetSDKVersion(void) { return kVersion; }

TERMSDK_API const char *TERMSDK_CALL termsdk_version(void) { return TERMSDK_VERSION_STRING; }

// The buffers handed to the caller come from std::malloc of this library's
// runtime, so they go back to the same runtime here.
TERMSDK_API void TERMSDK_CALL termsdk_free(void *buffer) { std::free(buffer); }

}  // extern "C"
