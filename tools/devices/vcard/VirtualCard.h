// A small virtual smart card: an ATR and a few applications that answer
// SELECT by AID, READ RECORD and GET DATA. Pure logic, no I/O, so the card
// can sit behind any transport (the vpcd link of this folder, a simulated
// reader link, a test).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vcard {

using Bytes = std::vector<uint8_t>;

// Parses hexadecimal text ("3B 80 01 81", "3b800181"); spaces and colons
// are skipped. False on an odd number of digits or another character.
bool parseHex(std::string_view text, Bytes &out);
std::string toHex(std::span<const uint8_t> bytes);

struct Application {
    Bytes aid;
    std::string label;                             // tag 50 of the FCI
    std::map<std::pair<uint8_t, uint8_t>, Bytes> records;  // (SFI, record number) -> record
    std::map<uint16_t, Bytes> dataObjects;         // tag -> value, for GET DATA
};

// What a payment-style application holds.
struct PaymentData {
    std::string pan = "9999990000000011";  // digits; an odd count is padded with F
    std::string expiry = "301231";         // YYMMDD
    std::string name = "TEST/CARDHOLDER";
};

class VirtualCard {
public:
    static constexpr uint8_t kDefaultAtr[] = {0x3B, 0x00};          // T=0
    static constexpr uint8_t kT1Atr[] = {0x3B, 0x80, 0x01, 0x81};   // T=1

    VirtualCard();

    // A card with one payment application: AID A0 00 00 09 99 10 10, record
    // 1 of SFI 1 holding template 70 with the PAN (5A), expiry (5F24) and
    // name (5F20), which GET DATA answers as well.
    static VirtualCard paymentCard(const PaymentData &data = {});

    const Bytes &atr() const { return atr_; }
    void setAtr(std::span<const uint8_t> atr) { atr_.assign(atr.begin(), atr.end()); }

    void addApplication(Application app) { apps_.push_back(std::move(app)); }
    const std::vector<Application> &applications() const { return apps_; }

    // Power and reset forget the selected application.
    void powerOn() { powered_ = true; selected_ = -1; }
    void powerOff() { powered_ = false; selected_ = -1; }
    void reset() { selected_ = -1; }
    bool powered() const { return powered_; }

    // Answers one command APDU with a response APDU (data and status word).
    Bytes process(std::span<const uint8_t> apdu);

    // Every command the card has answered, oldest first.
    const std::vector<Bytes> &commands() const { return commands_; }

private:
    Bytes select(std::span<const uint8_t> apdu);
    Bytes readRecord(std::span<const uint8_t> apdu);
    Bytes getData(std::span<const uint8_t> apdu);

    Bytes atr_;
    std::vector<Application> apps_;
    int selected_ = -1;
    bool powered_ = false;
    std::vector<Bytes> commands_;
};

// BER-TLV helpers for building card data.
Bytes tlv(uint16_t tag, std::span<const uint8_t> value);
Bytes tlv(uint16_t tag, const Bytes &value);

}  // namespace vcard
