// The narrowings the exported calls apply to their int arguments, and the
// seconds-to-milliseconds product of the time-outs.
#pragma once

#include <cstdint>

namespace termsdk {

// The low 8 bits of an int argument (an index, a key code, a flag).
constexpr uint8_t low8(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu); }

// The low 16 bits of an int argument (a display line, a port number).
constexpr uint16_t low16(int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu); }

// seconds x 1000 in unsigned arithmetic: the same bits as the signed
// product of an int argument, without signed overflow.
constexpr uint32_t secondsToMs(uint32_t seconds) { return seconds * 1000u; }

}  // namespace termsdk
