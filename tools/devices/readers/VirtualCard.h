// A small virtual card for the reader models: an ATR, contactless card
// information, and payment applications that answer SELECT by AID (and the
// "2PAY.SYS.DDF01" directory), READ RECORD, GET DATA and GET PROCESSING
// OPTIONS. Answers are response APDUs (data and SW1 SW2).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace readerdev {

using Bytes = std::vector<uint8_t>;

struct CardApplication {
    Bytes aid;
    std::string label;
    // READ RECORD contents by (SFI << 8) | record number; each is a full
    // record template (70 ...).
    std::map<uint16_t, Bytes> records;
    // GET DATA values by tag (one- or two-byte tag as a number).
    std::map<uint16_t, Bytes> dataObjects;
};

// A TLV with a one- or two-byte tag (tags above 0xFF are written as two
// bytes) and a definite length (81/82 forms above 127).
Bytes tlv(uint16_t tag, std::span<const uint8_t> value);
Bytes tlv(uint16_t tag, const std::string &text);
// Packs hex digits (0-9, A-F; D as the track separator) into bytes, padding
// an odd count with F.
Bytes bcd(const std::string &digits);

class VirtualCard {
public:
    // A card with one payment application (AID A0 00 00 09 99 10 10, label
    // "TEST DEBIT") whose SFI 1 record 1 holds the PAN 4000000000000002, the
    // expiry date 30 12 31 and the cardholder name "TEST/CARDHOLDER"; the
    // same three are answered by GET DATA (5A, 5F24, 5F20).
    static VirtualCard paymentCard();
    static CardApplication paymentApplication(const Bytes &aid, const std::string &label, const std::string &pan,
                                              const std::string &expiryYYMMDD, const std::string &name);

    Bytes atr{0x3B, 0x80, 0x01, 0x81};  // T=1 without historical bytes
    Bytes cardInfo{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};  // contactless UID
    std::vector<CardApplication> applications;

    void powerOn();   // a fresh session: nothing selected
    void powerOff();
    bool powered() const { return powered_; }
    const CardApplication *selected() const;

    // Answers one command APDU. An unpowered card answers 6F 00.
    Bytes transmit(std::span<const uint8_t> command);
    // Every command APDU the card has answered, in order.
    const std::vector<Bytes> &commands() const { return commands_; }

private:
    Bytes select(std::span<const uint8_t> command);
    Bytes readRecord(std::span<const uint8_t> command) const;
    Bytes getData(std::span<const uint8_t> command) const;
    Bytes getProcessingOptions() const;

    bool powered_ = false;
    int selected_ = -1;
    std::vector<Bytes> commands_;
};

}  // namespace readerdev
