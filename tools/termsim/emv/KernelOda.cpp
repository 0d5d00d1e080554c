// Offline data authentication: the issuer and ICC key recovery, SDA, DDA
// and the check of a CDA signature.
#include <algorithm>

#include "KernelSupport.h"
#include "Crypto.h"

namespace emv {

using namespace kernel_detail;

// The public key a recovered certificate carries: its length byte at
// lengthAt, the key from lengthAt + 2 up to the hash (the last 21 bytes), and
// what does not fit there in the remainder the card keeps beside the
// certificate. A remainder of the wrong length marks ICC data missing.
bool Kernel::joinModulus(const Bytes &recovered, size_t lengthAt, const Bytes &remainder, Bytes &modulus) {
    const size_t n = recovered.size();
    const size_t keyAt = lengthAt + 2;
    const size_t room = n - 21 - keyAt;
    const size_t keyLength = recovered[lengthAt];
    if (keyLength <= room) {
        modulus = slice(recovered, keyAt, keyAt + keyLength);
        return true;
    }
    if (remainder.size() != keyLength - room) {
        setTvr(1, 0x20);
        return false;
    }
    modulus = slice(recovered, keyAt, n - 21);
    modulus.insert(modulus.end(), remainder.begin(), remainder.end());
    return true;
}

bool Kernel::recoverIssuerKey(Bytes &modulus, Bytes &exponent) {
    const Bytes aid = card_[0x84];
    if (card_.count(0x8F) == 0 || card_.count(0x90) == 0 || card_.count(0x9F32) == 0 || aid.size() < 5 ||
        card_[0x8F].size() != 1) {
        setTvr(1, 0x20);
        return false;
    }
    const CaPublicKey *ca = params_.caKey(slice(aid, 0, 5), card_[0x8F][0]);
    if (ca == nullptr) return false;
    const Bytes &cert = card_[0x90];
    const size_t n = ca->modulus.size();
    if (cert.size() != n || n < 64) return false;
    const Bytes x = rsaRecover(cert, ca->modulus, ca->exponent);
    if (x.size() != n || x[0] != 0x6A || x[n - 1] != 0xBC || x[1] != 0x02 || x[11] != 0x01 || x[12] != 0x01)
        return false;
    Bytes hashInput = slice(x, 1, n - 21);
    const Bytes remainder = card_.count(0x92) ? card_[0x92] : Bytes{};
    hashInput.insert(hashInput.end(), remainder.begin(), remainder.end());
    hashInput.insert(hashInput.end(), card_[0x9F32].begin(), card_[0x9F32].end());
    if (sha1(hashInput) != slice(x, n - 21, n - 1)) return false;
    // The issuer identifier: the leftmost PAN digits.
    const std::string id = bcdDigits(slice(x, 2, 6)), pan = bcdDigits(card_[0x5A]);
    if (id.size() < 3 || pan.compare(0, id.size(), id) != 0) return false;
    const int today = std::stoi(input_.date.substr(0, 6));
    const int expires = certMonth(x, 6);
    if (expires < 0 || expires < today) return false;
    if (!joinModulus(x, 13, remainder, modulus)) return false;
    exponent = card_[0x9F32];
    issuerModulus_ = modulus;
    issuerExponent_ = exponent;
    return true;
}

// An ICC-format public key certificate (the ICC key's or the ICC PIN
// encipherment key's) recovered under the issuer key: header, format,
// hash over the certificate body, the key's remainder and exponent and the
// signed static data, the PAN, the expiry; the key's modulus out.
bool Kernel::recoverCertifiedKey(const Bytes &cert, const Bytes &keyExponent, const Bytes &remainder,
                                 const Bytes &signedStatic, const Bytes &im, const Bytes &ie, Bytes &modulus) {
    const size_t n = im.size();
    if (cert.size() != n || n < 64) return false;
    const Bytes x = rsaRecover(cert, im, ie);
    if (x.size() != n || x[0] != 0x6A || x[n - 1] != 0xBC || x[1] != 0x04 || x[17] != 0x01 || x[18] != 0x01)
        return false;
    Bytes hashInput = slice(x, 1, n - 21);
    hashInput.insert(hashInput.end(), remainder.begin(), remainder.end());
    hashInput.insert(hashInput.end(), keyExponent.begin(), keyExponent.end());
    hashInput.insert(hashInput.end(), signedStatic.begin(), signedStatic.end());
    if (sha1(hashInput) != slice(x, n - 21, n - 1)) return false;
    if (bcdDigits(slice(x, 2, 12)) != bcdDigits(card_[0x5A])) return false;
    const int today = std::stoi(input_.date.substr(0, 6));
    const int expires = certMonth(x, 12);
    if (expires < 0 || expires < today) return false;
    return joinModulus(x, 19, remainder, modulus);
}

bool Kernel::recoverIccKey(const Bytes &im, const Bytes &ie, Bytes &modulus, Bytes &exponent) {
    if (card_.count(0x9F46) == 0 || card_.count(0x9F47) == 0) {
        setTvr(1, 0x20);
        return false;
    }
    Bytes signedStatic = staticData_;
    if (auto list = card_.find(0x9F4A); list != card_.end()) {
        if (list->second != Bytes{0x82}) return false;
        if (auto aip = card_.find(0x82); aip != card_.end())
            signedStatic.insert(signedStatic.end(), aip->second.begin(), aip->second.end());
    }
    const Bytes remainder = card_.count(0x9F48) ? card_[0x9F48] : Bytes{};
    if (!recoverCertifiedKey(card_[0x9F46], card_[0x9F47], remainder, signedStatic, im, ie, modulus)) return false;
    exponent = card_[0x9F47];
    return true;
}

bool Kernel::pinEnciphermentKey(Bytes &modulus, Bytes &exponent) {
    const bool pinKey = card_.count(0x9F2D) != 0 && card_.count(0x9F2E) != 0;
    if (!pinKey && card_.count(0x9F46) == 0) {
        setTvr(1, 0x20);  // neither key: ICC data missing
        return false;
    }
    if (!pinKey && !iccModulus_.empty()) {
        modulus = iccModulus_;
        exponent = iccExponent_;
        return true;
    }
    Bytes im = issuerModulus_, ie = issuerExponent_;
    if (im.empty() && !recoverIssuerKey(im, ie)) return false;
    if (!pinKey) {
        if (staticDataBad_ || !recoverIccKey(im, ie, iccModulus_, iccExponent_)) return false;
        modulus = iccModulus_;
        exponent = iccExponent_;
        return true;
    }
    // The ICC PIN encipherment key certificate: the ICC certificate's
    // format, its hash without the static data.
    const Bytes remainder = card_.count(0x9F2F) ? card_[0x9F2F] : Bytes{};
    if (!recoverCertifiedKey(card_[0x9F2D], card_[0x9F2E], remainder, Bytes{}, im, ie, modulus)) return false;
    exponent = card_[0x9F2E];
    return true;
}

bool Kernel::verifySda(const Bytes &im, const Bytes &ie) {
    if (card_.count(0x93) == 0) {
        setTvr(1, 0x20);
        return false;
    }
    const Bytes &ssad = card_[0x93];
    const size_t n = im.size();
    if (ssad.size() != n) return false;
    const Bytes x = rsaRecover(ssad, im, ie);
    if (x.size() != n || x[0] != 0x6A || x[n - 1] != 0xBC || x[1] != 0x03 || x[2] != 0x01) return false;
    Bytes hashInput = slice(x, 1, n - 21);
    hashInput.insert(hashInput.end(), staticData_.begin(), staticData_.end());
    if (auto list = card_.find(0x9F4A); list != card_.end()) {
        if (list->second != Bytes{0x82}) return false;
        hashInput.insert(hashInput.end(), card_[0x82].begin(), card_[0x82].end());
    }
    if (sha1(hashInput) != slice(x, n - 21, n - 1)) return false;
    card_[0x9F45] = slice(x, 3, 5);
    return true;
}

bool Kernel::verifyDda(const Bytes &iccModulus, const Bytes &iccExponent) {
    Bytes ddol = card_.count(0x9F49) ? card_[0x9F49] : params_.defaultDdol;
    auto dol = parseDol(ddol, kMaxDolData);
    if (!dol || std::none_of(dol->begin(), dol->end(), [](const DolEntry &e) { return e.tag == 0x9F37; })) {
        setTvr(1, 0x20);
        return false;
    }
    const Bytes ddolData = buildDol(*dol, term_);
    const Response r = send(internalAuthenticate(ddolData));
    if (!r.ok()) return false;
    auto top = parse(r.data);
    if (!top || top->size() != 1) return false;
    Bytes sdad;
    if ((*top)[0].tag == 0x80) {
        sdad = (*top)[0].value;
    } else if ((*top)[0].tag == 0x77) {
        auto s = find((*top)[0].value, 0x9F4B);
        if (!s) return false;
        sdad = s->value;
    } else {
        return false;
    }
    const size_t n = iccModulus.size();
    if (sdad.size() != n || n < 64) return false;
    const Bytes x = rsaRecover(sdad, iccModulus, iccExponent);
    if (x.size() != n || x[0] != 0x6A || x[n - 1] != 0xBC || x[1] != 0x05 || x[2] != 0x01) return false;
    const size_t ldd = x[3];
    if (ldd + 4 > n - 21 || ldd < 1) return false;
    Bytes hashInput = slice(x, 1, n - 21);
    hashInput.insert(hashInput.end(), ddolData.begin(), ddolData.end());
    if (sha1(hashInput) != slice(x, n - 21, n - 1)) return false;
    const size_t numLen = x[4];
    if (numLen >= 2 && numLen <= 8 && numLen + 1 <= ldd) card_[0x9F4C] = slice(x, 5, 5 + numLen);
    return true;
}

bool Kernel::verifyCdaSignature(const Bytes &sdad, uint8_t cid, const Bytes &txnData, Bytes &ac) {
    const size_t n = iccModulus_.size();
    if (n < 64 || sdad.size() != n) return false;
    const Bytes x = rsaRecover(sdad, iccModulus_, iccExponent_);
    if (x.size() != n || x[0] != 0x6A || x[n - 1] != 0xBC || x[1] != 0x05 || x[2] != 0x01) return false;
    const size_t ldd = x[3];
    if (ldd + 4 > n - 21) return false;
    Bytes hashInput = slice(x, 1, n - 21);
    const Bytes un = term_[0x9F37];
    hashInput.insert(hashInput.end(), un.begin(), un.end());
    if (sha1(hashInput) != slice(x, n - 21, n - 1)) return false;
    // ICC dynamic data: number length, number, CID, AC, transaction data hash.
    const size_t numLen = x[4];
    if (numLen < 2 || numLen > 8 || 1 + numLen + 1 + 8 + 20 > ldd) return false;
    const size_t at = 5 + numLen;
    if (x[at] != cid) return false;
    ac = slice(x, at + 1, at + 9);
    if (slice(x, at + 9, at + 29) != sha1(txnData)) return false;
    card_[0x9F4C] = slice(x, 5, 5 + numLen);
    return true;
}

void Kernel::offlineDataAuthentication() {
    const Bytes &aip = card_[0x82];
    const Bytes &caps = params_.capabilities;
    const bool cda = (aip[0] & 0x01) && caps.size() > 2 && (caps[2] & 0x08);
    const bool dda = (aip[0] & 0x20) && caps.size() > 2 && (caps[2] & 0x40);
    const bool sda = (aip[0] & 0x40) && caps.size() > 2 && (caps[2] & 0x80);
    if (!cda && !dda && !sda) {
        setTvr(1, 0x80);
        return;
    }
    setTsi(1, 0x80);
    Bytes im, ie;
    if (cda || dda) {
        odaMethod_ = cda ? "CDA" : "DDA";
        const bool keys = !staticDataBad_ && recoverIssuerKey(im, ie) &&
                          recoverIccKey(im, ie, iccModulus_, iccExponent_);
        if (cda) {
            if (keys) cdaPending_ = true;
            else setTvr(1, 0x04);
            return;
        }
        if (!keys || !verifyDda(iccModulus_, iccExponent_)) setTvr(1, 0x08);
        return;
    }
    odaMethod_ = "SDA";
    setTvr(1, 0x02);
    if (staticDataBad_ || !recoverIssuerKey(im, ie) || !verifySda(im, ie)) setTvr(1, 0x40);
}

}  // namespace emv
