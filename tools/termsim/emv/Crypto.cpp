#include "Crypto.h"

#include "CardCrypto.h"

namespace emv {

// The card model's primitives (its libgcrypt start-up, raw RSA and SHA-1)
// serve the terminal too: one implementation of each in the tools.

Bytes rsaRecover(const Bytes &data, const Bytes &modulus, const Bytes &exponent) {
    if (modulus.empty() || exponent.empty() || data.size() != modulus.size()) return {};
    return emvcard::rsaRaw(data, exponent, modulus);
}

Bytes sha1(const Bytes &data) { return emvcard::sha1(data); }

}  // namespace emv
