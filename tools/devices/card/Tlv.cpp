#include "Tlv.h"

namespace emvcard {

bool tagIsConstructed(uint32_t tag) {
    uint32_t first = tag;
    while (first > 0xFF) first >>= 8;
    return (first & 0x20) != 0;
}

size_t tagSize(uint32_t tag) {
    size_t n = 1;
    while (tag > 0xFF) {
        tag >>= 8;
        ++n;
    }
    return n;
}

bool Tlv::constructed() const { return tagIsConstructed(tag); }

const Tlv *Tlv::find(uint32_t wanted) const {
    for (const Tlv &c : children) {
        if (c.tag == wanted) return &c;
        if (const Tlv *t = c.find(wanted)) return t;
    }
    return nullptr;
}

const Tlv *findTlv(const std::vector<Tlv> &list, uint32_t tag) {
    for (const Tlv &t : list) {
        if (t.tag == tag) return &t;
        if (const Tlv *c = t.find(tag)) return c;
    }
    return nullptr;
}

namespace {

// Reads a tag at in[pos]; false when truncated or longer than four bytes.
bool readTag(std::span<const uint8_t> in, size_t &pos, uint32_t &tag) {
    if (pos >= in.size()) return false;
    tag = in[pos++];
    if ((tag & 0x1F) != 0x1F) return true;
    for (int n = 1;; ++n) {
        if (pos >= in.size() || n > 3) return false;
        const uint8_t b = in[pos++];
        tag = (tag << 8) | b;
        if ((b & 0x80) == 0) return true;
    }
}

bool readLength(std::span<const uint8_t> in, size_t &pos, size_t &length) {
    if (pos >= in.size()) return false;
    const uint8_t first = in[pos++];
    if (first < 0x80) {
        length = first;
        return true;
    }
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4 || in.size() - pos < count) return false;  // indefinite or too long
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | in[pos++];
    return true;
}

}  // namespace

bool parseTlv(std::span<const uint8_t> in, std::vector<Tlv> &out, int maxDepth) {
    size_t pos = 0;
    while (pos < in.size()) {
        if (in[pos] == 0x00 || in[pos] == 0xFF) {
            ++pos;
            continue;
        }
        Tlv t;
        size_t length = 0;
        if (!readTag(in, pos, t.tag) || !readLength(in, pos, length)) return false;
        if (length > in.size() - pos) return false;
        t.value.assign(in.begin() + static_cast<std::ptrdiff_t>(pos),
                       in.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
        if (t.constructed()) {
            if (maxDepth <= 0) return false;
            if (!parseTlv(t.value, t.children, maxDepth - 1)) return false;
        }
        out.push_back(std::move(t));
    }
    return true;
}

Bytes encodeTlv(uint32_t tag, std::span<const uint8_t> value) {
    Bytes out;
    for (size_t i = tagSize(tag); i-- > 0;) out.push_back(static_cast<uint8_t>(tag >> (8 * i)));
    const size_t n = value.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        size_t bytes = 1;
        while (bytes < sizeof(size_t) && (n >> (8 * bytes)) != 0) ++bytes;
        out.push_back(static_cast<uint8_t>(0x80 | bytes));
        for (size_t i = bytes; i-- > 0;) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes encodeTlv(uint32_t tag, std::string_view text) {
    return encodeTlv(tag, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

Bytes encodeTlv(const Tlv &t) { return encodeTlv(t.tag, t.value); }

void append(Bytes &to, std::span<const uint8_t> more) { to.insert(to.end(), more.begin(), more.end()); }

bool parseDol(std::span<const uint8_t> dol, std::vector<DolEntry> &out) {
    out.clear();
    size_t pos = 0;
    while (pos < dol.size()) {
        DolEntry e{};
        if (!readTag(dol, pos, e.tag) || !readLength(dol, pos, e.length)) return false;
        out.push_back(e);
    }
    return true;
}

size_t dolLength(const std::vector<DolEntry> &dol) {
    size_t n = 0;
    for (const DolEntry &e : dol) n += e.length;
    return n;
}

bool parseHex(std::string_view text, Bytes &out) {
    out.clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\t') continue;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return false;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>((high << 4) | v));
            high = -1;
        }
    }
    return high < 0;
}

std::string toHex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 0x0F]);
    }
    return s;
}

Bytes packDigits(std::string_view digits) {
    const auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
        return 0x0F;
    };
    Bytes out;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const uint8_t hi = nibble(digits[i]);
        const uint8_t lo = i + 1 < digits.size() ? nibble(digits[i + 1]) : uint8_t{0x0F};
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return out;
}

std::string unpackDigits(std::span<const uint8_t> bcd) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bcd) {
        for (int nib : {b >> 4, b & 0x0F}) {
            if (nib == 0x0F) return s;
            s.push_back(digits[nib]);
        }
    }
    return s;
}

}  // namespace emvcard
