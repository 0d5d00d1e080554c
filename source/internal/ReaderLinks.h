// The operations of the three framed reader links, as the card reader
// front dispatches to them. Each link module owns its transmit function and
// its frames; the front only picks the operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "termsdk.h"

namespace termsdk::links {
// Hands the framed request of frameLength bytes at the start of buf to fn,
// which leaves its reply in buf. true when fn reported success; otherwise
// result holds fn's own value.
inline bool transmitInPlace(ReaderTransmitFn fn, std::span<uint8_t> buf, size_t frameLength, int32_t &result) {
    int32_t length = static_cast<int32_t>(frameLength);
    const int32_t rc = fn(buf.data(), length, buf.data(), &length);
    if (rc == 0) return true;
    result = rc;
    return false;
}
}  // namespace termsdk::links

namespace termsdk::kwt350 {
int32_t cardPresent();       // "C1": 1 card, 0 none (or no transmit fn), fn's value on failure
int32_t contactReset();      // "B0" "1"
int32_t contactPowerDown();  // "B1"
int32_t contactApdu(const uint8_t *apdu, int32_t apduLength, uint8_t *response, int32_t *responseLength);  // "B2"
int32_t contactlessPoll();       // "P0": 0 when a card answered
int32_t contactlessPowerDown();  // "P1"
int32_t contactlessApdu(const uint8_t *apdu, int32_t apduLength, uint8_t *response,
                        int32_t *responseLength);  // "P2"
}  // namespace termsdk::kwt350

namespace termsdk::piccmodule {
int32_t poll(uint8_t *cardInfo, int32_t *cardInfoLength);  // "@0": 0 when a card answered
int32_t apdu(const uint8_t *apdu, int32_t apduLength, uint8_t *response, int32_t *responseLength);  // "@1"
int32_t powerDown();                                                                                // "@3"
int32_t beep();                                                                                     // "A0"
}  // namespace termsdk::piccmodule

namespace termsdk::xol {
int32_t powerUp();
int32_t poll(uint8_t *cardInfo, int32_t *cardInfoLength);  // 0 when a card answered
int32_t apdu(const uint8_t *apdu, int32_t apduLength, uint8_t *response, int32_t *responseLength);
int32_t powerDown();
int32_t beep();
}  // namespace termsdk::xol
