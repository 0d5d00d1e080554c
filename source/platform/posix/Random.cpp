// The operating system's random source on Linux.
#include <sys/random.h>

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

}  // namespace platform::os
