// The operating system's random sources on Linux: getrandom, and
// /dev/urandom where getrandom is missing or refused (an old kernel, a
// seccomp sandbox).
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Platform.h"

namespace platform::os {

bool randomBytes(void *buffer, size_t n) {
    auto *p = static_cast<unsigned char *>(buffer);
    while (n > 0) {
        const ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool secondRandomBytes(void *buffer, size_t n) {
    int fd;
    do {
        fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    auto *p = static_cast<unsigned char *>(buffer);
    bool ok = true;
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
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
