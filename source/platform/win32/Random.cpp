// The operating system's random source on Windows.
#include <windows.h>
#include <bcrypt.h>

#include "platform/Platform.h"

namespace platform::os {

bool randomBytes(void *buffer, size_t n) {
    auto *p = static_cast<unsigned char *>(buffer);
    while (n > 0) {
        const ULONG chunk = n > 0x10000000u ? 0x10000000u : static_cast<ULONG>(n);
        if (BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
        p += chunk;
        n -= chunk;
    }
    return true;
}

// The system-preferred generator above is Windows' one source.
bool secondRandomBytes(void *, size_t) { return false; }

}  // namespace platform::os
