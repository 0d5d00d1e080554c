#include "Message.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Portable.h"

namespace termsim {

namespace {
void append(std::vector<uint8_t> &b, const void *p, size_t n) {
    if (n == 0) return;
    const size_t at = b.size();
    b.resize(at + n);
    std::memcpy(b.data() + at, p, n);
}
void append(std::vector<uint8_t> &b, const std::string &s) { append(b, s.data(), s.size()); }
// A field of fixed width: cut or padded with fill.
void appendFixed(std::vector<uint8_t> &b, std::string s, size_t width, char fill) {
    s.resize(width, fill);
    append(b, s);
}
bool digits(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}
std::string text(const std::vector<uint8_t> &b, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char *>(b.data()) + at, n);
}
}  // namespace

std::string messageType(const std::vector<uint8_t> &body) {
    if (body.size() < 4 || !digits(body.data(), 4)) return "";
    return text(body, 0, 4);
}

bool isStan(const std::string &s) { return s.size() == 6 && digits(reinterpret_cast<const uint8_t *>(s.data()), 6); }

std::string nextStan(const std::string &path) {
    unsigned long last = 0;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buf[16] = {};
        if (std::fgets(buf, sizeof buf, f) != nullptr) last = std::strtoul(buf, nullptr, 10) % 1000000ul;
        std::fclose(f);
    }
    const unsigned long next = last >= 999999ul ? 1 : last + 1;
    char out[8];
    std::snprintf(out, sizeof out, "%06lu", next);
    // Written whole beside the file, synced, then moved over it: a crash
    // leaves the old number or the new one.
    const std::string tmp = path + ".new";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | portable::kOpenPrivate, 0600);
    if (fd < 0) return "000000";
    const std::string line = std::string(out) + "\n";
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                    portable::syncFile(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return "000000";
    }
    return out;
}

std::vector<uint8_t> requestMacData(const AuthRequest &r) {
    std::vector<uint8_t> b;
    append(b, "0200", 4);
    appendFixed(b, r.stan, 6, '0');
    appendFixed(b, r.amount, 12, '0');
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
    if (b.size() < 24 || std::memcmp(b.data(), "0200", 4) != 0 || !digits(b.data() + 4, 18)) return std::nullopt;
    AuthRequest r;
    r.stan = text(b, 4, 6);
    r.amount = text(b, 10, 12);
    r.entryMode = static_cast<char>(b[22]);
    size_t at = 23;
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
    appendFixed(b, r.stan, 6, '0');
    appendFixed(b, r.code, 2, ' ');
    appendFixed(b, r.authCode, 6, ' ');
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
    if (b.size() < 28 || std::memcmp(b.data(), "0210", 4) != 0 || !digits(b.data() + 4, 6)) return std::nullopt;
    AuthResponse r;
    r.stan = text(b, 4, 6);
    r.code = text(b, 10, 2);
    r.authCode = text(b, 12, 6);
    const size_t m = (static_cast<size_t>(b[18]) << 8) | b[19];
    if (b.size() != 20 + m + 8) return std::nullopt;
    r.iccData.assign(b.begin() + 20, b.begin() + static_cast<long>(20 + m));
    std::memcpy(r.mac.data(), b.data() + 20 + m, 8);
    return r;
}

std::vector<uint8_t> reversalMacData(const ReversalRequest &r) {
    std::vector<uint8_t> b;
    append(b, "0400", 4);
    appendFixed(b, r.stan, 6, '0');
    appendFixed(b, r.amount, 12, '0');
    b.push_back(static_cast<uint8_t>(r.entryMode));
    appendFixed(b, r.reason, 2, '0');
    if (r.atc) {
        b.push_back(2);
        b.push_back(static_cast<uint8_t>(*r.atc >> 8));
        b.push_back(static_cast<uint8_t>(*r.atc));
    } else {
        b.push_back(0);
    }
    appendFixed(b, r.authCode, 6, ' ');
    const size_t n = std::min<size_t>(r.encCardData.size(), 248);
    b.push_back(static_cast<uint8_t>(n));
    append(b, r.encCardData.data(), n);
    return b;
}

std::vector<uint8_t> encodeReversal(const ReversalRequest &r) {
    std::vector<uint8_t> b = reversalMacData(r);
    append(b, r.mac.data(), r.mac.size());
    return b;
}

std::optional<ReversalRequest> decodeReversal(const std::vector<uint8_t> &b) {
    if (b.size() < 26 || std::memcmp(b.data(), "0400", 4) != 0 || !digits(b.data() + 4, 18) ||
        !digits(b.data() + 23, 2))
        return std::nullopt;
    ReversalRequest r;
    r.stan = text(b, 4, 6);
    r.amount = text(b, 10, 12);
    r.entryMode = static_cast<char>(b[22]);
    r.reason = text(b, 23, 2);
    size_t at = 25;
    const size_t a = b[at++];
    if ((a != 0 && a != 2) || b.size() - at < a + 6 + 1) return std::nullopt;
    if (a == 2) r.atc = static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
    at += a;
    r.authCode = text(b, at, 6);
    at += 6;
    const size_t n = b[at++];
    if (n % 8 != 0 || b.size() - at != n + 8) return std::nullopt;
    r.encCardData.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    at += n;
    std::memcpy(r.mac.data(), b.data() + at, 8);
    return r;
}

std::vector<uint8_t> reversalResponseMacData(const ReversalResponse &r) {
    std::vector<uint8_t> b;
    append(b, "0410", 4);
    appendFixed(b, r.stan, 6, '0');
    appendFixed(b, r.code, 2, ' ');
    return b;
}

std::vector<uint8_t> encodeReversalResponse(const ReversalResponse &r) {
    std::vector<uint8_t> b = reversalResponseMacData(r);
    append(b, r.mac.data(), r.mac.size());
    return b;
}

std::optional<ReversalResponse> decodeReversalResponse(const std::vector<uint8_t> &b) {
    if (b.size() != 20 || std::memcmp(b.data(), "0410", 4) != 0 || !digits(b.data() + 4, 6)) return std::nullopt;
    ReversalResponse r;
    r.stan = text(b, 4, 6);
    r.code = text(b, 10, 2);
    std::memcpy(r.mac.data(), b.data() + 12, 8);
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
