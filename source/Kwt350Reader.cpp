// Kwt350 reader link (placeholder until the link is built).
#include "internal/ReaderLinks.h"

namespace termsdk::kwt350 {
int32_t cardPresent() { return 0; }
int32_t contactReset() { return -2; }
int32_t contactPowerDown() { return -2; }
int32_t contactApdu(const uint8_t *, int32_t, uint8_t *, int32_t *) { return -2; }
int32_t contactlessPoll() { return -2; }
int32_t contactlessPowerDown() { return -2; }
int32_t contactlessApdu(const uint8_t *, int32_t, uint8_t *, int32_t *) { return -2; }
}  // namespace termsdk::kwt350
