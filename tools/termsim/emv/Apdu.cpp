#include "Apdu.h"

#include <cstdio>

namespace emv {

Bytes command(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes &data, int le) {
    // Lc is one byte: longer data cannot be sent in a short command.
    if (data.size() > 255 || le > 255) return {};
    Bytes c{cla, ins, p1, p2};
    if (!data.empty()) {
        c.push_back(static_cast<uint8_t>(data.size()));
        c.insert(c.end(), data.begin(), data.end());
    }
    if (le >= 0) c.push_back(static_cast<uint8_t>(le));
    return c;
}

Response exchange(CardLink &link, const Bytes &cmd) {
    Response r;
    if (cmd.size() < 4) return r;  // no command (data too long for one)
    // A case 4 command: data and Le.
    const bool case4 = cmd.size() > 5 && cmd.size() == 6u + cmd[4];
    Bytes current = cmd;
    uint16_t warning = 0;  // a 62xx/63xx kept while GET RESPONSE fetches the data
    for (int step = 0; step < 16; ++step) {
        Bytes raw;
        if (!link.transmit(current, raw) || raw.size() < 2) {
            r.delivered = false;
            return r;
        }
        const uint8_t sw1 = raw[raw.size() - 2], sw2 = raw[raw.size() - 1];
        r.data.insert(r.data.end(), raw.begin(), raw.end() - 2);
        r.delivered = true;
        r.sw = static_cast<uint16_t>((sw1 << 8) | sw2);
        if (sw1 == 0x61) {
            current = command(0x00, 0xC0, 0x00, 0x00, {}, sw2);  // GET RESPONSE
            continue;
        }
        if (sw1 == 0x6C) {
            // Wrong Le: the command last sent again, with the length the
            // card gave; the data collected so far stays.
            if (current.size() == 4 || (current.size() > 5 && current.size() == 5u + current[4]))
                current.push_back(sw2);
            else current.back() = sw2;
            continue;
        }
        if ((sw1 == 0x62 || sw1 == 0x63) && case4 && step == 0) {
            // A warning on a case 4 command: the data follows on GET
            // RESPONSE, and the warning is the command's status.
            warning = r.sw;
            current = command(0x00, 0xC0, 0x00, 0x00, {}, 0);
            continue;
        }
        break;
    }
    // A GET RESPONSE that the card refused leaves the warning with no data.
    if (warning != 0) r.sw = warning;
    return r;
}

Bytes selectByName(const Bytes &name, bool next) { return command(0x00, 0xA4, 0x04, next ? 0x02 : 0x00, name, 0); }

Bytes readRecord(uint8_t sfi, uint8_t record) {
    return command(0x00, 0xB2, record, static_cast<uint8_t>((sfi << 3) | 0x04), {}, 0);
}

Bytes getProcessingOptions(const Bytes &pdolData) { return command(0x80, 0xA8, 0x00, 0x00, encode(0x83, pdolData), 0); }

Bytes getData(Tag tag) { return command(0x80, 0xCA, static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag), {}, 0); }

Bytes generateAc(uint8_t p1, const Bytes &cdolData) { return command(0x80, 0xAE, p1, 0x00, cdolData, 0); }

Bytes internalAuthenticate(const Bytes &ddolData) { return command(0x00, 0x88, 0x00, 0x00, ddolData, 0); }

// Case 3: data and no Le, as neither command has response data.
Bytes externalAuthenticate(const Bytes &issuerAuthData) { return command(0x00, 0x82, 0x00, 0x00, issuerAuthData, -1); }

Bytes verifyPlaintextPin(const std::string &pin) {
    // Plaintext PIN block: 2 <length> <digits> F-filled to 8 bytes.
    Bytes block(8, 0xFF);
    block[0] = static_cast<uint8_t>(0x20 | (pin.size() & 0x0F));
    for (size_t i = 0; i < pin.size() && i < 14; ++i) {
        const uint8_t d = static_cast<uint8_t>(pin[i] - '0');
        uint8_t &b = block[1 + i / 2];
        b = (i % 2 == 0) ? static_cast<uint8_t>((d << 4) | (b & 0x0F)) : static_cast<uint8_t>((b & 0xF0) | d);
    }
    Bytes c = command(0x00, 0x20, 0x00, 0x80, block, -1);
    for (auto &b : block) b = 0;
    return c;
}

Bytes plaintextPinBlock(const std::string &pin) {
    Bytes block(8, 0xFF);
    block[0] = static_cast<uint8_t>(0x20 | (pin.size() & 0x0F));
    for (size_t i = 0; i < pin.size() && i < 14; ++i) {
        const uint8_t d = static_cast<uint8_t>(pin[i] - '0');
        uint8_t &b = block[1 + i / 2];
        b = (i % 2 == 0) ? static_cast<uint8_t>((d << 4) | (b & 0x0F)) : static_cast<uint8_t>((b & 0xF0) | d);
    }
    return block;
}

// Case 3, like every VERIFY: no response data.
Bytes verifyEncipheredPin(const Bytes &enciphered) { return command(0x00, 0x20, 0x00, 0x88, enciphered, -1); }

Bytes getChallenge() { return command(0x00, 0x84, 0x00, 0x00, {}, 0); }

std::string swText(uint16_t sw) {
    char t[8];
    std::snprintf(t, sizeof t, "%04X", sw);
    return t;
}

}  // namespace emv
