// Kept apart from PseudoTerminal.cpp: the kernel's termios2 record cannot
// be declared next to <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "PseudoTerminal.h"

namespace stripedev {

bool readLineState(int fd, LineState &out) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    out.iflag = t.c_iflag;
    out.oflag = t.c_oflag;
    out.cflag = t.c_cflag;
    out.lflag = t.c_lflag;
    out.ispeed = t.c_ispeed;
    out.ospeed = t.c_ospeed;
    out.arbitraryRate = (t.c_cflag & CBAUD) == BOTHER;
    out.vmin = t.c_cc[VMIN];
    out.vtime = t.c_cc[VTIME];
    return true;
}

}  // namespace stripedev
