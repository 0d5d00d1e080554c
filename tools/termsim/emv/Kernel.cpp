#include "Kernel.h"

#include <algorithm>
#include <cstring>

#include "Crypto.h"
#include "termsdk.h"

namespace emv {

namespace {

const Bytes kPse = {'1', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'};
const Bytes kPpse = {'2', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'};

// Cryptogram types (CID bits 8 and 7, and GENERATE AC P1).
constexpr uint8_t kAac = 0x00, kTc = 0x40, kArqc = 0x80, kCdaRequest = 0x10;

int cryptogramRank(uint8_t type) { return type == kTc ? 2 : type == kArqc ? 1 : 0; }

Bytes bcdOf(const std::string &digits, size_t bytes) {
    Bytes out(bytes, 0);
    std::string d = digits;
    if (d.size() < bytes * 2) d.insert(0, bytes * 2 - d.size(), '0');
    d = d.substr(d.size() - bytes * 2);
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(((d[2 * i] - '0') << 4) | (d[2 * i + 1] - '0'));
    return out;
}

bool startsWith(const Bytes &whole, const Bytes &prefix) {
    return whole.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

uint32_t be32(const Bytes &b, size_t at) {
    return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
           (static_cast<uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

// YYMMDD (BCD) as yyyymmdd; -1 when not a date.
int dateOf(const Bytes &v) {
    if (v.size() != 3) return -1;
    const std::string d = bcdDigits(v);
    if (d.size() != 6) return -1;
    const int yy = std::stoi(d.substr(0, 2)), mm = std::stoi(d.substr(2, 2)), dd = std::stoi(d.substr(4, 2));
    if (mm < 1 || mm > 12 || dd < 1 || dd > 31) return -1;
    return ((yy < 50 ? 2000 : 1900) + yy) * 10000 + mm * 100 + dd;
}

// MMYY of a certificate as yyyymm; -1 when not a date.
int certMonth(const Bytes &x, size_t at) {
    const std::string d = bcdDigits(Bytes{x[at], x[at + 1]});
    if (d.size() != 4) return -1;
    const int mm = std::stoi(d.substr(0, 2)), yy = std::stoi(d.substr(2, 2));
    if (mm < 1 || mm > 12) return -1;
    return ((yy < 50 ? 2000 : 1900) + yy) * 100 + mm;
}

Bytes slice(const Bytes &b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

}  // namespace

const char *outcomeName(Outcome o) {
    switch (o) {
        case Outcome::Approved: return "APPROVED";
        case Outcome::DeclinedByCard: return "DECLINED BY CARD";
        case Outcome::DeclinedByIssuer: return "DECLINED";
        case Outcome::Cancelled: return "CANCELLED";
        case Outcome::CardError: return "CARD ERROR";
        case Outcome::NoApplication: return "NOT ACCEPTED";
        case Outcome::KeyError: return "KEY ERROR";
    }
    return "?";
}

std::string KernelResult::cryptogram() const {
    switch (cid & 0xC0) {
        case kTc: return "TC";
        case kArqc: return "ARQC";
        default: return "AAC";
    }
}

std::string bcdDigits(const Bytes &bcd) {
    std::string s;
    for (uint8_t b : bcd) {
        for (int nib : {b >> 4, b & 0x0F}) {
            if (nib > 9) return s;
            s.push_back(static_cast<char>('0' + nib));
        }
    }
    return s;
}

Bytes amountBcd(uint64_t amount) { return bcdOf(std::to_string(amount), 6); }

uint64_t bcdToNumber(const Bytes &bcd) {
    uint64_t n = 0;
    for (char c : bcdDigits(bcd)) n = n * 10 + static_cast<uint64_t>(c - '0');
    return n;
}

Kernel::Kernel(CardLink &link, Interface iface, const TerminalParams &params, KernelUi &ui)
    : link_(link), iface_(iface), params_(params), ui_(ui) {}

Response Kernel::send(const Bytes &cmd) {
    commands_.push_back(cmd);
    if (cmd.size() > 1 && cmd[1] == 0x20) std::fill(commands_.back().begin() + 5, commands_.back().end() - 1, 0);
    return exchange(link_, cmd);
}

bool Kernel::has(Tag tag) const { return term_.count(tag) != 0 || card_.count(tag) != 0; }

Bytes Kernel::value(Tag tag) const {
    if (auto it = term_.find(tag); it != term_.end()) return it->second;
    if (auto it = card_.find(tag); it != card_.end()) return it->second;
    return {};
}

bool Kernel::acceptedAid(const Bytes &aid, const SupportedAid **match) const {
    for (const auto &s : params_.aids) {
        if (aid == s.aid || (s.partialMatch && startsWith(aid, s.aid))) {
            if (match != nullptr) *match = &s;
            return true;
        }
    }
    return false;
}

std::vector<Candidate> Kernel::candidatesFromPse(bool &pseWorked) {
    std::vector<Candidate> out;
    pseWorked = false;
    const Response r = send(selectByName(iface_ == Interface::Contact ? kPse : kPpse, false));
    if (!r.ok()) return out;
    auto addEntry = [&](const Bytes &entry) {
        auto aid = find(entry, 0x4F);
        if (!aid || !acceptedAid(aid->value, nullptr)) return;
        Candidate c;
        c.aid = aid->value;
        if (auto l = find(entry, 0x50)) c.label.assign(l->value.begin(), l->value.end());
        if (auto p = find(entry, 0x87); p && !p->value.empty()) {
            c.priority = p->value[0] & 0x0F;
            c.needsConfirmation = (p->value[0] & 0x80) != 0;
        }
        out.push_back(c);
    };
    auto entries = [&](const Bytes &data) {
        auto level = parse(data);
        if (!level) return;
        for (const auto &t : *level) {
            if (t.tag == 0x61) addEntry(t.value);
            if (t.tag == 0x70 || t.tag == 0xBF0C) {
                if (auto inner = parse(t.value))
                    for (const auto &e : *inner)
                        if (e.tag == 0x61) addEntry(e.value);
            }
        }
    };
    if (iface_ == Interface::Contactless) {
        // PPSE: the entries stand in the FCI's issuer discretionary data.
        auto bf0c = find(r.data, 0xBF0C);
        if (!bf0c) return out;
        pseWorked = true;
        entries(bf0c->value);
        return out;
    }
    auto sfi = find(r.data, 0x88);
    if (!sfi || sfi->value.size() != 1 || sfi->value[0] < 1 || sfi->value[0] > 30) return out;
    pseWorked = true;
    for (uint8_t rec = 1; rec != 0; ++rec) {
        const Response rr = send(readRecord(sfi->value[0], rec));
        if (rr.sw == 0x6A83 || !rr.ok()) break;
        auto t = parse(rr.data);
        if (!t || t->empty() || (*t)[0].tag != 0x70) {
            pseWorked = false;  // a broken directory: use the list of AIDs instead
            out.clear();
            break;
        }
        entries(rr.data);
    }
    return out;
}

std::vector<Candidate> Kernel::candidatesFromList() {
    std::vector<Candidate> out;
    for (const auto &s : params_.aids) {
        bool next = false;
        for (int n = 0; n < 8; ++n) {
            const Response r = send(selectByName(s.aid, next));
            if (!r.delivered || (r.sw != 0x9000 && r.sw != 0x6283)) break;
            auto df = find(r.data, 0x84);
            if (r.sw == 0x9000 && df) {
                const bool exact = df->value == s.aid;
                if (exact || (s.partialMatch && startsWith(df->value, s.aid))) {
                    Candidate c;
                    c.aid = df->value;
                    if (auto l = find(r.data, 0x50)) c.label.assign(l->value.begin(), l->value.end());
                    if (auto p = find(r.data, 0x87); p && !p->value.empty()) {
                        c.priority = p->value[0] & 0x0F;
                        c.needsConfirmation = (p->value[0] & 0x80) != 0;
                    }
                    out.push_back(c);
                }
                if (exact) break;
            }
            if (!s.partialMatch) break;
            next = true;
        }
    }
    return out;
}

bool Kernel::selectApplication(std::vector<Candidate> &candidates, std::string &why, bool &cancelled) {
    cancelled = false;
    while (!candidates.empty()) {
        size_t pick = 0;
        const bool ask = iface_ == Interface::Contact &&
                         (candidates.size() > 1 || candidates[0].needsConfirmation);
        if (ask) {
            const int chosen = ui_.chooseApplication(candidates);
            if (chosen < 0 || static_cast<size_t>(chosen) >= candidates.size()) {
                cancelled = true;
                why = "Cancelled";
                return false;
            }
            pick = static_cast<size_t>(chosen);
        }
        const Candidate c = candidates[pick];
        const Response r = send(selectByName(c.aid, false));
        auto fci = r.ok() ? find(r.data, 0x6F) : std::nullopt;
        auto df = fci ? find(fci->value, 0x84) : std::nullopt;
        if (!df || !startsWith(df->value, c.aid)) {
            // This one cannot be selected: the next candidate.
            candidates.erase(candidates.begin() + static_cast<long>(pick));
            continue;
        }
        if (auto flat = flatten(fci->value)) {
            for (const auto &t : *flat) card_[t.tag] = t.value;
        }
        card_[0x84] = df->value;
        card_[0x4F] = df->value;
        if (card_.count(0x50) == 0 && !c.label.empty()) card_[0x50] = Bytes(c.label.begin(), c.label.end());
        acceptedAid(df->value, &selectedAid_);
        // The candidate leaves the list: selection comes back here only when
        // initiation refused it.
        candidates.erase(candidates.begin() + static_cast<long>(pick));
        return true;
    }
    why = "No application";
    return false;
}

bool Kernel::initiate(std::string &why, bool &retrySelection) {
    retrySelection = false;
    Bytes pdolData;
    if (auto pdol = card_.find(0x9F38); pdol != card_.end()) {
        auto dol = parseDol(pdol->second);
        if (!dol) {
            why = "Bad PDOL";
            return false;
        }
        pdolData = buildDol(*dol, term_);
    }
    pdolData_ = pdolData;
    const Response r = send(getProcessingOptions(pdolData));
    if (r.delivered && r.sw == 0x6985) {
        retrySelection = true;  // conditions of use not satisfied: try another application
        why = "Not accepted";
        return false;
    }
    if (!r.ok()) {
        why = r.delivered ? "GPO " + swText(r.sw) : "Card removed";
        return false;
    }
    auto top = parse(r.data);
    if (!top || top->size() != 1) {
        why = "Bad GPO answer";
        return false;
    }
    const Tlv &t = (*top)[0];
    Bytes aip, afl;
    if (t.tag == 0x80) {
        if (t.value.size() < 2 || (t.value.size() - 2) % 4 != 0) {
            why = "Bad GPO answer";
            return false;
        }
        aip = slice(t.value, 0, 2);
        afl = slice(t.value, 2, t.value.size());
    } else if (t.tag == 0x77) {
        auto flat = flatten(t.value);
        if (!flat) {
            why = "Bad GPO answer";
            return false;
        }
        for (const auto &o : *flat) card_[o.tag] = o.value;
        aip = card_[0x82];
        afl = card_[0x94];
    } else {
        why = "Bad GPO answer";
        return false;
    }
    if (aip.size() != 2 || afl.empty() || afl.size() % 4 != 0) {
        why = "ICC data missing";
        return false;
    }
    card_[0x82] = aip;
    card_[0x94] = afl;
    return true;
}

bool Kernel::readRecords(std::string &why) {
    const Bytes afl = card_[0x94];
    std::map<Tag, bool> seen;
    for (const auto &kv : card_) seen[kv.first] = true;
    for (size_t i = 0; i + 4 <= afl.size(); i += 4) {
        const uint8_t sfi = afl[i] >> 3, first = afl[i + 1], last = afl[i + 2], odaCount = afl[i + 3];
        if (sfi < 1 || sfi > 30 || first < 1 || last < first || odaCount > last - first + 1) {
            why = "Bad AFL";
            return false;
        }
        for (unsigned rec = first; rec <= last; ++rec) {
            const Response r = send(readRecord(sfi, static_cast<uint8_t>(rec)));
            if (!r.ok()) {
                why = r.delivered ? "READ RECORD " + swText(r.sw) : "Card removed";
                return false;
            }
            auto top = parse(r.data);
            const bool isTemplate = top && top->size() == 1 && (*top)[0].tag == 0x70;
            if (sfi <= 10 && !isTemplate) {
                why = "Bad record";
                return false;
            }
            if (rec - first < odaCount) {
                if (sfi <= 10) {
                    staticData_.insert(staticData_.end(), (*top)[0].value.begin(), (*top)[0].value.end());
                } else {
                    if (!isTemplate) staticDataBad_ = true;
                    staticData_.insert(staticData_.end(), r.data.begin(), r.data.end());
                }
            }
            if (!isTemplate) continue;
            auto flat = flatten((*top)[0].value);
            if (!flat) {
                why = "Bad record";
                return false;
            }
            for (const auto &t : *flat) {
                if (seen[t.tag]) {
                    why = "Duplicate " + tagName(t.tag);
                    return false;
                }
                seen[t.tag] = true;
                card_[t.tag] = t.value;
            }
        }
    }
    std::vector<Tag> mandatory{0x5A, 0x5F24, 0x8C};
    if (iface_ == Interface::Contact) mandatory.push_back(0x8D);
    for (Tag t : mandatory) {
        if (card_.count(t) == 0) {
            setTvr(1, 0x20);
            why = "ICC data missing (" + tagName(t) + ")";
            return false;
        }
    }
    return true;
}

// --------------------------------------------------------------- ODA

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
    return true;
}

bool Kernel::recoverIccKey(const Bytes &im, const Bytes &ie, Bytes &modulus, Bytes &exponent) {
    if (card_.count(0x9F46) == 0 || card_.count(0x9F47) == 0) {
        setTvr(1, 0x20);
        return false;
    }
    const Bytes &cert = card_[0x9F46];
    const size_t n = im.size();
    if (cert.size() != n || n < 64) return false;
    const Bytes x = rsaRecover(cert, im, ie);
    if (x.size() != n || x[0] != 0x6A || x[n - 1] != 0xBC || x[1] != 0x04 || x[17] != 0x01 || x[18] != 0x01)
        return false;
    Bytes hashInput = slice(x, 1, n - 21);
    const Bytes remainder = card_.count(0x9F48) ? card_[0x9F48] : Bytes{};
    hashInput.insert(hashInput.end(), remainder.begin(), remainder.end());
    hashInput.insert(hashInput.end(), card_[0x9F47].begin(), card_[0x9F47].end());
    Bytes signedStatic = staticData_;
    if (auto list = card_.find(0x9F4A); list != card_.end()) {
        if (list->second != Bytes{0x82}) return false;
        signedStatic.insert(signedStatic.end(), card_[0x82].begin(), card_[0x82].end());
    }
    hashInput.insert(hashInput.end(), signedStatic.begin(), signedStatic.end());
    if (sha1(hashInput) != slice(x, n - 21, n - 1)) return false;
    if (bcdDigits(slice(x, 2, 12)) != bcdDigits(card_[0x5A])) return false;
    const int today = std::stoi(input_.date.substr(0, 6));
    const int expires = certMonth(x, 12);
    if (expires < 0 || expires < today) return false;
    if (!joinModulus(x, 19, remainder, modulus)) return false;
    exponent = card_[0x9F47];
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
    auto dol = parseDol(ddol);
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
        const bool keys = !staticDataBad_ && recoverIssuerKey(im, ie) && recoverIccKey(im, ie, iccModulus_, iccExponent_);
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

// ------------------------------------------------------- restrictions

void Kernel::processingRestrictions() {
    const Bytes cardVersion = card_.count(0x9F08) ? card_[0x9F08] : Bytes{};
    const Bytes termVersion = value(0x9F09);
    if (!cardVersion.empty() && !termVersion.empty() && cardVersion != termVersion) setTvr(2, 0x80);
    if (auto auc = card_.find(0x9F07); auc != card_.end() && auc->second.size() >= 2) {
        const uint8_t a = auc->second[0];
        bool allowed = (a & 0x01) != 0;  // valid at terminals other than ATMs
        if (card_.count(0x5F28) != 0) {
            const bool domestic = bcdDigits(card_[0x5F28]) == bcdDigits(params_.countryCode);
            const uint8_t need = domestic ? 0x28 : 0x14;  // goods or services, domestic or international
            if (input_.type == 0x00 && (a & need) == 0) allowed = false;
        }
        if (!allowed) setTvr(2, 0x10);
    }
    const int today = std::stoi(input_.date);
    if (auto eff = card_.find(0x5F25); eff != card_.end()) {
        const int d = dateOf(eff->second);
        if (d > today) setTvr(2, 0x20);
    }
    const int exp = dateOf(card_[0x5F24]);
    if (exp < 0 || exp < today) setTvr(2, 0x40);
}

// ------------------------------------------------------------- CVM

bool Kernel::cardholderVerification(KernelResult &r) {
    Bytes caps = params_.capabilities;
    if (iface_ == Interface::Contactless) {
        caps[1] = static_cast<uint8_t>(caps[1] & ~0x90);  // no offline PIN without contact
        const uint64_t limit = params_.contactlessCvmLimit;
        if (amount() <= limit || card_.count(0x8E) == 0) {
            // Under the CVM limit no CVM is asked for; over it, a card with
            // no CVM list gets a signature when the terminal takes one.
            if (amount() <= limit) {
                term_[0x9F34] = {0x1F, 0x00, 0x02};
                r.cvm = "NO CVM";
            } else if (caps[1] & 0x20) {
                term_[0x9F34] = {0x1E, 0x00, 0x00};
                r.cvm = "SIGNATURE";
                r.signatureRequired = true;
            } else {
                term_[0x9F34] = {0x3F, 0x00, 0x01};
                setTvr(3, 0x80);
                r.cvm = "FAILED";
            }
            setTsi(1, 0x40);
            return true;
        }
    }
    const Bytes &aip = card_[0x82];
    auto list = card_.find(0x8E);
    if ((aip[0] & 0x10) == 0 || list == card_.end() || list->second.size() < 10) {
        term_[0x9F34] = {0x3F, 0x00, 0x00};
        if ((aip[0] & 0x10) != 0) setTvr(1, 0x20);  // supported but no list: ICC data missing
        r.cvm = "NONE";
        return true;
    }
    setTsi(1, 0x40);
    const Bytes &l = list->second;
    const uint32_t x = be32(l, 0), y = be32(l, 4);
    const bool appCurrency = card_.count(0x9F42) != 0 && bcdDigits(card_[0x9F42]) == bcdDigits(params_.currencyCode);
    auto supported = [&](uint8_t method) {
        switch (method) {
            case 0x00: return true;
            case 0x01: return (caps[1] & 0x80) != 0;
            case 0x02: return (caps[1] & 0x40) != 0;
            case 0x03: return (caps[1] & 0x80) != 0 && (caps[1] & 0x20) != 0;
            case 0x04: return (caps[1] & 0x10) != 0;
            case 0x05: return (caps[1] & 0x10) != 0 && (caps[1] & 0x20) != 0;
            case 0x1E: return (caps[1] & 0x20) != 0;
            case 0x1F: return (caps[1] & 0x08) != 0;
            default: return false;
        }
    };
    auto recognised = [](uint8_t m) { return m <= 0x05 || m == 0x1E || m == 0x1F; };
    auto conditionMet = [&](uint8_t cond, uint8_t method) {
        switch (cond) {
            case 0x00: return true;
            case 0x01: return false;  // unattended cash
            case 0x02: return input_.type == 0x00 && input_.amountOther == 0;
            case 0x03: return supported(method);
            case 0x04: return false;  // manual cash
            case 0x05: return input_.type == 0x09 || input_.amountOther != 0;
            case 0x06: return appCurrency && amount() < x;
            case 0x07: return appCurrency && amount() > x;
            case 0x08: return appCurrency && amount() < y;
            case 0x09: return appCurrency && amount() > y;
            default: return false;
        }
    };
    Bytes last{0x3F, 0x00, 0x01};
    bool anyApplied = false;
    for (size_t i = 8; i + 2 <= l.size(); i += 2) {
        const uint8_t code = l[i], cond = l[i + 1], method = code & 0x3F;
        const bool next = (code & 0x40) != 0;
        if (!conditionMet(cond, method)) continue;
        anyApplied = true;
        bool ok = false;
        uint8_t result = 0x01;
        if (!recognised(method)) {
            setTvr(3, 0x40);
        } else if (!supported(method) || method == 0x00) {
            // Recognised but not supported (or "fail CVM"): this rule fails.
            if (method == 0x01 || method == 0x03 || method == 0x04 || method == 0x05 || method == 0x02)
                setTvr(3, 0x10);
        } else if (method == 0x01 || method == 0x03) {
            // Offline plaintext PIN, checked by the card with VERIFY.
            int tries = -1;
            const Response tc = send(getData(0x9F17));
            if (tc.ok()) {
                auto v = find(tc.data, 0x9F17);
                if (v && v->value.size() == 1) tries = v->value[0];
            }
            if (tries == 0) {
                setTvr(3, 0x20);
            } else {
                for (;;) {
                    std::string pin;
                    const PinStatus st = ui_.offlinePin(tries, pin);
                    if (st == PinStatus::Cancelled) {
                        r.reason = "PIN cancelled";
                        return false;
                    }
                    if (st != PinStatus::Entered) {
                        std::fill(pin.begin(), pin.end(), '\0');
                        setTvr(3, 0x08);
                        break;
                    }
                    Bytes cmd = verifyPlaintextPin(pin);
                    std::fill(pin.begin(), pin.end(), '\0');
                    const Response v = send(cmd);
                    std::fill(cmd.begin(), cmd.end(), 0);
                    if (v.ok()) {
                        ok = true;
                        result = method == 0x01 ? 0x02 : 0x00;
                        r.cvm = method == 0x01 ? "OFFLINE PIN" : "OFFLINE PIN+SIGNATURE";
                        r.signatureRequired = method == 0x03;
                        ui_.message("PIN OK");
                        break;
                    }
                    if (v.delivered && (v.sw & 0xFFF0) == 0x63C0 && (v.sw & 0x0F) != 0) {
                        tries = v.sw & 0x0F;
                        ui_.message("INCORRECT PIN");
                        continue;
                    }
                    if (v.delivered && ((v.sw & 0xFFF0) == 0x63C0 || v.sw == 0x6983 || v.sw == 0x6984))
                        setTvr(3, 0x20);
                    break;
                }
            }
        } else if (method == 0x02) {
            const PinStatus st = ui_.onlinePin(bcdDigits(card_[0x5A]), pinBlock_);
            if (st == PinStatus::Cancelled) {
                r.reason = "PIN cancelled";
                return false;
            }
            if (st == PinStatus::NoKey) {
                r.outcome = Outcome::KeyError;
                r.reason = "No PIN key";
                return false;
            }
            if (st == PinStatus::Entered) {
                ok = true;
                result = 0x00;
                pinBlockReady_ = true;
                setTvr(3, 0x04);
                r.cvm = "ONLINE PIN";
            } else {
                setTvr(3, 0x08);
            }
        } else if (method == 0x1E) {
            ok = true;
            result = 0x00;
            r.cvm = "SIGNATURE";
            r.signatureRequired = true;
        } else if (method == 0x1F) {
            ok = true;
            result = 0x02;
            r.cvm = "NO CVM";
        }
        last = {code, cond, result};
        if (ok) {
            term_[0x9F34] = last;
            return true;
        }
        if (!next) break;
    }
    setTvr(3, 0x80);
    term_[0x9F34] = anyApplied ? Bytes{last[0], last[1], 0x01} : Bytes{0x3F, 0x00, 0x01};
    r.cvm = "FAILED";
    return true;
}

// ---------------------------------------------------------- risk

void Kernel::terminalRiskManagement() {
    const Bytes &aip = card_[0x82];
    if (iface_ == Interface::Contact && (aip[0] & 0x08) == 0) return;
    setTsi(1, 0x08);
    const uint64_t floor = iface_ == Interface::Contact ? params_.floorLimit : params_.contactlessFloorLimit;
    if (amount() >= floor) setTvr(4, 0x80);
    if (params_.randomTargetPercent > 0 && amount() < floor) {
        int percent = params_.randomTargetPercent;
        if (amount() >= params_.randomThreshold && floor > params_.randomThreshold) {
            const uint64_t span = floor - params_.randomThreshold;
            percent += static_cast<int>((static_cast<uint64_t>(params_.randomMaxPercent - params_.randomTargetPercent) *
                                         (amount() - params_.randomThreshold)) /
                                        span);
        }
        uint8_t rnd[2] = {};
        Zel_GetUnpreditableNumber(rnd, 2);
        const int draw = 1 + ((rnd[0] << 8) | rnd[1]) % 99;
        if (draw <= percent) setTvr(4, 0x10);
    }
    if (card_.count(0x9F14) != 0 && card_.count(0x9F23) != 0) {
        uint32_t atc = 0, lastOnline = 0;
        bool have = true;
        for (Tag t : {Tag{0x9F36}, Tag{0x9F13}}) {
            const Response r = send(getData(t));
            auto v = r.ok() ? find(r.data, t) : std::nullopt;
            if (!v || v->value.size() != 2) {
                have = false;
                break;
            }
            (t == 0x9F36 ? atc : lastOnline) = (static_cast<uint32_t>(v->value[0]) << 8) | v->value[1];
        }
        if (!have) {
            setTvr(4, 0x60);
        } else {
            if (lastOnline == 0) setTvr(2, 0x08);
            const uint32_t since = atc > lastOnline ? atc - lastOnline : 0;
            if (!card_[0x9F14].empty() && since > card_[0x9F14][0]) setTvr(4, 0x40);
            if (!card_[0x9F23].empty() && since > card_[0x9F23][0]) setTvr(4, 0x20);
        }
    }
}

const Bytes &Kernel::tac(Tac which) const {
    const SupportedAid *a = selectedAid_;
    switch (which) {
        case Tac::Default: return a != nullptr && a->tacDefault.size() == 5 ? a->tacDefault : params_.tacDefault;
        case Tac::Denial: return a != nullptr && a->tacDenial.size() == 5 ? a->tacDenial : params_.tacDenial;
        case Tac::Online: return a != nullptr && a->tacOnline.size() == 5 ? a->tacOnline : params_.tacOnline;
    }
    return params_.tacDefault;
}

uint8_t Kernel::terminalActionAnalysis() const {
    const Bytes tvrNow = term_.at(0x95);
    auto iac = [&](Tag t, uint8_t absent) { return card_.count(t) ? card_.at(t) : Bytes(5, absent); };
    const Bytes iacDenial = iac(0x9F0E, 0x00), iacOnline = iac(0x9F0F, 0xFF), iacDefault = iac(0x9F0D, 0xFF);
    auto hits = [&](const Bytes &tac, const Bytes &iacBits) {
        for (size_t i = 0; i < 5; ++i) {
            const uint8_t t = i < tac.size() ? tac[i] : 0, c = i < iacBits.size() ? iacBits[i] : 0;
            if (tvrNow[i] & (t | c)) return true;
        }
        return false;
    };
    if (hits(tac(Tac::Denial), iacDenial)) return kAac;
    const uint8_t type = params_.terminalType & 0x0F;
    const bool onlineCapable = type == 1 || type == 2 || type == 4 || type == 5;
    if (onlineCapable) return hits(tac(Tac::Online), iacOnline) ? kArqc : kTc;
    return hits(tac(Tac::Default), iacDefault) ? kAac : kTc;
}

bool Kernel::generateAc(uint8_t p1, const Bytes &cdolData, const Bytes &priorCdolData, std::string &why,
                        uint8_t &cid) {
    const Response r = send(emv::generateAc(p1, cdolData));
    if (!r.ok()) {
        why = r.delivered ? "GENERATE AC " + swText(r.sw) : "Card removed";
        return false;
    }
    auto top = parse(r.data);
    if (!top || top->size() != 1) {
        why = "Bad GENERATE AC answer";
        return false;
    }
    const Tlv &t = (*top)[0];
    Bytes sdad;
    Bytes responseTlvs;  // what CDA's transaction data hash covers
    if (t.tag == 0x80) {
        if (t.value.size() < 11) {
            why = "Bad GENERATE AC answer";
            return false;
        }
        card_[0x9F27] = slice(t.value, 0, 1);
        card_[0x9F36] = slice(t.value, 1, 3);
        card_[0x9F26] = slice(t.value, 3, 11);
        if (t.value.size() > 11) card_[0x9F10] = slice(t.value, 11, t.value.size());
    } else if (t.tag == 0x77) {
        auto inner = parse(t.value);
        if (!inner) {
            why = "Bad GENERATE AC answer";
            return false;
        }
        card_.erase(0x9F26);
        for (const auto &o : *inner) {
            if (o.tag == 0x9F4B) {
                sdad = o.value;
                continue;
            }
            responseTlvs.insert(responseTlvs.end(), o.raw.begin(), o.raw.end());
            card_[o.tag] = o.value;
        }
        if (card_.count(0x9F27) == 0 || card_[0x9F27].size() != 1 || card_.count(0x9F36) == 0 ||
            (sdad.empty() && card_.count(0x9F26) == 0)) {
            why = "ICC data missing";
            return false;
        }
    } else {
        why = "Bad GENERATE AC answer";
        return false;
    }
    cid = card_[0x9F27][0];
    const uint8_t asked = p1 & 0xC0, given = cid & 0xC0;
    if (given == 0xC0 || cryptogramRank(given) > cryptogramRank(asked)) {
        why = "Card gave a cryptogram not asked for";
        return false;
    }
    setTsi(1, 0x20);
    if ((p1 & kCdaRequest) != 0 && given != kAac) {
        Bytes txn = pdolData_;
        txn.insert(txn.end(), priorCdolData.begin(), priorCdolData.end());
        txn.insert(txn.end(), cdolData.begin(), cdolData.end());
        txn.insert(txn.end(), responseTlvs.begin(), responseTlvs.end());
        Bytes ac;
        if (sdad.empty() || !verifyCdaSignature(sdad, cid, txn, ac)) {
            setTvr(1, 0x04);
            cdaFailed_ = true;
        } else {
            card_[0x9F26] = ac;
        }
    }
    return true;
}

Bytes Kernel::buildIccData() const {
    Bytes out;
    std::vector<Tag> done;
    auto add = [&](Tag t, const Bytes &v) {
        if (std::find(done.begin(), done.end(), t) != done.end()) return;
        done.push_back(t);
        const Bytes e = encode(t, v);
        out.insert(out.end(), e.begin(), e.end());
    };
    if (auto cdol = card_.find(0x8C); cdol != card_.end()) {
        if (auto dol = parseDol(cdol->second)) {
            std::map<Tag, Bytes> all = card_;
            for (const auto &kv : term_) all[kv.first] = kv.second;
            for (const auto &e : *dol) add(e.tag, buildDol({e}, all));
        }
    }
    for (Tag t : {Tag{0x5F34}, Tag{0x9F33}, Tag{0x9F35}, Tag{0x84}, Tag{0x82}, Tag{0x95}, Tag{0x9F10},
                  Tag{0x9F26}, Tag{0x9F27}, Tag{0x9F36}, Tag{0x9F37}, Tag{0x9F34}}) {
        if (has(t)) add(t, value(t));
    }
    return out;
}

// ------------------------------------------------------------- run

KernelResult Kernel::run(const TransactionInput &input) {
    input_ = input;
    KernelResult r;
    // The terminal's data objects.
    term_[0x95] = Bytes(5, 0);
    term_[0x9B] = Bytes(2, 0);
    term_[0x9F02] = amountBcd(input.amount);
    term_[0x9F03] = amountBcd(input.amountOther);
    term_[0x9C] = {input.type};
    term_[0x9F1A] = params_.countryCode;
    term_[0x5F2A] = params_.currencyCode;
    term_[0x5F36] = {params_.currencyExponent};
    term_[0x9A] = bcdOf(input.date.substr(2, 6), 3);
    term_[0x9F21] = bcdOf(input.time, 3);
    term_[0x9F33] = params_.capabilities;
    term_[0x9F35] = {params_.terminalType};
    term_[0x9F40] = params_.additionalCapabilities;
    term_[0x9F66] = params_.ttq;
    {
        const uint64_t floor = iface_ == Interface::Contact ? params_.floorLimit : params_.contactlessFloorLimit;
        const uint32_t f = static_cast<uint32_t>(std::min<uint64_t>(floor, 0xFFFFFFFFu));
        term_[0x9F1B] = {static_cast<uint8_t>(f >> 24), static_cast<uint8_t>(f >> 16), static_cast<uint8_t>(f >> 8),
                         static_cast<uint8_t>(f)};
    }
    Bytes un(4);
    Zel_GetUnpreditableNumber(un.data(), 4);
    term_[0x9F37] = un;

    auto finish = [&](Outcome o, const std::string &why) {
        r.outcome = o;
        if (r.reason.empty()) r.reason = why;
        r.tvr = term_[0x95];
        r.tsi = term_[0x9B];
        if (term_.count(0x9F34)) r.cvmResult = term_[0x9F34];
        r.aid = hex(value(0x84));
        const Bytes label = value(0x50);
        r.label.assign(label.begin(), label.end());
        r.pan = bcdDigits(value(0x5A));
        r.expiry = bcdDigits(value(0x5F24)).substr(0, 4);
        if (has(0x5F34)) r.panSequence = bcdDigits(value(0x5F34));
        r.atc = value(0x9F36);
        r.ac = value(0x9F26);
        r.oda = odaMethod_;
        if (has(0x8A)) {
            const Bytes arc = value(0x8A);
            r.hostCode.assign(arc.begin(), arc.end());
        }
        std::fill(pinBlock_.begin(), pinBlock_.end(), 0);
        return r;
    };

    // 1. Application selection.
    bool pse = false;
    std::vector<Candidate> candidates = candidatesFromPse(pse);
    if (candidates.empty()) {
        if (iface_ == Interface::Contactless) return finish(Outcome::NoApplication, "No application");
        candidates = candidatesFromList();
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        const int pa = a.priority == 0 ? 16 : a.priority, pb = b.priority == 0 ? 16 : b.priority;
        return pa < pb;
    });
    if (candidates.empty()) return finish(Outcome::NoApplication, "No application");
    std::string why;
    for (;;) {
        bool cancelled = false;
        card_.clear();
        if (!selectApplication(candidates, why, cancelled))
            return finish(cancelled ? Outcome::Cancelled : Outcome::NoApplication, why);
        if (selectedAid_ != nullptr && !selectedAid_->appVersion.empty()) term_[0x9F09] = selectedAid_->appVersion;
        term_[0x9F06] = card_[0x84];
        bool retry = false;
        if (initiate(why, retry)) break;
        if (!retry) return finish(Outcome::CardError, why);
        ui_.message("NOT ACCEPTED");
        if (candidates.empty()) return finish(Outcome::NoApplication, "Not accepted");
    }
    // 2. Records.
    if (!readRecords(why)) return finish(Outcome::CardError, why);
    // 3. to 6.
    offlineDataAuthentication();
    processingRestrictions();
    if (!cardholderVerification(r)) {
        return finish(r.outcome == Outcome::KeyError ? Outcome::KeyError : Outcome::Cancelled, r.reason);
    }
    terminalRiskManagement();
    // 7. Terminal action analysis and the first GENERATE AC.
    uint8_t decision = terminalActionAnalysis();
    const auto cdol1 = parseDol(card_[0x8C]);
    if (!cdol1) return finish(Outcome::CardError, "Bad CDOL1");
    std::map<Tag, Bytes> all = card_;
    for (const auto &kv : term_) all[kv.first] = kv.second;
    const Bytes cdol1Data = buildDol(*cdol1, all);
    const uint8_t p1 = static_cast<uint8_t>(decision | (cdaPending_ && decision != kAac ? kCdaRequest : 0));
    uint8_t cid = 0;
    ui_.message("PLEASE WAIT");
    if (!generateAc(p1, cdol1Data, {}, why, cid)) return finish(Outcome::CardError, why);
    r.cid = cid;
    const uint8_t given = cid & 0xC0;
    if (cdaFailed_) return finish(Outcome::DeclinedByCard, "Card authentication failed");
    if (given == kAac) return finish(Outcome::DeclinedByCard, "Declined by card");
    if (given == kTc) return finish(Outcome::Approved, "Approved offline");

    // 8. Online authorisation.
    r.online = true;
    ui_.message("PROCESSING");
    OnlineRequest req;
    req.pan = bcdDigits(card_[0x5A]);
    req.expiry = bcdDigits(card_[0x5F24]).substr(0, 4);
    req.iccData = buildIccData();
    req.hasPinBlock = pinBlockReady_;
    req.pinBlock = pinBlock_;
    OnlineReply reply = ui_.goOnline(req);
    std::fill(req.pinBlock.begin(), req.pinBlock.end(), 0);
    bool issuerApproved = false;
    uint8_t second = kAac;
    if (!reply.answered) {
        // Unable to go online: the default action codes decide.
        const Bytes tvrNow = term_[0x95];
        const Bytes iacDefault = card_.count(0x9F0D) ? card_[0x9F0D] : Bytes(5, 0xFF);
        bool deny = false;
        for (size_t i = 0; i < 5; ++i)
            deny = deny || (tvrNow[i] & (tac(Tac::Default)[i] | iacDefault[i])) != 0;
        term_[0x8A] = deny ? Bytes{'Z', '3'} : Bytes{'Y', '3'};
        second = deny ? kAac : kTc;
        r.reason = "No answer from host";
    } else {
        r.hostCode = reply.code;
        r.authCode = reply.authCode;
        auto objs = flatten(reply.iccData);
        Bytes arc, iad;
        if (objs) {
            for (const auto &o : *objs) {
                if (o.tag == 0x8A) arc = o.value;
                if (o.tag == 0x91) iad = o.value;
            }
        }
        if (arc.size() != 2) arc = Bytes(reply.code.begin(), reply.code.end());
        arc.resize(2, ' ');
        term_[0x8A] = arc;
        issuerApproved = arc == Bytes{'0', '0'} || arc == Bytes{'1', '0'} || arc == Bytes{'1', '1'};
        if (!iad.empty()) {
            term_[0x91] = iad;
            const auto cdol2 = parseDol(card_[0x8D]);
            const bool inCdol2 = cdol2 && std::any_of(cdol2->begin(), cdol2->end(),
                                                       [](const DolEntry &e) { return e.tag == 0x91; });
            if (!inCdol2 && (card_[0x82][0] & 0x04) != 0) {
                setTsi(1, 0x10);
                const Response ea = send(externalAuthenticate(iad));
                if (!ea.ok()) setTvr(5, 0x40);
            } else if (inCdol2) {
                setTsi(1, 0x10);
            }
        }
        second = issuerApproved ? kTc : kAac;
        if (!issuerApproved) r.reason = "Declined by issuer";
    }
    // 9. The second GENERATE AC.
    const auto cdol2 = parseDol(card_[0x8D]);
    if (!cdol2) return finish(Outcome::CardError, "Bad CDOL2");
    all = card_;
    for (const auto &kv : term_) all[kv.first] = kv.second;
    const Bytes cdol2Data = buildDol(*cdol2, all);
    const uint8_t p1b = static_cast<uint8_t>(second | (cdaPending_ && second == kTc ? kCdaRequest : 0));
    if (!generateAc(p1b, cdol2Data, cdol1Data, why, cid)) return finish(Outcome::CardError, why);
    r.cid = cid;
    if (cdaFailed_) return finish(Outcome::DeclinedByCard, "Card authentication failed");
    if ((cid & 0xC0) == kTc) {
        r.approvedOnline = reply.answered;
        return finish(Outcome::Approved, reply.answered ? "Approved" : "Approved offline");
    }
    if (!reply.answered) return finish(Outcome::DeclinedByCard, "No answer from host");
    return finish(issuerApproved ? Outcome::DeclinedByCard : Outcome::DeclinedByIssuer,
                  issuerApproved ? "Declined by card" : "Declined by issuer");
}

}  // namespace emv
