// The operating system's clock behind the tick timers, the delay and the
// date and time readers: no virtual clock, the real services. (Setting the
// clock is left out: no test moves the machine's clock.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/Platform.h"
#include "termsdk.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// How far one reading of the tick count may lag the time that has passed:
// Windows advances GetTickCount in steps of up to 16 ms.
#ifdef _WIN32
constexpr int64_t kTickStepMs = 16;
#else
constexpr int64_t kTickStepMs = 1;
#endif
// A loaded machine may sleep much longer than asked, never shorter.
constexpr int64_t kOversleepMs = 2000;

int64_t msSince(SteadyClock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count();
}

// The delay sleeps for its milliseconds, and the tick count moves by the
// same amount: a sleep or a tick in the wrong unit shows here.
TEST(RealClock, DelayAndTickCountAgreeWithTheSteadyClock) {
    for (const uint32_t ms : {0u, 30u, 150u}) {
        SCOPED_TRACE(ms);
        const auto t0 = SteadyClock::now();
        const uint32_t tick0 = platform::tickMs();
        Zel_SystemDelay(ms);
        const uint32_t tick1 = platform::tickMs();
        const int64_t elapsed = msSince(t0);
        const int64_t ticks = static_cast<int64_t>(static_cast<uint32_t>(tick1 - tick0));
        EXPECT_GE(elapsed, static_cast<int64_t>(ms));
        EXPECT_LT(elapsed, static_cast<int64_t>(ms) + kOversleepMs);
        EXPECT_GE(ticks + kTickStepMs, static_cast<int64_t>(ms));
        EXPECT_LE(ticks, elapsed + kTickStepMs);
    }
}

TEST(RealClock, ATimerRunsOutOnTheRealTickCount) {
    const uint32_t durationMs = 500;
    Zel_TimerStart(3, durationMs);
    EXPECT_EQ(Zel_TimerTimeOut(3), 0);
    Zel_SystemDelay(durationMs + static_cast<uint32_t>(kTickStepMs) + 20);
    EXPECT_EQ(Zel_TimerTimeOut(3), 1);
}

// The date and time texts are the runtime's local time, field by field:
// the full year, the month counted from 1, the hour of the day.
TEST(RealClock, DateAndTimeAreTheLocalTime) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        char date[9] = {};
        char time[7] = {};
        Zel_SystemGetDate(date);
        Zel_SystemGetTime(time);
        const std::time_t after = std::time(nullptr);
        if (before != after) continue;  // a second boundary fell in between
        const std::tm *local = std::localtime(&before);
        ASSERT_NE(local, nullptr);
        char wantDate[16];
        char wantTime[16];
        std::strftime(wantDate, sizeof wantDate, "%Y%m%d", local);
        std::strftime(wantTime, sizeof wantTime, "%H%M%S", local);
        EXPECT_EQ(std::string(date), wantDate);
        EXPECT_EQ(std::string(time), wantTime);
        return;
    }
    FAIL() << "every reading straddled a second boundary";
}

}  // namespace
