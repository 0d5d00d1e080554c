// Contactless module link (placeholder until the link is built).
#include "internal/ReaderLinks.h"

namespace termsdk::piccmodule {
int32_t poll(uint8_t *, int32_t *) { return -2; }
int32_t apdu(const uint8_t *, int32_t, uint8_t *, int32_t *) { return -2; }
int32_t powerDown() { return -2; }
int32_t beep() { return -2; }
}  // namespace termsdk::piccmodule
