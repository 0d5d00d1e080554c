// Conversions between hex texts, packed bytes, BCD numbers and integers,
// track-data packing, case conversion and the XOR checksums.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal/Bits.h"
#include "internal/Bytes.h"
#include "internal/Log.h"
#include "termsdk.h"

namespace {
constexpr const char *kLogModule = "source\\Utils";

constexpr size_t kHexWorkSize = 2048;              // working text of hexStringToByteArray
constexpr size_t kHexMaxChars = kHexWorkSize - 2;  // room for a padding digit and the zero

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;  // not a hex digit: packs as 0
}

// The BCD digits of `count` bytes as text; value stops at the first digit
// above 9. Both BCD readers share it.
int32_t bcdValue(const uint8_t *bytes, size_t count) {
    if (bytes == nullptr || count == 0) return 0;
    int64_t v = 0;
    for (size_t i = 0; i < count; ++i) {
        const int nibbles[2] = {bytes[i] >> 4, bytes[i] & 0x0F};
        for (int d : nibbles) {
            if (d > 9) return static_cast<int32_t>(v);
            v = v * 10 + d;
            if (v > INT32_MAX) return INT32_MAX;
        }
    }
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

TERMSDK_API int32_t TERMSDK_CALL toUperCase(char *text) {
    if (text == nullptr) return TERMSDK_E_CONVERT;
    for (char *p = text; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 0x20);
    }
    return 0;
}

TERMSDK_API int32_t TERMSDK_CALL toLowerCase(char *text) {
    if (text == nullptr) return TERMSDK_E_CONVERT;
    for (char *p = text; *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 0x20);
    }
    return 0;
}

TERMSDK_API int32_t TERMSDK_CALL getCharIndex(const char *text, int32_t c) {
    const char ch = static_cast<char>(termsdk::low8(c));
    if (ch == '\0') return 0;
    if (text == nullptr) return TERMSDK_CONVERT_NOT_FOUND;
    const char *hit = std::strchr(text, ch);
    if (hit == nullptr) return TERMSDK_CONVERT_NOT_FOUND;
    const ptrdiff_t index = hit - text;
    return index > INT32_MAX ? TERMSDK_CONVERT_NOT_FOUND : static_cast<int32_t>(index);
}

TERMSDK_API int32_t TERMSDK_CALL hexStringToByteArray(uint8_t *out, int32_t *count, const char *text) {
    if (out == nullptr || text == nullptr) return TERMSDK_E_CONVERT;
    const size_t len = termsdk::boundedStrlen(text, kHexMaxChars);
    const size_t bytes = (len + 1) / 2;
    for (size_t i = 0; i < bytes; ++i) {
        const int hi = hexValue(text[2 * i]);
        const int lo = 2 * i + 1 < len ? hexValue(text[2 * i + 1]) : 0;
        out[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    if (count != nullptr) *count = static_cast<int32_t>(bytes);
    return 0;
}

TERMSDK_API char *TERMSDK_CALL byteArrayToHexString(char *out, const uint8_t *bytes, int32_t count) {
    if (bytes == nullptr || count < 1) return nullptr;
    const size_t n = static_cast<size_t>(count);
    if (out == nullptr) {
        out = static_cast<char *>(std::malloc(2 * n + 1));
        if (out == nullptr) return nullptr;
    }
    termsdk::appendHex(out, bytes, n);
    out[2 * n] = '\0';
    return out;
}

TERMSDK_API int32_t TERMSDK_CALL bcdNumericToLong(const uint8_t *bytes, uint8_t count) {
    return bcdValue(bytes, count);
}

TERMSDK_API int32_t TERMSDK_CALL byteArrayToLong(const uint8_t *bytes, uint8_t count) {
    if (count > 15) return 0;  // more than the 31 digits its working text holds
    return bcdValue(bytes, count);
}

TERMSDK_API uint32_t TERMSDK_CALL byteArrayToInt(const uint8_t *bytes, uint8_t count) {
    if (bytes == nullptr) return 0;
    uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i) v = (v << 8) + bytes[i];
    return v;
}

TERMSDK_API int32_t TERMSDK_CALL compressTrackData(uint8_t *out, int32_t *count, char *track) {
    if (out == nullptr || count == nullptr || track == nullptr) return TERMSDK_E_TRACK_ARGS;
    for (char *p = track; *p != '\0'; ++p) {
        if (*p == '=') *p = 'D';
    }
    TLOG_AT(190, "\r\n");
    const size_t len = std::strlen(track);
    if (len % 2 != 0) {
        track[len] = 'F';
        track[len + 1] = '\0';
    }
    TLOG_AT(196, "\r\n");
    toUperCase(track);
    TLOG_AT(201, "\r\n");
    return hexStringToByteArray(out, count, track);
}

TERMSDK_API uint8_t TERMSDK_CALL genCRC(const uint8_t *bytes, uint32_t count) {
    if (bytes == nullptr || count > static_cast<uint32_t>(INT32_MAX)) return 0;
    uint8_t x = 0;
    for (uint32_t i = 0; i < count; ++i) x = static_cast<uint8_t>(x ^ bytes[i]);
    return x;
}

TERMSDK_API int32_t TERMSDK_CALL LongToBCD(uint8_t *out, int32_t value, int32_t n) {
    if (out == nullptr || n < 1) return TERMSDK_E_CONVERT;
    // Digits of |value| from the right; digits beyond 2n are dropped.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    for (int32_t i = n - 1; i >= 0; --i) {
        const uint32_t lo = magnitude % 10u;
        magnitude /= 10u;
        const uint32_t hi = magnitude % 10u;
        magnitude /= 10u;
        out[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    return 0;
}

TERMSDK_API void TERMSDK_CALL CalCRC32(const uint8_t *bytes, int32_t length, uint8_t *out4) {
    if (out4 == nullptr) return;
    std::memset(out4, 0, 4);
    if (bytes == nullptr || length <= 0) return;
    for (int32_t i = 0; i < length; ++i) out4[i % 4] = static_cast<uint8_t>(out4[i % 4] ^ bytes[i]);
}

}  // extern "C"
