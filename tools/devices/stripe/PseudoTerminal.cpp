/*
 * Opens a pseudo terminal pair for the object's lifetime and closes each end once, with -1 marking
 * an end that is not open.
 */
#include "PseudoTerminal.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace stripedev {

PseudoTerminal::PseudoTerminal() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    path_ = name;
    termios t{};
    if (tcgetattr(slave_, &t) == 0) {
        // Raw mode turns off echo and line editing, so bytes pass through unchanged.
        cfmakeraw(&t);
        (void)tcsetattr(slave_, TCSANOW, &t);
    }
}

PseudoTerminal::~PseudoTerminal() {
    closeMaster();
    if (slave_ >= 0) ::close(slave_);
}

void PseudoTerminal::closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

}  // namespace stripedev
