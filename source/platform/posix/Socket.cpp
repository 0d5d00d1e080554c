// The TCP client socket on POSIX sockets.
//
// Waits use poll, not select: an fd_set cannot hold a descriptor of 1024 or
// above, and a host process may well have that many open. Sends pass
// MSG_NOSIGNAL so a peer that has gone away gives -1 (EPIPE) instead of a
// SIGPIPE that would end the host process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/Socket.h"
#include "platform/posix/Posix.h"

namespace platform {

namespace {

constexpr int kNoFd = -1;
int toFd(SocketHandle s) { return s >= 0 && s <= INT_MAX ? static_cast<int>(s) : kNoFd; }

// poll on one descriptor for `events`, restarting after a signal with the
// time that is left; timeoutMs < 0 waits without limit.
// The wait is real I/O and runs on the system's monotonic clock.
int pollOne(int fd, short events, int32_t timeoutMs) {
    const uint64_t deadline = timeoutMs >= 0 ? posix::monotonicMs() + static_cast<uint64_t>(timeoutMs) : 0;
    const int r = posix::retryOnEintr([&] {
        int wait = -1;
        if (timeoutMs >= 0) {
            const uint64_t now = posix::monotonicMs();
            wait = deadline > now ? static_cast<int>(deadline - now) : 0;
        }
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, wait);
    });
    if (r < 0) return kSocketWaitFailed;
    return r > 0 ? kSocketReadable : kSocketWaitTimedOut;
}

}  // namespace

bool socketStartup() { return true; }

void socketCleanup() {}

SocketHandle socketOpen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd >= 0 ? static_cast<SocketHandle>(fd) : kNoSocket;
}

bool socketConnect(SocketHandle s, const char *dottedIpv4, uint16_t port) {
    const int fd = toFd(s);
    if (fd < 0 || dottedIpv4 == nullptr) return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (::inet_pton(AF_INET, dottedIpv4, &peer.sin_addr) != 1) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0) return true;
    if (errno != EINTR) return false;
    // Interrupted: the connection goes on in the background; wait for it.
    if (pollOne(fd, POLLOUT, -1) != kSocketReadable) return false;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
    return error == 0;
}

bool socketSetNoDelay(SocketHandle s) {
    const int fd = toFd(s);
    if (fd < 0) return false;
    const int on = 1;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool socketSetNonBlocking(SocketHandle s) {
    const int fd = toFd(s);
    if (fd < 0) return false;
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int socketWaitReadable(SocketHandle s, int32_t timeoutMs) {
    const int fd = toFd(s);
    if (fd < 0) return kSocketWaitFailed;
    return pollOne(fd, POLLIN, timeoutMs);
}

int32_t socketRecv(SocketHandle s, void *buffer, int32_t size) {
    const int fd = toFd(s);
    if (fd < 0 || buffer == nullptr || size < 0) return kSocketFailed;
    const ssize_t r = posix::retryOnEintr([&] { return ::recv(fd, buffer, static_cast<size_t>(size), 0); });
    return r < 0 ? kSocketFailed : static_cast<int32_t>(r);
}

int32_t socketSend(SocketHandle s, const void *data, int32_t length) {
    const int fd = toFd(s);
    if (fd < 0 || data == nullptr || length < 0) return kSocketFailed;
    const ssize_t r = posix::retryOnEintr([&] { return ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL); });
    return r < 0 ? kSocketFailed : static_cast<int32_t>(r);
}

void socketClose(SocketHandle s) {
    const int fd = toFd(s);
    if (fd >= 0) ::close(fd);
}

}  // namespace platform
