// Frames of the magnetic stripe reader, as pure functions over bytes: the
// request, the reply's start byte and length, the status decoding and the
// split of the track text. MagsReader.cpp adds the port I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "termsdk.h"

namespace termsdk::mags {

// Request and reply share one buffer of this size; the payload lands at its
// start and the end byte right after it, so a payload holds at most 511.
constexpr size_t kBufferSize = 512;
constexpr size_t kMaxPayload = kBufferSize - 1;
constexpr size_t kStatusWidth = 5;
constexpr uint8_t kStartByte = 0x02;

enum class Command : uint16_t {
    PowerUp = 0x0200,
    SwipeQuery = 0x0202,
    TrackData = 0x0003,
    PowerDown = 0x0204,
};

inline std::array<uint8_t, 5> buildRequest(Command c) {
    const auto v = static_cast<uint16_t>(c);
    return {kStartByte, 0x00, 0x01, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)};
}

// The payload length from the two length bytes (big-endian), or
// TERMSDK_E_MAGS_REPLY when it exceeds what the reply buffer holds.
inline int32_t replyLength(uint8_t high, uint8_t low) {
    const uint32_t n = (static_cast<uint32_t>(high) << 8) | low;
    return n > kMaxPayload ? TERMSDK_E_MAGS_REPLY : static_cast<int32_t>(n);
}

// The decimal value of the status text: leading white space skipped, one
// sign, digits up to the first other character; no digits give 0.
inline int32_t decodeDecimal(std::span<const uint8_t> text) {
    size_t i = 0;
    auto space = [](uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 1000000000) {
        value = value * 10 + (text[i] - '0');
        ++i;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

struct Status {
    int32_t code;       // the reader's status, or TERMSDK_E_MAGS_SHORT
    size_t dataLength;  // bytes copied into the data buffer
};

// Decodes the status of a payload. When `data` is not empty and the payload
// carries more than the status, the rest is copied into it, bounded so that
// at least one zero byte is left at its end (the caller clears it).
inline Status decodeStatus(std::span<const uint8_t> payload, std::span<uint8_t> data) {
    if (payload.size() < kStatusWidth) return {TERMSDK_E_MAGS_SHORT, 0};
    Status s{decodeDecimal(payload.first(kStatusWidth)), 0};
    if (!data.empty() && payload.size() > kStatusWidth) {
        const std::span<const uint8_t> rest = payload.subspan(kStatusWidth);
        s.dataLength = rest.size() < data.size() - 1 ? rest.size() : data.size() - 1;
        for (size_t i = 0; i < s.dataLength; ++i) data[i] = rest[i];
    }
    return s;
}

struct Tracks {
    std::array<std::string_view, 3> field{};
    size_t count = 0;  // fields found, at most 3
};

// The first three non-empty runs of characters other than ';' in the text,
// which ends at its first zero byte or at the end of the span.
inline Tracks splitTracks(std::span<const char> text) {
    Tracks t;
    size_t end = 0;
    while (end < text.size() && text[end] != '\0') ++end;
    size_t i = 0;
    while (i < end && t.count < t.field.size()) {
        while (i < end && text[i] == ';') ++i;
        const size_t start = i;
        while (i < end && text[i] != ';') ++i;
        if (i > start) t.field[t.count++] = std::string_view(text.data() + start, i - start);
    }
    return t;
}

}  // namespace termsdk::mags
