#include "Tlv.h"

#include "../../devices/card/Tlv.h"

// The objects are read and written by the one BER-TLV implementation of the
// tools (the card model's, tools/devices/card/Tlv.h); this file gives the
// terminal side its view of them: levels, flattened primitives, DOL filling.
namespace emv {

namespace {

// Deep enough for any EMV template; the card model refuses deeper nesting.
constexpr int kMaxDepth = 16;

Tlv fromCard(const emvcard::Tlv &t) {
    Tlv out;
    out.tag = t.tag;
    out.constructed = t.constructed();
    out.value = t.value;
    out.raw = emvcard::encodeTlv(t.tag, t.value);
    return out;
}

void flattenInto(const std::vector<emvcard::Tlv> &level, std::vector<Tlv> &out) {
    for (const emvcard::Tlv &t : level) {
        if (t.constructed()) {
            flattenInto(t.children, out);
        } else {
            out.push_back(fromCard(t));
        }
    }
}

bool isNumeric(Tag t) {
    // The numeric (format n) objects a terminal puts in a DOL.
    switch (t) {
        case 0x9F02:
        case 0x9F03:
        case 0x9F1A:
        case 0x5F2A:
        case 0x9A:
        case 0x9C:
        case 0x9F21:
        case 0x5F36:
        case 0x9F41:
        case 0x9F3C:
        case 0x9F3D:
        case 0x5F34:
        case 0x9F15:
        case 0x9F11: return true;
        default: return false;
    }
}

}  // namespace

std::optional<std::vector<Tlv>> parse(std::span<const uint8_t> data) {
    std::vector<emvcard::Tlv> level;
    if (!emvcard::parseTlv(data, level, kMaxDepth)) return std::nullopt;
    std::vector<Tlv> out;
    out.reserve(level.size());
    for (const emvcard::Tlv &t : level) out.push_back(fromCard(t));
    return out;
}

std::optional<std::vector<Tlv>> flatten(std::span<const uint8_t> data) {
    std::vector<emvcard::Tlv> level;
    if (!emvcard::parseTlv(data, level, kMaxDepth)) return std::nullopt;
    std::vector<Tlv> out;
    flattenInto(level, out);
    return out;
}

std::optional<Tlv> find(std::span<const uint8_t> data, Tag tag) {
    std::vector<emvcard::Tlv> level;
    if (!emvcard::parseTlv(data, level, kMaxDepth)) return std::nullopt;
    const emvcard::Tlv *t = emvcard::findTlv(level, tag);
    if (t == nullptr) return std::nullopt;
    return fromCard(*t);
}

Bytes encodeTag(Tag tag) {
    Bytes out;
    for (size_t i = emvcard::tagSize(tag); i-- > 0;) out.push_back(static_cast<uint8_t>(tag >> (8 * i)));
    return out;
}

Bytes encodeLength(size_t length) {
    // The length part of an object with `length` value bytes.
    const Bytes whole = emvcard::encodeTlv(0x01, Bytes(length, 0));
    return Bytes(whole.begin() + 1, whole.end() - static_cast<std::ptrdiff_t>(length));
}

Bytes encode(Tag tag, std::span<const uint8_t> value) { return emvcard::encodeTlv(tag, value); }

std::string tagName(Tag tag) { return hex(encodeTag(tag)); }

std::optional<std::vector<DolEntry>> parseDol(std::span<const uint8_t> dol, size_t maxData) {
    // Each entry is a BER tag (up to four bytes) and a one-byte length:
    // a length byte with bit 8 set would be a BER long form, which a DOL
    // does not have.
    std::vector<DolEntry> out;
    size_t total = 0;
    size_t i = 0;
    while (i < dol.size()) {
        Tag tag = dol[i++];
        if ((tag & 0x1F) == 0x1F) {
            size_t n = 1;
            do {
                if (i >= dol.size() || ++n > 4) return std::nullopt;
                tag = (tag << 8) | dol[i];
            } while ((dol[i++] & 0x80) != 0);
        }
        if (i >= dol.size() || (dol[i] & 0x80) != 0) return std::nullopt;
        const size_t length = dol[i++];
        total += length;
        if (total > maxData) return std::nullopt;
        out.push_back({tag, length});
    }
    return out;
}

Bytes buildDol(const std::vector<DolEntry> &dol, const std::map<Tag, Bytes> &data) {
    Bytes out;
    for (const auto &e : dol) {
        const auto it = data.find(e.tag);
        Bytes v(e.length, 0);
        if (it != data.end()) {
            const Bytes &have = it->second;
            if (have.size() == e.length) {
                v = have;
            } else if (isNumeric(e.tag)) {
                // Right-justified: cut or pad on the left.
                for (size_t k = 0; k < e.length && k < have.size(); ++k)
                    v[e.length - 1 - k] = have[have.size() - 1 - k];
            } else {
                for (size_t k = 0; k < e.length && k < have.size(); ++k) v[k] = have[k];
            }
        }
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

std::string hex(std::span<const uint8_t> bytes) { return emvcard::toHex(bytes); }

Bytes fromHex(const std::string &text) {
    Bytes out;
    if (!emvcard::parseHex(text, out)) return {};
    return out;
}

}  // namespace emv
