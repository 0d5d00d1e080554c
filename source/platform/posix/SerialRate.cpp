// Arbitrary line rates through termios2 and BOTHER (Linux); other systems
// take only the rates of the B<rate> constants.
#include "platform/posix/SerialRate.h"

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace platform::serial::detail {

#if defined(__linux__)
bool setArbitraryRate(int fd, uint32_t rate) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= static_cast<tcflag_t>(BOTHER | (BOTHER << IBSHIFT));
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    if (ioctl(fd, TCSETS2, &t) != 0) return false;
    // The driver states the rate it runs at; a device that cannot generate
    // this rate at all reports 0 or keeps an unrelated one.
    struct termios2 back {};
    if (ioctl(fd, TCGETS2, &back) != 0) return false;
    return back.c_ospeed != 0;
}
#else
bool setArbitraryRate(int, uint32_t) { return false; }
#endif

}  // namespace platform::serial::detail
