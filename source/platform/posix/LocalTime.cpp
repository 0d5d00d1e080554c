// Local date and time on POSIX.
#include <sys/time.h>

#include <ctime>

#include "platform/Platform.h"

namespace platform::os {

bool localTime(LocalTime &out) {
    const time_t now = time(nullptr);
    tm t{};
    if (localtime_r(&now, &t) == nullptr) return false;
    out = LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    return true;
}

int64_t calendarSeconds() { return static_cast<int64_t>(time(nullptr)); }

bool setLocalTime(const LocalTime &lt) {
    // Keep the sub-second part of the current time, as the terminal does.
    timeval now{};
    gettimeofday(&now, nullptr);
    tm t{};
    t.tm_year = lt.year - 1900;
    t.tm_mon = lt.month - 1;
    t.tm_mday = lt.day;
    t.tm_hour = lt.hour;
    t.tm_min = lt.minute;
    t.tm_sec = lt.second;
    t.tm_isdst = -1;
    const time_t when = mktime(&t);
    if (when == static_cast<time_t>(-1)) return false;
    timeval tv{when, now.tv_usec};
    return settimeofday(&tv, nullptr) == 0;
}

}  // namespace platform::os
