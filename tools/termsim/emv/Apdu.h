// Command APDUs of EMV and their exchange over a card link. The exchange
// follows ISO 7816-4 the same on every link: 61xx is answered with GET
// RESPONSE for xx bytes (repeatedly, collecting the data), 6Cxx by sending
// the command last sent (the first one or a GET RESPONSE) again with Le xx,
// keeping the data collected so far, and a 62xx/63xx warning on a case 4
// command by GET RESPONSE for the data (the warning stays the status).
// Commands that carry data but expect none back (VERIFY, EXTERNAL
// AUTHENTICATE) go as case 3: data and no Le.
#pragma once

#include <cstdint>
#include <string>

#include "Tlv.h"

namespace emv {

// One raw command-response exchange with a card; false when the reader
// delivered no response (the card is gone or the link failed).
class CardLink {
public:
    virtual ~CardLink() = default;
    virtual bool transmit(const Bytes &command, Bytes &response) = 0;
};

struct Response {
    bool delivered = false;  // false: the link failed
    Bytes data;
    uint16_t sw = 0;
    bool ok() const { return delivered && sw == 0x9000; }
};

// Case 1 to 4 commands. le < 0 leaves Le out. Data over 255 bytes does not
// fit Lc: the result is empty, and exchange() sends nothing for it.
Bytes command(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes &data, int le);

// Sends the command, following 61xx, 6Cxx and warnings (at most 16 steps).
// An empty command is not sent: the response is not delivered.
Response exchange(CardLink &link, const Bytes &command);

Bytes selectByName(const Bytes &name, bool next);
Bytes readRecord(uint8_t sfi, uint8_t record);
Bytes getProcessingOptions(const Bytes &pdolData);
Bytes getData(Tag tag);
Bytes generateAc(uint8_t p1, const Bytes &cdolData);
Bytes internalAuthenticate(const Bytes &ddolData);
Bytes externalAuthenticate(const Bytes &issuerAuthData);
Bytes verifyPlaintextPin(const std::string &pin);
// The plaintext PIN block (2 <length> <digits> F-filled, 8 bytes); the
// caller wipes it.
Bytes plaintextPinBlock(const std::string &pin);
// VERIFY with the enciphered PIN (P2 88), and GET CHALLENGE for the card's
// 8-byte unpredictable number it covers.
Bytes verifyEncipheredPin(const Bytes &enciphered);
Bytes getChallenge();

// "6A82" style text of a status word.
std::string swText(uint16_t sw);

}  // namespace emv
