// Zel_SocketWrite / Zel_SocketRead round trips against raw send/recv, both
// to the same echo server on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "termsdk.h"

namespace {

constexpr size_t kMessage = 64;

// Echoes every byte on every accepted connection until stopped.
class EchoServer {
public:
    bool start() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(listen_, 8) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        if (::pipe(stop_) != 0) return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    void stop() {
        if (thread_.joinable()) {
            const char b = 1;
            (void)::write(stop_[1], &b, 1);
            thread_.join();
        }
        for (int fd : {listen_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    uint16_t port() const { return port_; }

private:
    void serve() {
        std::vector<int> peers;
        for (;;) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (int p : peers) fds.push_back({p, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents != 0) break;
            if (fds[1].revents & POLLIN) {
                const int p = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (p >= 0) {
                    const int one = 1;
                    ::setsockopt(p, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    peers.push_back(p);
                }
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                char buf[4096];
                const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    peers.erase(std::find(peers.begin(), peers.end(), fds[i].fd));
                    continue;
                }
                (void)::send(fds[i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
        }
        for (int p : peers) ::close(p);
    }
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
};

EchoServer g_server;
int g_raw = -1;
uint8_t g_out[kMessage], g_in[kMessage];

bool setUp(std::string &why) {
    for (size_t i = 0; i < kMessage; ++i) g_out[i] = static_cast<uint8_t>(i);
    if (!g_server.start()) return why = "no echo server", false;
    if (Zel_SocketConnect("127.0.0.1", g_server.port()) != 0) return why = "Zel_SocketConnect failed", false;
    g_raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(g_server.port());
    if (g_raw < 0 || ::connect(g_raw, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return why = "raw connect failed", false;
    // The library's first read makes its socket non-blocking; the raw one is
    // made the same, and both wait in poll.
    uint8_t b;
    (void)Zel_SocketRead(&b, 1, 0);
    return true;
}

void library() {
    if (Zel_SocketWrite(g_out, kMessage) != static_cast<int32_t>(kMessage)) return;
    size_t got = 0;
    while (got < kMessage) {
        const int32_t n = Zel_SocketRead(g_in + got, static_cast<int32_t>(kMessage - got), 5000);
        if (n <= 0) return;
        got += static_cast<size_t>(n);
    }
}

void raw() {
    if (::send(g_raw, g_out, kMessage, MSG_NOSIGNAL) != static_cast<ssize_t>(kMessage)) return;
    size_t got = 0;
    while (got < kMessage) {
        pollfd p{g_raw, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return;
        const ssize_t n = ::recv(g_raw, g_in + got, kMessage - got, 0);
        if (n <= 0) return;
        got += static_cast<size_t>(n);
    }
}

bool check(std::string &why) {
    std::memset(g_in, 0, sizeof g_in);
    library();
    if (std::memcmp(g_in, g_out, kMessage) != 0) return why = "the library's echo differs", false;
    std::memset(g_in, 0, sizeof g_in);
    raw();
    return std::memcmp(g_in, g_out, kMessage) == 0 ? true : (why = "the raw echo differs", false);
}

void tearDown() {
    Zel_SocketClose();
    if (g_raw >= 0) ::close(g_raw);
    g_server.stop();
}

const bench::Register reg{{"Zel_SocketWrite + Zel_SocketRead, 64-byte round trip",
                           "send + poll/recv of the same bytes to the same echo server", 1.5, setUp, library, raw,
                           check, tearDown}};

}  // namespace
