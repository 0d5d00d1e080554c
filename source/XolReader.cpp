// Xol contactless reader link (placeholder until the link is built).
#include "internal/ReaderLinks.h"

namespace termsdk::xol {
int32_t powerUp() { return -1; }
int32_t poll(uint8_t *, int32_t *) { return -1; }
int32_t apdu(const uint8_t *, int32_t, uint8_t *, int32_t *) { return -1; }
int32_t powerDown() { return -1; }
int32_t beep() { return -1; }
}  // namespace termsdk::xol
