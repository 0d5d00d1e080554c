// The PIN-pad calls against libgcrypt doing the same cipher work directly.
#include <gcrypt.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Harness.h"
#include "internal/KeyStore.h"
#include "termsdk.h"

namespace {

// Keys that are not DES weak keys; the working keys are stored enciphered
// under the master key and read back in clear for the raw side.
const uint8_t kTmk[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kWrapped[16] = {0x3C, 0x5A, 0x99, 0x12, 0x7E, 0x41, 0xB2, 0x08,
                              0x6D, 0xE4, 0x1F, 0xC3, 0x57, 0x90, 0x2B, 0xA6};

bool injectKeys(std::string &why) {
    if (Zel_PciInjectTmk(1, kTmk, 16) != 0 || Zel_PciInjectMacWk(1, kWrapped, 16, 1) != 0 ||
        Zel_PciInjectDesWk(1, kWrapped, 16, 1) != 0 || Zel_PciInjectPinWk(1, kWrapped, 16, 1) != 0) {
        why = "the keys could not be injected";
        return false;
    }
    return true;
}

bool clearKey(const char *file, uint8_t out[16]) {
    termsdk::KeyRecord r{};
    if (termsdk::retrieveOenKey(file, 1, &r) != 0 || r.keyLength != 16) return false;
    std::memcpy(out, r.keyBytes, 16);
    return true;
}

gcry_cipher_hd_t openCipher(int algo, int mode, const uint8_t *key, size_t keyLength) {
    gcry_cipher_hd_t h = nullptr;
    if (gcry_cipher_open(&h, algo, mode, 0) != 0) return nullptr;
    if (gcry_cipher_setkey(h, key, keyLength) != 0) {
        gcry_cipher_close(h);
        return nullptr;
    }
    return h;
}

// Two-key triple DES as libgcrypt takes it: K1 K2 K1.
void tripleKey(const uint8_t k[16], uint8_t out[24]) {
    std::memcpy(out, k, 16);
    std::memcpy(out + 16, k, 8);
}

// ---------------------------------------------------------------- X9.19 MAC

namespace mac {
std::vector<uint8_t> message(1 << 20), scratch(1 << 20);
gcry_cipher_hd_t cbc, k2, k1;
uint8_t libMac[8], rawMac[8];

bool setUp(std::string &why) {
    if (!injectKeys(why)) return false;
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7 + 3);
    uint8_t key[16];
    if (!clearKey(termsdk::kMacKeyFile, key)) return why = "no MAC key", false;
    cbc = openCipher(GCRY_CIPHER_DES, GCRY_CIPHER_MODE_CBC, key, 8);
    k2 = openCipher(GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, key + 8, 8);
    k1 = openCipher(GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, key, 8);
    if (!cbc || !k1 || !k2) return why = "libgcrypt refused the key", false;
    return true;
}
void library() {
    int32_t length = 0;
    Zel_PciGenMac(libMac, &length, 1, message.data(), static_cast<int32_t>(message.size()), 2);
}
void raw() {
    static const uint8_t zero[8] = {};
    gcry_cipher_setiv(cbc, zero, 8);
    gcry_cipher_encrypt(cbc, scratch.data(), scratch.size(), message.data(), message.size());
    uint8_t v[8];
    gcry_cipher_decrypt(k2, v, 8, scratch.data() + scratch.size() - 8, 8);
    gcry_cipher_encrypt(k1, rawMac, 8, v, 8);
}
bool check(std::string &why) {
    library();
    raw();
    return std::memcmp(libMac, rawMac, 8) == 0 ? true : (why = "the MACs differ", false);
}
void tearDown() {
    gcry_cipher_close(cbc);
    gcry_cipher_close(k1);
    gcry_cipher_close(k2);
}
const bench::Register reg{{"Zel_PciGenMac type 2, 1 MiB",
                           "libgcrypt DES-CBC-MAC over the same bytes, with the two final X9.19 steps", 1.2, setUp,
                           library, raw, check, tearDown}};
}  // namespace mac

// ---------------------------------------------------------------- Zel_PciDes

namespace des {
std::vector<uint8_t> data(64 << 10), libOut(64 << 10), rawOut(64 << 10);
gcry_cipher_hd_t ecb;

bool setUp(std::string &why) {
    if (!injectKeys(why)) return false;
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    uint8_t key[16], k3[24];
    if (!clearKey(termsdk::kDataKeyFile, key)) return why = "no data key", false;
    tripleKey(key, k3);
    ecb = openCipher(GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_ECB, k3, 24);
    return ecb != nullptr ? true : (why = "libgcrypt refused the key", false);
}
void library() { Zel_PciDes(libOut.data(), 1, data.data(), static_cast<int32_t>(data.size()), 0); }
void raw() { gcry_cipher_encrypt(ecb, rawOut.data(), rawOut.size(), data.data(), data.size()); }
bool check(std::string &why) {
    library();
    raw();
    return libOut == rawOut ? true : (why = "the ciphertexts differ", false);
}
void tearDown() { gcry_cipher_close(ecb); }
const bench::Register reg{
    {"Zel_PciDes, 64 KiB", "libgcrypt 3DES-ECB over the same bytes", 1.1, setUp, library, raw, check, tearDown}};
}  // namespace des

// ---------------------------------------------------------------- PIN block

namespace pin {
// PIN "1234" under PAN 4761739001010119: PIN field 04 12 34 FF..., PAN field
// 0000 + the 12 digits before the check digit (173900101011).
const uint8_t kClearBlock[8] = {0x04,        0x12,        0x34 ^ 0x17, 0xFF ^ 0x39,
                                0xFF ^ 0x00, 0xFF ^ 0x10, 0xFF ^ 0x10, 0xFF ^ 0x11};
uint8_t libBlock[9], rawBlock[8];

int32_t TERMSDK_CALL enterPin(char *buffer, int32_t, int32_t, int32_t) {
    std::memcpy(buffer, "1234", 5);
    return 0;
}
bool setUp(std::string &why) { return injectKeys(why); }
void library() {
    int32_t length = 0;
    Zel_PciGenPinBlock(libBlock, &length, 1, "4761739001010119", enterPin, 0, 30);
}
// What the call cannot do without: read the key record from its file and
// encipher one block under it.
void raw() {
    termsdk::KeyRecord r{};
    std::FILE *f = std::fopen(termsdk::kPinKeyFile, "rb");
    if (f == nullptr) return;
    const size_t got = std::fread(&r, 1, sizeof r, f);
    std::fclose(f);
    if (got != sizeof r) return;
    uint8_t k3[24];
    tripleKey(r.keyBytes, k3);
    gcry_cipher_hd_t h = openCipher(GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_ECB, k3, 24);
    if (h == nullptr) return;
    gcry_cipher_encrypt(h, rawBlock, 8, kClearBlock, 8);
    gcry_cipher_close(h);
}
bool check(std::string &why) {
    library();
    raw();
    return std::memcmp(libBlock, rawBlock, 8) == 0 ? true : (why = "the PIN blocks differ", false);
}
const bench::Register reg{{"Zel_PciGenPinBlock, per call",
                           "open, read and close of the key file and one 3DES block (key set up each time)", 0, setUp,
                           library, raw, check, nullptr}};
}  // namespace pin

}  // namespace
