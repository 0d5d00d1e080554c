// termsim's EMV kernel against a card and an issuer that the input
// drives: each card answer is the card model's own, the card model's with a
// byte changed or cut short, one made of input bytes, or a link failure;
// the issuer's reply (answered or not, its code and its ICC data with 8A,
// 91 and scripts) comes from the input too. Every transaction must end
// (bounded memory, no crash), and an approval always carries the card's
// TC with an 8-byte cryptogram.
#include <fuzzer/FuzzedDataProvider.h>

#include "Card.h"
#include "FuzzSupport.h"
#include "emv/Kernel.h"

using fuzzsupport::check;

namespace {

class FuzzedCard : public emv::CardLink {
public:
    explicit FuzzedCard(FuzzedDataProvider &in) : in_(in) { card_.powerOn(); }
    bool transmit(const emv::Bytes &command, emv::Bytes &response) override {
        check(command.size() >= 4 && command.size() <= 261, "a command no card could take",
              static_cast<long long>(command.size()));
        if (++commands_ > 400) return false;  // a card that never ends: the link gives up
        if (in_.remaining_bytes() == 0) return false;
        const emvcard::Bytes model = card_.transmit(command);
        switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: return false;  // taken out
            case 1: {              // one byte changed
                response = model;
                if (!response.empty()) {
                    const size_t at = in_.ConsumeIntegralInRange<size_t>(0, response.size() - 1);
                    response[at] = in_.ConsumeIntegral<uint8_t>();
                }
                return true;
            }
            case 2: {  // cut short, its status word kept
                response = model;
                if (response.size() > 2) {
                    const size_t keep = in_.ConsumeIntegralInRange<size_t>(0, response.size() - 2);
                    response.erase(response.begin() + static_cast<long>(keep), response.end() - 2);
                }
                return true;
            }
            case 3: {  // the input's answer
                const auto n = in_.ConsumeIntegralInRange<size_t>(2, 300);
                response = in_.ConsumeBytes<uint8_t>(n);
                return true;
            }
            case 4: {  // a status word of the input
                response = {in_.ConsumeIntegral<uint8_t>(), in_.ConsumeIntegral<uint8_t>()};
                return true;
            }
            default: response = model; return true;
        }
    }

private:
    FuzzedDataProvider &in_;
    emvcard::Card card_;
    int commands_ = 0;
};

class FuzzedUi : public emv::KernelUi {
public:
    explicit FuzzedUi(FuzzedDataProvider &in) : in_(in) {}
    int chooseApplication(const std::vector<emv::Candidate> &c) override {
        return in_.ConsumeIntegralInRange<int>(-1, static_cast<int>(c.size()));
    }
    emv::PinStatus onlinePin(const std::string &, std::array<uint8_t, 8> &block) override {
        block.fill(0x11);
        return static_cast<emv::PinStatus>(in_.ConsumeIntegralInRange<int>(0, 3));
    }
    emv::PinStatus offlinePin(int, std::string &pin) override {
        if (++pins_ > 5) return emv::PinStatus::Cancelled;
        pin = in_.ConsumeBool() ? "1234" : "9999";
        return in_.ConsumeBool() ? emv::PinStatus::Entered : emv::PinStatus::Bypassed;
    }
    void message(const std::string &) override {}
    emv::OnlineReply goOnline(const emv::OnlineRequest &) override {
        emv::OnlineReply r;
        r.answered = in_.ConsumeBool();
        r.code = in_.ConsumeBool() ? "00" : in_.ConsumeBytesAsString(2);
        r.authCode = "123456";
        if (in_.ConsumeBool()) {
            // The demo issuer's shape: 8A, 91, then scripts.
            const std::string arc = r.code.size() == 2 ? r.code : "00";
            r.iccData = {0x8A, 0x02, static_cast<uint8_t>(arc[0]), static_cast<uint8_t>(arc[1])};
        }
        const auto n = in_.ConsumeIntegralInRange<size_t>(0, 600);
        const std::vector<uint8_t> more = in_.ConsumeBytes<uint8_t>(n);
        r.iccData.insert(r.iccData.end(), more.begin(), more.end());
        return r;
    }
    bool stopRequested() override { return stops_ && in_.ConsumeBool(); }
    bool stops_ = false;

private:
    FuzzedDataProvider &in_;
    int pins_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    FuzzedDataProvider in(data, size);
    const bool contactless = in.ConsumeBool();
    emv::TerminalParams params = emv::defaultParams();
    params.floorLimit = in.ConsumeIntegralInRange<uint64_t>(0, 100000);
    params.terminalType = in.ConsumeBool() ? 0x22 : 0x23;
    FuzzedCard card(in);
    FuzzedUi ui(in);
    ui.stops_ = in.ConsumeBool();
    emv::Kernel kernel(card, contactless ? emv::Interface::Contactless : emv::Interface::Contact, params, ui);
    emv::TransactionInput input;
    input.amount = in.ConsumeIntegralInRange<uint64_t>(0, 999999999);
    input.date = "20251224";
    input.time = "120000";
    const emv::KernelResult r = kernel.run(input);
    if (r.outcome == emv::Outcome::Approved) {
        check(r.ac.size() == 8, "approved without an 8-byte cryptogram", static_cast<long long>(r.ac.size()));
        check((r.cid & 0xC0) == 0x40, "approved without a TC", r.cid);
    }
    check(r.tvr.size() == 5 && r.tsi.size() == 2, "TVR or TSI of the wrong size");
    check(r.scriptResults.size() % 5 == 0, "script results not in 5-byte entries");
    return 0;
}
