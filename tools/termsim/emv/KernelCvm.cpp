// Cardholder verification: the CVM list, offline and online PIN.
#include <algorithm>

#include "Crypto.h"
#include "KernelSupport.h"
#include "termsdk.h"

namespace emv {

using namespace kernel_detail;

bool Kernel::offlinePin(bool enciphered, KernelResult &r, bool &ok) {
    ok = false;
    Bytes modulus, exponent;
    if (enciphered && !pinEnciphermentKey(modulus, exponent)) return true;  // this CVM fails
    int tries = -1;
    const Response tc = send(getData(0x9F17));
    if (tc.ok()) {
        auto v = find(tc.data, 0x9F17);
        if (v && v->value.size() == 1) tries = v->value[0];
    }
    if (tries == 0) {
        setTvr(3, 0x20);
        return true;
    }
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
            return true;
        }
        Bytes cmd;
        if (!enciphered) {
            cmd = verifyPlaintextPin(pin);
        } else {
            // 7F, the PIN block, the card's challenge and random padding,
            // enciphered with the card's public key.
            const Response challenge = send(getChallenge());
            if (!challenge.ok() || challenge.data.size() != 8) {
                std::fill(pin.begin(), pin.end(), '\0');
                return true;
            }
            const size_t n = modulus.size();
            Bytes plain{0x7F};
            Bytes block = plaintextPinBlock(pin);
            plain.insert(plain.end(), block.begin(), block.end());
            std::fill(block.begin(), block.end(), 0);
            plain.insert(plain.end(), challenge.data.begin(), challenge.data.end());
            Bytes pad(n - plain.size());
            Zel_GetUnpreditableNumber(pad.data(), static_cast<uint32_t>(pad.size()));
            plain.insert(plain.end(), pad.begin(), pad.end());
            cmd = verifyEncipheredPin(rsaRecover(plain, modulus, exponent));
            std::fill(plain.begin(), plain.end(), 0);
        }
        std::fill(pin.begin(), pin.end(), '\0');
        const Response v = send(cmd);
        std::fill(cmd.begin(), cmd.end(), 0);
        if (v.ok()) {
            ok = true;
            return true;
        }
        if (v.delivered && (v.sw & 0xFFF0) == 0x63C0 && (v.sw & 0x0F) != 0) {
            tries = v.sw & 0x0F;
            ui_.message("INCORRECT PIN");
            continue;
        }
        if (v.delivered && ((v.sw & 0xFFF0) == 0x63C0 || v.sw == 0x6983 || v.sw == 0x6984)) setTvr(3, 0x20);
        return true;
    }
}

bool Kernel::cardholderVerification(KernelResult &r) {
    Bytes caps = params_.capabilities;
    if (iface_ == Interface::Contactless) {
        caps[1] = static_cast<uint8_t>(caps[1] & ~0x90);  // no offline PIN without contact
        const uint64_t limit = params_.contactlessCvmLimit;
        if (amount() < limit || card_.count(0x8E) == 0) {
            // Under the CVM limit no CVM is asked for; from the limit up, a
            // card with no CVM list gets a signature when the terminal
            // takes one.
            if (amount() < limit) {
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
            if (method == 0x01 || method == 0x03 || method == 0x04 || method == 0x05 || method == 0x02) setTvr(3, 0x10);
        } else if (method == 0x01 || method == 0x03 || method == 0x04 || method == 0x05) {
            // Offline PIN, checked by the card with VERIFY: plaintext (01,
            // 03) or enciphered under the card's key (04, 05).
            const bool enciphered = method == 0x04 || method == 0x05;
            if (!offlinePin(enciphered, r, ok)) return false;
            if (ok) {
                const bool withSignature = method == 0x03 || method == 0x05;
                result = withSignature ? 0x00 : 0x02;
                r.cvm = std::string(enciphered ? "ENCIPHERED PIN" : "OFFLINE PIN") +
                        (withSignature ? "+SIGNATURE" : "");
                r.signatureRequired = withSignature;
                ui_.message("PIN OK");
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

}  // namespace emv
