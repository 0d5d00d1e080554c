// The card's cryptography over libgcrypt: the ICC master key and session
// key derivations, the application cryptogram MAC, the ARPC, and the RSA
// recoveries and signatures of offline data authentication in their EMV
// formats (SHA-1).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "Tlv.h"

namespace emvcard {

// Initialises libgcrypt once (without secure memory, like the library).
bool cryptoReady();

// Double-length (16-byte) 3DES and single DES on one 8-byte block.
Bytes tdesEncryptBlock(std::span<const uint8_t> key16, std::span<const uint8_t> block);
Bytes tdesDecryptBlock(std::span<const uint8_t> key16, std::span<const uint8_t> block);
Bytes desEncryptBlock(std::span<const uint8_t> key8, std::span<const uint8_t> block);
Bytes desDecryptBlock(std::span<const uint8_t> key8, std::span<const uint8_t> block);
void setOddParity(Bytes &key);

// The ICC master key from the issuer master key: the rightmost 16 digits of
// PAN || PSN (PSN "00" when absent), packed, enciphered with the IMK for the
// left half and its complement for the right half, odd parity set.
Bytes deriveIccMasterKey(std::span<const uint8_t> imk16, std::string_view pan, std::string_view psn);
// The common session key: 3DES_MK(ATC || F0 || 00*5) || 3DES_MK(ATC || 0F || 00*5).
Bytes commonSessionKey(std::span<const uint8_t> mk16, uint16_t atc);
// ISO/IEC 9797-1 MAC algorithm 3 with padding method 2, 8 bytes.
Bytes macAlgorithm3(std::span<const uint8_t> key16, std::span<const uint8_t> data);
// ARPC method 1: 3DES_SK(ARQC XOR (ARC || 00*6)).
Bytes arpcMethod1(std::span<const uint8_t> sk16, std::span<const uint8_t> arqc, std::span<const uint8_t> arc);

Bytes sha1(std::span<const uint8_t> data);
Bytes randomBytes(size_t n);

struct RsaKey {
    Bytes modulus;
    Bytes exponent;
    Bytes privateExponent;  // empty for a public key
    size_t size() const { return modulus.size(); }
};

// input ^ exponent mod modulus, written on the modulus' length; empty when
// the input is not smaller than the modulus or a value is empty.
Bytes rsaRaw(std::span<const uint8_t> input, std::span<const uint8_t> exponent, std::span<const uint8_t> modulus);
// A fresh key pair with public exponent 3.
bool generateRsaKey(unsigned bits, RsaKey &out);

// The signed objects of the EMV formats. Each returns the signed block (the
// modulus' length of the signer); a key too small for its content gives an
// empty result.
struct Certificate {
    Bytes certificate;
    Bytes remainder;  // the modulus bytes that did not fit
};
// Issuer public key certificate, signed by the CA: 6A 02 issuer-id(4)
// expiry(MMYY) serial(3) 01 01 len explen modulus... hash BC.
Certificate issuerCertificate(const RsaKey &ca, const RsaKey &issuer, std::span<const uint8_t> issuerId4,
                              std::span<const uint8_t> expiryMmyy, std::span<const uint8_t> serial3);
// ICC public key certificate, signed by the issuer: 6A 04 PAN(10)
// expiry serial 01 01 len explen modulus... hash BC; the hash also covers
// the static data to be authenticated.
Certificate iccCertificate(const RsaKey &issuer, const RsaKey &icc, std::span<const uint8_t> pan10,
                           std::span<const uint8_t> expiryMmyy, std::span<const uint8_t> serial3,
                           std::span<const uint8_t> staticData);
// Signed static application data: 6A 03 01 DAC(2) BB.. hash BC.
Bytes signStaticData(const RsaKey &issuer, std::span<const uint8_t> dac2, std::span<const uint8_t> staticData);
// Signed dynamic application data: 6A 05 01 len dynamic-data BB.. hash BC,
// the hash over that and the terminal's dynamic data.
Bytes signDynamicData(const RsaKey &icc, std::span<const uint8_t> iccDynamicData,
                      std::span<const uint8_t> terminalData);

}  // namespace emvcard
