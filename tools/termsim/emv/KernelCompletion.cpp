// The GENERATE AC commands, the online request's ICC data, and the
// completion of the transaction after the first cryptogram.
#include <algorithm>

#include "KernelSupport.h"

namespace emv {

using namespace kernel_detail;

namespace {

// The objects of the issuer's reply, one level, without reading inside
// them: a script whose contents are broken still leaves 8A and 91 (and
// the other scripts) readable. Stops at the first object that does not
// fit.
std::vector<Tlv> replyLevel(const Bytes &data) {
    std::vector<Tlv> out;
    size_t i = 0;
    while (i < data.size()) {
        if (data[i] == 0x00 || data[i] == 0xFF) {
            ++i;  // padding between objects
            continue;
        }
        const size_t start = i;
        Tag tag = data[i++];
        if ((tag & 0x1F) == 0x1F) {
            size_t n = 1;
            do {
                if (i >= data.size() || ++n > 4) return out;
                tag = (tag << 8) | data[i];
            } while ((data[i++] & 0x80) != 0);
        }
        if (i >= data.size()) return out;
        size_t length = data[i++];
        if (length & 0x80) {
            const size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 3 || data.size() - i < bytes) return out;
            length = 0;
            for (size_t k = 0; k < bytes; ++k) length = (length << 8) | data[i++];
        }
        if (data.size() - i < length) return out;
        Tlv t;
        t.tag = tag;
        t.constructed = (data[start] & 0x20) != 0;
        t.value = slice(data, i, i + length);
        t.raw = slice(data, start, i + length);
        out.push_back(std::move(t));
        i += length;
    }
    return out;
}

}  // namespace

bool Kernel::generateAc(uint8_t p1, const Bytes &cdolData, const Bytes &priorCdolData, std::string &why, uint8_t &cid) {
    const Response r = send(emv::generateAc(p1, cdolData));
    if (!r.ok()) {
        why = r.delivered ? "GENERATE AC " + swText(r.sw) : "Card removed";
        return false;
    }
    // Nothing of an earlier answer stands for this one.
    for (Tag t : {Tag{0x9F26}, Tag{0x9F27}, Tag{0x9F36}, Tag{0x9F4B}}) card_.erase(t);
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
        for (const auto &o : *inner) {
            if (o.tag == 0x9F4B) {
                sdad = o.value;
                continue;
            }
            responseTlvs.insert(responseTlvs.end(), o.raw.begin(), o.raw.end());
            card_[o.tag] = o.value;
        }
        if (card_.count(0x9F27) == 0 || card_.count(0x9F36) == 0) {
            why = "ICC data missing";
            return false;
        }
    } else {
        why = "Bad GENERATE AC answer";
        return false;
    }
    if (card_[0x9F27].size() != 1 || card_[0x9F36].size() != 2 ||
        (card_.count(0x9F26) != 0 && card_[0x9F26].size() != 8)) {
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
        // CDA: the cryptogram is the one the signature carries.
        card_.erase(0x9F26);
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
        return true;
    }
    // Without CDA the answer must carry the cryptogram itself.
    if (card_.count(0x9F26) == 0) {
        why = "ICC data missing";
        return false;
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
    for (Tag t : {Tag{0x5F34}, Tag{0x9F33}, Tag{0x9F35}, Tag{0x84}, Tag{0x82}, Tag{0x95}, Tag{0x9F10}, Tag{0x9F26},
                  Tag{0x9F27}, Tag{0x9F36}, Tag{0x9F37}, Tag{0x9F34}}) {
        if (has(t)) add(t, value(t));
    }
    return out;
}

// The issuer's scripts of one kind: 71 goes before the second GENERATE AC,
// 72 after it. Each command's SW1 90, 62 or 63 lets the script go on.
void Kernel::runScripts(const std::vector<Tlv> &reply, Tag kind) {
    for (const Tlv &script : reply) {
        if (script.tag != kind) continue;
        setTsi(1, 0x04);
        Bytes id(4, 0);
        uint8_t result = 0x20;  // performed, every command succeeded
        auto objects = parse(script.value);
        if (!objects) {
            result = 0x10;  // failed: the script cannot be read
        } else {
            unsigned sequence = 0;
            for (const Tlv &o : *objects) {
                if (o.tag == 0x9F18 && o.value.size() == 4) id = o.value;
                if (o.tag != 0x86) continue;
                ++sequence;
                const Response rr = o.value.size() >= 4 ? send(o.value) : Response{};
                const uint8_t sw1 = static_cast<uint8_t>(rr.sw >> 8);
                if (!rr.delivered || (sw1 != 0x90 && sw1 != 0x62 && sw1 != 0x63)) {
                    result = static_cast<uint8_t>(0x10 | std::min(sequence, 15u));
                    break;
                }
            }
        }
        if ((result & 0xF0) == 0x10) setTvr(5, kind == 0x71 ? 0x20 : 0x10);
        Bytes &results = term_[0x9F5B];
        results.push_back(result);
        results.insert(results.end(), id.begin(), id.end());
    }
}

// 8. and 9.: the online authorisation (for an ARQC) and the second
// GENERATE AC.
KernelResult Kernel::complete(KernelResult &r, const Bytes &cdol1Data) {
    std::string why;
    uint8_t cid = r.cid;
    // 8. Online authorisation.
    stage_ = Stage::Online;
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
    std::vector<Tlv> replyObjects;
    if (!reply.answered) {
        // Unable to go online: the default action codes decide.
        const Bytes tvrNow = term_[0x95];
        const Bytes iacDefault = card_.count(0x9F0D) ? card_[0x9F0D] : Bytes(5, 0xFF);
        bool deny = false;
        for (size_t i = 0; i < 5; ++i) deny = deny || (tvrNow[i] & (tac(Tac::Default)[i] | iacDefault[i])) != 0;
        term_[0x8A] = deny ? Bytes{'Z', '3'} : Bytes{'Y', '3'};
        second = deny ? kAac : kTc;
        r.reason = "No answer from host";
    } else {
        r.hostCode = reply.code;
        r.authCode = reply.authCode;
        replyObjects = replyLevel(reply.iccData);
        Bytes arc, iad;
        for (const auto &o : replyObjects) {
            if (o.tag == 0x8A) arc = o.value;
            if (o.tag == 0x91) iad = o.value;
        }
        if (arc.size() != 2) arc = Bytes(reply.code.begin(), reply.code.end());
        arc.resize(2, ' ');
        term_[0x8A] = arc;
        issuerApproved = arc == Bytes{'0', '0'} || arc == Bytes{'1', '0'} || arc == Bytes{'1', '1'};
        r.hostApproved = issuerApproved;
        if (ui_.stopRequested()) return finish(r, Outcome::Cancelled, "Terminal stopped");
        stage_ = Stage::SecondAc;
        if (!iad.empty()) {
            term_[0x91] = iad;
            const auto cdol2 = parseDol(card_[0x8D], kMaxDolData);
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
        runScripts(replyObjects, 0x71);
        second = issuerApproved ? kTc : kAac;
        if (!issuerApproved) r.reason = "Declined by issuer";
    }
    if (ui_.stopRequested()) return finish(r, Outcome::Cancelled, "Terminal stopped");
    // 9. The second GENERATE AC.
    stage_ = Stage::SecondAc;
    const auto cdol2 = parseDol(card_[0x8D], kMaxDolData);
    if (!cdol2) return finish(r, Outcome::CardError, "Bad CDOL2");
    std::map<Tag, Bytes> all = card_;
    for (const auto &kv : term_) all[kv.first] = kv.second;
    const Bytes cdol2Data = buildDol(*cdol2, all);
    const uint8_t p1b = static_cast<uint8_t>(second | (cdaPending_ && second == kTc ? kCdaRequest : 0));
    if (!generateAc(p1b, cdol2Data, cdol1Data, why, cid)) return finish(r, Outcome::CardError, why);
    r.cid = cid;
    runScripts(replyObjects, 0x72);
    if (cdaFailed_) return finish(r, Outcome::DeclinedByCard, "Card authentication failed");
    if ((cid & 0xC0) == kTc) {
        r.approvedOnline = reply.answered;
        return finish(r, Outcome::Approved, reply.answered ? "Approved" : "Approved offline");
    }
    if (!reply.answered) return finish(r, Outcome::DeclinedByCard, "No answer from host");
    return finish(r, issuerApproved ? Outcome::DeclinedByCard : Outcome::DeclinedByIssuer,
                  issuerApproved ? "Declined by card" : "Declined by issuer");
}

}  // namespace emv
