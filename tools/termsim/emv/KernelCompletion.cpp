// The GENERATE AC commands, the online request's ICC data, and the
// completion of the transaction after the first cryptogram.
#include <algorithm>

#include "KernelSupport.h"

namespace emv {

using namespace kernel_detail;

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

// 8. and 9.: the online authorisation (for an ARQC) and the second
// GENERATE AC.
KernelResult Kernel::complete(KernelResult &r, const Bytes &cdol1Data) {
    std::string why;
    uint8_t cid = r.cid;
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
    if (!cdol2) return finish(r, Outcome::CardError, "Bad CDOL2");
    std::map<Tag, Bytes> all = card_;
    for (const auto &kv : term_) all[kv.first] = kv.second;
    const Bytes cdol2Data = buildDol(*cdol2, all);
    const uint8_t p1b = static_cast<uint8_t>(second | (cdaPending_ && second == kTc ? kCdaRequest : 0));
    if (!generateAc(p1b, cdol2Data, cdol1Data, why, cid)) return finish(r, Outcome::CardError, why);
    r.cid = cid;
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
