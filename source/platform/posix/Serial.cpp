// Serial ports on POSIX: terminal devices through termios.
//
// Port n is the device named by the environment variable TERMSDK_COM<n>
// (for example TERMSDK_COM0=/dev/pts/7 or /dev/ttyUSB0), else /dev/ttyS<n>.
//
// - The open never waits for a carrier (O_NONBLOCK during the open, CLOCAL
//   afterwards) and never makes the port the controlling terminal
//   (O_NOCTTY).
// - Exclusive: an flock on the descriptor keeps out a second open by this
//   process and every program that takes the same lock. TIOCEXCL keeps out
//   other opens of the terminal, except those of a process with
//   CAP_SYS_ADMIN. A terminal that another program holds with TIOCEXCL is
//   refused, also when this process could open it anyway (as root): the
//   open asks TIOCGEXCL before taking the terminal, and the close clears
//   the flag only on a terminal whose flag this library set.
// - Reads never wait in the driver (VMIN 0, VTIME 0): every wait is a poll
//   with the pass's time-out, so a pass returns as soon as bytes are waiting.
// - A write returns once its bytes have left the driver's output queue
//   (TIOCOUTQ empty), within its time-out, so that nothing of a finished
//   write is still unsent when the next write or the close purges.
// - Purge is tcflush: the input always, the output when the driver still
//   holds unsent bytes. A pseudo-terminal reports none (it hands output to
//   the far end at once), and flushing its output would discard bytes that
//   are already on their way there.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Serial.h"
#include "platform/posix/Posix.h"
#include "platform/posix/SerialLine.h"
#include "platform/posix/SerialRate.h"

namespace platform::serial {

namespace {

int fdOf(Handle h) { return static_cast<int>(h); }

bool validFd(Handle h) { return h >= 0 && h <= 0x7FFFFFFF; }

using posix::monotonicMs;
using posix::retryOnEintr;

// Milliseconds left until deadline, capped for poll().
int remainingMs(uint64_t deadline) {
    const uint64_t now = monotonicMs();
    if (now >= deadline) return 0;
    const uint64_t left = deadline - now;
    return left > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(left);
}

// The B<rate> constant of a standard rate, or B0 when there is none.
speed_t standardSpeed(int32_t rate) {
    struct Entry {
        int32_t rate;
        speed_t code;
    };
    static constexpr Entry kRates[] = {
        {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
        {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
        {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
        {57600, B57600},
#endif
#ifdef B115200
        {115200, B115200},
#endif
#ifdef B230400
        {230400, B230400},
#endif
#ifdef B460800
        {460800, B460800},
#endif
#ifdef B500000
        {500000, B500000},
#endif
#ifdef B576000
        {576000, B576000},
#endif
#ifdef B921600
        {921600, B921600},
#endif
#ifdef B1000000
        {1000000, B1000000},
#endif
#ifdef B1152000
        {1152000, B1152000},
#endif
#ifdef B1500000
        {1500000, B1500000},
#endif
#ifdef B2000000
        {2000000, B2000000},
#endif
#ifdef B2500000
        {2500000, B2500000},
#endif
#ifdef B3000000
        {3000000, B3000000},
#endif
#ifdef B3500000
        {3500000, B3500000},
#endif
#ifdef B4000000
        {4000000, B4000000},
#endif
    };
    for (const Entry &e : kRates) {
        if (e.rate == rate) return e.code;
    }
    return B0;
}

bool setBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

IoStatus errorStatus(int err) {
    return err == EIO || err == ENXIO || err == EPIPE ? IoStatus::HungUp : IoStatus::Failed;
}

// The descriptors whose terminal this library put into exclusive mode: only
// those get the mode cleared at close. At most one entry per open port.
std::vector<int> g_exclusiveSet;

void forgetExclusive(int fd) { std::erase(g_exclusiveSet, fd); }

// Whether another open of the terminal already holds it in exclusive mode.
// A kernel without the query (before Linux 3.8) cannot tell: the open goes
// on, as it did before the query existed.
bool heldExclusiveByOther(int fd) {
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0) return exclusive != 0;
#else
    (void)fd;
#endif
    return false;
}

}  // namespace

Handle open(int port) {
    char envName[32];
    std::snprintf(envName, sizeof envName, "TERMSDK_COM%d", port);
    char path[64];
    const char *name = std::getenv(envName);
    if (name == nullptr || name[0] == '\0') {
        std::snprintf(path, sizeof path, "/dev/ttyS%d", port);
        name = path;
    }
    // O_NONBLOCK so that the open does not wait for a carrier; cleared below.
    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kInvalidHandle;
    // TIOCEXCL keeps other opens out, except those of a privileged process;
    // the lock also holds against those (and against a second open here).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return kInvalidHandle;
    }
    const bool terminal = isatty(fd) != 0;
    // Another program that holds the terminal exclusively (as terminal
    // programs do, without a lock) keeps it: its mode stays as it was.
    if (terminal && heldExclusiveByOther(fd)) {
        ::close(fd);
        return kInvalidHandle;
    }
    const bool madeExclusive = terminal && ioctl(fd, TIOCEXCL) == 0;
    if (!setBlocking(fd, true)) {
        if (madeExclusive) (void)ioctl(fd, TIOCNXCL);
        ::close(fd);
        return kInvalidHandle;
    }
    forgetExclusive(fd);  // a stale entry of a descriptor closed elsewhere
    if (madeExclusive) g_exclusiveSet.push_back(fd);
    return fd;
}

ConfigureResult configure(Handle h, const LineSettings &s) {
    if (!validFd(h)) return ConfigureResult::Unreadable;
    const int fd = fdOf(h);
    termios t{};
    if (tcgetattr(fd, &t) != 0) return ConfigureResult::Unreadable;
    if (s.dataBits < 5 || s.dataBits > 8 || s.parity > 4 || s.baudRate <= 0) return ConfigureResult::Refused;
#ifndef CMSPAR
    if (s.parity >= 3) return ConfigureResult::Refused;
#endif
    detail::applyLine(t, s);
    const speed_t code = standardSpeed(s.baudRate);
    if (code != B0) {
        if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0) return ConfigureResult::Refused;
#ifdef CIBAUD
        // An arbitrary rate set before also left its mark in the input-rate
        // bits, which cfsetispeed does not touch: clear them, so that input
        // runs at the output rate.
        t.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
#endif
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) return ConfigureResult::Refused;
    if (code == B0 && !detail::setArbitraryRate(fd, static_cast<uint32_t>(s.baudRate))) return ConfigureResult::Refused;
    // tcsetattr succeeds when any part of the change took effect: read the
    // settings back. The rate is not compared; a driver may report the
    // nearest rate its clock can make.
    termios back{};
    if (tcgetattr(fd, &back) != 0 || !detail::sameLine(t, back)) return ConfigureResult::Refused;
    return ConfigureResult::Applied;
}

bool purge(Handle h) {
    if (!validFd(h)) return false;
    const int fd = fdOf(h);
    int queued = 0;
    const bool unsent = ioctl(fd, TIOCOUTQ, &queued) != 0 || queued > 0;
    return tcflush(fd, unsent ? TCIOFLUSH : TCIFLUSH) == 0;
}

Transfer write(Handle h, const uint8_t *data, size_t n, uint32_t timeoutMs) {
    Transfer r{IoStatus::Ok, 0};
    if (!validFd(h)) return {IoStatus::Failed, 0};
    if (n == 0) return r;
    const int fd = fdOf(h);
    // Non-blocking for the pass, so that the time-out holds even when the
    // driver's queue has room for only part of the data.
    if (!setBlocking(fd, false)) return {IoStatus::Failed, 0};
    const uint64_t deadline = monotonicMs() + timeoutMs;
    while (r.count < n) {
        const ssize_t k = retryOnEintr([&] { return ::write(fd, data + r.count, n - r.count); });
        if (k > 0) {
            r.count += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            r.status = errorStatus(errno);
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = retryOnEintr([&] { return ::poll(&p, 1, remainingMs(deadline)); });
        if (ready < 0) {
            r.status = IoStatus::Failed;
            break;
        }
        if (ready == 0) break;  // time-out: the count says how far it got
        if ((p.revents & (POLLHUP | POLLERR)) != 0 && (p.revents & POLLOUT) == 0) {
            r.status = IoStatus::HungUp;
            break;
        }
        if ((p.revents & POLLNVAL) != 0) {
            r.status = IoStatus::Failed;
            break;
        }
    }
    // Every byte is handed over, and that is where the write is done: wait,
    // within the time-out, until the driver has sent them all, so that the
    // purge of the next write cannot discard them. A device without an
    // output queue (not a terminal) has nothing to wait for, and a line
    // that hung up meanwhile has nothing left to send: its hang-up is told
    // by the next read and by the hang-up check, not by this write (the
    // device may have taken the bytes and answered before it went).
    while (r.status == IoStatus::Ok && r.count == n) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0) break;
        if (queued <= 0) break;
        const int left = remainingMs(deadline);
        if (left == 0) {
            r.status = IoStatus::Failed;  // the time-out passed with bytes unsent
            break;
        }
        (void)::poll(nullptr, 0, left < 2 ? left : 2);
    }
    (void)setBlocking(fd, true);
    return r;
}

uint32_t clockMs() { return static_cast<uint32_t>(monotonicMs()); }

Transfer readPass(Handle h, uint8_t *buffer, size_t n, uint32_t timeoutMs) {
    if (!validFd(h)) return {IoStatus::Failed, 0};
    if (n == 0) return {IoStatus::Ok, 0};
    const int fd = fdOf(h);
    const uint64_t deadline = monotonicMs() + timeoutMs;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = retryOnEintr([&] { return ::poll(&p, 1, remainingMs(deadline)); });
        if (ready < 0) return {IoStatus::Failed, 0};
        if (ready == 0) return {IoStatus::Ok, 0};
        if ((p.revents & POLLNVAL) != 0) return {IoStatus::Failed, 0};
        if ((p.revents & POLLIN) == 0) return {IoStatus::HungUp, 0};  // POLLHUP or POLLERR alone
        const ssize_t k = retryOnEintr([&] { return ::read(fd, buffer, n); });
        if (k > 0) return {IoStatus::Ok, static_cast<size_t>(k)};
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // Readable yet nothing to read is the end of the line: a hang-up.
        return {k == 0 ? IoStatus::HungUp : errorStatus(errno), 0};
    }
}

bool hungUp(Handle h) {
    if (!validFd(h)) return false;
    pollfd p{fdOf(h), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLHUP | POLLERR)) != 0;
}

bool close(Handle h) {
    if (!validFd(h)) return false;
    const int fd = fdOf(h);
    // The exclusive flag belongs to the terminal, not to this descriptor:
    // give up the one this library set, or the device stays closed to others
    // after we are done; a flag set by another program stays.
    const auto it = std::find(g_exclusiveSet.begin(), g_exclusiveSet.end(), fd);
    if (it != g_exclusiveSet.end()) {
        g_exclusiveSet.erase(it);
        (void)ioctl(fd, TIOCNXCL);
    }
    return ::close(fd) == 0;
}

}  // namespace platform::serial
