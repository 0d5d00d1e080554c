// Dispatch of the replaceable platform services.
#include "platform/Platform.h"

namespace platform {

namespace {
Overrides g_overrides{};
}

void setOverrides(const Overrides *overrides) { g_overrides = overrides != nullptr ? *overrides : Overrides{}; }

uint32_t tickMs() { return g_overrides.tickMs != nullptr ? g_overrides.tickMs() : os::tickMs(); }

void sleepMs(uint32_t ms) {
    if (g_overrides.sleepMs != nullptr) {
        g_overrides.sleepMs(ms);
    } else {
        os::sleepMs(ms);
    }
}

bool localTime(LocalTime &out) {
    return g_overrides.localTime != nullptr ? g_overrides.localTime(out) : os::localTime(out);
}

int64_t calendarSeconds() {
    return g_overrides.calendarSeconds != nullptr ? g_overrides.calendarSeconds() : os::calendarSeconds();
}

bool setLocalTime(const LocalTime &t) {
    return g_overrides.setLocalTime != nullptr ? g_overrides.setLocalTime(t) : os::setLocalTime(t);
}

bool randomBytes(void *buffer, size_t n) {
    const bool first = g_overrides.randomSource != nullptr ? g_overrides.randomSource(buffer, n)
                                                           : os::randomBytes(buffer, n);
    if (first) return true;
    return g_overrides.secondRandomSource != nullptr ? g_overrides.secondRandomSource(buffer, n)
                                                     : os::secondRandomBytes(buffer, n);
}

}  // namespace platform
