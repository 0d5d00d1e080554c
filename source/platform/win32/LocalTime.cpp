// Local date and time on Windows.
#include <windows.h>

#include <ctime>

#include "platform/Platform.h"

namespace platform::os {

bool localTime(LocalTime &out) {
    const time_t now = time(nullptr);
    tm t{};
    if (localtime_s(&t, &now) != 0) return false;
    out = LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    return true;
}

int64_t calendarSeconds() { return static_cast<int64_t>(time(nullptr)); }

bool setLocalTime(const LocalTime &lt) {
    // The current system time supplies the milliseconds; every other field
    // is replaced, and the day of the week is left for the system to fill.
    SYSTEMTIME st{};
    GetSystemTime(&st);
    st.wYear = static_cast<WORD>(lt.year);
    st.wMonth = static_cast<WORD>(lt.month);
    st.wDay = static_cast<WORD>(lt.day);
    st.wHour = static_cast<WORD>(lt.hour);
    st.wMinute = static_cast<WORD>(lt.minute);
    st.wSecond = static_cast<WORD>(lt.second);
    st.wDayOfWeek = 0;
    return SetLocalTime(&st) != 0;
}

}  // namespace platform::os
