// The operating system's random sources on Linux: getrandom, and
// /dev/urandom where getrandom is missing or refused (an old kernel, a
// seccomp sandbox).
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "platform/posix/Posix.h"

namespace platform::os {

bool randomBytes(void *buffer, size_t n) {
    auto *p = static_cast<unsigned char *>(buffer);
    while (n > 0) {
        const ssize_t got = posix::retryOnEintr([&] { return getrandom(p, n, 0); });
        if (got < 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool secondRandomBytes(void *buffer, size_t n) {
    const int fd = posix::retryOnEintr([] { return open("/dev/urandom", O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return false;
    auto *p = static_cast<unsigned char *>(buffer);
    bool ok = true;
    while (n > 0) {
        const ssize_t got = posix::retryOnEintr([&] { return read(fd, p, n); });
        if (got <= 0) {
            ok = false;
            break;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    close(fd);
    return ok;
}

}  // namespace platform::os
