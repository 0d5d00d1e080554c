// BER-TLV for the card model, the devices and the simulator's EMV code:
// multi-byte tags, definite lengths in the short and long forms (up to four
// length bytes), constructed objects. Also hex text and packed digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emvcard {

using Bytes = std::vector<uint8_t>;

struct Tlv {
    uint32_t tag = 0;           // the tag bytes as a number: 0x9F36, 0x70, 0xBF0C
    Bytes value;                // the value bytes (also for constructed objects)
    std::vector<Tlv> children;  // parsed from value when the tag is constructed

    bool constructed() const;
    // The first object with this tag, searching children depth first.
    const Tlv *find(uint32_t tag) const;
};

// True when the first tag byte marks a constructed object.
bool tagIsConstructed(uint32_t tag);
// Number of bytes the tag takes when written.
size_t tagSize(uint32_t tag);

// Parses a run of TLV objects filling the whole input. Padding bytes 00 and
// FF between objects are skipped (ISO 7816-4). Constructed objects are
// parsed into their children up to maxDepth levels. False when an object
// runs past the input, a tag has more than four bytes, a length is
// indefinite or longer than four bytes, or nesting is deeper than maxDepth;
// out then holds the objects parsed before the fault.
bool parseTlv(std::span<const uint8_t> in, std::vector<Tlv> &out, int maxDepth = 8);
// First object with the tag in a parsed list (depth first).
const Tlv *findTlv(const std::vector<Tlv> &list, uint32_t tag);

// Encodes one object: tag, minimal definite length, value.
Bytes encodeTlv(uint32_t tag, std::span<const uint8_t> value);
inline Bytes encodeTlv(uint32_t tag, const Bytes &value) { return encodeTlv(tag, std::span<const uint8_t>(value)); }
Bytes encodeTlv(uint32_t tag, std::string_view text);
// Re-encodes a parsed object (children are not re-encoded: value is used).
Bytes encodeTlv(const Tlv &t);
void append(Bytes &to, std::span<const uint8_t> more);

// A data object list (tag, length pairs) as in PDOL/CDOL.
struct DolEntry {
    uint32_t tag;
    size_t length;
};
// False on a truncated tag or length.
bool parseDol(std::span<const uint8_t> dol, std::vector<DolEntry> &out);
size_t dolLength(const std::vector<DolEntry> &dol);

// Hex text: spaces, tabs and colons are skipped; false on an odd digit count
// or another character.
bool parseHex(std::string_view text, Bytes &out);
std::string toHex(std::span<const uint8_t> bytes);
// Packs digits (0-9, A-F; 'D' the track 2 separator) into bytes, an odd
// count padded with F.
Bytes packDigits(std::string_view digits);
// Unpacks nibbles up to the first F pad (values A-E as letters).
std::string unpackDigits(std::span<const uint8_t> bcd);

}  // namespace emvcard
