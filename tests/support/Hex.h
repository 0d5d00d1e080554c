// Hex helpers for tests that compare bytes with published vectors.
#pragma once

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// "0123 ABcd" -> {0x01, 0x23, 0xAB, 0xCD}; spaces are ignored.
inline Bytes unhex(const std::string &text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex text");
    Bytes out;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(nibble(digits[i]) * 16 + nibble(digits[i + 1])));
    return out;
}

// Upper-case hex text of bytes.
inline std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0x0F];
    }
    return s;
}
inline std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }
inline std::string hex(const std::string &b) { return hex(reinterpret_cast<const uint8_t *>(b.data()), b.size()); }

inline Bytes asBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Writes the bytes as the whole content of a file.
inline void writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A 26-byte key record as the key files hold it.
inline std::string keyRecord(const Bytes &key, uint8_t length, uint8_t index) {
    std::string r(26, '\0');
    for (size_t i = 0; i < key.size() && i < 24; ++i) r[i] = static_cast<char>(key[i]);
    r[24] = static_cast<char>(length);
    r[25] = static_cast<char>(index);
    return r;
}
inline std::string keyRecord(const Bytes &key, uint8_t index) {
    return keyRecord(key, static_cast<uint8_t>(key.size()), index);
}

}  // namespace testsupport
