#include "Message.h"

#include <algorithm>
#include <cstring>

namespace termsim {

namespace {
void append(std::vector<uint8_t> &b, const void *p, size_t n) {
    if (n == 0) return;
    const size_t at = b.size();
    b.resize(at + n);
    std::memcpy(b.data() + at, p, n);
}
void append(std::vector<uint8_t> &b, const std::string &s) { append(b, s.data(), s.size()); }
}  // namespace

std::vector<uint8_t> requestMacData(const AuthRequest &r) {
    std::vector<uint8_t> b;
    append(b, "0200", 4);
    std::string amount = r.amount;
    amount.resize(12, '0');
    append(b, amount);
    b.push_back(static_cast<uint8_t>(r.entryMode));
    const size_t n = std::min<size_t>(r.encCardData.size(), 248);
    b.push_back(static_cast<uint8_t>(n));
    append(b, r.encCardData.data(), n);
    b.push_back(r.hasPinBlock ? 8 : 0);
    if (r.hasPinBlock) append(b, r.pinBlock.data(), r.pinBlock.size());
    const size_t m = std::min<size_t>(r.iccData.size(), 0xFFFF);
    b.push_back(static_cast<uint8_t>(m >> 8));
    b.push_back(static_cast<uint8_t>(m));
    append(b, r.iccData.data(), m);
    return b;
}

std::vector<uint8_t> encodeRequest(const AuthRequest &r) {
    std::vector<uint8_t> b = requestMacData(r);
    append(b, r.mac.data(), r.mac.size());
    return b;
}

std::optional<AuthRequest> decodeRequest(const std::vector<uint8_t> &b) {
    if (b.size() < 18 || std::memcmp(b.data(), "0200", 4) != 0) return std::nullopt;
    AuthRequest r;
    r.amount.assign(b.begin() + 4, b.begin() + 16);
    for (char c : r.amount)
        if (c < '0' || c > '9') return std::nullopt;
    r.entryMode = static_cast<char>(b[16]);
    size_t at = 17;
    const size_t n = b[at++];
    if (n % 8 != 0 || b.size() - at < n + 1) return std::nullopt;
    r.encCardData.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    at += n;
    const size_t p = b[at++];
    if ((p != 0 && p != 8) || b.size() - at < p + 2) return std::nullopt;
    r.hasPinBlock = p == 8;
    if (r.hasPinBlock) std::memcpy(r.pinBlock.data(), b.data() + at, 8);
    at += p;
    const size_t m = (static_cast<size_t>(b[at]) << 8) | b[at + 1];
    at += 2;
    if (b.size() - at != m + 8) return std::nullopt;
    r.iccData.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + m));
    at += m;
    std::memcpy(r.mac.data(), b.data() + at, 8);
    return r;
}

std::vector<uint8_t> responseMacData(const AuthResponse &r) {
    std::vector<uint8_t> b;
    append(b, "0210", 4);
    std::string code = r.code, auth = r.authCode;
    code.resize(2, ' ');
    auth.resize(6, ' ');
    append(b, code);
    append(b, auth);
    const size_t m = std::min<size_t>(r.iccData.size(), 0xFFFF);
    b.push_back(static_cast<uint8_t>(m >> 8));
    b.push_back(static_cast<uint8_t>(m));
    append(b, r.iccData.data(), m);
    return b;
}

std::vector<uint8_t> encodeResponse(const AuthResponse &r) {
    std::vector<uint8_t> b = responseMacData(r);
    append(b, r.mac.data(), r.mac.size());
    return b;
}

std::optional<AuthResponse> decodeResponse(const std::vector<uint8_t> &b) {
    if (b.size() < 22 || std::memcmp(b.data(), "0210", 4) != 0) return std::nullopt;
    AuthResponse r;
    r.code.assign(b.begin() + 4, b.begin() + 6);
    r.authCode.assign(b.begin() + 6, b.begin() + 12);
    const size_t m = (static_cast<size_t>(b[12]) << 8) | b[13];
    if (b.size() != 14 + m + 8) return std::nullopt;
    r.iccData.assign(b.begin() + 14, b.begin() + static_cast<long>(14 + m));
    std::memcpy(r.mac.data(), b.data() + 14 + m, 8);
    return r;
}

std::vector<uint8_t> frame(const std::vector<uint8_t> &body) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>((body.size() >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(body.size() & 0xFF));
    append(out, body.data(), body.size());
    return out;
}

std::vector<uint8_t> cardDataBlock(const std::string &pan, const std::string &expiry) {
    std::string text = "PAN=" + pan + ";EXP=" + expiry + ";";
    std::vector<uint8_t> out(text.begin(), text.end());
    while (out.size() % 8 != 0) out.push_back(0);
    return out;
}

bool parseCardData(const std::vector<uint8_t> &clear, std::string &pan, std::string &expiry) {
    std::string text;
    for (uint8_t c : clear) {
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    const auto p = text.find("PAN="), e = text.find(";EXP=");
    if (p != 0 || e == std::string::npos) return false;
    pan = text.substr(4, e - 4);
    const auto end = text.find(';', e + 5);
    if (end == std::string::npos) return false;
    expiry = text.substr(e + 5, end - e - 5);
    return !pan.empty();
}

}  // namespace termsim
