// The virtual EMV card: its BER-TLV, each command's answers and status
// words in each state, T=0 and T=1 delivery, the cryptograms against
// values this test computes with libgcrypt on its own, and offline data
// authentication checked by an independent RSA/SHA-1 recovery with the
// terminal's CA key.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Card.h"
#include "CardCrypto.h"
#include "Hex.h"
#include "Profile.h"
#include "Tlv.h"

namespace {

using emvcard::Bytes;
using emvcard::Card;
using emvcard::Interface;
using emvcard::Tlv;
using testsupport::unhex;

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string cardFile(const std::string &name) { return std::string(CARD_DIR) + "/" + name; }

emvcard::Profile profile(const std::string &name) {
    std::string error;
    auto p = emvcard::loadProfileFile(cardFile("profiles/" + name + ".json"), error);
    EXPECT_TRUE(p.has_value()) << error;
    return p ? *p : emvcard::Profile{};
}

// The string value of "key" in a small JSON file (the key files are flat).
std::string jsonString(const std::string &text, const std::string &key) {
    const std::string head = "\"" + key + "\": \"";
    const size_t at = text.find(head);
    if (at == std::string::npos) return {};
    const size_t from = at + head.size();
    return text.substr(from, text.find('"', from) - from);
}

Bytes sw(const Bytes &r) { return r.size() < 2 ? r : Bytes(r.end() - 2, r.end()); }
Bytes dataOf(const Bytes &r) { return r.size() < 2 ? Bytes{} : Bytes(r.begin(), r.end() - 2); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---------------------------------------------------------------- independent crypto

void gcryptReady() {
    ASSERT_NE(gcry_check_version(GCRYPT_VERSION), nullptr);
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
}

Bytes cipher(int algo, int mode, const Bytes &key, const Bytes &data, bool encrypt = true) {
    gcry_cipher_hd_t h = nullptr;
    EXPECT_EQ(gcry_cipher_open(&h, algo, mode, 0), 0u);
    gcry_cipher_ctl(h, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    Bytes k = key;
    if (algo == GCRY_CIPHER_3DES) k.insert(k.end(), key.begin(), key.begin() + 8);  // K1 K2 K1
    const gcry_error_t e = gcry_cipher_setkey(h, k.data(), k.size());
    EXPECT_TRUE(e == 0 || gcry_err_code(e) == GPG_ERR_WEAK_KEY);
    Bytes out(data.size());
    if (encrypt) EXPECT_EQ(gcry_cipher_encrypt(h, out.data(), out.size(), data.data(), data.size()), 0u);
    else EXPECT_EQ(gcry_cipher_decrypt(h, out.data(), out.size(), data.data(), data.size()), 0u);
    gcry_cipher_close(h);
    return out;
}

Bytes tdes(const Bytes &key16, const Bytes &block) {
    return cipher(GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_ECB, key16, block);
}

Bytes withParity(Bytes k) {
    for (uint8_t &b : k) b = static_cast<uint8_t>((b & 0xFE) | (__builtin_popcount(b & 0xFE) % 2 == 0 ? 1 : 0));
    return k;
}

// Option A: Y = the rightmost 16 digits of PAN || PSN.
Bytes masterKey(const Bytes &imk, const std::string &pan, const std::string &psn) {
    const std::string digits = pan + psn;
    const Bytes y = unhex(digits.substr(digits.size() - 16));
    Bytes notY = y;
    for (uint8_t &b : notY) b = static_cast<uint8_t>(~b);
    return withParity(cat({tdes(imk, y), tdes(imk, notY)}));
}

Bytes sessionKey(const Bytes &mk, uint16_t atc) {
    const auto a1 = static_cast<uint8_t>(atc >> 8), a2 = static_cast<uint8_t>(atc);
    return withParity(cat({tdes(mk, {a1, a2, 0xF0, 0, 0, 0, 0, 0}), tdes(mk, {a1, a2, 0x0F, 0, 0, 0, 0, 0})}));
}

// MAC algorithm 3 written as: single-DES CBC over all blocks but the last,
// then triple DES of the last block XOR that chain value.
Bytes mac3(const Bytes &key16, Bytes data) {
    data.push_back(0x80);
    while (data.size() % 8 != 0) data.push_back(0);
    const Bytes kl(key16.begin(), key16.begin() + 8);
    Bytes chain(8, 0);
    if (data.size() > 8) {
        const Bytes head(data.begin(), data.end() - 8);
        const Bytes cbc = cipher(GCRY_CIPHER_DES, GCRY_CIPHER_MODE_CBC, kl, head);
        chain.assign(cbc.end() - 8, cbc.end());
    }
    Bytes last(data.end() - 8, data.end());
    for (size_t i = 0; i < 8; ++i) last[i] ^= chain[i];
    return tdes(key16, last);
}

Bytes sha1(const Bytes &data) {
    Bytes out(20);
    gcry_md_hash_buffer(GCRY_MD_SHA1, out.data(), data.data(), data.size());
    return out;
}

// x^e mod n on n's length.
Bytes rsaPublic(const Bytes &x, const Bytes &e, const Bytes &n) {
    gcry_mpi_t mx = nullptr, me = nullptr, mn = nullptr;
    gcry_mpi_scan(&mx, GCRYMPI_FMT_USG, x.data(), x.size(), nullptr);
    gcry_mpi_scan(&me, GCRYMPI_FMT_USG, e.data(), e.size(), nullptr);
    gcry_mpi_scan(&mn, GCRYMPI_FMT_USG, n.data(), n.size(), nullptr);
    gcry_mpi_t r = gcry_mpi_new(0);
    gcry_mpi_powm(r, mx, me, mn);
    size_t len = 0;
    Bytes out(n.size(), 0);
    gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &len, r);
    gcry_mpi_print(GCRYMPI_FMT_USG, out.data() + (n.size() - len), len, nullptr, r);
    for (gcry_mpi_t m : {mx, me, mn, r}) gcry_mpi_release(m);
    return out;
}

// ---------------------------------------------------------------- transactions

// The terminal's data for the default DOLs.
const Bytes kAmount = unhex("000000001250"), kOther = unhex("000000000000"), kCountry = unhex("0276"),
            kTvr = unhex("0000000000"), kCurrency = unhex("0978"), kDate = unhex("261225"), kType = unhex("00"),
            kUn = unhex("11223344"), kCaps = unhex("E0F8C8");

Bytes pdolData() { return cat({kAmount, kCountry, kCurrency, kDate, kType, kCaps, kUn}); }
Bytes cdol1Data() {
    return cat({kAmount, kOther, kCountry, kTvr, kCurrency, kDate, kType, kUn, unhex("22"), unhex("420300")});
}

Bytes command(const std::string &header, const Bytes &data, bool le = true) {
    Bytes c = unhex(header);
    c.push_back(static_cast<uint8_t>(data.size()));
    c.insert(c.end(), data.begin(), data.end());
    if (le) c.push_back(0x00);
    return c;
}
Bytes selectAid(const Bytes &aid) { return command("00A40400", aid); }
Bytes gpo(const Bytes &data) { return command("80A80000", cat({{0x83, static_cast<uint8_t>(data.size())}, data})); }
Bytes genAc(uint8_t p1, const Bytes &data) { return command("80AE" + emvcard::toHex(Bytes{p1}) + "00", data); }

// The value of a tag in a response's TLV data.
Bytes tagOf(const Bytes &response, uint32_t tag) {
    std::vector<Tlv> parsed;
    if (!emvcard::parseTlv(dataOf(response), parsed)) return {};
    const Tlv *t = emvcard::findTlv(parsed, tag);
    return t == nullptr ? Bytes{} : t->value;
}

enum class State { Off, Powered, Selected, Initiated, Arqc, Completed };

// A card of a profile brought to a state by a well-behaved terminal.
struct Session {
    Card card;
    explicit Session(emvcard::Profile p = emvcard::defaultProfile()) : card(std::move(p)) {}
    Bytes send(const Bytes &c) { return card.transmit(c); }
    Bytes send(const std::string &h) { return card.transmit(unhex(h)); }
    void reach(State s) {
        if (s == State::Off) return;
        card.powerOn(Interface::Contact);
        if (s == State::Powered) return;
        ASSERT_EQ(sw(send(selectAid(card.profile().applications[0].aid))), unhex("9000"));
        if (s == State::Selected) return;
        ASSERT_EQ(sw(send(gpo(pdolData()))), unhex("9000"));
        if (s == State::Initiated) return;
        ASSERT_EQ(sw(send(genAc(0x80, cdol1Data()))), unhex("9000"));
        if (s == State::Arqc) return;
        ASSERT_EQ(sw(send(genAc(0x00, Bytes(21, 0)))), unhex("9000"));
    }
};

// ---------------------------------------------------------------- TLV

TEST(CardTlv, ParsesAndEncodesTagsLengthsAndConstructedObjects) {
    const struct {
        const char *hex;
        uint32_t tag;
        size_t length;
        size_t children;
    } cases[] = {
        {"5A 02 1234", 0x5A, 2, 0},
        {"9F36 02 0011", 0x9F36, 2, 0},
        {"DF8101 01 00", 0xDF8101, 1, 0},          // three-byte tag
        {"9F46 81 80", 0x9F46, 128, 0},            // long form (value appended below)
        {"BF0C 05 61 03 4F 01 A0", 0xBF0C, 5, 1},  // constructed, two-byte tag
        {"77 0A 82 02 5C00 94 04 08010202", 0x77, 10, 2},
        {"90 82 0100", 0x90, 256, 0},  // two length bytes
    };
    for (const auto &c : cases) {
        Bytes in = unhex(c.hex);
        if (c.tag == 0x9F46 || c.tag == 0x90) in.resize(in.size() + c.length, 0x55);
        std::vector<Tlv> out;
        ASSERT_TRUE(emvcard::parseTlv(in, out)) << c.hex;
        ASSERT_EQ(out.size(), 1u) << c.hex;
        EXPECT_EQ(out[0].tag, c.tag) << c.hex;
        EXPECT_EQ(out[0].value.size(), c.length) << c.hex;
        EXPECT_EQ(out[0].children.size(), c.children) << c.hex;
        EXPECT_EQ(emvcard::encodeTlv(out[0]), in) << c.hex;  // minimal encodings round-trip
    }
    // Padding between objects, and the search into children.
    std::vector<Tlv> out;
    ASSERT_TRUE(emvcard::parseTlv(unhex("00 6F 07 84 01 AA A5 02 50 00 FF FF"), out));
    ASSERT_NE(emvcard::findTlv(out, 0x50), nullptr);
    EXPECT_EQ(emvcard::findTlv(out, 0x84)->value, unhex("AA"));
}

TEST(CardTlv, RefusesObjectsThatDoNotFitTheInput) {
    const char *cases[] = {
        "5A",                   // no length
        "5A 03 1234",           // value past the end
        "9F",                   // tag continues past the end
        "9F 81 81 81 01 00",    // tag longer than four bytes
        "70 80 00 00",          // indefinite length
        "70 85 0000000001 00",  // five length bytes
        "70 84 FFFFFFFF 00",    // a length far past the end
        "70 03 5A 05 12",       // a child past its parent
    };
    for (const char *c : cases) {
        std::vector<Tlv> out;
        EXPECT_FALSE(emvcard::parseTlv(unhex(c), out)) << c;
    }
    // Nesting deeper than allowed.
    Bytes deep = unhex("5A 00");
    for (int i = 0; i < 20; ++i) deep = emvcard::encodeTlv(0x70, deep);
    std::vector<Tlv> out;
    EXPECT_FALSE(emvcard::parseTlv(deep, out, 8));
    EXPECT_TRUE(emvcard::parseTlv(deep, out, 20));
}

// ---------------------------------------------------------------- commands

TEST(CardCommands, AnswerEachCommandWithTheStatusOfItsState) {
    const Bytes aid = unhex("A0000009991010");
    const struct {
        const char *name;
        State state;
        Bytes apdu;
        const char *sw;
    } cases[] = {
        {"unpowered", State::Off, selectAid(aid), "6F00"},
        {"too short", State::Powered, unhex("00A4"), "6700"},
        {"Lc beyond the data", State::Powered, unhex("00A4040010A000"), "6700"},
        {"Lc short of the data", State::Powered, unhex("00A4040001A00000"), "6700"},
        {"extended length", State::Powered, unhex("00A4040000000107A0000009991010"), "6700"},
        {"unknown instruction", State::Selected, unhex("00120000"), "6D00"},
        {"unknown class", State::Selected, unhex("A0A4040007A0000009991010"), "6E00"},
        {"EMV command in the ISO class", State::Selected, command("00A80000", unhex("8300")), "6E00"},
        {"select full AID", State::Powered, selectAid(aid), "9000"},
        {"select AID prefix", State::Powered, selectAid(unhex("A000000999")), "9000"},
        {"select next occurrence: none", State::Selected, command("00A40402", aid), "6A82"},
        {"select unknown AID", State::Powered, selectAid(unhex("A000000001")), "6A82"},
        {"select longer than the AID", State::Powered, selectAid(unhex("A000000999101001")), "6A82"},
        {"select by file id", State::Powered, command("00A40000", unhex("3F00")), "6A86"},
        {"select without a name", State::Powered, unhex("00A4040000"), "6700"},
        {"select PSE", State::Powered,
         selectAid(Bytes{'1', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'}), "9000"},
        {"select PPSE on contact", State::Powered,
         selectAid(Bytes{'2', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'}), "6A82"},
        {"read record before select", State::Powered, unhex("00B2010C00"), "6985"},
        {"read record 1 of SFI 1", State::Selected, unhex("00B2010C00"), "9000"},
        {"read missing record", State::Selected, unhex("00B2090C00"), "6A83"},
        {"read missing SFI", State::Selected, unhex("00B2014C00"), "6A82"},
        {"read record by current EF", State::Selected, unhex("00B2010000"), "6A86"},
        {"read record 0", State::Selected, unhex("00B2000C00"), "6A86"},
        {"read record with data", State::Selected, unhex("00B2010C0100"), "6700"},
        {"get data ATC", State::Selected, unhex("80CA9F3600"), "9000"},
        {"get data last online ATC", State::Selected, unhex("80CA9F1300"), "9000"},
        {"get data PIN try counter", State::Selected, unhex("80CA9F1700"), "9000"},
        {"get data PAN", State::Selected, unhex("80CA005A00"), "6A88"},
        {"get data before select", State::Powered, unhex("80CA9F3600"), "6985"},
        {"get challenge", State::Powered, unhex("0084000000"), "9000"},
        {"get challenge of 4", State::Powered, unhex("0084000004"), "6C08"},
        {"get challenge P1", State::Powered, unhex("0084010000"), "6A86"},
        {"GPO before select", State::Powered, gpo(pdolData()), "6985"},
        {"GPO empty against the PDOL", State::Selected, command("80A80000", unhex("8300")), "6985"},
        {"GPO short data", State::Selected, gpo(Bytes(20, 0)), "6985"},
        {"GPO without 83", State::Selected, command("80A80000", cat({unhex("8415"), pdolData()})), "6985"},
        {"GPO without data", State::Selected, unhex("80A8000000"), "6700"},
        {"GPO P1", State::Selected, command("80A80100", cat({unhex("8315"), pdolData()})), "6A86"},
        {"GPO", State::Selected, gpo(pdolData()), "9000"},
        {"GPO twice", State::Initiated, gpo(pdolData()), "6985"},
        {"verify before select", State::Powered, command("00200080", unhex("241234FFFFFFFFFF")), "6985"},
        {"verify right PIN", State::Initiated, command("00200080", unhex("241234FFFFFFFFFF")), "9000"},
        {"verify right PIN without Le", State::Initiated, command("00200080", unhex("241234FFFFFFFFFF"), false),
         "9000"},
        {"verify wrong PIN", State::Initiated, command("00200080", unhex("241235FFFFFFFFFF")), "63C2"},
        {"verify tries left", State::Initiated, unhex("00200080"), "63C3"},
        {"verify enciphered without an ICC key", State::Initiated, command("00200088", unhex("241234FFFFFFFFFF")),
         "6985"},
        {"verify block not 2N", State::Initiated, command("00200080", unhex("141234FFFFFFFFFF")), "6A80"},
        {"verify padding not F", State::Initiated, command("00200080", unhex("241234FFFFFFFF00")), "6A80"},
        {"verify 7 bytes", State::Initiated, command("00200080", unhex("241234FFFFFFFF")), "6700"},
        {"verify after the first AC", State::Arqc, command("00200080", unhex("241234FFFFFFFFFF")), "6985"},
        {"internal authenticate on an SDA card", State::Initiated, command("00880000", kUn), "6A81"},
        {"generate AC before GPO", State::Selected, genAc(0x80, cdol1Data()), "6985"},
        {"generate AC short CDOL1", State::Initiated, genAc(0x80, Bytes(32, 0)), "6700"},
        {"generate AC type C0", State::Initiated, genAc(0xC0, cdol1Data()), "6A86"},
        {"generate AC P2", State::Initiated, command("80AE8001", cdol1Data()), "6A86"},
        {"generate AC RFU bit", State::Initiated, genAc(0x84, cdol1Data()), "6A86"},
        {"first generate AC", State::Initiated, genAc(0x80, cdol1Data()), "9000"},
        {"second AC asking ARQC", State::Arqc, genAc(0x80, Bytes(21, 0)), "6A86"},
        {"second AC with CDOL1's length", State::Arqc, genAc(0x40, cdol1Data()), "6700"},
        {"second AC", State::Arqc, genAc(0x40, Bytes(21, 0)), "9000"},
        {"a third AC", State::Completed, genAc(0x40, Bytes(21, 0)), "6985"},
        {"external authenticate before an ARQC", State::Initiated, command("00820000", Bytes(10, 0)), "6985"},
        {"external authenticate wrong ARPC", State::Arqc, command("00820000", Bytes(10, 0)), "6300"},
        {"external authenticate short", State::Arqc, command("00820000", Bytes(8, 0)), "6700"},
        {"get response on T=1", State::Selected, unhex("00C0000000"), "6D00"},
    };
    for (const auto &c : cases) {
        Session s;
        s.reach(c.state);
        const Bytes r = s.send(c.apdu);
        EXPECT_EQ(emvcard::toHex(sw(r)), c.sw) << c.name;
        EXPECT_LE(r.size(), 256u) << c.name;
        if (r.size() > 2) {
            EXPECT_EQ(sw(r), unhex("9000")) << c.name << ": data with an error";
        }
    }
}

TEST(CardCommands, RecordsAndDataCarryTheProfile) {
    Session s;
    s.reach(State::Selected);
    const Bytes fci = s.send(selectAid(unhex("A0000009991010")));
    EXPECT_EQ(tagOf(fci, 0x50), Bytes({'T', 'E', 'S', 'T', ' ', 'D', 'E', 'B', 'I', 'T'}));
    EXPECT_EQ(tagOf(fci, 0x9F38), unhex("9F0206 9F1A02 5F2A02 9A03 9C01 9F3303 9F3704"));
    const Bytes r1 = s.send("00B2010C00");
    EXPECT_EQ(tagOf(r1, 0x5A), unhex("4000000000000002"));
    EXPECT_EQ(tagOf(r1, 0x5F24), unhex("301231"));
    EXPECT_EQ(tagOf(r1, 0x5F34), unhex("01"));
    EXPECT_EQ(tagOf(r1, 0x57), unhex("4000000000000002D301220100000F"));
    const Bytes r2 = s.send("00B2020C00");
    EXPECT_EQ(tagOf(r2, 0x8C), unhex("9F0206 9F0306 9F1A02 9505 5F2A02 9A03 9C01 9F3704 9F3501 9F3403"));
    EXPECT_EQ(tagOf(r2, 0x8D), unhex("8A02 910A 9505 9F3704"));
    EXPECT_EQ(tagOf(r2, 0x8E), unhex("00000000 00000000 4203 1E03 1F03"));
    EXPECT_EQ(s.send("80CA9F3600"), unhex("9F36 02 0010 9000"));
    EXPECT_EQ(s.send("80CA9F1700"), unhex("9F17 01 03 9000"));
    // GPO: format 2 with AIP (SDA, CVM, risk management, issuer
    // authentication) and AFL; the ATC counts up.
    const Bytes g = s.send(gpo(pdolData()));
    EXPECT_EQ(g, unhex("77 12 82 02 5C00 94 0C 08010202 10010100 10030300 9000"));
    EXPECT_EQ(s.send("80CA9F3600"), unhex("9F36 02 0011 9000"));
    // Every record the AFL names is there and fits one response.
    for (const char *rr : {"00B2010C00", "00B2020C00", "00B2011400", "00B2031400"}) {
        const Bytes r = s.send(rr);
        EXPECT_EQ(sw(r), unhex("9000")) << rr;
        EXPECT_LE(r.size(), 256u) << rr;
    }
    EXPECT_EQ(sw(s.send("00B2021400")), unhex("6A83"));  // no ICC certificate on an SDA card
}

TEST(CardCommands, DirectoriesListTheApplicationsOnTheirInterface) {
    Session s(profile("two-apps"));
    s.card.powerOn(Interface::Contact);
    const std::string pse = "1PAY.SYS.DDF01";
    const Bytes r = s.send(selectAid(Bytes(pse.begin(), pse.end())));
    EXPECT_EQ(tagOf(r, 0x88), unhex("01"));  // a directory SFI is 1 to 10
    const Bytes dir = s.send("00B2010C00");
    ASSERT_EQ(sw(dir), unhex("9000"));
    std::vector<Tlv> parsed;
    ASSERT_TRUE(emvcard::parseTlv(dataOf(dir), parsed));
    ASSERT_EQ(parsed.at(0).children.size(), 2u);
    EXPECT_EQ(parsed[0].children[1].find(0x4F)->value, unhex("A0000009992020"));
    EXPECT_EQ(parsed[0].children[1].find(0x87)->value, unhex("82"));
    EXPECT_EQ(sw(s.send("00B2020C00")), unhex("6A83"));
    // Partial selection walks both applications, then none.
    EXPECT_EQ(tagOf(s.send(selectAid(unhex("A000000999"))), 0x84), unhex("A0000009991010"));
    EXPECT_EQ(tagOf(s.send(command("00A40402", unhex("A000000999"))), 0x84), unhex("A0000009992020"));
    EXPECT_EQ(sw(s.send(command("00A40402", unhex("A000000999")))), unhex("6A82"));
    // Contactless: the PPSE carries the entries; no PSE there.
    s.card.powerOn(Interface::Contactless);
    const std::string ppse = "2PAY.SYS.DDF01";
    const Bytes pp = s.send(selectAid(Bytes(ppse.begin(), ppse.end())));
    ASSERT_EQ(sw(pp), unhex("9000"));
    EXPECT_FALSE(tagOf(pp, 0xBF0C).empty());
    EXPECT_EQ(sw(s.send(selectAid(Bytes(pse.begin(), pse.end())))), unhex("6A82"));
    // A contactless-only card has no contacts.
    Card tap(profile("contactless"));
    EXPECT_TRUE(tap.powerOn(Interface::Contact).empty());
    EXPECT_FALSE(tap.powered());
    EXPECT_EQ(tap.powerOn(Interface::Contactless), tap.cardInfo());
}

TEST(CardCommands, APseWithADdfListsItsApplicationsThere) {
    emvcard::Profile p = profile("two-apps");
    p.pseDdf = unhex("D276000099DDF001");
    p.applications[1].inDdf = true;
    Session s(p);
    s.card.powerOn(Interface::Contact);
    const std::string pse = "1PAY.SYS.DDF01";
    ASSERT_EQ(tagOf(s.send(selectAid(Bytes(pse.begin(), pse.end()))), 0x88), unhex("01"));
    std::vector<Tlv> parsed;
    ASSERT_TRUE(emvcard::parseTlv(dataOf(s.send("00B2010C00")), parsed));
    ASSERT_EQ(parsed.at(0).children.size(), 2u);  // the first application and the DDF
    EXPECT_EQ(parsed[0].children[0].find(0x4F)->value, unhex("A0000009991010"));
    EXPECT_EQ(parsed[0].children[1].find(0x9D)->value, p.pseDdf);
    // The DDF is a directory of its own, on SFI 2.
    const Bytes ddf = s.send(selectAid(p.pseDdf));
    ASSERT_EQ(sw(ddf), unhex("9000"));
    EXPECT_EQ(tagOf(ddf, 0x88), unhex("02"));
    EXPECT_EQ(sw(s.send("00B2010C00")), unhex("6A82"));
    parsed.clear();
    ASSERT_TRUE(emvcard::parseTlv(dataOf(s.send("00B2011400")), parsed));
    ASSERT_EQ(parsed.at(0).children.size(), 1u);
    EXPECT_EQ(parsed[0].children[0].find(0x4F)->value, unhex("A0000009992020"));
}

TEST(CardCommands, ABlockedApplicationAnswers6283AndABlockedCard6A81) {
    emvcard::Profile p = emvcard::defaultProfile();
    p.applications[0].blocked = true;
    Session app(p);
    app.card.powerOn();
    const Bytes r = app.send(selectAid(p.applications[0].aid));
    EXPECT_EQ(sw(r), unhex("6283"));
    EXPECT_EQ(tagOf(r, 0x84), p.applications[0].aid);  // with its FCI
    EXPECT_EQ(sw(app.send(gpo(pdolData()))), unhex("6985"));
    p.applications[0].blocked = false;
    p.blocked = true;
    Session card(p);
    card.card.powerOn();
    const std::string pse = "1PAY.SYS.DDF01";
    EXPECT_EQ(card.send(selectAid(Bytes(pse.begin(), pse.end()))), unhex("6A81"));
    EXPECT_EQ(card.send(selectAid(p.applications[0].aid)), unhex("6A81"));
}

// The enciphered PIN of a terminal: 7F, the plaintext PIN block, the
// card's challenge and padding, enciphered with the ICC public key.
Bytes encipherPin(const emvcard::Application &app, const std::string &pinBlockHex, const Bytes &challenge) {
    const auto &sig = app.signatures;
    Bytes clear = cat({unhex("7F"), unhex(pinBlockHex), challenge});
    while (clear.size() < sig.iccModulus.size()) clear.push_back(static_cast<uint8_t>(0x5A ^ clear.size()));
    return rsaPublic(clear, sig.iccExponent, sig.iccModulus);
}

TEST(CardCommands, AnEncipheredPinIsDecipheredAndCheckedOnceAgainstItsChallenge) {
    gcryptReady();
    Session s(profile("offline-pin"));  // DDA: the ICC key enciphers the PIN
    s.card.powerOn();
    s.send(selectAid(unhex("A0000009991010")));
    s.send("00C0000000");
    s.card.transmit(gpo(pdolData()));
    const emvcard::Application &app = s.card.profile().applications[0];
    const auto verify = [&](const Bytes &data) { return s.send(command("00200088", data, false)); };
    const auto challenge = [&] {
        const Bytes r = s.send("0084000008");
        EXPECT_EQ(sw(r), unhex("9000"));
        return dataOf(r);
    };
    // Without a challenge, or with its challenge already used: refused,
    // and no try is counted.
    EXPECT_EQ(verify(encipherPin(app, "241234FFFFFFFFFF", Bytes(8, 0))), unhex("6985"));
    Bytes c = challenge();
    EXPECT_EQ(verify(encipherPin(app, "249999FFFFFFFFFF", c)), unhex("63C2"));
    EXPECT_EQ(verify(encipherPin(app, "241234FFFFFFFFFF", c)), unhex("6985"));
    // Another challenge than the card's, a block without 7F, a bad PIN block.
    c = challenge();
    Bytes other = c;
    other[7] ^= 1;
    EXPECT_EQ(verify(encipherPin(app, "241234FFFFFFFFFF", other)), unhex("6A80"));
    c = challenge();
    EXPECT_EQ(verify(encipherPin(app, "141234FFFFFFFFFF", c)), unhex("6A80"));
    c = challenge();
    EXPECT_EQ(verify(Bytes(8, 0)), unhex("6700"));
    EXPECT_EQ(s.card.pinTriesLeft(), 2);
    c = challenge();
    EXPECT_EQ(verify(encipherPin(app, "241234FFFFFFFFFF", c)), unhex("9000"));
    EXPECT_EQ(s.card.pinTriesLeft(), 3);
    // The history keeps no enciphered PIN either.
    const Bytes &last = s.card.commands().back();
    EXPECT_TRUE(std::all_of(last.begin() + 5, last.end(), [](uint8_t b) { return b == 0; }));
}

// ---------------------------------------------------------------- issuer scripts

class CardScripts : public ::testing::Test {
protected:
    void SetUp() override {
        gcryptReady();
        emvcard::Profile p = emvcard::defaultProfile();
        p.applications[0].imkSmi = unhex("11111111111111112222222222222222");
        p.applications[0].imkSmc = unhex("33333333333333334444444444444444");
        app_ = p.applications[0];
        s_ = std::make_unique<Session>(p);
        s_->reach(State::Initiated);
        const Bytes first = s_->send(genAc(0x80, cdol1Data()));
        arqc_ = tagOf(first, 0x9F26);
        atc_ = tagOf(first, 0x9F36);
        ASSERT_EQ(arqc_.size(), 8u);
    }
    Bytes key(const Bytes &imk) const {
        return sessionKey(masterKey(imk, app_.pan, app_.psn), static_cast<uint16_t>((atc_[0] << 8) | atc_[1]));
    }
    // A script command with its MAC over header, Lc, ATC, ARQC and data.
    Bytes script(const std::string &header, const Bytes &data, bool badMac = false) const {
        Bytes input = cat({unhex(header), {static_cast<uint8_t>(data.size() + 8)}, atc_, arqc_, data});
        Bytes mac = mac3(key(app_.imkSmi), input);
        if (badMac) mac[3] ^= 0x10;
        return command(header, cat({data, mac}), false);
    }
    Bytes second(uint8_t p1) { return s_->send(genAc(p1, cat({unhex("3030"), Bytes(10, 0), Bytes(5, 0), kUn}))); }
    emvcard::Application app_;
    std::unique_ptr<Session> s_;
    Bytes arqc_, atc_;
};

TEST_F(CardScripts, ApplicationBlockNeedsItsMacAndDeclinesTheTransaction) {
    EXPECT_EQ(s_->send(script("841E0000", {}, true)), unhex("6988"));
    EXPECT_EQ(s_->send(script("841E0000", unhex("00"))), unhex("6700"));
    EXPECT_EQ(s_->send(script("841E0000", {})), unhex("9000"));
    EXPECT_TRUE(s_->card.applicationBlocked());
    EXPECT_EQ(tagOf(second(0x40), 0x9F27), unhex("00"));  // asked for a TC, the blocked application declines
    // Blocked across power cycles: SELECT answers 6283 and no GPO runs.
    s_->card.powerOff();
    s_->card.powerOn();
    EXPECT_EQ(sw(s_->send(selectAid(app_.aid))), unhex("6283"));
    EXPECT_EQ(sw(s_->send(gpo(pdolData()))), unhex("6985"));
}

TEST_F(CardScripts, UnblockAndPinUnblockRestoreTheCard) {
    ASSERT_EQ(s_->send(script("841E0000", {})), unhex("9000"));
    EXPECT_EQ(s_->send(script("84180000", {})), unhex("9000"));
    EXPECT_FALSE(s_->card.applicationBlocked());
    EXPECT_EQ(s_->send(script("84240000", {})), unhex("9000"));
    EXPECT_EQ(s_->send(script("84240001", {})), unhex("6A86"));  // with the current PIN: not supported
    // Before an ARQC of this transaction, no script is taken.
    Session fresh(s_->card.profile());
    fresh.reach(State::Initiated);
    EXPECT_EQ(fresh.send(script("84180000", {})), unhex("6985"));
}

TEST_F(CardScripts, PinChangeTakesTheNewPinEncipheredUnderTheConfidentialityKey) {
    const Bytes mkAc = masterKey(app_.imkAc, app_.pan, app_.psn);
    Bytes block = unhex("049876FFFFFFFFFF");
    for (size_t i = 4; i < 8; ++i) block[i] ^= mkAc[i];
    const Bytes plain = cat({unhex("08"), block, unhex("80000000000000")});
    const Bytes enc = cat({tdes(key(app_.imkSmc), Bytes(plain.begin(), plain.begin() + 8)),
                           tdes(key(app_.imkSmc), Bytes(plain.begin() + 8, plain.end()))});
    Bytes wrongKey = enc;
    wrongKey[0] ^= 1;
    EXPECT_EQ(s_->send(script("84240002", wrongKey)), unhex("6A80"));
    EXPECT_EQ(s_->card.profile().applications[0].pin, "1234");
    EXPECT_EQ(s_->send(script("84240002", enc)), unhex("9000"));
    EXPECT_EQ(s_->card.profile().applications[0].pin, "9876");
}

TEST_F(CardScripts, PutDataSetsTheVelocityLimitsInTheRecords) {
    EXPECT_EQ(s_->send(script("04DA9F14", unhex("03"))), unhex("9000"));
    EXPECT_EQ(s_->send(script("04DA9F23", unhex("09"))), unhex("9000"));
    EXPECT_EQ(s_->send(script("04DA9F36", unhex("0001"))), unhex("6A88"));  // not a tag it takes
    EXPECT_EQ(s_->send(script("04DA9F14", unhex("0102"))), unhex("6700"));
    EXPECT_EQ(s_->send(command("00DA9F14", unhex("03"), false)), unhex("6E00"));  // plain class: no
    const Bytes r = s_->send("00B2030C00");
    EXPECT_EQ(tagOf(r, 0x9F14), unhex("03"));
    EXPECT_EQ(tagOf(r, 0x9F23), unhex("09"));
}

TEST(CardCommands, PinTryCounterBlocksAndResets) {
    Session s(profile("offline-pin"));
    s.card.powerOn();
    ASSERT_EQ(s.send(selectAid(unhex("A0000009991010"))).size(), 2u);  // T=0: 61xx
    const Bytes wrong = command("00200080", unhex("249999FFFFFFFFFF"), false);
    EXPECT_EQ(s.send(wrong), unhex("63C2"));
    EXPECT_EQ(s.send(wrong), unhex("63C1"));
    EXPECT_EQ(s.send(command("00200080", unhex("241234FFFFFFFFFF"), false)), unhex("9000"));  // back to the limit
    EXPECT_EQ(s.card.pinTriesLeft(), 3);
    EXPECT_EQ(s.card.commands().back(), unhex("0020008008 0000000000000000"));  // the PIN is not kept
    for (const char *want : {"63C2", "63C1", "63C0", "6983", "6983"}) EXPECT_EQ(emvcard::toHex(s.send(wrong)), want);
    EXPECT_EQ(s.send(command("00200080", unhex("241234FFFFFFFFFF"), false)), unhex("6983"));
    EXPECT_EQ(s.send("00200080"), unhex("6983"));
    // The counter survives power cycles, and GET DATA reports it.
    s.card.powerOff();
    s.card.powerOn();
    s.send(selectAid(unhex("A0000009991010")));
    EXPECT_EQ(s.send("80CA9F1704"), unhex("9F170100 9000"));

    Session blocked(profile("pin-blocked"));
    blocked.card.powerOn();
    blocked.send(selectAid(unhex("A0000009991010")));
    EXPECT_EQ(blocked.send(command("00200080", unhex("241234FFFFFFFFFF"), false)), unhex("6983"));
}

TEST(CardCommands, T0DeliversDataByGetResponseAndExactLe) {
    Session s(profile("offline-pin"));
    EXPECT_EQ(s.card.powerOn(), unhex("3B00"));
    const Bytes sel = s.send(selectAid(unhex("A0000009991010")));
    ASSERT_EQ(sel.size(), 2u);
    ASSERT_EQ(sel[0], 0x61);
    const uint8_t n = sel[1];
    // Less than pending: that much and 61 with the rest; then the rest.
    const Bytes part = s.send(Bytes{0x00, 0xC0, 0x00, 0x00, 0x10});
    ASSERT_EQ(part.size(), 0x12u);
    EXPECT_EQ(sw(part), (Bytes{0x61, static_cast<uint8_t>(n - 0x10)}));
    EXPECT_EQ(s.send(Bytes{0x00, 0xC0, 0x00, 0x00, 0x00}), (Bytes{0x6C, static_cast<uint8_t>(n - 0x10)}));
    const Bytes rest = s.send(Bytes{0x00, 0xC0, 0x00, 0x00, static_cast<uint8_t>(n - 0x10)});
    EXPECT_EQ(sw(rest), unhex("9000"));
    Bytes fci(part.begin(), part.end() - 2);
    fci.insert(fci.end(), rest.begin(), rest.end() - 2);
    EXPECT_EQ(tagOf(cat({fci, unhex("9000")}), 0x84), unhex("A0000009991010"));
    EXPECT_EQ(s.send("00C0000000"), unhex("6985"));  // nothing pending
    // A command without data: 6C with the length, then the exact Le.
    const Bytes six = s.send("00B2010C00");
    ASSERT_EQ(six[0], 0x6C);
    const Bytes record = s.send(Bytes{0x00, 0xB2, 0x01, 0x0C, six[1]});
    EXPECT_EQ(record.size(), static_cast<size_t>(six[1]) + 2);
    EXPECT_EQ(sw(record), unhex("9000"));
    // Another command drops what was pending.
    ASSERT_EQ(s.send(gpo(pdolData()))[0], 0x61);
    s.send("80CA9F3602");
    EXPECT_EQ(s.send("00C0000000"), unhex("6985"));
}

TEST(CardCommands, FailingChipAndUnpoweredCardAnswerTheirStatus) {
    Card chip(profile("fallback"));
    EXPECT_FALSE(chip.powerOn().empty());
    EXPECT_EQ(chip.transmit(selectAid(unhex("A0000009991010"))), unhex("6F00"));
    EXPECT_EQ(chip.transmit(unhex("0084000000")), unhex("6F00"));
    EXPECT_TRUE(chip.powerOn(Interface::Contactless).empty());  // a contact-only card
}

// Commands out of order, every INS and class, wrong and huge lengths: the
// card answers two status bytes (or data and 90 00), never more than a
// response can carry, and stays usable.
TEST(CardCommands, HostileTerminalsGetStatusWordsAndNoMore) {
    for (const char *name : {"online-pin", "offline-pin", "cda", "two-apps"}) {
        Session s(profile(name));
        s.card.powerOn();
        uint32_t seed = 12345;
        const auto next = [&] {
            seed = seed * 1103515245u + 12345u;
            return static_cast<uint8_t>(seed >> 16);
        };
        for (int i = 0; i < 4000; ++i) {
            Bytes c{static_cast<uint8_t>(i % 3 == 0 ? 0x00 : i % 3 == 1 ? 0x80 : next()), next(), next(), next()};
            const size_t extra = next() % 8 == 0 ? 300 : next() % 40;
            for (size_t k = 0; k < extra; ++k) c.push_back(next());
            if (i % 5 == 0 && c.size() > 5) c[4] = static_cast<uint8_t>(c.size() - 5);  // a consistent Lc now and then
            const Bytes r = s.card.transmit(c);
            ASSERT_GE(r.size(), 2u) << name;
            ASSERT_LE(r.size(), 258u) << name;
            if (i % 500 == 0) s.card.powerOn();
        }
        // The history is bounded; the count is not.
        EXPECT_EQ(s.card.commands().size(), Card::kCommandHistory);
        EXPECT_EQ(s.card.commandCount(), 4000u);
        // Still a working card afterwards.
        s.card.powerOn();
        EXPECT_EQ(sw(s.send(selectAid(s.card.profile().applications[0].aid))).size(), 2u);
    }
}

// ---------------------------------------------------------------- cryptograms

TEST(CardCrypto, DerivationsAndMacMatchAnIndependentComputation) {
    gcryptReady();
    const Bytes imk = unhex("0123456789ABCDEFFEDCBA9876543210");
    const Bytes mk = masterKey(imk, "4000000000000002", "01");
    EXPECT_EQ(emvcard::deriveIccMasterKey(imk, "4000000000000002", "01"), mk);
    // A PAN shorter than 16 digits with its PSN; a 19-digit PAN uses the
    // rightmost 16 of PAN || PSN.
    EXPECT_EQ(emvcard::deriveIccMasterKey(imk, "40000000000009", "00"), masterKey(imk, "40000000000009", "00"));
    EXPECT_EQ(emvcard::deriveIccMasterKey(imk, "4000000000000000018", "02"),
              masterKey(imk, "4000000000000000018", "02"));
    for (uint16_t atc : {uint16_t{0x0000}, uint16_t{0x0011}, uint16_t{0xFFFE}})
        EXPECT_EQ(emvcard::commonSessionKey(mk, atc), sessionKey(mk, atc));
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 37u}) {
        Bytes data(n);
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
        EXPECT_EQ(emvcard::macAlgorithm3(mk, data), mac3(mk, data)) << n;
    }
    // ISO/IEC 9797-1 padding method 2 always adds a block for full input.
    EXPECT_NE(emvcard::macAlgorithm3(mk, Bytes(8, 0)), emvcard::macAlgorithm3(mk, Bytes(7, 0)));
}

TEST(CardCrypto, ArqcAndTcAreTheMacOfTheTransactionAndTheArpcIsChecked) {
    gcryptReady();
    const emvcard::Profile &p = emvcard::defaultProfile();
    const emvcard::Application &app = p.applications[0];
    Session s(p);
    s.reach(State::Initiated);
    const Bytes r1 = s.send(genAc(0x80, cdol1Data()));
    ASSERT_EQ(sw(r1), unhex("9000"));
    EXPECT_EQ(tagOf(r1, 0x9F27), unhex("80"));
    const Bytes atc = tagOf(r1, 0x9F36);
    ASSERT_EQ(atc, unhex("0011"));
    const Bytes iad = tagOf(r1, 0x9F10);
    ASSERT_EQ(iad, unhex("06 01 0A 03 A0 00 03"));  // ARQC asked, second AC not yet, 3 tries
    const Bytes mk = masterKey(app.imkAc, app.pan, app.psn);
    const Bytes sk = sessionKey(mk, 0x0011);
    const Bytes cvr(iad.begin() + 3, iad.end());
    const Bytes arqc = mac3(
        sk, cat({kAmount, kOther, kCountry, kTvr, kCurrency, kDate, kType, kUn, unhex("5C00"), atc, cvr}));
    EXPECT_EQ(tagOf(r1, 0x9F26), arqc);

    // The issuer's answer: ARC "00", ARPC method 1.
    const Bytes arc = unhex("3030");
    Bytes block = arqc;
    block[0] ^= arc[0];
    block[1] ^= arc[1];
    const Bytes arpc = tdes(sk, block);
    const Bytes tvr2 = unhex("0000000000"), un2 = unhex("55667788");
    const Bytes r2 = s.send(genAc(0x40, cat({arc, arpc, arc, tvr2, un2})));
    ASSERT_EQ(sw(r2), unhex("9000"));
    EXPECT_EQ(tagOf(r2, 0x9F27), unhex("40"));
    const Bytes iad2 = tagOf(r2, 0x9F10);
    EXPECT_EQ(iad2, unhex("06 01 0A 03 90 08 03"));  // TC, issuer authentication passed
    const Bytes cvr2(iad2.begin() + 3, iad2.end());
    EXPECT_EQ(tagOf(r2, 0x9F26), mac3(sk, cat({kAmount, kOther, kCountry, tvr2, kCurrency, kDate, kType, un2,
                                               unhex("5C00"), atc, cvr2, arc})));
    EXPECT_EQ(s.send("80CA9F1300"), unhex("9F13 02 0011 9000"));  // now the last online ATC
}

TEST(CardCrypto, IssuerAuthenticationDecidesTheSecondCryptogram) {
    gcryptReady();
    const struct {
        const char *name;
        const char *profileName;
        bool external;  // EXTERNAL AUTHENTICATE instead of tag 91
        bool rightArpc;
        bool sendArpc;
        uint8_t asked;
        const char *cid;
    } cases[] = {
        {"right ARPC in 91", "online-pin", false, true, true, 0x40, "40"},
        {"wrong ARPC in 91", "online-pin", false, false, true, 0x40, "00"},
        {"no ARPC, optional", "online-pin", false, false, false, 0x40, "40"},
        {"right ARPC by external authenticate", "online-pin", true, true, true, 0x40, "40"},
        {"wrong ARPC by external authenticate", "online-pin", true, false, true, 0x40, "00"},
        {"terminal asks AAC", "online-pin", false, true, true, 0x00, "00"},
    };
    for (const auto &c : cases) {
        emvcard::Profile p = profile(c.profileName);
        Session s(p);
        s.reach(State::Initiated);
        const Bytes arqc = tagOf(s.send(genAc(0x80, cdol1Data())), 0x9F26);
        const emvcard::Application &app = p.applications[0];
        const Bytes sk = sessionKey(masterKey(app.imkAc, app.pan, app.psn), s.card.atc());
        const Bytes arc = unhex("3030");
        Bytes block = arqc;
        block[0] ^= arc[0];
        block[1] ^= arc[1];
        Bytes arpc = tdes(sk, block);
        if (!c.rightArpc) arpc[7] ^= 1;
        Bytes issuerData = c.sendArpc && !c.external ? cat({arpc, arc}) : Bytes(10, 0);
        if (c.external) {
            EXPECT_EQ(emvcard::toHex(sw(s.send(command("00820000", cat({arpc, arc}))))), c.rightArpc ? "9000" : "6300")
                << c.name;
        }
        const Bytes r2 = s.send(genAc(c.asked, cat({arc, issuerData, kTvr, kUn})));
        EXPECT_EQ(emvcard::toHex(tagOf(r2, 0x9F27)), c.cid) << c.name;
    }
    // A card whose issuer authentication is required declines without it.
    emvcard::Profile strict = emvcard::defaultProfile();
    strict.applications[0].issuerAuthRequired = true;
    Session s(strict);
    s.reach(State::Arqc);
    EXPECT_EQ(tagOf(s.send(genAc(0x40, Bytes(21, 0))), 0x9F27), unhex("00"));
}

TEST(CardCrypto, CardRiskRulesChooseTheCryptogram) {
    const struct {
        emvcard::FirstAcRule rule;
        uint8_t asked;
        const char *cid;
    } cases[] = {
        {emvcard::FirstAcRule::Follow, 0x40, "40"},  {emvcard::FirstAcRule::Follow, 0x80, "80"},
        {emvcard::FirstAcRule::Follow, 0x00, "00"},  {emvcard::FirstAcRule::Online, 0x40, "80"},
        {emvcard::FirstAcRule::Online, 0x00, "00"},  {emvcard::FirstAcRule::Decline, 0x40, "00"},
        {emvcard::FirstAcRule::Decline, 0x80, "00"},
    };
    for (const auto &c : cases) {
        emvcard::Profile p = emvcard::defaultProfile();
        p.applications[0].firstAc = c.rule;
        Session s(p);
        s.reach(State::Initiated);
        const Bytes r = s.send(genAc(c.asked, cdol1Data()));
        EXPECT_EQ(emvcard::toHex(tagOf(r, 0x9F27)), c.cid) << int(c.rule) << " " << int(c.asked);
        // Only an ARQC leaves room for a second GENERATE AC.
        EXPECT_EQ(emvcard::toHex(sw(s.send(genAc(0x40, Bytes(21, 0))))), std::string(c.cid) == "80" ? "9000" : "6985");
    }
    // Format 1 answers of the card that declines.
    Session d(profile("card-declines"));
    d.reach(State::Initiated);
    const Bytes r = d.send(genAc(0x40, cdol1Data()));
    ASSERT_EQ(r.at(0), 0x80);
    EXPECT_EQ(r.at(2), 0x00);  // CID AAC
}

// ---------------------------------------------------------------- offline data authentication

struct RecoveredKey {
    Bytes modulus, exponent;
};

class CardOda : public ::testing::Test {
protected:
    void SetUp() override {
        gcryptReady();
        const std::string terminal = readFile(cardFile("terminal.json"));
        caModulus_ = unhex(jsonString(terminal, "modulus"));
        caExponent_ = unhex(jsonString(terminal, "exponent"));
        ASSERT_EQ(caModulus_.size(), 176u);  // 1408 bits
        ASSERT_EQ(jsonString(terminal, "index"), "F1");
        ASSERT_EQ(unhex(jsonString(terminal, "hash")), sha1(cat({unhex("A000000999F1"), caModulus_, caExponent_})));
    }

    // Reads the records the AFL names; returns the static data to be
    // authenticated (signed records' values, then the AIP).
    Bytes readApplication(Session &s, std::vector<Tlv> &all) {
        const Bytes g = s.send(gpo(pdolData()));
        EXPECT_EQ(sw(g), unhex("9000"));
        const Bytes aip = tagOf(g, 0x82), afl = tagOf(g, 0x94);
        Bytes staticData;
        for (size_t i = 0; i + 4 <= afl.size(); i += 4) {
            for (uint8_t rec = afl[i + 1]; rec <= afl[i + 2]; ++rec) {
                const Bytes r = s.send(Bytes{0x00, 0xB2, rec, static_cast<uint8_t>(afl[i] | 0x04), 0x00});
                EXPECT_EQ(sw(r), unhex("9000"));
                std::vector<Tlv> parsed;
                EXPECT_TRUE(emvcard::parseTlv(dataOf(r), parsed));
                if (parsed.size() != 1) continue;
                for (const Tlv &t : parsed[0].children) all.push_back(t);
                if (rec < afl[i + 1] + afl[i + 3]) staticData = cat({staticData, parsed[0].value});
            }
        }
        return cat({staticData, aip});
    }

    static Bytes value(const std::vector<Tlv> &all, uint32_t tag) {
        const Tlv *t = emvcard::findTlv(all, tag);
        return t == nullptr ? Bytes{} : t->value;
    }

    // Recovers a certificate and checks its frame and hash; returns the
    // subject's key.
    RecoveredKey recoverCertificate(const Bytes &cert, const Bytes &remainder, const Bytes &exponent,
                                    const RecoveredKey &signer, uint8_t format, size_t idLength, const Bytes &extra,
                                    bool &hashOk) {
        const Bytes x = rsaPublic(cert, signer.exponent, signer.modulus);
        EXPECT_EQ(x.front(), 0x6A);
        EXPECT_EQ(x.back(), 0xBC);
        EXPECT_EQ(x[1], format);
        const size_t n = x.size();
        const size_t fields = 1 + idLength + 2 + 3 + 4;
        const size_t keyLength = x[fields - 1];
        const size_t inCert = n - 22 - fields;
        EXPECT_EQ(x[fields - 3], 0x01);  // SHA-1
        EXPECT_EQ(x[fields - 2], 0x01);  // RSA
        const Bytes body(x.begin() + 1, x.end() - 21);
        const Bytes hash(x.end() - 21, x.end() - 1);
        hashOk = sha1(cat({body, remainder, exponent, extra})) == hash;
        RecoveredKey k;
        k.modulus.assign(x.begin() + 1 + static_cast<std::ptrdiff_t>(fields),
                         x.begin() + 1 + static_cast<std::ptrdiff_t>(fields + std::min(keyLength, inCert)));
        k.modulus = cat({k.modulus, remainder});
        k.exponent = exponent;
        EXPECT_EQ(k.modulus.size(), keyLength);
        return k;
    }

    RecoveredKey issuerKey(const std::vector<Tlv> &all, const std::string &pan) {
        EXPECT_EQ(value(all, 0x8F), unhex("F1"));
        bool hashOk = false;
        RecoveredKey issuer = recoverCertificate(value(all, 0x90), value(all, 0x92), value(all, 0x9F32),
                                                 {caModulus_, caExponent_}, 0x02, 4, {}, hashOk);
        EXPECT_TRUE(hashOk) << "issuer certificate hash";
        EXPECT_EQ(issuer.modulus.size(), 144u);  // 1152 bits
        const Bytes x = rsaPublic(value(all, 0x90), caExponent_, caModulus_);
        EXPECT_EQ(emvcard::toHex(Bytes(x.begin() + 2, x.begin() + 5)), pan.substr(0, 6));  // issuer identifier
        return issuer;
    }

    Bytes caModulus_, caExponent_;
};

TEST_F(CardOda, SdaVerifiesAndATamperedRecordFailsIt) {
    for (const auto &[name, valid] : {std::pair{"online-pin", true}, std::pair{"sda-fail", false}}) {
        Session s(profile(name));
        s.reach(State::Selected);
        std::vector<Tlv> all;
        const Bytes staticData = readApplication(s, all);
        const RecoveredKey issuer = issuerKey(all, s.card.profile().applications[0].pan);
        const Bytes x = rsaPublic(value(all, 0x93), issuer.exponent, issuer.modulus);
        ASSERT_EQ(x.size(), 144u);
        EXPECT_EQ(x.front(), 0x6A);
        EXPECT_EQ(x[1], 0x03);
        EXPECT_EQ(x.back(), 0xBC);
        const Bytes body(x.begin() + 1, x.end() - 21), hash(x.end() - 21, x.end() - 1);
        EXPECT_EQ(sha1(cat({body, staticData})) == hash, valid) << name;
    }
}

TEST_F(CardOda, DdaAndCdaSignaturesVerifyWithTheRecoveredIccKey) {
    for (const char *name : {"offline-pin", "cda", "contactless"}) {
        emvcard::Profile p = profile(name);
        p.protocol = 1;  // the data in the responses, for brevity
        Session s(p);
        s.card.powerOn(p.contact ? Interface::Contact : Interface::Contactless);
        ASSERT_EQ(sw(s.send(selectAid(p.applications[0].aid))), unhex("9000"));
        std::vector<Tlv> all;
        const Bytes staticData = readApplication(s, all);
        const RecoveredKey issuer = issuerKey(all, p.applications[0].pan);
        bool hashOk = false;
        const RecoveredKey icc = recoverCertificate(value(all, 0x9F46), value(all, 0x9F48), value(all, 0x9F47), issuer,
                                                    0x04, 10, staticData, hashOk);
        EXPECT_TRUE(hashOk) << name << ": ICC certificate hash";
        EXPECT_EQ(icc.modulus.size(), 128u);
        const Bytes cx = rsaPublic(value(all, 0x9F46), issuer.exponent, issuer.modulus);
        EXPECT_EQ(emvcard::toHex(Bytes(cx.begin() + 2, cx.begin() + 10)), p.applications[0].pan);

        // DDA: the signed dynamic data over the DDOL data.
        const Bytes ia = s.send(command("00880000", kUn));
        ASSERT_EQ(sw(ia), unhex("9000")) << name;
        const Bytes sdad = tagOf(ia, 0x80);
        const Bytes x = rsaPublic(sdad, icc.exponent, icc.modulus);
        EXPECT_EQ(x[1], 0x05);
        const Bytes body(x.begin() + 1, x.end() - 21), hash(x.end() - 21, x.end() - 1);
        EXPECT_EQ(sha1(cat({body, kUn})), hash) << name;
        EXPECT_EQ(x[3], 0x09);  // dynamic data: length 8 and the ICC number
        EXPECT_EQ(x[4], 0x08);

        if (p.applications[0].offlineAuth != emvcard::OfflineAuth::Cda) continue;
        // CDA: the AC and the transaction data hash inside the signature.
        const Bytes r = s.send(genAc(0x50, cdol1Data()));
        ASSERT_EQ(sw(r), unhex("9000"));
        const Bytes cid = tagOf(r, 0x9F27), atc = tagOf(r, 0x9F36), iad = tagOf(r, 0x9F10);
        EXPECT_EQ(cid, unhex("40"));
        const Bytes y = rsaPublic(tagOf(r, 0x9F4B), icc.exponent, icc.modulus);
        const Bytes ybody(y.begin() + 1, y.end() - 21), yhash(y.end() - 21, y.end() - 1);
        EXPECT_EQ(sha1(cat({ybody, kUn})), yhash);
        ASSERT_EQ(y[3], 38);     // 1 + 8 + 1 + 8 + 20
        EXPECT_EQ(y[13], 0x40);  // CID
        const Bytes txHash(y.begin() + 22, y.begin() + 42);
        const Bytes tlvs = cat(
            {emvcard::encodeTlv(0x9F27, cid), emvcard::encodeTlv(0x9F36, atc), emvcard::encodeTlv(0x9F10, iad)});
        EXPECT_EQ(txHash, sha1(cat({pdolData(), cdol1Data(), tlvs})));
        // The AC inside is the MAC of the transaction.
        const emvcard::Application &app = p.applications[0];
        const Bytes sk = sessionKey(masterKey(app.imkAc, app.pan, app.psn), 0x0011);
        const Bytes cvr(iad.begin() + 3, iad.end());
        EXPECT_EQ(Bytes(y.begin() + 14, y.begin() + 22), mac3(sk, cat({kAmount, kOther, kCountry, kTvr, kCurrency,
                                                                       kDate, kType, kUn, unhex("3D00"), atc, cvr})));
    }
}

// ---------------------------------------------------------------- profiles

TEST(CardProfiles, EveryShippedProfileLoadsAndTheDefaultIsCompiledIn) {
    for (const char *name : {"online-pin", "offline-pin", "contactless", "pin-blocked", "expired", "sda-fail", "cda",
                             "issuer-declines", "card-declines", "two-apps", "fallback"}) {
        const emvcard::Profile p = profile(name);
        EXPECT_EQ(p.name, name);
        EXPECT_FALSE(p.applications.empty());
    }
    EXPECT_EQ(emvcard::defaultProfile().name, "online-pin");
    EXPECT_EQ(emvcard::defaultProfile().applications.at(0).signatures.signedStaticData.size(), 144u);
    EXPECT_EQ(profile("two-apps").applications.size(), 2u);
    EXPECT_EQ(profile("pin-blocked").applications[0].pinTriesLeft, 0);
    // Each issuer master key the issuer side reads is the profile's.
    const std::string imks = readFile(cardFile("keys/issuer-master-keys.json"));
    EXPECT_NE(imks.find(emvcard::toHex(profile("cda").applications[0].imkAc)), std::string::npos);
    EXPECT_NE(imks.find("\"decline\""), std::string::npos);
}

// The committed signatures are those of the committed keys over the
// committed profile data: a profile edited without signing again fails.
TEST(CardProfiles, ShippedSignaturesAreTheShippedKeysOverTheProfiles) {
    const auto key = [](const std::string &file) {
        const std::string text = readFile(cardFile("keys/" + file));
        return emvcard::RsaKey{unhex(jsonString(text, "modulus")), unhex(jsonString(text, "exponent")),
                               unhex(jsonString(text, "privateExponent"))};
    };
    const emvcard::RsaKey ca = key("ca.json"), issuer = key("issuer.json"), icc = key("icc.json");
    ASSERT_EQ(ca.size() * 8, 1408u);
    ASSERT_EQ(issuer.size() * 8, 1152u);
    ASSERT_EQ(icc.size() * 8, 1024u);
    for (const char *name : {"online-pin", "offline-pin", "contactless", "pin-blocked", "expired", "sda-fail", "cda",
                             "issuer-declines", "card-declines", "two-apps", "fallback"}) {
        for (const emvcard::Application &app : profile(name).applications) {
            emvcard::Application again = app;
            ASSERT_TRUE(emvcard::signApplication(again, ca, issuer, icc)) << name;
            EXPECT_EQ(again.signatures.issuerCertificate, app.signatures.issuerCertificate) << name;
            EXPECT_EQ(again.signatures.signedStaticData, app.signatures.signedStaticData) << name;
            EXPECT_EQ(again.signatures.iccCertificate, app.signatures.iccCertificate) << name;
            // Every record fits a response with its status word.
            for (const auto &[where, record] : emvcard::buildRecords(app, true))
                EXPECT_LE(record.size() + 2, 256u) << name << " record " << where;
        }
    }
    // An edit after signing: the signed static data no longer matches.
    emvcard::Application edited = profile("online-pin").applications[0];
    const emvcard::Bytes before = edited.signatures.signedStaticData;
    edited.expiry = "291231";
    ASSERT_TRUE(emvcard::signApplication(edited, ca, issuer, icc));
    EXPECT_NE(edited.signatures.signedStaticData, before);
}

TEST(CardProfiles, RefusesMalformedProfilesWithAReason) {
    const struct {
        const char *json;
        const char *reason;
    } cases[] = {
        {"", "not a JSON object"},
        {"[1]", "not a JSON object"},
        {"{}", "applications"},
        {R"({"applications": []})", "applications"},
        {R"({"applications": [{}]})", "aid"},
        {R"({"applications": [{"aid": "A0"}]})", "aid"},
        {R"({"applications": [{"aid": "A0000009991010", "pan": "12AB"}]})", "pan"},
        {R"({"applications": [{"aid": "A0000009991010", "imkAc": "0011"}]})", "imkAc"},
        {R"({"applications": [{"aid": "A0000009991010", "pinTriesLeft": 9}]})", "pinTriesLeft"},
        {R"({"applications": [{"aid": "A0000009991010", "offlineAuth": "xyz"}]})", "offlineAuth"},
        {R"({"applications": [{"aid": "A0000009991010", "cdol1": "9F"}]})", "data object list"},
        {R"({"protocol": "T=2", "applications": [{"aid": "A0000009991010"}]})", "protocol"},
        {R"({"fault": "6F", "applications": [{"aid": "A0000009991010"}]})", "fault"},
        {R"({"applications": [{"aid": "A0000009991010", "label": 5}]})", "label"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(emvcard::loadProfile(c.json, error).has_value()) << c.json;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.json << " -> " << error;
    }
    std::string error;
    EXPECT_FALSE(emvcard::loadProfileFile(cardFile("profiles/none.json"), error).has_value());
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

}  // namespace
