#include "Card.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace emvcard {

namespace {

constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kConditions = 0x6985;
constexpr uint16_t kWrongP1P2 = 0x6A86;
constexpr uint16_t kNotFound = 0x6A82;
constexpr uint16_t kNoRecord = 0x6A83;
constexpr uint16_t kFunctionNotSupported = 0x6A81;
constexpr uint16_t kNoData = 0x6A88;
constexpr uint16_t kWrongData = 0x6A80;
constexpr uint16_t kBlocked = 0x6983;
constexpr uint16_t kUnknownIns = 0x6D00;
constexpr uint16_t kUnknownCla = 0x6E00;
constexpr uint16_t kBlockedApplication = 0x6283;
constexpr uint16_t kSecureMessaging = 0x6988;

const std::string_view kPse = "1PAY.SYS.DDF01";
const std::string_view kPpse = "2PAY.SYS.DDF01";
// The directories' SFIs: the PSE's and its DDF's (1 to 10).
constexpr uint8_t kDirectorySfi = 1;
constexpr uint8_t kDdfSfi = 2;

// The values the AC covers, in this order, where the DOLs name them.
constexpr uint32_t kAcTags[] = {0x9F02, 0x9F03, 0x9F1A, 0x95, 0x5F2A, 0x9A, 0x9C, 0x9F37};

bool nameIs(std::span<const uint8_t> name, std::string_view text) {
    return name.size() == text.size() && std::equal(name.begin(), name.end(), text.begin());
}

Bytes swBytes(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }

// The value of a tag in DOL-ordered data; false when the DOL has no such tag
// or the data is short.
bool dolValue(std::span<const uint8_t> dol, std::span<const uint8_t> data, uint32_t tag, Bytes &out) {
    std::vector<DolEntry> entries;
    if (!parseDol(dol, entries)) return false;
    size_t off = 0;
    for (const DolEntry &e : entries) {
        if (off + e.length > data.size()) return false;
        if (e.tag == tag) {
            out.assign(data.begin() + static_cast<std::ptrdiff_t>(off),
                       data.begin() + static_cast<std::ptrdiff_t>(off + e.length));
            return true;
        }
        off += e.length;
    }
    return false;
}

size_t dolSize(std::span<const uint8_t> dol) {
    std::vector<DolEntry> entries;
    return parseDol(dol, entries) ? dolLength(entries) : 0;
}

void wipe(Bytes &b) {
    if (!b.empty()) std::memset(b.data(), 0, b.size());
    b.clear();
}

enum class Listing : uint8_t { All, Pse, Ddf };

// The directory's application entries (61: AID, label, priority), as the
// PPSE's FCI (all) and the PSE's and its DDF's directory records list them.
Bytes directoryEntries(const std::vector<Application> &applications, Listing which = Listing::All) {
    Bytes entries;
    for (const Application &app : applications) {
        if ((which == Listing::Pse && app.inDdf) || (which == Listing::Ddf && !app.inDdf)) continue;
        Bytes entry = encodeTlv(0x4F, app.aid);
        append(entry, encodeTlv(0x50, app.label));
        append(entry, encodeTlv(0x87, Bytes{app.priority}));
        append(entries, encodeTlv(0x61, entry));
    }
    return entries;
}

}  // namespace

Card::Card() : Card(defaultProfile()) {}

Card::Card(Profile profile) { setProfile(std::move(profile)); }

void Card::setProfile(Profile profile) {
    profile_ = std::move(profile);
    state_.clear();
    records_.clear();
    for (const Application &a : profile_.applications) {
        state_.push_back(AppState{a.atc, a.lastOnlineAtc, a.pinTriesLeft, a.blocked});
        records_.push_back(buildRecords(a, true));
    }
    powered_ = false;
    selected_ = -1;
    directorySelected_ = false;
    phase_ = Phase::None;
    pending_.clear();
}

bool Card::supports(Interface iface) const {
    return iface == Interface::Contact ? profile_.contact : profile_.contactless;
}

Bytes Card::powerOn(Interface iface) {
    if (!supports(iface)) {
        powered_ = false;
        return {};
    }
    powered_ = true;
    iface_ = iface;
    reset();
    return iface == Interface::Contact ? profile_.atr : profile_.cardInfo;
}

void Card::powerOff() {
    powered_ = false;
    reset();
}

void Card::reset() {
    selected_ = -1;
    directorySelected_ = false;
    directorySfi_ = 0;
    challenge_.clear();
    lastName_.clear();
    phase_ = Phase::None;
    pending_.clear();
    newTransaction();
}

void Card::newTransaction() {
    wipe(pdolData_);
    wipe(cdol1Data_);
    arqc_.clear();
    firstAcType_ = 0;
    secondAcType_ = 0x20;
    pinResult_ = 0;
    issuerAuth_ = IssuerAuth::None;
    externalAuthDone_ = false;
}

const Application *Card::app() const {
    return selected_ < 0 ? nullptr : &profile_.applications[static_cast<size_t>(selected_)];
}

Bytes Card::transmit(std::span<const uint8_t> command) {
    ++commandCount_;
    commands_.emplace_back(command.begin(), command.end());
    // A VERIFY's PIN block is not kept: the history shows its header and
    // length with the data zeroed.
    if (command.size() > 5 &&
        ((command[0] == 0x00 && command[1] == 0x20) || (command[0] == 0x84 && command[1] == 0x24)))
        std::fill(commands_.back().begin() + 5, commands_.back().end(), uint8_t{0});
    if (commands_.size() > kCommandHistory) commands_.pop_front();
    if (!powered_) return swBytes(0x6F00);

    // Short APDUs only: CLA INS P1 P2 [Lc data] [Le].
    if (command.size() < 4 || command.size() > 261) return swBytes(kWrongLength);
    Apdu a{command[0], command[1], command[2], command[3], {}, false, false, 0};
    if (command.size() == 5) {
        a.hasLe = true;
        a.le = command[4] == 0 ? 256 : command[4];
    } else if (command.size() > 5) {
        const size_t lc = command[4];
        if (lc == 0) return swBytes(kWrongLength);  // an extended length
        if (command.size() == 5 + lc) {
            a.hasData = true;
        } else if (command.size() == 6 + lc) {
            a.hasData = true;
            a.hasLe = true;
            a.le = command[5 + lc] == 0 ? 256 : command[5 + lc];
        } else {
            return swBytes(kWrongLength);
        }
        a.data = command.subspan(5, lc);
    }
    if (!profile_.fault.empty()) return profile_.fault;

    const bool iso = a.cla == 0x00, proprietary = a.cla == 0x80;
    switch (a.ins) {
        case 0xC0:
            if (!iso) return swBytes(kUnknownCla);
            if (profile_.protocol != 0) return swBytes(kUnknownIns);
            return getResponse(a);
        case 0xA4:
        case 0xB2:
        case 0x84:
        case 0x20:
        case 0x88:
        case 0x82:
            if (!iso) return swBytes(kUnknownCla);
            break;
        case 0xA8:
        case 0xCA:
        case 0xAE:
            if (!proprietary) return swBytes(kUnknownCla);
            break;
        case 0x1E:
        case 0x18:
        case 0x24:  // issuer script commands, with secure messaging
            if (a.cla != 0x84) return swBytes(kUnknownCla);
            break;
        case 0xDA:
            if (a.cla != 0x04) return swBytes(kUnknownCla);
            break;
        default: return swBytes(iso || proprietary || a.cla == 0x84 || a.cla == 0x04 ? kUnknownIns : kUnknownCla);
    }
    pending_.clear();
    return deliver(a, dispatch(a));
}

Card::Reply Card::dispatch(const Apdu &a) {
    switch (a.ins) {
        case 0xA4: return select(a);
        case 0xB2: return readRecord(a);
        case 0xCA: return getData(a);
        case 0xA8: return getProcessingOptions(a);
        case 0x84: return getChallenge(a);
        case 0x20: return verify(a);
        case 0x88: return internalAuthenticate(a);
        case 0xAE: return generateAc(a);
        case 0x82: return externalAuthenticate(a);
        case 0x1E:
        case 0x18:
        case 0x24:
        case 0xDA: return issuerScriptCommand(a);
        default: return {{}, kUnknownIns};
    }
}

// Response data by the protocol: T=1 returns it with the status word (an Le
// below its length gets 6C); T=0 keeps it for GET RESPONSE (61) after a
// command with data and asks for the exact Le (6C) after one without.
Bytes Card::deliver(const Apdu &a, Reply r) {
    if (r.data.empty()) return swBytes(r.sw);
    const size_t n = r.data.size();
    const uint8_t nByte = static_cast<uint8_t>(n & 0xFF);  // 256 as 00
    if (profile_.protocol == 0) {
        if (a.hasData) {
            pending_ = std::move(r.data);
            return {0x61, nByte};
        }
        if (!a.hasLe || a.le != n) return {0x6C, nByte};
    } else if (a.hasLe && a.le < n) {
        return {0x6C, nByte};
    }
    Bytes out = std::move(r.data);
    append(out, swBytes(r.sw));
    return out;
}

Bytes Card::getResponse(const Apdu &a) {
    if (a.p1 != 0 || a.p2 != 0) return swBytes(kWrongP1P2);
    if (a.hasData) return swBytes(kWrongLength);
    if (pending_.empty()) return swBytes(kConditions);
    const size_t n = pending_.size();
    if (!a.hasLe || a.le > n) return {0x6C, static_cast<uint8_t>(n & 0xFF)};
    Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(a.le));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(a.le));
    if (pending_.empty()) {
        append(out, swBytes(kOk));
    } else {
        out.push_back(0x61);
        out.push_back(static_cast<uint8_t>(pending_.size() & 0xFF));
    }
    return out;
}

// ---------------------------------------------------------------- SELECT

Card::Reply Card::select(const Apdu &a) {
    if (a.p1 != 0x04 || (a.p2 != 0x00 && a.p2 != 0x02)) return {{}, kWrongP1P2};
    if (!a.hasData) return {{}, kWrongLength};
    const std::span<const uint8_t> name = a.data;
    if (profile_.blocked) return {{}, kFunctionNotSupported};  // a blocked card
    const bool contact = iface_ == Interface::Contact;
    const bool ddf = contact && !profile_.pseDdf.empty() &&
                     std::equal(name.begin(), name.end(), profile_.pseDdf.begin(), profile_.pseDdf.end());
    if ((contact && nameIs(name, kPse)) || (!contact && nameIs(name, kPpse)) || ddf) {
        if (a.p2 == 0x02) return {{}, kNotFound};  // one directory only
        Bytes proprietary;
        if (contact) {
            directorySfi_ = ddf ? kDdfSfi : kDirectorySfi;
            proprietary = encodeTlv(0x88, Bytes{directorySfi_});
            append(proprietary, encodeTlv(0x5F2D, Bytes{'e', 'n'}));
        } else {
            proprietary = encodeTlv(0xBF0C, directoryEntries(profile_.applications));
        }
        Bytes fci = encodeTlv(0x84, name);
        append(fci, encodeTlv(0xA5, proprietary));
        selected_ = -1;
        directorySelected_ = true;
        lastName_.assign(name.begin(), name.end());
        phase_ = Phase::None;
        newTransaction();
        return {encodeTlv(0x6F, fci), kOk};
    }
    // The first application whose AID begins with the name, or with P2 02
    // the next one after the last selected with the same name.
    size_t start = 0;
    if (a.p2 == 0x02) {
        if (selected_ < 0 || !std::equal(name.begin(), name.end(), lastName_.begin(), lastName_.end()))
            return {{}, kNotFound};
        start = static_cast<size_t>(selected_) + 1;
    }
    for (size_t i = start; i < profile_.applications.size(); ++i) {
        const Application &app = profile_.applications[i];
        if (name.size() > app.aid.size() || !std::equal(name.begin(), name.end(), app.aid.begin())) continue;
        selected_ = static_cast<int>(i);
        directorySelected_ = false;
        lastName_.assign(name.begin(), name.end());
        phase_ = Phase::Selected;
        newTransaction();
        Bytes proprietary = encodeTlv(0x50, app.label);
        append(proprietary, encodeTlv(0x87, Bytes{app.priority}));
        append(proprietary, encodeTlv(0x5F2D, app.language));
        if (!app.pdol.empty()) append(proprietary, encodeTlv(0x9F38, app.pdol));
        Bytes fci = encodeTlv(0x84, app.aid);
        append(fci, encodeTlv(0xA5, proprietary));
        // A blocked application still answers with its FCI, and 6283.
        return {encodeTlv(0x6F, fci), state_[i].blocked ? kBlockedApplication : kOk};
    }
    return {{}, kNotFound};
}

// ---------------------------------------------------------------- records and data

Card::Reply Card::readRecord(const Apdu &a) {
    if ((a.p2 & 0x07) != 0x04 || a.p1 == 0 || (a.p2 >> 3) == 0) return {{}, kWrongP1P2};
    if (a.hasData) return {{}, kWrongLength};
    const uint8_t sfi = static_cast<uint8_t>(a.p2 >> 3);
    if (directorySelected_ && iface_ == Interface::Contact) {
        if (sfi != directorySfi_) return {{}, kNotFound};
        if (a.p1 != 1) return {{}, kNoRecord};
        if (directorySfi_ == kDdfSfi)
            return {encodeTlv(0x70, directoryEntries(profile_.applications, Listing::Ddf)), kOk};
        Bytes entries = directoryEntries(profile_.applications, Listing::Pse);
        if (!profile_.pseDdf.empty()) append(entries, encodeTlv(0x61, encodeTlv(0x9D, profile_.pseDdf)));
        return {encodeTlv(0x70, entries), kOk};
    }
    if (app() == nullptr) return {{}, kConditions};
    const auto &records = records_[static_cast<size_t>(selected_)];
    const auto first = records.lower_bound(static_cast<uint16_t>(sfi << 8));
    if (first == records.end() || (first->first >> 8) != sfi) return {{}, kNotFound};
    const auto it = records.find(static_cast<uint16_t>((sfi << 8) | a.p1));
    if (it == records.end()) return {{}, kNoRecord};
    return {it->second, kOk};
}

Card::Reply Card::getData(const Apdu &a) {
    if (a.hasData) return {{}, kWrongLength};
    if (app() == nullptr) return {{}, kConditions};
    const AppState &s = state_[static_cast<size_t>(selected_)];
    const uint32_t tag = (static_cast<uint32_t>(a.p1) << 8) | a.p2;
    const auto two = [](uint16_t v) { return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; };
    switch (tag) {
        case 0x9F36: return {encodeTlv(tag, two(s.atc)), kOk};
        case 0x9F13: return {encodeTlv(tag, two(s.lastOnlineAtc)), kOk};
        case 0x9F17: return {encodeTlv(tag, Bytes{static_cast<uint8_t>(s.pinTriesLeft)}), kOk};
        default: return {{}, kNoData};
    }
}

Card::Reply Card::getChallenge(const Apdu &a) {
    if (a.p1 != 0 || a.p2 != 0) return {{}, kWrongP1P2};
    if (a.hasData) return {{}, kWrongLength};
    challenge_ = randomBytes(8);
    return {challenge_, kOk};
}

// ---------------------------------------------------------------- GPO

Card::Reply Card::getProcessingOptions(const Apdu &a) {
    if (a.p1 != 0 || a.p2 != 0) return {{}, kWrongP1P2};
    if (!a.hasData) return {{}, kWrongLength};
    const Application *ap = app();
    if (ap == nullptr || phase_ != Phase::Selected) return {{}, kConditions};
    // The data is one 83 object carrying exactly what the PDOL asks for.
    const size_t want = dolSize(ap->pdol);
    const size_t head = want < 0x80 ? 2 : 3;
    if (a.data.size() != head + want || a.data[0] != 0x83) return {{}, kConditions};
    std::vector<Tlv> parsed;
    if (!parseTlv(a.data, parsed, 0) || parsed.size() != 1 || parsed[0].value.size() != want) return {{}, kConditions};
    AppState &s = state_[static_cast<size_t>(selected_)];
    if (s.blocked) return {{}, kConditions};        // a blocked application does no transaction
    if (s.atc == 0xFFFF) return {{}, kConditions};  // the counter has run out: the application is spent
    ++s.atc;
    pdolData_ = parsed[0].value;
    phase_ = Phase::Initiated;
    const Bytes aip = applicationInterchangeProfile(*ap);
    const Bytes afl = applicationFileLocator(*ap);
    if (ap->gpoFormat == 1) {
        Bytes v = aip;
        append(v, afl);
        return {encodeTlv(0x80, v), kOk};
    }
    Bytes v = encodeTlv(0x82, aip);
    append(v, encodeTlv(0x94, afl));
    return {encodeTlv(0x77, v), kOk};
}

// ---------------------------------------------------------------- VERIFY

Card::Reply Card::verify(const Apdu &a) {
    if (a.p1 != 0x00 || (a.p2 != 0x80 && a.p2 != 0x88)) return {{}, kWrongP1P2};
    const Application *ap = app();
    if (ap == nullptr || phase_ == Phase::None || phase_ == Phase::AwaitingSecond || phase_ == Phase::Completed)
        return {{}, kConditions};
    AppState &s = state_[static_cast<size_t>(selected_)];
    if (!a.hasData) {
        // No data: the number of tries left.
        if (s.pinTriesLeft == 0) return {{}, kBlocked};
        return {{}, static_cast<uint16_t>(0x63C0 | s.pinTriesLeft)};
    }
    Bytes block;
    if (a.p2 == 0x88) {
        // Enciphered PIN: the ICC key deciphers 7F, the plaintext PIN block,
        // the challenge of the GET CHALLENGE just before, and padding. The
        // challenge serves once.
        const RsaKey key = iccKey(*ap);
        Bytes challenge = std::move(challenge_);
        challenge_.clear();
        if (key.privateExponent.empty()) return {{}, kConditions};
        if (a.data.size() != key.size()) return {{}, kWrongLength};
        if (s.pinTriesLeft == 0) return {{}, kBlocked};
        if (challenge.size() != 8) return {{}, kConditions};
        Bytes clear = rsaRaw(a.data, key.privateExponent, key.modulus);
        const bool formed = clear.size() >= 17 && clear[0] == 0x7F &&
                            std::equal(challenge.begin(), challenge.end(), clear.begin() + 9);
        if (formed) block.assign(clear.begin() + 1, clear.begin() + 9);
        wipe(clear);
        if (!formed) return {{}, kWrongData};
    } else {
        if (a.data.size() != 8) return {{}, kWrongLength};
        if (s.pinTriesLeft == 0) return {{}, kBlocked};
        block.assign(a.data.begin(), a.data.end());
    }
    uint16_t sw = kOk;
    const bool match = plainPinMatches(block, sw);
    wipe(block);
    if (sw != kOk) return {{}, sw};
    if (match) {
        s.pinTriesLeft = ap->pinTryLimit;
        pinResult_ = 0x04;
        return {{}, kOk};
    }
    --s.pinTriesLeft;
    pinResult_ = static_cast<uint8_t>(0x02 | (s.pinTriesLeft == 0 ? 0x01 : 0x00));
    return {{}, static_cast<uint16_t>(0x63C0 | s.pinTriesLeft)};
}

// A plaintext PIN block (2N, N digits, F padding) against the PIN; sw 6A80
// when the block is not well formed.
bool Card::plainPinMatches(std::span<const uint8_t> block, uint16_t &sw) const {
    const Application *ap = app();
    const size_t n = block[0] & 0x0F;
    if ((block[0] >> 4) != 2 || n < 4 || n > 12) {
        sw = kWrongData;
        return false;
    }
    Bytes digits;
    for (size_t i = 0; i < 14; ++i) {
        const uint8_t nib = static_cast<uint8_t>(i % 2 == 0 ? block[1 + i / 2] >> 4 : block[1 + i / 2] & 0x0F);
        if (i < n) {
            if (nib > 9) {
                wipe(digits);
                sw = kWrongData;
                return false;
            }
            digits.push_back(static_cast<uint8_t>('0' + nib));
        } else if (nib != 0x0F) {
            wipe(digits);
            sw = kWrongData;
            return false;
        }
    }
    const bool match = digits.size() == ap->pin.size() && std::equal(digits.begin(), digits.end(), ap->pin.begin());
    wipe(digits);
    return match;
}

// ---------------------------------------------------------------- DDA

Card::Reply Card::internalAuthenticate(const Apdu &a) {
    if (a.p1 != 0 || a.p2 != 0) return {{}, kWrongP1P2};
    if (!a.hasData) return {{}, kWrongLength};
    const Application *ap = app();
    if (ap == nullptr) return {{}, kConditions};
    if (ap->offlineAuth != OfflineAuth::Dda && ap->offlineAuth != OfflineAuth::Cda) return {{}, kFunctionNotSupported};
    if (phase_ != Phase::Initiated) return {{}, kConditions};
    const RsaKey key = iccKey(*ap);
    Bytes dynamic{0x08};
    append(dynamic, randomBytes(8));
    const Bytes sdad = signDynamicData(key, dynamic, a.data);
    if (sdad.empty()) return {{}, kConditions};  // not personalised
    return {encodeTlv(0x80, sdad), kOk};
}

// ---------------------------------------------------------------- GENERATE AC

Bytes Card::sessionKey() const {
    const Application *ap = app();
    Bytes mk = deriveIccMasterKey(ap->imkAc, ap->pan, ap->psn);
    Bytes sk = mk.size() == 16 ? commonSessionKey(mk, state_[static_cast<size_t>(selected_)].atc) : Bytes{};
    wipe(mk);
    return sk;
}

Bytes Card::cvr() const {
    uint8_t b3 = pinResult_;
    if (issuerAuth_ == IssuerAuth::Ok) b3 |= 0x08;
    if (issuerAuth_ == IssuerAuth::Failed) b3 |= 0x18;
    const int tries = state_[static_cast<size_t>(selected_)].pinTriesLeft;
    return {0x03, static_cast<uint8_t>(firstAcType_ | secondAcType_), b3, static_cast<uint8_t>(tries & 0x0F)};
}

Bytes Card::iad() const {
    Bytes v{0x06, 0x01, 0x0A};
    append(v, cvr());
    return v;
}

bool Card::checkArpc(std::span<const uint8_t> arpc, std::span<const uint8_t> arc) {
    Bytes sk = sessionKey();
    const Bytes want = arpcMethod1(sk, arqc_, arc);
    wipe(sk);
    const bool ok = !want.empty() && std::equal(want.begin(), want.end(), arpc.begin(), arpc.end());
    issuerAuth_ = ok ? IssuerAuth::Ok : IssuerAuth::Failed;
    return ok;
}

Card::Reply Card::generateAc(const Apdu &a) {
    if (a.p2 != 0x00 || (a.p1 & 0x2F) != 0 || (a.p1 & 0xC0) == 0xC0) return {{}, kWrongP1P2};
    if (!a.hasData) return {{}, kWrongLength};
    const Application *ap = app();
    if (ap == nullptr) return {{}, kConditions};
    const bool first = phase_ == Phase::Initiated;
    if (!first && phase_ != Phase::AwaitingSecond) return {{}, kConditions};
    const Bytes &dol = first ? ap->cdol1 : ap->cdol2;
    if (a.data.size() != dolSize(dol)) return {{}, kWrongLength};
    const uint8_t asked = a.p1 & 0xC0;
    uint8_t type = 0x00;  // AAC 00, TC 40, ARQC 80
    Bytes arc;
    if (first) {
        if (asked == 0x40)
            type = ap->firstAc == FirstAcRule::Follow ? 0x40 : ap->firstAc == FirstAcRule::Online ? 0x80 : 0x00;
        else if (asked == 0x80) type = ap->firstAc == FirstAcRule::Decline ? 0x00 : 0x80;
        cdol1Data_.assign(a.data.begin(), a.data.end());
        firstAcType_ = type;
    } else {
        if (asked == 0x80) return {{}, kWrongP1P2};
        dolValue(dol, a.data, 0x8A, arc);
        Bytes iad91;
        if (!externalAuthDone_ && dolValue(dol, a.data, 0x91, iad91) && iad91.size() >= 10 &&
            std::any_of(iad91.begin(), iad91.end(), [](uint8_t b) { return b != 0; })) {
            checkArpc(std::span<const uint8_t>(iad91).first(8), std::span<const uint8_t>(iad91).subspan(8, 2));
        }
        const bool authOk = issuerAuth_ == IssuerAuth::Ok ||
                            (issuerAuth_ == IssuerAuth::None && !ap->issuerAuthRequired);
        // An application blocked by a script before this command declines.
        const bool blocked = state_[static_cast<size_t>(selected_)].blocked;
        type = asked == 0x40 && authOk && !blocked ? 0x40 : 0x00;
        secondAcType_ = type == 0x40 ? 0x10 : 0x00;
        if (type == 0x40)
            state_[static_cast<size_t>(selected_)].lastOnlineAtc = state_[static_cast<size_t>(selected_)].atc;
    }
    // The AC: the terminal's values (the second command's data first), AIP,
    // ATC, CVR and in the second the ARC.
    Bytes input;
    for (uint32_t tag : kAcTags) {
        Bytes v;
        if (dolValue(dol, a.data, tag, v) || (!first && dolValue(ap->cdol1, cdol1Data_, tag, v))) append(input, v);
    }
    const AppState &s = state_[static_cast<size_t>(selected_)];
    const Bytes atc{static_cast<uint8_t>(s.atc >> 8), static_cast<uint8_t>(s.atc)};
    append(input, applicationInterchangeProfile(*ap));
    append(input, atc);
    const Bytes cvrNow = cvr();
    append(input, cvrNow);
    if (!first) append(input, arc.size() == 2 ? arc : Bytes{0x00, 0x00});
    Bytes sk = sessionKey();
    const Bytes ac = macAlgorithm3(sk, input);
    wipe(sk);
    if (ac.size() != 8) return {{}, kConditions};  // not personalised
    if (type == 0x80) arqc_ = ac;
    phase_ = type == 0x80 && first ? Phase::AwaitingSecond : Phase::Completed;

    const Bytes cid{type};
    const bool cda = (a.p1 & 0x10) != 0 && ap->offlineAuth == OfflineAuth::Cda && type != 0x00;
    if (cda) {
        Bytes cidTlv = encodeTlv(0x9F27, cid), atcTlv = encodeTlv(0x9F36, atc), iadTlv = encodeTlv(0x9F10, iad());
        Bytes hashed = pdolData_;
        append(hashed, cdol1Data_);
        if (!first) append(hashed, a.data);
        append(hashed, cidTlv);
        append(hashed, atcTlv);
        append(hashed, iadTlv);
        Bytes dynamic{0x08};
        append(dynamic, randomBytes(8));
        append(dynamic, cid);
        append(dynamic, ac);
        Bytes hash = sha1(hashed);
        if (ap->badCdaSignature) hash[0] ^= 0x01;
        append(dynamic, hash);
        Bytes un;
        dolValue(dol, a.data, 0x9F37, un);
        const Bytes sdad = signDynamicData(iccKey(*ap), dynamic, un);
        if (sdad.empty()) return {{}, kConditions};
        Bytes v = cidTlv;
        append(v, atcTlv);
        append(v, encodeTlv(0x9F4B, sdad));
        append(v, iadTlv);
        return {encodeTlv(0x77, v), kOk};
    }
    if (ap->acFormat == 1) {
        Bytes v = cid;
        append(v, atc);
        append(v, ac);
        append(v, iad());
        return {encodeTlv(0x80, v), kOk};
    }
    Bytes v = encodeTlv(0x9F27, cid);
    append(v, encodeTlv(0x9F36, atc));
    append(v, encodeTlv(0x9F26, ac));
    append(v, encodeTlv(0x9F10, iad()));
    return {encodeTlv(0x77, v), kOk};
}

Card::Reply Card::externalAuthenticate(const Apdu &a) {
    if (a.p1 != 0 || a.p2 != 0) return {{}, kWrongP1P2};
    if (!a.hasData || a.data.size() < 10 || a.data.size() > 16) return {{}, kWrongLength};
    if (app() == nullptr || phase_ != Phase::AwaitingSecond || externalAuthDone_) return {{}, kConditions};
    externalAuthDone_ = true;
    if (!checkArpc(a.data.first(8), a.data.subspan(8, 2))) return {{}, 0x6300};
    return {{}, kOk};
}

// ---------------------------------------------------------------- issuer scripts

// A card key for secure messaging: the ICC master key from the issuer's
// master key by option A, then the session key of the ATC (as the AC key).
Bytes Card::scriptKey(const Bytes &imk) const {
    const Application *ap = app();
    if (imk.size() != 16) return {};
    Bytes mk = deriveIccMasterKey(imk, ap->pan, ap->psn);
    Bytes sk = mk.size() == 16 ? commonSessionKey(mk, state_[static_cast<size_t>(selected_)].atc) : Bytes{};
    wipe(mk);
    return sk;
}

// The MAC of a script command: ISO/IEC 9797-1 algorithm 3 under the
// integrity session key, over CLA INS P1 P2 Lc, the ATC, the ARQC of the
// transaction and the command data before the MAC.
bool Card::checkScriptMac(const Apdu &a, std::span<const uint8_t> body, std::span<const uint8_t> mac) const {
    Bytes input{a.cla, a.ins, a.p1, a.p2, static_cast<uint8_t>(a.data.size())};
    const uint16_t atc = state_[static_cast<size_t>(selected_)].atc;
    append(input, Bytes{static_cast<uint8_t>(atc >> 8), static_cast<uint8_t>(atc)});
    append(input, arqc_);
    append(input, Bytes(body.begin(), body.end()));
    Bytes sk = scriptKey(app()->imkSmi);
    const Bytes want = sk.empty() ? Bytes{} : macAlgorithm3(sk, input);
    wipe(sk);
    return want.size() == 8 && std::equal(want.begin(), want.end(), mac.begin(), mac.end());
}

// APPLICATION BLOCK (84 1E), APPLICATION UNBLOCK (84 18), PIN
// CHANGE/UNBLOCK (84 24: P2 00 resets the PIN try counter, P2 02 also sets
// a new PIN) and PUT DATA (04 DA of 9F14 or 9F23). Each carries an 8-byte
// MAC last; they are taken once the card has answered an ARQC in this
// transaction (before or after the second GENERATE AC).
Card::Reply Card::issuerScriptCommand(const Apdu &a) {
    const Application *ap = app();
    if (ap == nullptr || arqc_.size() != 8 || (phase_ != Phase::AwaitingSecond && phase_ != Phase::Completed))
        return {{}, kConditions};
    if (!a.hasData || a.data.size() < 8) return {{}, kWrongLength};
    const std::span<const uint8_t> body = a.data.first(a.data.size() - 8);
    if (!checkScriptMac(a, body, a.data.last(8))) return {{}, kSecureMessaging};
    const size_t i = static_cast<size_t>(selected_);
    AppState &s = state_[i];
    switch (a.ins) {
        case 0x1E:
        case 0x18:
            if (a.p1 != 0 || a.p2 != 0) return {{}, kWrongP1P2};
            if (!body.empty()) return {{}, kWrongLength};
            s.blocked = a.ins == 0x1E;
            return {{}, kOk};
        case 0x24: {
            if (a.p1 != 0 || (a.p2 != 0x00 && a.p2 != 0x02)) return {{}, kWrongP1P2};
            if (a.p2 == 0x00) {
                if (!body.empty()) return {{}, kWrongLength};
                s.pinTriesLeft = ap->pinTryLimit;
                return {{}, kOk};
            }
            // The new PIN: 3DES-ECB under the confidentiality session key of
            // 08, the PIN block and 80 00..00; the PIN block is 0N, the PIN, F
            // padding, XOR 00 00 00 00 and the rightmost 4 bytes of the left
            // half of the ICC's AC master key.
            if (body.size() != 16) return {{}, kWrongLength};
            Bytes sk = scriptKey(ap->imkSmc);
            Bytes clear, mk = deriveIccMasterKey(ap->imkAc, ap->pan, ap->psn);
            for (size_t off = 0; off < 16 && !sk.empty(); off += 8)
                append(clear, tdesDecryptBlock(sk, body.subspan(off, 8)));
            wipe(sk);
            const bool framed = clear.size() == 16 && mk.size() == 16 && clear[0] == 0x08 && clear[9] == 0x80 &&
                                std::all_of(clear.begin() + 10, clear.end(), [](uint8_t b) { return b == 0; });
            Bytes block(8, 0);
            if (framed) {
                for (size_t k = 0; k < 8; ++k) block[k] = static_cast<uint8_t>(clear[1 + k] ^ (k < 4 ? 0 : mk[k]));
            }
            wipe(clear);
            wipe(mk);
            std::string pin;
            const size_t n = block[0] & 0x0F;
            bool ok = framed && (block[0] >> 4) == 0 && n >= 4 && n <= 12;
            for (size_t k = 0; ok && k < 14; ++k) {
                const uint8_t nib = static_cast<uint8_t>(k % 2 == 0 ? block[1 + k / 2] >> 4 : block[1 + k / 2] & 0x0F);
                if (k < n) ok = nib <= 9, pin.push_back(static_cast<char>('0' + nib));
                else ok = nib == 0x0F;
            }
            wipe(block);
            if (!ok) {
                std::fill(pin.begin(), pin.end(), '\0');
                return {{}, kWrongData};
            }
            std::fill(profile_.applications[i].pin.begin(), profile_.applications[i].pin.end(), '\0');
            profile_.applications[i].pin = pin;
            std::fill(pin.begin(), pin.end(), '\0');
            s.pinTriesLeft = ap->pinTryLimit;
            return {{}, kOk};
        }
        case 0xDA: {
            const uint32_t tag = (static_cast<uint32_t>(a.p1) << 8) | a.p2;
            if (tag != 0x9F14 && tag != 0x9F23) return {{}, kNoData};
            if (body.size() != 1) return {{}, kWrongLength};
            Application &target = profile_.applications[i];
            (tag == 0x9F14 ? target.lcol : target.ucol) = body[0];
            records_[i] = buildRecords(target, true);
            return {{}, kOk};
        }
        default: return {{}, kUnknownIns};
    }
}

}  // namespace emvcard
