// The card-profile loader over any text: a profile that loads builds its
// records, and a card of it answers a short session (power on, the PSE, a
// SELECT and READ RECORD of every application) with status words only in
// the short response's bounds.
#include <string>

#include "Card.h"
#include "FrameChecks.h"
#include "Profile.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string error;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto p = emvcard::loadProfile(text, error);
    if (!p) {
        check(!error.empty(), "a refused profile says why");
        return 0;
    }
    check(!p->applications.empty() && p->applications.size() <= 8, "application count");
    emvcard::Card card(*p);
    for (auto iface : {emvcard::Interface::Contact, emvcard::Interface::Contactless}) {
        if (card.powerOn(iface).empty()) continue;
        const std::string dir = iface == emvcard::Interface::Contact ? "1PAY.SYS.DDF01" : "2PAY.SYS.DDF01";
        emvcard::Bytes select{0x00, 0xA4, 0x04, 0x00, static_cast<uint8_t>(dir.size())};
        select.insert(select.end(), dir.begin(), dir.end());
        std::vector<emvcard::Bytes> commands{select, {0x00, 0xB2, 0x01, 0x0C, 0x00}};
        for (const auto &a : p->applications) {
            check(a.aid.size() >= 5 && a.aid.size() <= 16, "AID length");
            emvcard::Bytes s{0x00, 0xA4, 0x04, 0x00, static_cast<uint8_t>(a.aid.size())};
            s.insert(s.end(), a.aid.begin(), a.aid.end());
            s.push_back(0x00);
            commands.push_back(s);
            commands.push_back({0x00, 0xB2, 0x01, 0x0C, 0x00});
            commands.push_back({0x00, 0xC0, 0x00, 0x00, 0x00});
        }
        for (const auto &c : commands) {
            const emvcard::Bytes r = card.transmit(c);
            check(r.size() >= 2 && r.size() <= 258, "answer length", static_cast<long long>(r.size()));
        }
    }
    return 0;
}
