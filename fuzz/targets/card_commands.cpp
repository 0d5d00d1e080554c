// The card model's command dispatcher over any run of commands, on cards
// of both protocols and several profiles: each answer is a status word, or
// data with 90 00 (or 61 xx for part of a T=0 response), never larger than
// a short response, and the card stays answerable.
#include <fuzzer/FuzzedDataProvider.h>

#include "Card.h"
#include "FrameChecks.h"

using fuzzsupport::check;

namespace {

emvcard::Profile variant(uint8_t which) {
    emvcard::Profile p = emvcard::defaultProfile();
    p.protocol = which & 1;
    emvcard::Application &a = p.applications[0];
    switch ((which >> 1) % 4) {
        case 1:
            a.firstAc = emvcard::FirstAcRule::Follow;
            a.gpoFormat = 1;
            a.acFormat = 1;
            break;
        case 2: a.offlineAuth = emvcard::OfflineAuth::Cda; break;  // unsigned: its signatures answer 6985
        case 3: {
            emvcard::Application b = a;
            b.aid.back() = 0x20;
            b.pinTriesLeft = 1;
            p.applications.push_back(b);
            break;
        }
        default: break;
    }
    return p;
}

// Commands that move the card on, so the fuzzer reaches every state.
emvcard::Bytes prefix(uint8_t which) {
    switch (which % 6) {
        case 0: return {0x00, 0xA4, 0x04, 0x00, 0x05, 0xA0, 0x00, 0x00, 0x09, 0x99};
        case 1: {
            emvcard::Bytes c{0x80, 0xA8, 0x00, 0x00, 23, 0x83, 21};
            c.resize(c.size() + 21, 0);
            return c;
        }
        case 2: {
            emvcard::Bytes c{0x80, 0xAE, 0x80, 0x00, 33};
            c.resize(c.size() + 33, 0);
            return c;
        }
        case 3: return {0x00, 0xC0, 0x00, 0x00};
        default: return {};
    }
}

bool plausible(uint8_t sw1) {
    switch (sw1) {
        case 0x90:
        case 0x61:
        case 0x62:
        case 0x63:
        case 0x67:
        case 0x69:
        case 0x6A:
        case 0x6C:
        case 0x6D:
        case 0x6E:
        case 0x6F: return true;
        default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    emvcard::Card card(variant(in.ConsumeIntegral<uint8_t>()));
    card.powerOn(in.ConsumeBool() ? emvcard::Interface::Contact : emvcard::Interface::Contactless);
    for (int n = 0; n < 64 && in.remaining_bytes() > 0; ++n) {
        const uint8_t how = in.ConsumeIntegral<uint8_t>();
        if (how == 0xFF) {
            card.powerOn();
            continue;
        }
        emvcard::Bytes command = prefix(how);
        const std::string tail = in.ConsumeRandomLengthString(300);
        command.insert(command.end(), tail.begin(), tail.end());
        if ((how & 0x40) != 0 && command.size() > 5) command[4] = static_cast<uint8_t>(command.size() - 5);
        const fuzzsupport::ExactBytes exact(command.data(), command.size());
        const emvcard::Bytes r = card.transmit(exact.span());
        check(r.size() >= 2 && r.size() <= 258, "response size", static_cast<long long>(r.size()));
        const uint8_t sw1 = r[r.size() - 2];
        check(plausible(sw1), "status byte", sw1);
        if (r.size() > 2) check(sw1 == 0x90 || sw1 == 0x61, "data with an error status", sw1);
    }
    return 0;
}
