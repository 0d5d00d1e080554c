// Tick count and sleep on POSIX.
#include <ctime>

#include "platform/Platform.h"
#include "platform/posix/Posix.h"

namespace platform::os {

uint32_t tickMs() {
    return static_cast<uint32_t>(posix::monotonicMs());  // wraps at 2^32 like the terminal's tick
}

void sleepMs(uint32_t ms) {
    timespec req{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    timespec rem{};
    // Interrupted, it sleeps on for what is left.
    (void)posix::retryOnEintr([&] {
        const int r = nanosleep(&req, &rem);
        if (r != 0) req = rem;
        return r;
    });
}

}  // namespace platform::os
