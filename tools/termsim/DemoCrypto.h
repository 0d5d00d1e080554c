// The demo acquirer's cipher code, independent of the terminal library:
// DES/3DES-ECB, the X9.19 retail MAC and ISO 9564 format 0 PIN blocks
// (libgcrypt); and the issuer's EMV cryptogram keys and MACs, which are
// the card model's own primitives.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace termsim::crypto {

using Block = std::array<uint8_t, 8>;

// ECB over whole blocks; 8-byte keys single DES, 16 two-key and 24
// three-key triple DES. False on a bad key or length.
bool ecb(const std::vector<uint8_t> &key, const uint8_t *in, uint8_t *out, size_t len, bool encrypt);

// X9.19: CBC-MAC under K1 (zero padding), then decipher under K2 and
// encipher under K1.
Block retailMac(const std::vector<uint8_t> &key16, const uint8_t *data, size_t len);

// The PIN of a format 0 block (already deciphered) for the PAN; empty when
// the block is not well formed.
std::string pinFromBlock(const Block &clearBlock, const std::string &pan);

// The issuer's side of the EMV application cryptograms (two-key 3DES):
// the ICC master key from the issuer master key, the PAN and the PAN
// sequence number (EMV Book 2 A1.4, option A), with odd parity.
std::vector<uint8_t> deriveIccMasterKey(const std::vector<uint8_t> &issuerMasterKey, const std::string &pan,
                                        const std::string &panSequence);
// The common session key of an ATC (EMV Book 2 A1.3), with odd parity.
std::vector<uint8_t> sessionKey(const std::vector<uint8_t> &masterKey, uint16_t atc);
// ISO/IEC 9797-1 MAC algorithm 3 with padding method 2 (80 then zeros).
Block mac9797Alg3(const std::vector<uint8_t> &key16, const uint8_t *data, size_t len);
// ARPC method 1: 3DES(key)[ARQC XOR (ARC || 00 * 6)].
Block arpcMethod1(const std::vector<uint8_t> &key16, const Block &arqc, const uint8_t arc[2]);

}  // namespace termsim::crypto
