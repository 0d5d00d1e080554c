// The library's only door to the operating system: one declaration per
// service. Each backend (posix/, win32/) implements the platform::os
// functions in its own files; CMake picks the backend, modules never test
// for the OS themselves.
//
// The clock, the local-time services and the random sources can be replaced
// at run time (tests install a virtual clock, so a 30-second time-out costs
// microseconds, a fake time setter, so no test moves the machine's clock,
// and failing random sources).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct LocalTime {
    int year;    // e.g. 2015
    int month;   // 1 to 12
    int day;     // 1 to 31
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 59
};

// Milliseconds since an arbitrary start, wrapping at 2^32 (monotonic).
uint32_t tickMs();
// Suspends the calling thread.
void sleepMs(uint32_t ms);
// The current local date and time; false when it cannot be read.
bool localTime(LocalTime &out);
// Seconds since the epoch (the calendar time), for seeding.
int64_t calendarSeconds();
// Sets the system's local time; false when the system refused.
bool setLocalTime(const LocalTime &t);
// Fills n bytes from the operating system's random source or, when that
// fails, from its second source where there is one (/dev/urandom on POSIX;
// Windows has one source). false when no source filled all n bytes: there
// is never a fallback to a seeded generator.
bool randomBytes(void *buffer, size_t n);

// Replacements for the services above; a null member keeps the OS service.
struct Overrides {
    uint32_t (*tickMs)();
    void (*sleepMs)(uint32_t ms);
    bool (*localTime)(LocalTime &out);
    int64_t (*calendarSeconds)();
    bool (*setLocalTime)(const LocalTime &t);
    bool (*randomSource)(void *buffer, size_t n);        // the OS's first random source
    bool (*secondRandomSource)(void *buffer, size_t n);  // its second one
};
// Installs replacements (copied); nullptr restores the OS services.
void setOverrides(const Overrides *overrides);

namespace os {
uint32_t tickMs();
void sleepMs(uint32_t ms);
bool localTime(LocalTime &out);
int64_t calendarSeconds();
bool setLocalTime(const LocalTime &t);
bool randomBytes(void *buffer, size_t n);
bool secondRandomBytes(void *buffer, size_t n);  // false where the OS has no second source
}  // namespace os

}  // namespace platform
