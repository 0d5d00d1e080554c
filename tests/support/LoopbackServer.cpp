#include "LoopbackServer.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace testsupport {

namespace {

// The few calls that differ between POSIX sockets and Windows Sockets. On
// Windows the server starts Windows Sockets for its own life: the library's
// start and stop are counted, so its stop does not end the server's.
#ifdef _WIN32
using socklen_t = int;
constexpr int kNoSignal = 0;
constexpr int kCloexec = 0;
SOCKET sock(int fd) { return static_cast<SOCKET>(fd); }
void closeFd(int fd) { ::closesocket(sock(fd)); }
bool interrupted() { return false; }
bool wasReset() { return WSAGetLastError() == WSAECONNRESET; }
int pollSocket(int fd, short events, int ms) {
    WSAPOLLFD p{sock(fd), events, 0};
    return ::WSAPoll(&p, 1, ms);
}
struct SocketsStarted {
    SocketsStarted() {
        WSADATA data{};
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~SocketsStarted() {
        if (ok) WSACleanup();
    }
    bool ok = false;
};
#else
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kCloexec = SOCK_CLOEXEC;
int sock(int fd) { return fd; }
void closeFd(int fd) { ::close(fd); }
bool interrupted() { return errno == EINTR; }
bool wasReset() { return errno == ECONNRESET; }
int pollSocket(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms);
}
struct SocketsStarted {
    bool ok = true;
};
#endif

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binds a new socket to 127.0.0.1 at a free port; returns the descriptor.
int bindFree(uint16_t &port) {
    static SocketsStarted started;
    if (!started.ok) return -1;
    const auto s = ::socket(AF_INET, SOCK_STREAM | kCloexec, 0);
#ifdef _WIN32
    if (s == INVALID_SOCKET) return -1;
    const int fd = static_cast<int>(s);
#else
    const int fd = s;
    if (fd < 0) return -1;
#endif
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(sock(fd), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(sock(fd), reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        closeFd(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

int pollFor(int fd, short events, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        const int r = pollSocket(fd, events, left > 0 ? static_cast<int>(left) : 0);
        if (r >= 0 || !interrupted()) return r;
    }
}

}  // namespace

LoopbackServer::LoopbackServer() {
    listenFd_ = bindFree(port_);
    if (listenFd_ < 0 || ::listen(sock(listenFd_), 8) != 0) ADD_FAILURE() << "cannot listen on 127.0.0.1";
}

LoopbackServer::~LoopbackServer() {
    if (peerFd_ >= 0) closeFd(peerFd_);
    if (listenFd_ >= 0) closeFd(listenFd_);
}

bool LoopbackServer::hasPendingConnection() const { return pollFor(listenFd_, POLLIN, 0) > 0; }

bool LoopbackServer::accept(int timeoutMs) {
    if (pollFor(listenFd_, POLLIN, timeoutMs) <= 0) return false;
#ifdef _WIN32
    const SOCKET s = ::accept(sock(listenFd_), nullptr, nullptr);
    if (s == INVALID_SOCKET) return false;
    const int fd = static_cast<int>(s);
#else
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
#endif
    if (peerFd_ >= 0) closeFd(peerFd_);
    peerFd_ = fd;
    return true;
}

bool LoopbackServer::send(const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const auto r = ::send(sock(peerFd_), reinterpret_cast<const char *>(bytes.data()) + done,
                              static_cast<int>(bytes.size() - done), kNoSignal);
        if (r < 0 && interrupted()) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

std::vector<uint8_t> LoopbackServer::receive(size_t count, int timeoutMs) {
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || pollFor(peerFd_, POLLIN, static_cast<int>(left)) <= 0) break;
        uint8_t chunk[4096];
        const size_t want = count - out.size() < sizeof chunk ? count - out.size() : sizeof chunk;
        const auto r = ::recv(sock(peerFd_), reinterpret_cast<char *>(chunk), static_cast<int>(want), 0);
        if (r < 0 && interrupted()) continue;
        if (r <= 0) break;
        out.insert(out.end(), chunk, chunk + r);
    }
    return out;
}

bool LoopbackServer::peerClosed(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || pollFor(peerFd_, POLLIN, static_cast<int>(left)) <= 0) return false;
        uint8_t chunk[4096];
        const auto r = ::recv(sock(peerFd_), reinterpret_cast<char *>(chunk), static_cast<int>(sizeof chunk), 0);
        if (r < 0 && interrupted()) continue;
        if (r == 0) return true;
        if (r < 0) return wasReset();
        // Data before the end: read on.
    }
}

void LoopbackServer::closePeer() {
    if (peerFd_ >= 0) closeFd(peerFd_);
    peerFd_ = -1;
}

void LoopbackServer::resetPeer() {
    if (peerFd_ < 0) return;
    linger l{1, 0};  // closing with a zero linger time sends RST
    ::setsockopt(sock(peerFd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l);
    closeFd(peerFd_);
    peerFd_ = -1;
}

ClosedPort::ClosedPort() {
    fd_ = bindFree(port_);
    if (fd_ < 0) ADD_FAILURE() << "cannot bind on 127.0.0.1";
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0) closeFd(fd_);
}

}  // namespace testsupport
