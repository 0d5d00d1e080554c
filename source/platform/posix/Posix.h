// Helpers the POSIX backends share: the system's monotonic clock and the
// restart of a call that a signal interrupted.
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace platform::posix {

// Milliseconds on CLOCK_MONOTONIC: the tick count, and the clock of every
// wait on real I/O (serial lines, the socket), which never follows a
// replaced clock.
inline uint64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Calls call() again for as long as it fails (a negative result) with
// EINTR; returns its first other result, with errno as that call left it.
// A call that waits recomputes what is left of its wait inside call().
template <class Call>
auto retryOnEintr(Call call) {
    for (;;) {
        const auto r = call();
        if (!(r < 0 && errno == EINTR)) return r;
    }
}

}  // namespace platform::posix
