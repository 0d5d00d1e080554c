// Cardholder data in the card traces: the masking rules of
// internal/TraceMask.h over command and response APDUs and the Xol frames.
#include "internal/TraceMask.h"

#include <cstring>
#include <vector>

#include "internal/Bytes.h"
#include "termsdk.h"

namespace termsdk::tracemask {

namespace {

constexpr size_t kLineSize = 4096;  // logHex's working buffer
constexpr int kMaxDepth = 16;

// The commands whose data is a PIN or holds one: VERIFY (20, and 21 with
// BER-TLV data), CHANGE REFERENCE DATA (24, 25: the old and the new PIN)
// and RESET RETRY COUNTER (2C, 2D: an unblocking code and the new PIN).
bool carriesPin(uint8_t ins) {
    switch (ins) {
        case 0x20:
        case 0x21:
        case 0x24:
        case 0x25:
        case 0x2C:
        case 0x2D: return true;
        default: return false;
    }
}

// Hides hex digits of a hex text that starts at byte 0 of the traced bytes;
// positions past the text (bytes the line does not show) are skipped.
class Hider {
public:
    explicit Hider(std::span<char> out) : out_(out) {}
    void nibbles(size_t first, size_t count) {
        for (size_t i = first; i < out_.size() && i - first < count; ++i) out_[i] = '*';
    }
    void bytes(size_t offset, size_t count) { nibbles(2 * offset, 2 * count); }

private:
    std::span<char> out_;
};

uint8_t nibbleAt(std::span<const uint8_t> value, size_t k) {
    const uint8_t b = value[k / 2];
    return k % 2 == 0 ? static_cast<uint8_t>(b >> 4) : static_cast<uint8_t>(b & 0x0F);
}

enum class Hide : uint8_t { None, Whole, Pan, Track2 };

Hide hidingOf(uint32_t tag) {
    switch (tag) {
        case 0x5A: return Hide::Pan;
        case 0x57:
        case 0x9F6B: return Hide::Track2;
        case 0x56:
        case 0x5F20:
        case 0x5F24:
        case 0x9F0B:
        case 0x9F1F:
        case 0x9F20: return Hide::Whole;
        default: return Hide::None;
    }
}

// A PAN (F-padded) or track 2 data (PAN, D, the rest): everything but the
// PAN's last four digits. A PAN of four digits or fewer, or one that does
// not end as its form says, is hidden whole.
void hidePanValue(Hider &h, std::span<const uint8_t> all, size_t offset, size_t length, bool track2) {
    const std::span<const uint8_t> value = all.subspan(offset, length);
    const size_t total = 2 * length;
    size_t digits = 0;
    while (digits < total && nibbleAt(value, digits) <= 9) ++digits;
    bool wellFormed = true;
    if (track2) {
        wellFormed = digits < total && nibbleAt(value, digits) == 0x0D;
    } else {
        for (size_t k = digits; k < total; ++k) wellFormed = wellFormed && nibbleAt(value, k) == 0x0F;
    }
    const size_t first = 2 * offset;
    if (!wellFormed || digits <= 4) {
        h.nibbles(first, total);
        return;
    }
    h.nibbles(first, digits - 4);
    h.nibbles(first + digits, total - digits);
}

// Parses [begin, end) of `all` as a sequence of BER-TLV objects; true when
// it parses whole. With a hider, hides the values of the objects of the
// header's list (call it only on bytes that parse whole).
bool parseObjects(std::span<const uint8_t> all, size_t begin, size_t end, int depth, Hider *h) {
    size_t i = begin;
    while (i < end) {
        const uint8_t first = all[i++];
        if (first == 0x00 || first == 0xFF) continue;  // padding between objects
        uint32_t tag = first;
        if ((first & 0x1F) == 0x1F) {
            size_t tagBytes = 1;
            uint8_t b = 0;
            do {
                if (i >= end || ++tagBytes > 3) return false;
                b = all[i++];
                tag = (tag << 8) | b;
            } while ((b & 0x80) != 0);
        }
        if (i >= end) return false;
        const uint8_t l = all[i++];
        size_t length = l;
        if ((l & 0x80) != 0) {
            const size_t lengthBytes = l & 0x7F;
            if (lengthBytes == 0 || lengthBytes > 3) return false;  // indefinite, or beyond any APDU
            length = 0;
            for (size_t k = 0; k < lengthBytes; ++k) {
                if (i >= end) return false;
                length = (length << 8) | all[i++];
            }
        }
        if (length > end - i) return false;
        const size_t valueAt = i;
        i += length;
        if ((first & 0x20) != 0) {
            if (depth >= kMaxDepth || !parseObjects(all, valueAt, valueAt + length, depth + 1, h)) return false;
            continue;
        }
        if (h == nullptr) continue;
        switch (hidingOf(tag)) {
            case Hide::None: break;
            case Hide::Whole: h->bytes(valueAt, length); break;
            case Hide::Pan: hidePanValue(*h, all, valueAt, length, false); break;
            case Hide::Track2: hidePanValue(*h, all, valueAt, length, true); break;
        }
    }
    return true;
}

bool parsesWhole(std::span<const uint8_t> all, size_t begin, size_t end) {
    return parseObjects(all, begin, end, 0, nullptr);
}

// A command APDU at offset 0 of `apdu`: CLA INS P1 P2 [Lc data] [Le].
void hideCommand(std::span<const uint8_t> apdu, Hider &h) {
    if (apdu.size() < 6) return;  // the header and at most Le: no data
    if (carriesPin(apdu[1])) {
        h.bytes(5, apdu.size() - 5);  // the PIN, and whatever follows it
        return;
    }
    const size_t lc = apdu[4];
    const size_t end = lc < apdu.size() - 5 ? 5 + lc : apdu.size();
    if (lc != 0 && parsesWhole(apdu, 5, end)) parseObjects(apdu, 5, end, 0, &h);
}

// A response APDU in [begin, end) of `all`: data, then SW1 SW2.
void hideResponse(std::span<const uint8_t> all, size_t begin, size_t end, bool incomplete, Hider &h) {
    if (incomplete || end - begin < 2) {
        h.bytes(begin, end - begin);
        return;
    }
    const size_t dataEnd = end - 2;
    if (!parsesWhole(all, begin, dataEnd)) {
        h.bytes(begin, dataEnd - begin);
        return;
    }
    parseObjects(all, begin, dataEnd, 0, &h);
}

// wrapXolApdu's request: 02 07, length, CLA INS P1 P2, then nothing, or
// 00 Le, or 00 Lc and the data, or 00 Lc, the data and 00 Le (also the
// form of earlier versions, which sent a case-3 command's last data byte
// as Le). Unwrapped to the APDU CLA INS P1 P2 [Lc data] [Le], masked as a
// command, and the result carried back to the frame's positions; the
// frame's own bytes stay shown.
void hideXolRequest(std::span<const uint8_t> frame, std::span<char> out) {
    Hider h(out);
    const size_t n = frame.size();
    if (n <= 4) return;
    if (n < 8) {
        h.bytes(4, n - 4);  // no whole APDU header
        return;
    }
    std::vector<uint8_t> apdu(frame.begin() + 4, frame.begin() + 8);
    std::vector<size_t> at = {4, 5, 6, 7};
    const size_t lc = n >= 10 ? frame[9] : 0;
    const auto takeLcAndData = [&] {
        apdu.push_back(frame[9]);
        at.push_back(9);
        for (size_t k = 0; k < lc; ++k) {
            apdu.push_back(frame[10 + k]);
            at.push_back(10 + k);
        }
    };
    if (n == 10) {
        apdu.push_back(frame[9]);
        at.push_back(9);
    } else if (lc != 0 && n == 10 + lc) {
        takeLcAndData();  // case 3: no Le
    } else if (n >= 12 && n == 12 + lc) {
        takeLcAndData();
        apdu.push_back(frame[11 + lc]);
        at.push_back(11 + lc);
    } else if (n != 8) {
        h.bytes(4, n - 4);  // not a request of this link's shape: no APDU to show
        return;
    }
    std::vector<char> text(2 * apdu.size());
    appendHex(text.data(), apdu.data(), apdu.size());
    Hider apduHider(text);
    hideCommand(apdu, apduHider);
    for (size_t k = 0; k < apdu.size(); ++k) {
        const size_t pos = 2 * at[k];
        if (pos + 1 < out.size()) {
            out[pos] = text[2 * k];
            out[pos + 1] = text[2 * k + 1];
        }
    }
}

// The Xol reply: two bytes, the length of what follows the length field
// (big-endian), the link's status word and the card's response. The first
// six bytes are the link's and stay shown; the card's response is masked as
// a response when the reply holds exactly what its length field says, and
// hidden whole otherwise.
void hideXolReply(std::span<const uint8_t> frame, bool incomplete, std::span<char> out) {
    Hider h(out);
    const size_t n = frame.size();
    if (n <= 6) return;
    const size_t field = (static_cast<size_t>(frame[2]) << 8) | frame[3];
    if (incomplete || field < 2 || n != 4 + field) {
        h.bytes(6, n - 6);
        return;
    }
    hideResponse(frame, 6, n, false, h);
}

}  // namespace

void maskTrace(Trace kind, std::span<const uint8_t> bytes, bool incomplete, std::span<char> out) {
    const size_t shown = out.size() / 2 < bytes.size() ? out.size() / 2 : bytes.size();
    out = out.first(2 * shown);
    appendHex(out.data(), bytes.data(), shown);
    Hider h(out);
    switch (kind) {
        case Trace::Command: hideCommand(bytes, h); break;
        case Trace::Response: hideResponse(bytes, 0, bytes.size(), incomplete, h); break;
        case Trace::XolRequest: hideXolRequest(bytes, out); break;
        case Trace::XolReply: hideXolReply(bytes, incomplete, out); break;
    }
}

void logMaskedTrace(const char *label, Trace kind, const uint8_t *bytes, int32_t count, bool incomplete) {
    char line[kLineSize];
    std::memset(line, 0, sizeof line);
    size_t len = copyBounded(line, sizeof line, label);
    if (bytes != nullptr && count > 0) {
        const size_t room = (sizeof line - 1 - len) / 2;
        const size_t n = static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room;
        maskTrace(kind, std::span<const uint8_t>(bytes, static_cast<size_t>(count)), incomplete,
                  std::span<char>(line + len, 2 * n));
        len += 2 * n;
    }
    line[len] = '\0';
    logInfo("%s\n", line);
}

}  // namespace termsdk::tracemask
