#include "Acquirer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "DemoCrypto.h"
#include "Message.h"

namespace termsim {

namespace {

bool readExact(int fd, uint8_t *p, size_t n, int timeoutMs) {
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0) return false;
        const ssize_t got = recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

Acquirer::Acquirer(const std::vector<KeyLine> &keys)
    : pinKey_(clearWorkingKey(keys, "PINWK")), macKey_(clearWorkingKey(keys, "MACWK")),
      dataKey_(clearWorkingKey(keys, "DESWK")) {}

Acquirer::~Acquirer() { stop(); }

int Acquirer::start(uint16_t port) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0) return -1;
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    if (bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listenFd_, 4) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return -1;
    }
    running_ = true;
    thread_ = std::thread([this] { serve(); });
    return ntohs(a.sin_port);
}

void Acquirer::stop() {
    if (!running_.exchange(false)) return;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
}

std::string Acquirer::lastDecision() const {
    const int c = lastCode_.load();
    if (c == 0) return "";
    return std::string(1, static_cast<char>(c >> 8)) + static_cast<char>(c & 0xFF);
}

void Acquirer::serve() {
    while (running_) {
        pollfd pfd{listenFd_, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        const int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        for (;;) {
            uint8_t hdr[2];
            if (!readExact(fd, hdr, 2, 30000)) break;
            const size_t n = (static_cast<size_t>(hdr[0]) << 8) | hdr[1];
            std::vector<uint8_t> body(n);
            if (n > 0 && !readExact(fd, body.data(), n, 5000)) break;
            const std::vector<uint8_t> out = frame(handle(body));
            if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) break;
        }
        close(fd);
    }
}

std::vector<uint8_t> Acquirer::handle(const std::vector<uint8_t> &body) {
    AuthResponse resp;
    resp.authCode = "      ";
    const auto req = decodeRequest(body);
    if (!req || macKey_.size() != 16) {
        resp.code = "30";
    } else {
        const std::vector<uint8_t> macData = requestMacData(*req);
        const crypto::Block mac = crypto::retailMac(macKey_, macData.data(), macData.size());
        std::string pan, expiry;
        std::vector<uint8_t> clear(req->encCardData.size());
        if (std::memcmp(mac.data(), req->mac.data(), 8) != 0) {
            resp.code = "A0";
        } else if (!crypto::ecb(dataKey_, req->encCardData.data(), clear.data(), clear.size(), false) ||
                   !parseCardData(clear, pan, expiry)) {
            resp.code = "30";
        } else if (cards_.count(pan) == 0) {
            resp.code = "14";
        } else {
            crypto::Block pinBlock{};
            crypto::ecb(pinKey_, req->pinBlock.data(), pinBlock.data(), 8, false);
            const std::string pin = crypto::pinFromBlock(pinBlock, pan);
            if (pin.empty() || pin != cards_[pan]) {
                resp.code = "55";
            } else {
                resp.code = "00";
                char auth[8];
                std::snprintf(auth, sizeof auth, "%06u", (++authCounter_ * 7919u + 104729u) % 1000000u);
                resp.authCode = auth;
            }
            std::memset(pinBlock.data(), 0, pinBlock.size());
        }
        std::memset(clear.data(), 0, clear.size());
    }
    const std::vector<uint8_t> macData = responseMacData(resp);
    resp.mac = macKey_.size() == 16 ? crypto::retailMac(macKey_, macData.data(), macData.size()) : crypto::Block{};
    lastCode_ = (resp.code[0] << 8) | resp.code[1];
    return encodeResponse(resp);
}

}  // namespace termsim
