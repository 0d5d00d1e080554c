#include "Acquirer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "DemoCrypto.h"
#include "Message.h"
#include "emv/Tlv.h"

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

// The data the card's ARQC covers, in this order: the recommended minimum
// set of EMV Book 2 (amount, other amount, terminal country, TVR,
// currency, date, type, unpredictable number), the AIP, the ATC, and the
// card verification results of the issuer application data (9F10 of the
// demo cards: 06 01 0A, then the CVR of 4 bytes).
static std::vector<uint8_t> acInput(const std::map<emv::Tag, emv::Bytes> &icc) {
    std::vector<uint8_t> out;
    for (emv::Tag t : {emv::Tag{0x9F02}, emv::Tag{0x9F03}, emv::Tag{0x9F1A}, emv::Tag{0x95}, emv::Tag{0x5F2A},
                       emv::Tag{0x9A}, emv::Tag{0x9C}, emv::Tag{0x9F37}, emv::Tag{0x82}, emv::Tag{0x9F36}}) {
        auto it = icc.find(t);
        if (it != icc.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
    auto iad = icc.find(0x9F10);
    if (iad != icc.end() && iad->second.size() >= 7) out.insert(out.end(), iad->second.begin() + 3, iad->second.begin() + 7);
    return out;
}

bool Acquirer::loadIssuerKeys(const std::string &path, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception &e) {
        error = path + ": not JSON: " + e.what();
        return false;
    }
    // A list of entries, or an object that holds the list.
    const nlohmann::json *list = &j;
    if (j.is_object()) {
        for (const char *name : {"issuers", "keys", "cards", "profiles", "entries"}) {
            if (j.contains(name) && j[name].is_array()) list = &j[name];
        }
    }
    if (!list->is_array()) {
        error = path + ": expected a list of issuer keys";
        return false;
    }
    for (const auto &e : *list) {
        if (!e.is_object() || !e.contains("pan") || !e.contains("imkAc") || !e["pan"].is_string() ||
            !e["imkAc"].is_string()) {
            error = path + ": every entry needs pan and imkAc";
            return false;
        }
        const emv::Bytes key = emv::fromHex(e["imkAc"].get<std::string>());
        if (key.size() != 16) {
            error = path + ": imkAc must be 16 bytes of hex";
            return false;
        }
        const std::string pan = e["pan"].get<std::string>();
        issuerKeys_[pan] = key;
        if (e.contains("issuerResponse") && e["issuerResponse"] == "decline") declined_[pan] = true;
    }
    return true;
}

std::string Acquirer::issuerDecision(const std::string &pan, const std::vector<uint8_t> &iccData,
                                     const std::string &approve, std::vector<uint8_t> &iccResponse) const {
    iccResponse.clear();
    auto objs = emv::flatten(iccData);
    const auto key = issuerKeys_.find(pan);
    if (!objs || key == issuerKeys_.end() || key->second.size() != 16) return "14";
    std::map<emv::Tag, emv::Bytes> icc;
    for (const auto &o : *objs) icc[o.tag] = o.value;
    for (emv::Tag t : {emv::Tag{0x9F26}, emv::Tag{0x9F36}, emv::Tag{0x9F02}, emv::Tag{0x9F37}})
        if (icc.count(t) == 0) return "30";
    if (icc[0x9F26].size() != 8 || icc[0x9F36].size() != 2) return "30";
    const std::string psn = icc.count(0x5F34) ? emv::hex(icc[0x5F34]) : "00";
    std::vector<uint8_t> mk = crypto::deriveIccMasterKey(key->second, pan, psn);
    const uint16_t atc = static_cast<uint16_t>((icc[0x9F36][0] << 8) | icc[0x9F36][1]);
    std::vector<uint8_t> sk = crypto::sessionKey(mk, atc);
    const std::vector<uint8_t> data = acInput(icc);
    const crypto::Block expected = crypto::mac9797Alg3(sk, data.data(), data.size());
    crypto::Block arqc{};
    std::memcpy(arqc.data(), icc[0x9F26].data(), 8);
    std::string code = approve;
    const bool verified = expected == arqc;
    if (!verified) code = "Q1";
    const uint8_t arc[2] = {static_cast<uint8_t>(code[0]), static_cast<uint8_t>(code[1])};
    const emv::Bytes arcTlv = emv::encode(0x8A, emv::Bytes(arc, arc + 2));
    iccResponse.insert(iccResponse.end(), arcTlv.begin(), arcTlv.end());
    if (verified) {
        const crypto::Block arpc = crypto::arpcMethod1(sk, arqc, arc);
        emv::Bytes iad(arpc.begin(), arpc.end());
        iad.push_back(arc[0]);
        iad.push_back(arc[1]);
        const emv::Bytes t = emv::encode(0x91, iad);
        iccResponse.insert(iccResponse.end(), t.begin(), t.end());
    }
    std::fill(mk.begin(), mk.end(), 0);
    std::fill(sk.begin(), sk.end(), 0);
    return code;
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
        const bool chip = !req->iccData.empty();
        if (std::memcmp(mac.data(), req->mac.data(), 8) != 0) {
            resp.code = "A0";
        } else if (!crypto::ecb(dataKey_, req->encCardData.data(), clear.data(), clear.size(), false) ||
                   !parseCardData(clear, pan, expiry)) {
            resp.code = "30";
        } else if (cards_.count(pan) == 0 && !(chip && !req->hasPinBlock)) {
            // A PIN can only be checked for a card the issuer knows; a chip
            // card without one is known by its issuer master key.
            resp.code = "14";
        } else {
            std::string decision = "00";
            if (req->hasPinBlock) {
                crypto::Block pinBlock{};
                crypto::ecb(pinKey_, req->pinBlock.data(), pinBlock.data(), 8, false);
                const std::string pin = crypto::pinFromBlock(pinBlock, pan);
                if (pin.empty() || pin != cards_[pan]) decision = "55";
                std::memset(pinBlock.data(), 0, pinBlock.size());
            } else if (!chip) {
                decision = "55";  // a stripe card always comes with its PIN
            }
            if (decision == "00" && declined_.count(pan) != 0) decision = "05";
            resp.code = chip ? issuerDecision(pan, req->iccData, decision, resp.iccData) : decision;
            if (resp.code == "00") {
                char auth[8];
                std::snprintf(auth, sizeof auth, "%06u", (++authCounter_ * 7919u + 104729u) % 1000000u);
                resp.authCode = auth;
            }
        }
        std::memset(clear.data(), 0, clear.size());
    }
    const std::vector<uint8_t> macData = responseMacData(resp);
    resp.mac = macKey_.size() == 16 ? crypto::retailMac(macKey_, macData.data(), macData.size()) : crypto::Block{};
    lastCode_ = (resp.code[0] << 8) | resp.code[1];
    return encodeResponse(resp);
}

}  // namespace termsim
