// ISO 9564-1 format 0 PIN blocks, shared by the two PIN-block calls.
#pragma once

#include <cstdint>

#include "termsdk.h"

namespace termsdk {

// A PIN or PAN refused: the header's argument result of the PIN-block calls.
constexpr int kPinBlockRefused = TERMSDK_E_PCI_ARGUMENT;

// Builds the clear format 0 block of the PIN (a zero-terminated string of
// at most 12 decimal digits) and the PAN (digits only; null or empty for
// none) into block, and the PAN field into panField (eight zero bytes
// without a PAN). 0, or kPinBlockRefused for a null PIN, a PIN of more than
// 12 characters or with a non-digit, a PAN with a non-digit or of more than
// 256 characters; nothing is written then.
int buildClearPinBlock(const char *pan, const char *pin, uint8_t block[8], uint8_t panField[8]);

// Builds the clear block, enciphers it under the key (direction 1) and
// writes the output: hexForm == 0 the 8 enciphered bytes (then the masked
// "!!!!!panblock" line and the "enchiper pinblock" line are logged),
// otherwise the first 4 of them as 8 hex characters and a zero. 0,
// kPinBlockRefused (null PIN, key or output, PIN or PAN refused), or
// TERMSDK_E_PCI_NO_PIN_KEY (-2008) when the cipher refuses the key length.
// Nothing is written on failure; every clear intermediate is wiped.
int genPINBlock(const char *pan, const char *pin, const uint8_t *key, int keyLength, uint8_t *output, int hexForm);

}  // namespace termsdk
