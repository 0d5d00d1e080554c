// Request frames and reply parsers of the three framed reader links.
//
// Everything here is pure: a builder writes a frame into a span and returns
// its length, a parser reads a reply span and says what the operation
// returns and which bytes it delivers. The link modules add only the
// transmit call, so these functions can be tested and fuzzed byte for byte.
//
// A reply is device data and is never trusted: a parser reads only inside
// the span it is given, and every length it takes from the reply is checked
// against that span and against the 256 bytes a caller's response buffer is
// expected to hold. A length that does not fit is refused (-1), and nothing
// is delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "termsdk.h"

namespace termsdk::frames {

// The links' own results besides 0 and the devices' values, as the card
// calls return them: the header's reader results.
inline constexpr int32_t kRefused = TERMSDK_E_READER;  // a refused command or reply; a link without a transmit function
inline constexpr int32_t kNoLink = TERMSDK_E_READER_NO_LINK;  // the Kwt350 link without a transmit function
inline constexpr int32_t kNoCard = 0;       // the Kwt350 presence query: no card (also without a transmit function)
inline constexpr int32_t kCardPresent = 1;  // the Kwt350 presence query: a card

// The most bytes any parser delivers: callers hand response and card
// information buffers of 256 bytes.
inline constexpr size_t kMaxDelivery = 256;

// What a parsed reply means for its operation.
struct ReplyView {
    enum class Kind : uint8_t {
        Deliver,  // result 0; data holds the bytes to hand to the caller
        Status,   // the device reported a status; result is what to return
        Refused,  // result is the refusal code (-1, or 0 for the presence query)
    };
    Kind kind = Kind::Refused;
    int32_t result = kRefused;
    std::span<const uint8_t> data{};
};

// What a link's call returns for a parsed reply: a reply that delivers
// nothing returns its result; a delivery is copied into `out` (at most
// kMaxDelivery bytes), its length stored in `*outLength`, and 0 returned;
// a delivery with either pointer null is refused.
int32_t handOver(const ReplyView &view, uint8_t *out, int32_t *outLength);

// ---------------------------------------------------------------- Kwt350
inline constexpr size_t kKwtBufferSize = 512;
inline constexpr size_t kKwtFrameOverhead = 8;  // 10 02, length, type byte, 10 03, check byte
inline constexpr uint8_t kKwtAccepted = 0x50;   // 'P' at reply byte 4

// Writes 10 02 <1 + n, big-endian> 43 <command> 10 03 <XOR of all before>
// into out. Returns the frame length (n + 8), or 0 when the frame does not
// fit out (or its length field would overflow); out is then not written.
size_t buildKwtFrame(std::span<const uint8_t> command, std::span<uint8_t> out);

// Card-present query: 1 when byte 4 is 'P' and byte 3 is '1', else 0.
int32_t parseKwtPresence(std::span<const uint8_t> reply);
// Reset, power downs and the contactless poll: 0 when byte 4 is 'P', else -1.
int32_t parseKwtStatus(std::span<const uint8_t> reply);
// Contact APDU. The response starts at byte 5; its length is the length
// field (bytes 2 and 3, which count the type byte and what follows) less
// one for the 'P' at byte 4. A length field of 0, a response above 256
// bytes, or one whose end and the 3-byte trailer 10 03 <check> would pass
// the end of reply, is refused (-1).
ReplyView parseKwtContactApdu(std::span<const uint8_t> reply);
// Contactless APDU: the response length is bytes 7 and 8, the response
// starts at byte 9. A response above 256 bytes or past the end of reply is
// refused (-1).
ReplyView parseKwtContactlessApdu(std::span<const uint8_t> reply);

// ---------------------------------------------------------------- module
inline constexpr size_t kModuleSmallBufferSize = 100;  // poll, power down, beep
inline constexpr size_t kModuleApduBufferSize = 512;
inline constexpr size_t kModuleStageSize = 300;  // "@1" and the APDU
inline constexpr size_t kModuleMaxApdu = kModuleStageSize - 2;
inline constexpr size_t kModuleFrameOverhead = 5;  // 02, length, 03, check byte

// Writes 02 <n, big-endian> <data> 03 <XOR of all before> into out. Returns
// the frame length (n + 5), or 0 when it does not fit out.
size_t buildModuleFrame(std::span<const uint8_t> data, std::span<uint8_t> out);

// The reply's L (bytes 1 and 2) equal to 4 marks a short reply: Status with
// byte 6 (0 to 255). Otherwise:
// power down and beep: 0 (Deliver with no data).
ReplyView parseModuleStatus(std::span<const uint8_t> reply);
// poll: Deliver byte 5 bytes from byte 7; refused (-1) past the end of reply.
ReplyView parseModulePoll(std::span<const uint8_t> reply);
// APDU: Deliver L - 3 bytes from byte 6; refused (-1) when L is below 3,
// when L - 3 is above 256, or past the end of reply.
ReplyView parseModuleApdu(std::span<const uint8_t> reply);

// ---------------------------------------------------------------- Xol
inline constexpr size_t kXolBufferSize = 320;

// Wraps a command APDU into an Xol request in out (which is not cleared
// here), by the APDU's ISO 7816-4 case in the short form. The length field
// (bytes 2 and 3) always counts the bytes that follow it:
//   - case 1, 4 bytes: 02 07 00 04 CLA INS P1 P2;
//   - case 2, 5 bytes: 02 07 00 06 CLA INS P1 P2 00 Le;
//   - case 3, 5 + Lc bytes: 02 07 <6 + Lc> CLA INS P1 P2 00 Lc <data>;
//   - case 4, 6 + Lc bytes: 02 07 <8 + Lc> CLA INS P1 P2 00 Lc <data> 00 Le.
// Returns the request length, or -1 when the APDU is refused: below 4
// bytes, an extended length (byte 4 is 00 and more bytes follow), an Lc
// that runs past the APDU, bytes after Le, or a request that would not fit
// out. Nothing is read beyond the APDU, nothing written when refused.
int32_t wrapXolApdu(std::span<const uint8_t> apdu, std::span<uint8_t> out);

// A status word other than 0 as an operation result: its signed 16-bit
// value; the poll maps 0x0DBA to 225.
int32_t xolStatusResult(uint16_t statusWord, bool poll);
// Power up and power down: reply byte 4 (0 to 255); -1 when reply has none.
int32_t parseXolStatusByte(std::span<const uint8_t> reply);
// Poll: status word (bytes 4 and 5) other than 0 gives Status; otherwise
// Deliver the length field (bytes 2 and 3) of bytes from byte 4, status word
// included. Refused (-1) above 256 bytes or past the end of reply.
ReplyView parseXolPoll(std::span<const uint8_t> reply);
// APDU exchange: status word other than 0 gives Status; otherwise Deliver
// length field - 2 bytes from byte 6. Refused (-1) when the length field is
// below 2, above 258, or reaches past the end of reply.
ReplyView parseXolApdu(std::span<const uint8_t> reply);

}  // namespace termsdk::frames
