// Arbitrary line rates (rates without a B<rate> constant, such as 128000)
// for the POSIX serial backend. Kept apart from Serial.cpp because the
// kernel's termios2 record cannot be declared next to <termios.h>.
#pragma once

#include <cstdint>

namespace platform::serial::detail {

// Sets input and output rate of the open terminal fd to `rate` bits per
// second, leaving every other setting as it is. False when the system has
// no way to ask for such a rate or refused it.
bool setArbitraryRate(int fd, uint32_t rate);

}  // namespace platform::serial::detail
