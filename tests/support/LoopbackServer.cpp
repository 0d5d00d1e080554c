#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

namespace testsupport {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binds a new socket to 127.0.0.1 at a free port; returns the descriptor.
int bindFree(uint16_t &port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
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
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

LoopbackServer::LoopbackServer() {
    listenFd_ = bindFree(port_);
    if (listenFd_ < 0 || ::listen(listenFd_, 8) != 0) ADD_FAILURE() << "cannot listen on 127.0.0.1";
}

LoopbackServer::~LoopbackServer() {
    if (peerFd_ >= 0) ::close(peerFd_);
    if (listenFd_ >= 0) ::close(listenFd_);
}

bool LoopbackServer::hasPendingConnection() const { return pollFor(listenFd_, POLLIN, 0) > 0; }

bool LoopbackServer::accept(int timeoutMs) {
    if (pollFor(listenFd_, POLLIN, timeoutMs) <= 0) return false;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    if (peerFd_ >= 0) ::close(peerFd_);
    peerFd_ = fd;
    return true;
}

bool LoopbackServer::send(const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r = ::send(peerFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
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
        const ssize_t r = ::recv(peerFd_, chunk, want, 0);
        if (r < 0 && errno == EINTR) continue;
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
        const ssize_t r = ::recv(peerFd_, chunk, sizeof chunk, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return true;
        if (r < 0) return errno == ECONNRESET;
        // Data before the end: read on.
    }
}

void LoopbackServer::closePeer() {
    if (peerFd_ >= 0) ::close(peerFd_);
    peerFd_ = -1;
}

void LoopbackServer::resetPeer() {
    if (peerFd_ < 0) return;
    linger l{1, 0};  // closing with a zero linger time sends RST
    ::setsockopt(peerFd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(peerFd_);
    peerFd_ = -1;
}

ClosedPort::ClosedPort() {
    fd_ = bindFree(port_);
    if (fd_ < 0) ADD_FAILURE() << "cannot bind on 127.0.0.1";
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
}

int openDescriptorCount() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

}  // namespace testsupport
