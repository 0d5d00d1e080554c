#include "Tlv.h"

#include <cctype>

namespace emv {

namespace {

// Reads one object at data[i]; false when it does not fit.
bool readOne(std::span<const uint8_t> data, size_t &i, Tlv &out) {
    const size_t start = i;
    if (i >= data.size()) return false;
    Tag tag = data[i++];
    out.constructed = (tag & 0x20) != 0;
    if ((tag & 0x1F) == 0x1F) {
        for (int n = 0;; ++n) {
            if (i >= data.size() || n == 2) return false;  // at most three tag bytes
            const uint8_t b = data[i++];
            tag = (tag << 8) | b;
            if ((b & 0x80) == 0) break;
        }
    }
    if (i >= data.size()) return false;
    size_t len = data[i++];
    if (len == 0x81) {
        if (i >= data.size()) return false;
        len = data[i++];
    } else if (len == 0x82) {
        if (data.size() - i < 2) return false;
        len = (static_cast<size_t>(data[i]) << 8) | data[i + 1];
        i += 2;
    } else if (len > 0x80) {
        return false;
    }
    if (len > data.size() - i) return false;
    out.tag = tag;
    out.value.assign(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + len));
    i += len;
    out.raw.assign(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(i));
    return true;
}

bool isNumeric(Tag t) {
    // The numeric (format n) objects a terminal puts in a DOL.
    switch (t) {
        case 0x9F02: case 0x9F03: case 0x9F1A: case 0x5F2A: case 0x9A: case 0x9C: case 0x9F21:
        case 0x5F36: case 0x9F41: case 0x9F3C: case 0x9F3D: case 0x5F34: case 0x9F15: case 0x9F11:
            return true;
        default: return false;
    }
}

bool flattenInto(std::span<const uint8_t> data, std::vector<Tlv> &out, int depth) {
    if (depth > 8) return false;
    auto level = parse(data);
    if (!level) return false;
    for (auto &t : *level) {
        if (t.constructed) {
            if (!flattenInto(t.value, out, depth + 1)) return false;
        } else {
            out.push_back(std::move(t));
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<Tlv>> parse(std::span<const uint8_t> data) {
    std::vector<Tlv> out;
    size_t i = 0;
    while (i < data.size()) {
        if (data[i] == 0x00 || data[i] == 0xFF) {
            ++i;
            continue;
        }
        Tlv t;
        if (!readOne(data, i, t)) return std::nullopt;
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<std::vector<Tlv>> flatten(std::span<const uint8_t> data) {
    std::vector<Tlv> out;
    if (!flattenInto(data, out, 0)) return std::nullopt;
    return out;
}

std::optional<Tlv> find(std::span<const uint8_t> data, Tag tag) {
    auto level = parse(data);
    if (!level) return std::nullopt;
    for (auto &t : *level) {
        if (t.tag == tag) return t;
        if (t.constructed) {
            if (auto inner = find(t.value, tag)) return inner;
        }
    }
    return std::nullopt;
}

Bytes encodeTag(Tag tag) {
    Bytes out;
    if (tag > 0xFFFF) out.push_back(static_cast<uint8_t>(tag >> 16));
    if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(tag));
    return out;
}

Bytes encodeLength(size_t length) {
    if (length < 0x80) return {static_cast<uint8_t>(length)};
    if (length <= 0xFF) return {0x81, static_cast<uint8_t>(length)};
    return {0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

Bytes encode(Tag tag, std::span<const uint8_t> value) {
    Bytes out = encodeTag(tag);
    const Bytes len = encodeLength(value.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

std::string tagName(Tag tag) { return hex(encodeTag(tag)); }

std::optional<std::vector<DolEntry>> parseDol(std::span<const uint8_t> dol) {
    std::vector<DolEntry> out;
    size_t i = 0;
    while (i < dol.size()) {
        Tag tag = dol[i++];
        if ((tag & 0x1F) == 0x1F) {
            for (int n = 0;; ++n) {
                if (i >= dol.size() || n == 2) return std::nullopt;
                const uint8_t b = dol[i++];
                tag = (tag << 8) | b;
                if ((b & 0x80) == 0) break;
            }
        }
        if (i >= dol.size()) return std::nullopt;
        out.push_back({tag, dol[i++]});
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

std::string hex(std::span<const uint8_t> bytes) {
    static const char *const kDigits = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 0x0F]);
    }
    return s;
}

Bytes fromHex(const std::string &text) {
    Bytes out;
    int hi = -1;
    for (unsigned char c : text) {
        if (std::isspace(c) != 0) continue;
        if (std::isxdigit(c) == 0) return {};
        const int v = std::isdigit(c) != 0 ? c - '0' : std::toupper(c) - 'A' + 10;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>((hi << 4) | v));
            hi = -1;
        }
    }
    if (hi >= 0) return {};
    return out;
}

}  // namespace emv
