// Zel_SocketWrite / Zel_SocketRead round trips against raw send/recv, both
// to the same server on 127.0.0.1: a 64-byte echo, and a payment message
// written as its 2-byte length and then its body to a host that answers only
// a whole message (what a delayed acknowledgement stalls when Nagle's
// algorithm holds the body back).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "termsdk.h"

namespace {

constexpr size_t kMessage = 64;

// Echoes every byte on every accepted connection until stopped; a framed
// server reads a 2-byte big-endian length and that many bytes, and only
// then answers with the whole message in one send.
class EchoServer {
public:
    explicit EchoServer(bool framed = false) : framed_(framed) {}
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
    void answer(int fd, const char *buf, size_t n) {
        if (!framed_) {
            (void)::send(fd, buf, n, MSG_NOSIGNAL);
            return;
        }
        std::vector<uint8_t> &pending = pending_[fd];
        pending.insert(pending.end(), buf, buf + n);
        while (pending.size() >= 2) {
            const size_t whole = 2 + ((static_cast<size_t>(pending[0]) << 8) | pending[1]);
            if (pending.size() < whole) break;
            (void)::send(fd, pending.data(), whole, MSG_NOSIGNAL);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
        }
    }
    void serve() {
        pending_.clear();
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
                    pending_.erase(fds[i].fd);
                    peers.erase(std::find(peers.begin(), peers.end(), fds[i].fd));
                    continue;
                }
                answer(fds[i].fd, buf, static_cast<size_t>(n));
            }
        }
        for (int p : peers) ::close(p);
    }
    bool framed_;
    std::map<int, std::vector<uint8_t>> pending_;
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

// ---------------------------------------------------------------- two writes

namespace {

constexpr size_t kBody = 100;
EchoServer g_host(true);
int g_rawNoDelay = -1;
int g_rawNagle = -1;
uint8_t g_length[2] = {0x00, static_cast<uint8_t>(kBody)};
uint8_t g_body[kBody], g_answer[2 + kBody];

int rawConnect(uint16_t port, bool noDelay) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    const int one = 1;
    if (noDelay) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool readAnswer(int fd) {
    size_t got = 0;
    while (got < sizeof g_answer) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return false;
        const ssize_t n = ::recv(fd, g_answer + got, sizeof g_answer - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void rawTwoWrites(int fd) {
    if (::send(fd, g_length, 2, MSG_NOSIGNAL) != 2) return;
    if (::send(fd, g_body, kBody, MSG_NOSIGNAL) != static_cast<ssize_t>(kBody)) return;
    (void)readAnswer(fd);
}

bool twoWritesSetUp(std::string &why) {
    for (size_t i = 0; i < kBody; ++i) g_body[i] = static_cast<uint8_t>(0x30 + i % 10);
    if (!g_host.start()) return why = "no host server", false;
    if (Zel_SocketConnect("127.0.0.1", g_host.port()) != 0) return why = "Zel_SocketConnect failed", false;
    g_rawNoDelay = rawConnect(g_host.port(), true);
    g_rawNagle = rawConnect(g_host.port(), false);
    if (g_rawNoDelay < 0 || g_rawNagle < 0) return why = "raw connect failed", false;
    uint8_t b;
    (void)Zel_SocketRead(&b, 1, 0);
    return true;
}

void libraryTwoWrites() {
    if (Zel_SocketWrite(g_length, 2) != 2) return;
    if (Zel_SocketWrite(g_body, kBody) != static_cast<int32_t>(kBody)) return;
    size_t got = 0;
    while (got < sizeof g_answer) {
        const int32_t n = Zel_SocketRead(g_answer + got, static_cast<int32_t>(sizeof g_answer - got), 5000);
        if (n <= 0) return;
        got += static_cast<size_t>(n);
    }
}

bool answered(std::string &why, const char *side) {
    const bool ok = g_answer[0] == g_length[0] && g_answer[1] == g_length[1] &&
                    std::memcmp(g_answer + 2, g_body, kBody) == 0;
    if (!ok) why = std::string("the host's answer to the ") + side + " differs";
    return ok;
}

bool twoWritesCheck(std::string &why) {
    std::memset(g_answer, 0, sizeof g_answer);
    libraryTwoWrites();
    if (!answered(why, "library")) return false;
    std::memset(g_answer, 0, sizeof g_answer);
    rawTwoWrites(g_rawNoDelay);
    return answered(why, "raw socket");
}

void twoWritesTearDown() {
    Zel_SocketClose();
    for (int *fd : {&g_rawNoDelay, &g_rawNagle}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    g_host.stop();
}

// What the library's connect did before TCP_NODELAY, for information: the
// same two writes on a raw socket with Nagle's algorithm on.
bool nagleSetUp(std::string &why) { return twoWritesSetUp(why); }
bool nagleCheck(std::string &why) {
    std::memset(g_answer, 0, sizeof g_answer);
    rawTwoWrites(g_rawNagle);
    return answered(why, "raw socket with Nagle's algorithm");
}

const bench::Register twoWrites{
    {"Zel_SocketWrite of a 2-byte length, then of a 100-byte body, Zel_SocketRead of the answer",
     "the same two send calls and poll/recv on a raw socket with TCP_NODELAY", 1.5, twoWritesSetUp, libraryTwoWrites,
     [] { rawTwoWrites(g_rawNoDelay); }, twoWritesCheck, twoWritesTearDown}};
const bench::Register nagle{{"raw socket with Nagle's algorithm, the same two writes (information)",
                             "the same on a raw socket with TCP_NODELAY", 0, nagleSetUp,
                             [] { rawTwoWrites(g_rawNagle); }, [] { rawTwoWrites(g_rawNoDelay); }, nagleCheck,
                             twoWritesTearDown}};

}  // namespace
