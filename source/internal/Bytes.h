// Small helpers for bounded copies and for wiping secrets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace termsdk {

// Copies at most dstSize - 1 bytes of the zero-terminated src into dst and
// terminates it; returns the number of characters copied. A null src copies
// an empty text. dstSize 0 writes nothing.
inline size_t copyBounded(char *dst, size_t dstSize, const char *src) {
    if (dst == nullptr || dstSize == 0) return 0;
    size_t n = 0;
    if (src != nullptr) {
        while (n + 1 < dstSize && src[n] != '\0') {
            dst[n] = src[n];
            ++n;
        }
    }
    dst[n] = '\0';
    return n;
}

// Copies min(srcLen, dstSize) bytes; returns the count copied.
inline size_t copyBytesBounded(uint8_t *dst, size_t dstSize, const uint8_t *src, size_t srcLen) {
    if (dst == nullptr || src == nullptr) return 0;
    size_t n = srcLen < dstSize ? srcLen : dstSize;
    if (n != 0) std::memmove(dst, src, n);
    return n;
}

// Length of a zero-terminated text, reading at most max bytes.
inline size_t boundedStrlen(const char *s, size_t max) {
    if (s == nullptr) return 0;
    size_t n = 0;
    while (n < max && s[n] != '\0') ++n;
    return n;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Appends 2 upper-case hex digits per byte at dst (no terminator); dst must
// hold 2 * n bytes.
inline void appendHex(char *dst, const uint8_t *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        dst[2 * i] = kHexDigits[bytes[i] >> 4];
        dst[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
}

// Overwrites memory in a way the optimiser may not drop.
inline void secureWipe(void *p, size_t n) {
    if (p == nullptr || n == 0) return;
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n-- != 0) *v++ = 0;
}

// Wipes a buffer when the scope ends, on every return path.
class WipeOnExit {
public:
    WipeOnExit(void *p, size_t n) : p_(p), n_(n) {}
    template <typename T, size_t N>
    explicit WipeOnExit(T (&array)[N]) : p_(array), n_(sizeof(T) * N) {}
    ~WipeOnExit() { secureWipe(p_, n_); }
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
    void *p_;
    size_t n_;
};

// Big-endian 16-bit helpers.
inline void putBe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>((v >> 8) & 0xFF);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}
inline uint32_t getBe16(const uint8_t *p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }

}  // namespace termsdk
