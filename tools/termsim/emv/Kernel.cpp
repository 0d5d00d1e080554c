// The kernel's data, its exchange with the card and the order of the
// stages; each stage has its own source file (Kernel*.cpp).
#include "Kernel.h"

#include <algorithm>
#include <cstring>

#include "KernelSupport.h"
#include "termsdk.h"

namespace emv {

using namespace kernel_detail;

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

const char *stageName(Stage s) {
    switch (s) {
        case Stage::Selection: return "application selection";
        case Stage::Initiation: return "initiate application processing";
        case Stage::Records: return "read application data";
        case Stage::Authentication: return "offline data authentication";
        case Stage::Verification: return "cardholder verification";
        case Stage::Risk: return "risk management and action analysis";
        case Stage::FirstAc: return "first GENERATE AC";
        case Stage::Online: return "online authorisation";
        case Stage::SecondAc: return "completion";
        case Stage::Done: return "done";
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
    if (cmd.size() > 6 && cmd[1] == 0x20) std::fill(commands_.back().begin() + 5, commands_.back().end() - 1, 0);
    Response r = exchange(link_, cmd);
    if (r.delivered) answered_ = true;
    return r;
}

bool Kernel::has(Tag tag) const { return term_.count(tag) != 0 || card_.count(tag) != 0; }

Bytes Kernel::value(Tag tag) const {
    if (auto it = term_.find(tag); it != term_.end()) return it->second;
    if (auto it = card_.find(tag); it != card_.end()) return it->second;
    return {};
}

// ------------------------------------------------------------- run

KernelResult Kernel::finish(KernelResult &r, Outcome o, const std::string &why) {
    r.outcome = o;
    r.stage = o == Outcome::Approved ? Stage::Done : stage_;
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
    if (term_.count(0x9F5B)) r.scriptResults = term_[0x9F5B];
    if (has(0x8A)) {
        const Bytes arc = value(0x8A);
        r.hostCode.assign(arc.begin(), arc.end());
    }
    std::fill(pinBlock_.begin(), pinBlock_.end(), 0);
    return r;
}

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

    // 1. Application selection.
    stage_ = Stage::Selection;
    bool pse = false;
    std::vector<Candidate> candidates = candidatesFromPse(pse);
    if (cardBlocked_) return finish(r, Outcome::CardError, "Card blocked");
    if (candidates.empty()) {
        if (iface_ == Interface::Contactless) return finish(r, Outcome::NoApplication, "No application");
        candidates = candidatesFromList();
        if (cardBlocked_) return finish(r, Outcome::CardError, "Card blocked");
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        const int pa = a.priority == 0 ? 16 : a.priority, pb = b.priority == 0 ? 16 : b.priority;
        return pa < pb;
    });
    // The stripe may stand in for a chip that does not work before an
    // application is selected: one that answers nothing, 6F00 at a
    // SELECT, or one with no application in common with the terminal
    // (but not one whose applications are blocked).
    auto noSelection = [&](Outcome o, const std::string &why) {
        r.fallbackAllowed = !answered_ || selectFailed_ || (o == Outcome::NoApplication && !appBlocked_);
        return finish(r, o, appBlocked_ && o == Outcome::NoApplication ? "Application blocked" : why);
    };
    if (candidates.empty()) return noSelection(Outcome::NoApplication, "No application");
    std::string why;
    for (;;) {
        bool cancelled = false;
        card_.clear();
        stage_ = Stage::Selection;
        if (!selectApplication(candidates, why, cancelled)) {
            if (cancelled) return finish(r, Outcome::Cancelled, why);
            if (cardBlocked_) return finish(r, Outcome::CardError, why);
            return noSelection(Outcome::NoApplication, why);
        }
        stage_ = Stage::Initiation;
        if (selectedAid_ != nullptr && !selectedAid_->appVersion.empty()) term_[0x9F09] = selectedAid_->appVersion;
        term_[0x9F06] = card_[0x84];
        bool retry = false;
        if (initiate(why, retry)) break;
        if (!retry) return finish(r, Outcome::CardError, why);
        ui_.message("NOT ACCEPTED");
        if (candidates.empty()) return finish(r, Outcome::NoApplication, "Not accepted");
    }
    // 2. Records.
    stage_ = Stage::Records;
    if (!readRecords(why)) return finish(r, Outcome::CardError, why);
    // 3. to 6.
    stage_ = Stage::Authentication;
    offlineDataAuthentication();
    stage_ = Stage::Risk;
    processingRestrictions();
    stage_ = Stage::Verification;
    if (!cardholderVerification(r)) {
        return finish(r, r.outcome == Outcome::KeyError ? Outcome::KeyError : Outcome::Cancelled, r.reason);
    }
    stage_ = Stage::Risk;
    terminalRiskManagement();
    // 7. Terminal action analysis and the first GENERATE AC.
    uint8_t decision = terminalActionAnalysis();
    stage_ = Stage::FirstAc;
    const auto cdol1 = parseDol(card_[0x8C], kMaxDolData);
    if (!cdol1) return finish(r, Outcome::CardError, "Bad CDOL1");
    std::map<Tag, Bytes> all = card_;
    for (const auto &kv : term_) all[kv.first] = kv.second;
    const Bytes cdol1Data = buildDol(*cdol1, all);
    const uint8_t p1 = static_cast<uint8_t>(decision | (cdaPending_ && decision != kAac ? kCdaRequest : 0));
    uint8_t cid = 0;
    ui_.message("PLEASE WAIT");
    if (!generateAc(p1, cdol1Data, {}, why, cid)) return finish(r, Outcome::CardError, why);
    r.cid = cid;
    const uint8_t given = cid & 0xC0;
    if (cdaFailed_ && given == kArqc) {
        // The card waits for its second GENERATE AC: it gets one asking
        // for an AAC, and the sale is declined offline.
        term_[0x8A] = {'Z', '1'};
        const auto cdol2 = parseDol(card_[0x8D], kMaxDolData);
        if (cdol2) {
            all = card_;
            for (const auto &kv : term_) all[kv.first] = kv.second;
            const Bytes cdol2Data = buildDol(*cdol2, all);
            uint8_t second = 0;
            std::string ignored;
            stage_ = Stage::SecondAc;
            if (generateAc(kAac, cdol2Data, cdol1Data, ignored, second)) r.cid = second;
        }
        return finish(r, Outcome::DeclinedByCard, "Card authentication failed");
    }
    if (cdaFailed_ || given == kAac) {
        term_[0x8A] = {'Z', '1'};
        return finish(r, Outcome::DeclinedByCard, cdaFailed_ ? "Card authentication failed" : "Declined by card");
    }
    if (given == kTc) {
        term_[0x8A] = {'Y', '1'};
        return finish(r, Outcome::Approved, "Approved offline");
    }
    return complete(r, cdol1Data);
}

}  // namespace emv
