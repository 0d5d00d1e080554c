// BER-TLV as the terminal side of EMV sees it, over the tools' one BER-TLV
// implementation (tools/devices/card/Tlv.h): levels of objects, the
// primitives below constructed ones, and the data object lists (PDOL, CDOL,
// DDOL) built from them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emv {

using Bytes = std::vector<uint8_t>;
using Tag = uint32_t;

struct Tlv {
    Tag tag = 0;
    bool constructed = false;
    Bytes value;
    // The object's bytes as they stood (tag, length and value).
    Bytes raw;
};

// One level of objects; nullopt when the bytes are not a run of whole
// objects (00 and FF padding between objects is skipped).
std::optional<std::vector<Tlv>> parse(std::span<const uint8_t> data);

// Every primitive object below data (constructed objects are entered);
// nullopt on malformed data.
std::optional<std::vector<Tlv>> flatten(std::span<const uint8_t> data);

// The first object with tag, at any depth.
std::optional<Tlv> find(std::span<const uint8_t> data, Tag tag);

Bytes encodeTag(Tag tag);
Bytes encodeLength(size_t length);
Bytes encode(Tag tag, std::span<const uint8_t> value);

// "9F02" style name of a tag.
std::string tagName(Tag tag);

// A data object list entry: a tag and the length the card asks for.
struct DolEntry {
    Tag tag;
    size_t length;
};
// The entries of a DOL, each a tag and a one-byte length (EMV Book 3 5.4);
// nullopt when an entry is cut, its length byte has bit 8 set (a BER long
// form) or the lengths add up to more than maxData.
inline constexpr size_t kMaxPdolData = 252;  // 83 81 FC and the data fill Lc 255
inline constexpr size_t kMaxDolData = 255;   // CDOL1, CDOL2, DDOL: Lc
std::optional<std::vector<DolEntry>> parseDol(std::span<const uint8_t> dol, size_t maxData = kMaxDolData);

// Fills a DOL from the values in data: a value of the asked length goes in
// as it is; a longer or shorter one is cut or padded as EMV Book 3 5.4 says
// (numeric "n" objects on the left, others on the right); an unknown tag
// gives zeros.
Bytes buildDol(const std::vector<DolEntry> &dol, const std::map<Tag, Bytes> &data);

// Hex text of bytes, upper case, no blanks.
std::string hex(std::span<const uint8_t> bytes);
Bytes fromHex(const std::string &text);

}  // namespace emv
