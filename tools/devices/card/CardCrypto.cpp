#include "CardCrypto.h"

#include <gcrypt.h>

#include <cstring>
#include <random>

namespace emvcard {

bool cryptoReady() {
    static const bool ready = [] {
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    return ready;
}

namespace {

Bytes cipherBlock(int algo, std::span<const uint8_t> key, std::span<const uint8_t> block, bool encrypt) {
    if (!cryptoReady() || block.size() != 8) return {};
    gcry_cipher_hd_t h = nullptr;
    if (gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_ECB, 0) != 0) return {};
    gcry_cipher_ctl(h, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    Bytes k(key.begin(), key.end());
    if (algo == GCRY_CIPHER_3DES && k.size() == 16) k.insert(k.end(), key.begin(), key.begin() + 8);
    Bytes out(8);
    gcry_error_t err = gcry_cipher_setkey(h, k.data(), k.size());
    if (err == 0 || gcry_err_code(err) == GPG_ERR_WEAK_KEY) {
        err = encrypt ? gcry_cipher_encrypt(h, out.data(), 8, block.data(), 8)
                      : gcry_cipher_decrypt(h, out.data(), 8, block.data(), 8);
    }
    gcry_cipher_close(h);
    std::memset(k.data(), 0, k.size());
    if (err != 0) return {};
    return out;
}

Bytes xor8(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    Bytes out(8);
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
    return out;
}

}  // namespace

Bytes tdesEncryptBlock(std::span<const uint8_t> key16, std::span<const uint8_t> block) {
    if (key16.size() != 16) return {};
    return cipherBlock(GCRY_CIPHER_3DES, key16, block, true);
}
Bytes tdesDecryptBlock(std::span<const uint8_t> key16, std::span<const uint8_t> block) {
    if (key16.size() != 16) return {};
    return cipherBlock(GCRY_CIPHER_3DES, key16, block, false);
}
Bytes desEncryptBlock(std::span<const uint8_t> key8, std::span<const uint8_t> block) {
    if (key8.size() != 8) return {};
    return cipherBlock(GCRY_CIPHER_DES, key8, block, true);
}
Bytes desDecryptBlock(std::span<const uint8_t> key8, std::span<const uint8_t> block) {
    if (key8.size() != 8) return {};
    return cipherBlock(GCRY_CIPHER_DES, key8, block, false);
}

void setOddParity(Bytes &key) {
    for (uint8_t &b : key) {
        int ones = 0;
        for (int i = 1; i < 8; ++i) ones += (b >> i) & 1;
        b = static_cast<uint8_t>((b & 0xFE) | ((ones % 2 == 0) ? 1 : 0));
    }
}

namespace {

// A double-length key from two blocks: each enciphered under `key16`, the
// results joined left then right, with odd parity. Empty when either fails.
Bytes keyFromHalves(std::span<const uint8_t> key16, const Bytes &left, const Bytes &right) {
    Bytes key = tdesEncryptBlock(key16, left);
    const Bytes r = tdesEncryptBlock(key16, right);
    if (key.size() != 8 || r.size() != 8) return {};
    append(key, r);
    setOddParity(key);
    return key;
}

}  // namespace

Bytes deriveIccMasterKey(std::span<const uint8_t> imk16, std::string_view pan, std::string_view psn) {
    std::string digits(pan);
    digits += psn.empty() ? std::string_view("00") : psn;
    if (digits.size() < 16) digits.insert(0, 16 - digits.size(), '0');
    const Bytes y = packDigits(std::string_view(digits).substr(digits.size() - 16));
    Bytes notY(8);
    for (size_t i = 0; i < 8; ++i) notY[i] = static_cast<uint8_t>(~y[i]);
    return keyFromHalves(imk16, y, notY);
}

Bytes commonSessionKey(std::span<const uint8_t> mk16, uint16_t atc) {
    const Bytes left{static_cast<uint8_t>(atc >> 8), static_cast<uint8_t>(atc), 0xF0, 0, 0, 0, 0, 0};
    const Bytes right{static_cast<uint8_t>(atc >> 8), static_cast<uint8_t>(atc), 0x0F, 0, 0, 0, 0, 0};
    return keyFromHalves(mk16, left, right);
}

Bytes macAlgorithm3(std::span<const uint8_t> key16, std::span<const uint8_t> data) {
    if (key16.size() != 16) return {};
    Bytes padded(data.begin(), data.end());
    padded.push_back(0x80);
    while (padded.size() % 8 != 0) padded.push_back(0x00);
    const std::span<const uint8_t> kl = key16.first(8);
    const std::span<const uint8_t> kr = key16.subspan(8);
    Bytes chain(8, 0);
    for (size_t off = 0; off < padded.size(); off += 8) {
        chain = desEncryptBlock(kl, xor8(chain, std::span<const uint8_t>(padded).subspan(off, 8)));
        if (chain.size() != 8) return {};
    }
    const Bytes d = desDecryptBlock(kr, chain);
    if (d.size() != 8) return {};
    return desEncryptBlock(kl, d);
}

Bytes arpcMethod1(std::span<const uint8_t> sk16, std::span<const uint8_t> arqc, std::span<const uint8_t> arc) {
    if (arqc.size() != 8 || arc.size() != 2) return {};
    Bytes block(arqc.begin(), arqc.end());
    block[0] ^= arc[0];
    block[1] ^= arc[1];
    return tdesEncryptBlock(sk16, block);
}

Bytes sha1(std::span<const uint8_t> data) {
    if (!cryptoReady()) return {};
    Bytes out(20);
    gcry_md_hash_buffer(GCRY_MD_SHA1, out.data(), data.data(), data.size());
    return out;
}

// The card's challenges come from the operating system through the C++
// runtime rather than libgcrypt's generator: the generator's first use
// gathers entropy, which on Windows (and under Wine) polls the system for
// many seconds, and a virtual card needs unpredictable bytes, not a
// cryptographic pool.
Bytes randomBytes(size_t n) {
    Bytes out(n);
    std::random_device source;
    for (size_t i = 0; i < n; i += 4) {
        const uint32_t word = source();
        for (size_t k = 0; k < 4 && i + k < n; ++k) out[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
    return out;
}

namespace {

gcry_mpi_t toMpi(std::span<const uint8_t> b) {
    gcry_mpi_t m = nullptr;
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, b.data(), b.size(), nullptr) != 0) return nullptr;
    return m;
}

Bytes fromMpi(gcry_mpi_t m, size_t width) {
    size_t n = 0;
    gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &n, m);
    if (n > width) return {};
    Bytes out(width, 0);
    size_t written = 0;
    if (n > 0 && gcry_mpi_print(GCRYMPI_FMT_USG, out.data() + (width - n), n, &written, m) != 0) return {};
    return out;
}

Bytes sexpHex(gcry_sexp_t key, const char *name) {
    gcry_sexp_t part = gcry_sexp_find_token(key, name, 0);
    if (part == nullptr) return {};
    gcry_mpi_t m = gcry_sexp_nth_mpi(part, 1, GCRYMPI_FMT_USG);
    gcry_sexp_release(part);
    if (m == nullptr) return {};
    size_t n = 0;
    gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &n, m);
    Bytes out = fromMpi(m, n);
    gcry_mpi_release(m);
    return out;
}

}  // namespace

Bytes rsaRaw(std::span<const uint8_t> input, std::span<const uint8_t> exponent, std::span<const uint8_t> modulus) {
    if (!cryptoReady() || input.empty() || exponent.empty() || modulus.empty()) return {};
    gcry_mpi_t x = toMpi(input), e = toMpi(exponent), n = toMpi(modulus);
    Bytes out;
    if (x != nullptr && e != nullptr && n != nullptr && gcry_mpi_cmp(x, n) < 0 && gcry_mpi_cmp_ui(n, 0) > 0) {
        gcry_mpi_t r = gcry_mpi_new(0);
        gcry_mpi_powm(r, x, e, n);
        out = fromMpi(r, modulus.size());
        gcry_mpi_release(r);
    }
    gcry_mpi_release(x);
    gcry_mpi_release(e);
    gcry_mpi_release(n);
    return out;
}

bool generateRsaKey(unsigned bits, RsaKey &out) {
    if (!cryptoReady()) return false;
    const std::string request = "(genkey (rsa (nbits " + std::to_string(std::to_string(bits).size()) + ":" +
                                std::to_string(bits) + ")(rsa-use-e 1:3)))";
    gcry_sexp_t params = nullptr, key = nullptr;
    if (gcry_sexp_new(&params, request.data(), request.size(), 1) != 0) return false;
    const gcry_error_t err = gcry_pk_genkey(&key, params);
    gcry_sexp_release(params);
    if (err != 0) return false;
    out.modulus = sexpHex(key, "n");
    out.exponent = sexpHex(key, "e");
    out.privateExponent = sexpHex(key, "d");
    gcry_sexp_release(key);
    return out.modulus.size() * 8 == bits && !out.privateExponent.empty();
}

namespace {

// 6A || body || hash(body || extra) || BC, signed with the private key.
Bytes signRecovered(const RsaKey &signer, const Bytes &body, std::span<const uint8_t> hashTail) {
    if (signer.privateExponent.empty() || body.size() + 22 != signer.size()) return {};
    Bytes hashed = body;
    append(hashed, hashTail);
    Bytes block{0x6A};
    append(block, body);
    append(block, sha1(hashed));
    block.push_back(0xBC);
    return rsaRaw(block, signer.privateExponent, signer.modulus);
}

Certificate publicKeyCertificate(const RsaKey &signer, const RsaKey &subject, uint8_t format,
                                 std::span<const uint8_t> id, std::span<const uint8_t> expiry,
                                 std::span<const uint8_t> serial, std::span<const uint8_t> extra) {
    Certificate c;
    const size_t header = 1 + id.size() + 2 + 3 + 4;  // format, id, expiry, serial, algos and lengths
    if (signer.size() < header + 22 || expiry.size() != 2 || serial.size() != 3 || subject.size() > 255 ||
        subject.exponent.size() > 255)
        return c;
    const size_t room = signer.size() - 22 - header;
    Bytes body{format};
    append(body, id);
    append(body, expiry);
    append(body, serial);
    body.push_back(0x01);  // SHA-1
    body.push_back(0x01);  // RSA
    body.push_back(static_cast<uint8_t>(subject.size()));
    body.push_back(static_cast<uint8_t>(subject.exponent.size()));
    if (subject.size() <= room) {
        append(body, subject.modulus);
        body.insert(body.end(), room - subject.size(), 0xBB);
    } else {
        append(body, std::span<const uint8_t>(subject.modulus).first(room));
        c.remainder.assign(subject.modulus.begin() + static_cast<std::ptrdiff_t>(room), subject.modulus.end());
    }
    Bytes tail = c.remainder;
    append(tail, subject.exponent);
    append(tail, extra);
    c.certificate = signRecovered(signer, body, tail);
    return c;
}

}  // namespace

Certificate issuerCertificate(const RsaKey &ca, const RsaKey &issuer, std::span<const uint8_t> issuerId4,
                              std::span<const uint8_t> expiryMmyy, std::span<const uint8_t> serial3) {
    if (issuerId4.size() != 4) return {};
    return publicKeyCertificate(ca, issuer, 0x02, issuerId4, expiryMmyy, serial3, {});
}

Certificate iccCertificate(const RsaKey &issuer, const RsaKey &icc, std::span<const uint8_t> pan10,
                           std::span<const uint8_t> expiryMmyy, std::span<const uint8_t> serial3,
                           std::span<const uint8_t> staticData) {
    if (pan10.size() != 10) return {};
    return publicKeyCertificate(issuer, icc, 0x04, pan10, expiryMmyy, serial3, staticData);
}

Bytes signStaticData(const RsaKey &issuer, std::span<const uint8_t> dac2, std::span<const uint8_t> staticData) {
    if (dac2.size() != 2 || issuer.size() < 26) return {};
    Bytes body{0x03, 0x01};
    append(body, dac2);
    body.insert(body.end(), issuer.size() - 26, 0xBB);
    return signRecovered(issuer, body, staticData);
}

Bytes signDynamicData(const RsaKey &icc, std::span<const uint8_t> iccDynamicData,
                      std::span<const uint8_t> terminalData) {
    if (iccDynamicData.size() + 25 > icc.size()) return {};
    Bytes body{0x05, 0x01, static_cast<uint8_t>(iccDynamicData.size())};
    append(body, iccDynamicData);
    body.insert(body.end(), icc.size() - 25 - iccDynamicData.size(), 0xBB);
    return signRecovered(icc, body, terminalData);
}

}  // namespace emvcard
