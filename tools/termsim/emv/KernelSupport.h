// What the kernel's stages share: the cryptogram types and small byte and
// date helpers. Internal to the kernel's sources.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "Kernel.h"

namespace emv::kernel_detail {

// Cryptogram types (CID bits 8 and 7, and GENERATE AC P1).
inline constexpr uint8_t kAac = 0x00, kTc = 0x40, kArqc = 0x80, kCdaRequest = 0x10;

inline int cryptogramRank(uint8_t type) { return type == kTc ? 2 : type == kArqc ? 1 : 0; }

inline Bytes bcdOf(const std::string &digits, size_t bytes) {
    Bytes out(bytes, 0);
    std::string d = digits;
    if (d.size() < bytes * 2) d.insert(0, bytes * 2 - d.size(), '0');
    d = d.substr(d.size() - bytes * 2);
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(((d[2 * i] - '0') << 4) | (d[2 * i + 1] - '0'));
    return out;
}

inline bool startsWith(const Bytes &whole, const Bytes &prefix) {
    return whole.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

inline uint32_t be32(const Bytes &b, size_t at) {
    return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
           (static_cast<uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

// YYMMDD (BCD) as yyyymmdd; -1 when not a date.
inline int dateOf(const Bytes &v) {
    if (v.size() != 3) return -1;
    const std::string d = bcdDigits(v);
    if (d.size() != 6) return -1;
    const int yy = std::stoi(d.substr(0, 2)), mm = std::stoi(d.substr(2, 2)), dd = std::stoi(d.substr(4, 2));
    if (mm < 1 || mm > 12 || dd < 1 || dd > 31) return -1;
    return ((yy < 50 ? 2000 : 1900) + yy) * 10000 + mm * 100 + dd;
}

// MMYY of a certificate as yyyymm; -1 when not a date.
inline int certMonth(const Bytes &x, size_t at) {
    const std::string d = bcdDigits(Bytes{x[at], x[at + 1]});
    if (d.size() != 4) return -1;
    const int mm = std::stoi(d.substr(0, 2)), yy = std::stoi(d.substr(2, 2));
    if (mm < 1 || mm > 12) return -1;
    return ((yy < 50 ? 2000 : 1900) + yy) * 100 + mm;
}

inline Bytes slice(const Bytes &b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

}  // namespace emv::kernel_detail
