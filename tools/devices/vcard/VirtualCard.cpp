/*
 * Answers command APDUs from tables in memory: process() logs the command, picks a handler by the
 * instruction byte and returns data followed by a two-byte status word, or the status word alone
 * on an error. select() stores the index of the matching application in selected_, and the
 * handlers for records and data objects refuse with 69 85 until that has happened. Records are
 * stored fully encoded and go out as they are, while data objects are bare values that getData()
 * wraps in tag and length.
 */
#include "VirtualCard.h"

#include <cctype>

namespace vcard {
namespace {

constexpr uint8_t kSw9000[] = {0x90, 0x00};

Bytes sw(uint8_t sw1, uint8_t sw2) { return Bytes{sw1, sw2}; }

Bytes withOk(Bytes data) {
    data.insert(data.end(), std::begin(kSw9000), std::end(kSw9000));
    return data;
}

// Uses the shortest BER form: 10 is 0A, 200 is 81 C8, 300 is 82 01 2C. Two length bytes are the
// most it writes, so n must not exceed 65535.
void appendLength(Bytes &out, size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>((n >> 8) & 0xFF));
        out.push_back(static_cast<uint8_t>(n & 0xFF));
    }
}

// Packs two digits into a byte: "123" is padded to "123F" and gives 12 3F. A character that is not
// a digit becomes the nibble F.
Bytes bcdDigits(const std::string &digits) {
    std::string d = digits;
    if (d.size() % 2 != 0) d.push_back('F');
    Bytes out;
    for (size_t i = 0; i + 1 < d.size(); i += 2) {
        auto nib = [](char c) -> uint8_t {
            if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
            return 0x0F;
        };
        out.push_back(static_cast<uint8_t>((nib(d[i]) << 4) | nib(d[i + 1])));
    }
    return out;
}

}  // namespace

bool parseHex(std::string_view text, Bytes &out) {
    out.clear();
    // -1 means that no first digit is waiting. Separators leave it alone, so "3 B" still gives 3B,
    // and a digit left waiting at the end makes the result false. Empty text is accepted and gives
    // no bytes.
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
    for (uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 0x0F]);
    }
    return s;
}

Bytes tlv(uint16_t tag, std::span<const uint8_t> value) {
    Bytes out;
    // The tag's size follows from its value: 0x70 is written as 70, 0x5F24 as 5F 24.
    if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(tag & 0xFF));
    appendLength(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes tlv(uint16_t tag, const Bytes &value) { return tlv(tag, std::span<const uint8_t>(value)); }

VirtualCard::VirtualCard() : atr_(std::begin(kDefaultAtr), std::end(kDefaultAtr)) {}

VirtualCard VirtualCard::paymentCard(const PaymentData &data) {
    VirtualCard card;
    Application app;
    app.aid = {0xA0, 0x00, 0x00, 0x09, 0x99, 0x10, 0x10};
    app.label = "TEST DEBIT";
    const Bytes pan = bcdDigits(data.pan);
    const Bytes expiry = bcdDigits(data.expiry);
    const Bytes name(data.name.begin(), data.name.end());
    app.dataObjects[0x5A] = pan;
    app.dataObjects[0x5F24] = expiry;
    app.dataObjects[0x5F20] = name;
    Bytes body = tlv(0x5A, pan);
    const Bytes e = tlv(0x5F24, expiry);
    const Bytes n = tlv(0x5F20, name);
    body.insert(body.end(), e.begin(), e.end());
    body.insert(body.end(), n.begin(), n.end());
    app.records[{1, 1}] = tlv(0x70, body);
    card.addApplication(std::move(app));
    return card;
}

Bytes VirtualCard::process(std::span<const uint8_t> apdu) {
    // Logged before any check, so refused commands are in the list too.
    commands_.emplace_back(apdu.begin(), apdu.end());
    // The handlers read the two parameter bytes without a check of their own and rely on this one.
    if (apdu.size() < 4) return sw(0x67, 0x00);
    switch (apdu[1]) {
    case 0xA4:
        return select(apdu);
    case 0xB2:
        return readRecord(apdu);
    case 0xCA:
        return getData(apdu);
    default:
        return sw(0x6D, 0x00);
    }
}

Bytes VirtualCard::select(std::span<const uint8_t> apdu) {
    if (apdu[2] != 0x04) return sw(0x6A, 0x86);  // only selection by name (AID)
    if (apdu.size() < 5) return sw(0x67, 0x00);
    const size_t lc = apdu[4];
    // An empty name would match the first application, so it is refused. The size check has to
    // come before subspan(), which requires the range to exist; bytes after the name, such as an
    // expected length, are ignored.
    if (lc == 0 || apdu.size() < 5 + lc) return sw(0x67, 0x00);
    const std::span<const uint8_t> name = apdu.subspan(5, lc);
    // The first match in the order of adding wins. Without a match the earlier selection stays in
    // force.
    for (size_t i = 0; i < apps_.size(); ++i) {
        const Bytes &aid = apps_[i].aid;
        // A name matches the AID it equals or begins (partial selection).
        if (name.size() > aid.size() || !std::equal(name.begin(), name.end(), aid.begin())) continue;
        selected_ = static_cast<int>(i);
        // The answer nests as 6F { 84 AID, A5 { 50 label } }. With a 7-byte AID and "TEST DEBIT"
        // the lengths are 0A for the label, 0C for A5 and 17 for 6F.
        Bytes prop = tlv(0x50, Bytes(apps_[i].label.begin(), apps_[i].label.end()));
        Bytes fci = tlv(0x84, aid);
        const Bytes a5 = tlv(0xA5, prop);
        fci.insert(fci.end(), a5.begin(), a5.end());
        return withOk(tlv(0x6F, fci));
    }
    return sw(0x6A, 0x82);
}

Bytes VirtualCard::readRecord(std::span<const uint8_t> apdu) {
    if (selected_ < 0) return sw(0x69, 0x85);
    if ((apdu[3] & 0x07) != 0x04) return sw(0x6A, 0x86);
    // The upper five bits of P2 hold the SFI and the lower three must be 100, meaning that P1 is a
    // record number: P2 0C asks for SFI 1.
    const uint8_t sfi = static_cast<uint8_t>(apdu[3] >> 3);
    const auto &records = apps_[static_cast<size_t>(selected_)].records;
    const auto it = records.find({sfi, apdu[2]});
    if (it == records.end()) return sw(0x6A, 0x83);
    return withOk(it->second);
}

Bytes VirtualCard::getData(std::span<const uint8_t> apdu) {
    if (selected_ < 0) return sw(0x69, 0x85);
    // P1 5F with P2 24 asks for tag 5F24; P1 00 with P2 5A asks for the one-byte tag 5A.
    const uint16_t tag = static_cast<uint16_t>(apdu[2] == 0 ? apdu[3] : (apdu[2] << 8) | apdu[3]);
    const auto &objects = apps_[static_cast<size_t>(selected_)].dataObjects;
    const auto it = objects.find(tag);
    if (it == objects.end()) return sw(0x6A, 0x88);
    return withOk(tlv(tag, it->second));
}

}  // namespace vcard
