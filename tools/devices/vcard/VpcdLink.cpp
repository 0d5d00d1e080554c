#include "VpcdLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace vcard {

namespace {

// The driver sends each message as its 2-byte length and then the payload,
// in two writes: a delayed acknowledgement of the length holds the payload
// back (about 40 ms per exchange). Quick acknowledgements answer at once;
// the kernel falls back to delayed ones after a while, so the option is set
// again after every receive.
void ackAtOnce(int fd) {
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

}  // namespace

VpcdLink::~VpcdLink() { close(); }

void VpcdLink::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool VpcdLink::connect(const std::string &host, uint16_t port, uint32_t deadlineMs, std::string &error) {
    close();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        error = "bad address " + host;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ackAtOnce(fd);
            fd_ = fd;
            return true;
        }
        const int err = errno;
        ::close(fd);
        if (err != ECONNREFUSED || std::chrono::steady_clock::now() >= deadline) {
            error = std::string("connect: ") + std::strerror(err);
            return false;
        }
        // The driver is not listening yet (the service is still starting).
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool VpcdLink::readExact(uint8_t *p, size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd_, p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        ackAtOnce(fd_);
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool VpcdLink::writeMessage(const Bytes &payload) {
    if (payload.size() > 0xFFFF) return false;
    Bytes msg;
    msg.reserve(payload.size() + 2);
    msg.push_back(static_cast<uint8_t>(payload.size() >> 8));
    msg.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    msg.insert(msg.end(), payload.begin(), payload.end());
    size_t off = 0;
    while (off < msg.size()) {
        const ssize_t put = ::send(fd_, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        off += static_cast<size_t>(put);
    }
    return true;
}

bool VpcdLink::serveOne(emvcard::Card &card) {
    if (fd_ < 0) return false;
    uint8_t head[2];
    if (!readExact(head, 2)) {
        close();
        return false;
    }
    const size_t n = (static_cast<size_t>(head[0]) << 8) | head[1];
    Bytes payload(n);
    if (n > 0 && !readExact(payload.data(), n)) {
        close();
        return false;
    }
    bool ok = true;
    if (n == 1) {
        switch (payload[0]) {
            case 0: card.powerOff(); break;
            case 1: card.powerOn(); break;
            case 2: card.reset(); break;
            case 4: ok = writeMessage(card.atr()); break;
            default: break;  // unknown controls get no answer
        }
    } else if (n > 1) {
        ok = writeMessage(card.transmit(payload));
    }
    if (!ok) close();
    return ok;
}

}  // namespace vcard
