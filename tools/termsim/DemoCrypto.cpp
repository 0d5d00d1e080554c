#include "DemoCrypto.h"

#include <gcrypt.h>

#include <cstring>

#include "CardCrypto.h"

// The EMV derivations and MACs are the card model's (one implementation in
// the tools; the card's tests check them against an oracle of their own).
// What is the acquirer's alone stays here: ECB over whole messages with
// single, double and triple-length keys, the X9.19 retail MAC and the ISO
// 9564 PIN block.
namespace termsim::crypto {

bool ecb(const std::vector<uint8_t> &key, const uint8_t *in, uint8_t *out, size_t len, bool encrypt) {
    if (len % 8 != 0) return false;
    std::vector<uint8_t> k = key;
    int algo = GCRY_CIPHER_3DES;
    if (k.size() == 8) {
        algo = GCRY_CIPHER_DES;
    } else if (k.size() == 16) {
        k.insert(k.end(), key.begin(), key.begin() + 8);  // K1 K2 K1
    } else if (k.size() != 24) {
        return false;
    }
    if (!emvcard::cryptoReady()) return false;
    gcry_cipher_hd_t h = nullptr;
    if (gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_ECB, 0) != 0) return false;
    gcry_cipher_ctl(h, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    const gcry_error_t e = gcry_cipher_setkey(h, k.data(), k.size());
    bool ok = e == 0 || gcry_err_code(e) == GPG_ERR_WEAK_KEY;
    if (ok) ok = (encrypt ? gcry_cipher_encrypt(h, out, len, in, len) : gcry_cipher_decrypt(h, out, len, in, len)) == 0;
    gcry_cipher_close(h);
    std::memset(k.data(), 0, k.size());
    return ok;
}

Block retailMac(const std::vector<uint8_t> &key16, const uint8_t *data, size_t len) {
    const std::vector<uint8_t> k1(key16.begin(), key16.begin() + 8);
    const std::vector<uint8_t> k2(key16.begin() + 8, key16.begin() + 16);
    Block v{};
    for (size_t off = 0; off < len; off += 8) {
        for (size_t i = 0; i < 8 && off + i < len; ++i) v[i] = static_cast<uint8_t>(v[i] ^ data[off + i]);
        ecb(k1, v.data(), v.data(), 8, true);
    }
    Block t{};
    ecb(k2, v.data(), t.data(), 8, false);
    ecb(k1, t.data(), v.data(), 8, true);
    return v;
}

std::string pinFromBlock(const Block &clearBlock, const std::string &pan) {
    // PAN block: 0000 and the 12 digits left of the check digit.
    uint8_t panBlock[8] = {};
    if (pan.size() >= 13) {
        const std::string twelve = pan.substr(pan.size() - 13, 12);
        for (size_t i = 0; i < 6; ++i)
            panBlock[2 + i] = static_cast<uint8_t>(((twelve[2 * i] - '0') << 4) | (twelve[2 * i + 1] - '0'));
    }
    uint8_t field[8];
    for (int i = 0; i < 8; ++i) field[i] = static_cast<uint8_t>(clearBlock[i] ^ panBlock[i]);
    const int control = field[0] >> 4;
    const int n = field[0] & 0x0F;
    if (control != 0 || n < 4 || n > 12) return {};
    std::string pin;
    for (int i = 0; i < n; ++i) {
        const int nib = (i % 2 == 0) ? field[1 + i / 2] >> 4 : field[1 + i / 2] & 0x0F;
        if (nib > 9) return {};
        pin.push_back(static_cast<char>('0' + nib));
    }
    return pin;
}

namespace {
Block toBlock(const std::vector<uint8_t> &b) {
    Block out{};
    if (b.size() == out.size()) std::memcpy(out.data(), b.data(), out.size());
    return out;
}
}  // namespace

std::vector<uint8_t> deriveIccMasterKey(const std::vector<uint8_t> &imk, const std::string &pan,
                                        const std::string &panSequence) {
    return emvcard::deriveIccMasterKey(imk, pan, panSequence);
}

std::vector<uint8_t> sessionKey(const std::vector<uint8_t> &mk, uint16_t atc) {
    return emvcard::commonSessionKey(mk, atc);
}

Block mac9797Alg3(const std::vector<uint8_t> &key16, const uint8_t *data, size_t len) {
    return toBlock(emvcard::macAlgorithm3(key16, std::span<const uint8_t>(data, len)));
}

Block arpcMethod1(const std::vector<uint8_t> &key16, const Block &arqc, const uint8_t arc[2]) {
    return toBlock(emvcard::arpcMethod1(key16, arqc, std::span<const uint8_t>(arc, 2)));
}

}  // namespace termsim::crypto
