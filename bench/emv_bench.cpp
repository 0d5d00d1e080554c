// One EMV sale's card exchanges through the library's contact reader calls
// (Kwt350 link, answered by the reader model over the virtual EMV card)
// against the same command APDUs given to the card engine directly. Both
// sides power the card up, send the sale's commands (selection through the
// second GENERATE AC) and power it down; the card is the default profile.
#include <cstring>
#include <string>
#include <vector>

#include "Card.h"
#include "Harness.h"
#include "Profile.h"
#include "ReaderModels.h"
#include "Tlv.h"
#include "termsdk.h"

namespace {

using emvcard::Bytes;

readerdev::Kwt350Model *g_model = nullptr;
emvcard::Card *g_card = nullptr;
std::vector<Bytes> g_commands;
std::vector<Bytes> g_libReplies, g_rawReplies;

Bytes command(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes &data) {
    Bytes c{cla, ins, p1, p2};
    if (!data.empty()) {
        c.push_back(static_cast<uint8_t>(data.size()));
        c.insert(c.end(), data.begin(), data.end());
    }
    c.push_back(0x00);
    return c;
}

// The terminal's values for the data object lists of the sale.
Bytes dolData(const Bytes &dol) {
    std::vector<emvcard::DolEntry> entries;
    emvcard::parseDol(dol, entries);
    Bytes out;
    for (const auto &e : entries) {
        Bytes v(e.length, 0);
        switch (e.tag) {
            case 0x9F02: emvcard::parseHex("000000001250", v); break;  // amount
            case 0x9F1A:
            case 0x5F2A: v = e.tag == 0x9F1A ? Bytes{0x02, 0x76} : Bytes{0x09, 0x78}; break;
            case 0x9A: v = {0x26, 0x12, 0x25}; break;
            case 0x9F33: v = {0xE0, 0xF8, 0xC8}; break;
            case 0x9F35: v = {0x22}; break;
            case 0x9F37: v = {0x11, 0x22, 0x33, 0x44}; break;
            case 0x8A: v = {0x30, 0x30}; break;
            default: break;
        }
        v.resize(e.length, 0);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

Bytes send(emvcard::Card &card, const Bytes &c) {
    Bytes r = card.transmit(c);
    g_commands.push_back(c);
    return r;
}

// Runs the sale once on a card of its own, recording the commands: the
// records read follow the AFL, the DOL data the card's DOLs.
bool recordSale(std::string &why) {
    emvcard::Card card;
    if (card.powerOn(emvcard::Interface::Contact).empty()) return why = "the card gives no ATR", false;
    g_commands.clear();
    const std::string pse = "1PAY.SYS.DDF01";
    send(card, command(0x00, 0xA4, 0x04, 0x00, Bytes(pse.begin(), pse.end())));
    send(card, command(0x00, 0xB2, 0x01, (11 << 3) | 4, {}));
    Bytes fci = send(card, command(0x00, 0xA4, 0x04, 0x00, {0xA0, 0x00, 0x00, 0x09, 0x99, 0x10, 0x10}));
    std::vector<emvcard::Tlv> tlv;
    if (fci.size() < 2 || !emvcard::parseTlv(std::span(fci).first(fci.size() - 2), tlv)) return why = "no FCI", false;
    const emvcard::Tlv *pdol = emvcard::findTlv(tlv, 0x9F38);
    const Bytes pdolData = dolData(pdol != nullptr ? pdol->value : Bytes{});
    Bytes gpoData = emvcard::encodeTlv(0x83, pdolData);
    Bytes gpo = send(card, command(0x80, 0xA8, 0x00, 0x00, gpoData));
    tlv.clear();
    if (gpo.size() < 2 || !emvcard::parseTlv(std::span(gpo).first(gpo.size() - 2), tlv)) return why = "no GPO", false;
    Bytes afl;
    if (const emvcard::Tlv *t = emvcard::findTlv(tlv, 0x94)) afl = t->value;
    else if (const emvcard::Tlv *f = emvcard::findTlv(tlv, 0x80); f != nullptr && f->value.size() > 2)
        afl.assign(f->value.begin() + 2, f->value.end());
    if (afl.empty() || afl.size() % 4 != 0) return why = "no AFL", false;
    Bytes cdol1, cdol2;
    for (size_t i = 0; i < afl.size(); i += 4) {
        for (int rec = afl[i + 1]; rec <= afl[i + 2]; ++rec) {
            Bytes r = send(card, command(0x00, 0xB2, static_cast<uint8_t>(rec), static_cast<uint8_t>(afl[i] | 4), {}));
            std::vector<emvcard::Tlv> rt;
            if (r.size() > 2 && emvcard::parseTlv(std::span(r).first(r.size() - 2), rt)) {
                if (const emvcard::Tlv *t = emvcard::findTlv(rt, 0x8C)) cdol1 = t->value;
                if (const emvcard::Tlv *t = emvcard::findTlv(rt, 0x8D)) cdol2 = t->value;
            }
        }
    }
    send(card, command(0x80, 0xCA, 0x9F, 0x36, {}));
    send(card, command(0x80, 0xCA, 0x9F, 0x13, {}));
    send(card, command(0x80, 0xAE, 0x80, 0x00, dolData(cdol1)));
    send(card, command(0x80, 0xAE, 0x40, 0x00, dolData(cdol2)));
    card.powerOff();
    if (cdol1.empty() || cdol2.empty()) return why = "no CDOLs in the records", false;
    return true;
}

bool setUp(std::string &why) {
    if (!recordSale(why)) return false;
    g_model = new readerdev::Kwt350Model();
    g_card = new emvcard::Card();
    InitKwt350SmartCardReaderModule(readerdev::Kwt350Model::transmitFn());
    Zel_ICCardReaderSetDeviceType(READER_DEVICE_KWT350);
    g_model->contactPresent = true;
    if (Zel_ICCardReaderIsCardInserted() != 1) return why = "the library sees no card", false;
    return true;
}

void library() {
    g_libReplies.clear();
    Zel_ICCardReaderReset();
    uint8_t reply[300];
    for (const Bytes &c : g_commands) {
        int32_t n = 0;
        if (Zel_ICCardReaderTranceiveData(0, c.data(), static_cast<int32_t>(c.size()), reply, &n) != 0 || n < 0) n = 0;
        g_libReplies.emplace_back(reply, reply + n);
    }
    Zel_ICCardReaderPowerdown();
}

void raw() {
    g_rawReplies.clear();
    g_card->powerOn(emvcard::Interface::Contact);
    for (const Bytes &c : g_commands) g_rawReplies.push_back(g_card->transmit(c));
    g_card->powerOff();
}

bool check(std::string &why) {
    // Fresh cards on both sides: the same ATC, so the same cryptograms.
    g_model->card().setProfile(emvcard::defaultProfile());
    g_card->setProfile(emvcard::defaultProfile());
    library();
    raw();
    if (g_libReplies.size() != g_commands.size() || g_libReplies != g_rawReplies)
        return why = "the replies differ", false;
    for (const Bytes &r : g_rawReplies)
        if (r.size() < 2 || r[r.size() - 2] != 0x90)
            return why = "a command of the sale failed: " + emvcard::toHex(r), false;
    return true;
}

void tearDown() {
    delete g_model;
    delete g_card;
    g_model = nullptr;
    g_card = nullptr;
}

const bench::Register reg{{"EMV sale's card exchanges, Kwt350 link",
                           "the same command APDUs to the card engine directly", 1.5, setUp, library, raw, check,
                           tearDown}};

}  // namespace
