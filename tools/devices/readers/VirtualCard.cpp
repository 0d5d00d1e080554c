// The virtual card of the reader models.
#include "VirtualCard.h"

#include <algorithm>

namespace readerdev {

namespace {

Bytes sw(uint8_t sw1, uint8_t sw2) { return {sw1, sw2}; }

// Takes its argument by value, so 90 00 goes on a copy and the records stored in the card stay
// unchanged.
Bytes ok(Bytes data) {
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

void append(Bytes &to, const Bytes &more) { to.insert(to.end(), more.begin(), more.end()); }

const std::string kDirectoryName = "2PAY.SYS.DDF01";

}  // namespace

Bytes tlv(uint16_t tag, std::span<const uint8_t> value) {
    // Tag 0x70 with 300 value bytes starts 70 82 01 2C, since 300 is 0x012C. A value of 127 bytes
    // still has the single length byte 7F, while 128 bytes need 81 80.
    Bytes out;
    if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(tag & 0xFF));
    const size_t n = value.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n & 0xFF));
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes tlv(uint16_t tag, const std::string &text) {
    return tlv(tag, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

Bytes bcd(const std::string &digits) {
    const auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
        // Any other character, lowercase hex included, becomes the filler F instead of an error.
        return 0x0F;
    };
    Bytes out;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const uint8_t hi = nibble(digits[i]);
        // With an odd count the last digit takes the high half: "201" packs to 20 1F.
        const uint8_t lo = i + 1 < digits.size() ? nibble(digits[i + 1]) : uint8_t{0x0F};
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return out;
}

CardApplication VirtualCard::paymentApplication(const Bytes &aid, const std::string &label, const std::string &pan,
                                                const std::string &expiryYYMMDD, const std::string &name) {
    CardApplication app;
    app.aid = aid;
    app.label = label;
    const Bytes panBcd = bcd(pan);
    const Bytes expiry = bcd(expiryYYMMDD);
    // Track 2 equivalent: PAN D YYMM service code 201, F-padded.
    const Bytes track2 = bcd(pan + "D" + expiryYYMMDD.substr(0, 4) + "201");
    Bytes body;
    append(body, tlv(0x57, track2));
    append(body, tlv(0x5A, panBcd));
    append(body, tlv(0x5F24, expiry));
    append(body, tlv(0x5F20, name));
    // The key is 0x0101, SFI 1 and record 1. The stored bytes include the 70 template because
    // readRecord returns them as they are.
    app.records[static_cast<uint16_t>((1 << 8) | 1)] = tlv(0x70, body);
    // These are bare values without tag or length; getData adds both when it answers.
    app.dataObjects[0x5A] = panBcd;
    app.dataObjects[0x5F24] = expiry;
    app.dataObjects[0x5F20] = Bytes(name.begin(), name.end());
    return app;
}

VirtualCard VirtualCard::paymentCard() {
    VirtualCard card;
    card.applications.push_back(paymentApplication({0xA0, 0x00, 0x00, 0x09, 0x99, 0x10, 0x10}, "TEST DEBIT",
                                                   "4000000000000002", "301231", "TEST/CARDHOLDER"));
    return card;
}

// Only the selection is reset here. The command log carries over from earlier sessions.
void VirtualCard::powerOn() {
    powered_ = true;
    selected_ = -1;
}

void VirtualCard::powerOff() {
    powered_ = false;
    selected_ = -1;
}

const CardApplication *VirtualCard::selected() const {
    // The pointer refers into the applications vector, so it must not be kept across a change to
    // that vector.
    return selected_ < 0 ? nullptr : &applications[static_cast<size_t>(selected_)];
}

Bytes VirtualCard::transmit(std::span<const uint8_t> command) {
    // Logged before any check, so commands answered with an error status also appear in
    // commands().
    commands_.emplace_back(command.begin(), command.end());
    if (!powered_) return sw(0x6F, 0x00);
    if (command.size() < 4) return sw(0x67, 0x00);
    // Beyond five bytes, byte 4 is the data length: 07 needs at least 12 bytes in all, and a 13th
    // may follow as Le. In a command of exactly five bytes, byte 4 is not checked, as it can be
    // Le.
    if (command.size() > 5 && static_cast<size_t>(command[4]) + 5 > command.size()) return sw(0x67, 0x00);
    const uint8_t cla = command[0];
    const uint8_t ins = command[1];
    if (cla == 0x00 && ins == 0xA4) return select(command);
    if (cla == 0x00 && ins == 0xB2) return readRecord(command);
    if (cla == 0x80 && ins == 0xCA) return getData(command);
    if (cla == 0x80 && ins == 0xA8) return getProcessingOptions();
    // Reached only when no class and instruction pair matched: 80 A4 has a known class and gets 6D
    // 00, while class 90 gets 6E 00.
    if (cla != 0x00 && cla != 0x80) return sw(0x6E, 0x00);
    return sw(0x6D, 0x00);
}

Bytes VirtualCard::select(std::span<const uint8_t> command) {
    if (command[2] != 0x04) return sw(0x6A, 0x86);
    // With six bytes or more, transmit has already checked the data length, which keeps the
    // subspan below inside the command. The subspan also leaves out a trailing Le.
    if (command.size() < 6) return sw(0x67, 0x00);
    const std::span<const uint8_t> name = command.subspan(5, command[4]);
    if (name.size() == kDirectoryName.size() && std::equal(name.begin(), name.end(), kDirectoryName.begin())) {
        Bytes entries;
        for (const CardApplication &app : applications) {
            Bytes entry = tlv(0x4F, app.aid);
            append(entry, tlv(0x50, app.label));
            append(entry, tlv(0x87, Bytes{0x01}));
            append(entries, tlv(0x61, entry));
        }
        Bytes proprietary = tlv(0xBF0C, entries);
        Bytes fci = tlv(0x84, name);
        append(fci, tlv(0xA5, proprietary));
        // Choosing the directory drops the current application, so READ RECORD, GET DATA and GET
        // PROCESSING OPTIONS answer 69 85 until an AID is selected.
        selected_ = -1;
        return ok(tlv(0x6F, fci));
    }
    // The first match in vector order wins when several AIDs share the given prefix. An empty name
    // matches none, and a failed search leaves the earlier selection in place.
    for (size_t i = 0; i < applications.size(); ++i) {
        const CardApplication &app = applications[i];
        // An exact AID, or its leading part (partial selection).
        if (!name.empty() && name.size() <= app.aid.size() && std::equal(name.begin(), name.end(), app.aid.begin())) {
            selected_ = static_cast<int>(i);
            Bytes proprietary = tlv(0x50, app.label);
            append(proprietary, tlv(0x87, Bytes{0x01}));
            Bytes fci = tlv(0x84, app.aid);
            append(fci, tlv(0xA5, proprietary));
            return ok(tlv(0x6F, fci));
        }
    }
    return sw(0x6A, 0x82);
}

Bytes VirtualCard::readRecord(std::span<const uint8_t> command) const {
    const CardApplication *app = selected();
    if (app == nullptr) return sw(0x69, 0x85);
    // The low three bits of P2 must be 100, meaning P1 is a record number. P1 01 with P2 0C gives
    // SFI 0C >> 3 = 1 and so key 0x0101.
    if ((command[3] & 0x07) != 0x04) return sw(0x6A, 0x86);
    const auto key = static_cast<uint16_t>(((command[3] >> 3) << 8) | command[2]);
    const auto it = app->records.find(key);
    if (it == app->records.end()) return sw(0x6A, 0x83);
    return ok(it->second);
}

Bytes VirtualCard::getData(std::span<const uint8_t> command) const {
    const CardApplication *app = selected();
    if (app == nullptr) return sw(0x69, 0x85);
    // P1 P2 of 00 5A looks up tag 0x5A, and 5F 24 looks up 0x5F24.
    const auto tag = static_cast<uint16_t>(command[2] == 0 ? command[3] : (command[2] << 8) | command[3]);
    const auto it = app->dataObjects.find(tag);
    if (it == app->dataObjects.end()) return sw(0x6A, 0x88);
    return ok(tlv(tag, it->second));
}

Bytes VirtualCard::getProcessingOptions() const {
    const CardApplication *app = selected();
    if (app == nullptr) return sw(0x69, 0x85);
    // One AFL entry per SFI: first and last record present.
    Bytes afl;
    // The map is sorted by key, so records of one SFI are adjacent and the inner loop takes them
    // in one run. Keys 0x0101, 0x0102 and 0x0201 give 08 01 02 00 and 10 01 01 00.
    for (auto it = app->records.begin(); it != app->records.end();) {
        const uint8_t sfi = static_cast<uint8_t>(it->first >> 8);
        const uint8_t first = static_cast<uint8_t>(it->first & 0xFF);
        uint8_t last = first;
        while (it != app->records.end() && (it->first >> 8) == sfi) {
            last = static_cast<uint8_t>(it->first & 0xFF);
            ++it;
        }
        afl.insert(afl.end(), {static_cast<uint8_t>(sfi << 3), first, last, 0x00});
    }
    Bytes body = tlv(0x82, Bytes{0x00, 0x00});
    append(body, tlv(0x94, afl));
    return ok(tlv(0x77, body));
}

}  // namespace readerdev
