// The public-key and hash operations of offline data authentication
// (libgcrypt): RSA recovery (the public operation) and SHA-1.
#pragma once

#include "Tlv.h"

namespace emv {

// data ^ exponent mod modulus, as many bytes as the modulus; empty when
// data is not exactly as long as the modulus or not below it.
Bytes rsaRecover(const Bytes &data, const Bytes &modulus, const Bytes &exponent);

Bytes sha1(const Bytes &data);

}  // namespace emv
