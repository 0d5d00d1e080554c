// Processing restrictions, terminal risk management and terminal action
// analysis.
#include <algorithm>

#include "KernelSupport.h"
#include "termsdk.h"

namespace emv {

using namespace kernel_detail;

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

}  // namespace emv
