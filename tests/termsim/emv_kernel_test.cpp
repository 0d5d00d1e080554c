// The terminal's EMV kernel against a scripted card with no offline data
// authentication: selection, CVM list processing, processing
// restrictions, risk management, action analysis and both GENERATE ACs,
// and what the online request carries.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Card.h"
#include "CardCrypto.h"
#include "FakeHost.h"
#include "TestEnv.h"
#include "emv/Kernel.h"

namespace {

using emv::Bytes;
using emv::fromHex;
using emv::hex;

const Bytes kAid = fromHex("A0000009991010");
const Bytes kAid2 = fromHex("A0000009992020");

// A card that answers the commands of an EMV sale from its fields.
struct ScriptedCard : emv::CardLink {
    std::vector<std::pair<Bytes, std::string>> apps{{kAid, "TEST DEBIT"}};
    std::vector<uint8_t> priorities{0x01};
    std::string cvmList = "00000000 00000000 4203 1F03";  // online PIN, else no CVM
    std::string expiry = "301231";
    std::string pin = "1234";
    int tries = 3;
    uint8_t firstAc = 0xFF;  // 0xFF: what the terminal asks; else this CID
    uint8_t aip0 = 0x18;     // cardholder verification, terminal risk management
    std::string iacDefault;  // 9F0D when not empty
    std::string pdol = "9F02069F37049F6604";
    std::string cdol1 = "9F02069F03069F1A0295055F2A029A039C019F37049F35019F3403";
    std::string cdol2 = "8A02910A95059F3704";
    std::string recordExtra;    // more objects of the record, hex
    std::string pseSfi = "01";  // 88 of the PSE's FCI
    // A hostile card: answers a command itself (true), or changes the
    // answer the good card gave.
    std::function<bool(const Bytes &command, Bytes &response)> hostile;
    std::function<void(const Bytes &command, Bytes &response)> alter;
    std::vector<Bytes> sent;
    int selected = -1;

    static Bytes sw(uint16_t s) { return {static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)}; }
    static Bytes ok(Bytes data) {
        data.push_back(0x90);
        data.push_back(0x00);
        return data;
    }
    Bytes record() const {
        Bytes r;
        auto add = [&](emv::Tag t, const std::string &h) {
            const Bytes e = emv::encode(t, fromHex(h));
            r.insert(r.end(), e.begin(), e.end());
        };
        add(0x5A, "4000000000000002");
        add(0x5F24, expiry);
        add(0x5F34, "01");
        add(0x9F42, "0978");
        add(0x8C, cdol1);
        add(0x8D, cdol2);
        add(0x8E, cvmList);
        if (!iacDefault.empty()) add(0x9F0D, iacDefault);
        const Bytes extra = fromHex(recordExtra);
        r.insert(r.end(), extra.begin(), extra.end());
        return emv::encode(0x70, r);
    }
    bool transmit(const Bytes &c, Bytes &response) override {
        sent.push_back(c);
        if (hostile && hostile(c, response)) return !response.empty();
        const bool delivered = answer(c, response);
        if (delivered && alter) alter(c, response);
        return delivered;
    }
    bool answer(const Bytes &c, Bytes &response) {
        const uint8_t ins = c[1];
        const Bytes data = c.size() > 5 ? Bytes(c.begin() + 5, c.begin() + 5 + c[4]) : Bytes{};
        if (ins == 0xA4) {
            if (data == fromHex("315041592E5359532E4444463031")) {
                response = ok(
                    emv::encode(0x6F, fromHex("840E315041592E5359532E4444463031A50388" + std::string("01") + pseSfi)));
                return true;
            }
            if (data == fromHex("325041592E5359532E4444463031")) {  // the PPSE: entries in BF0C
                Bytes entries;
                for (size_t i = 0; i < apps.size(); ++i) {
                    Bytes e = emv::encode(0x4F, apps[i].first);
                    const Bytes p = emv::encode(0x87, Bytes{priorities[i]});
                    e.insert(e.end(), p.begin(), p.end());
                    const Bytes t = emv::encode(0x61, e);
                    entries.insert(entries.end(), t.begin(), t.end());
                }
                Bytes fci = emv::encode(0x84, data);
                const Bytes a5 = emv::encode(0xA5, emv::encode(0xBF0C, entries));
                fci.insert(fci.end(), a5.begin(), a5.end());
                response = ok(emv::encode(0x6F, fci));
                return true;
            }
            for (size_t i = 0; i < apps.size(); ++i) {
                if (data == apps[i].first) {
                    selected = static_cast<int>(i);
                    Bytes a5 = emv::encode(0x50, Bytes(apps[i].second.begin(), apps[i].second.end()));
                    const Bytes pdolTlv = emv::encode(0x9F38, fromHex(pdol));
                    a5.insert(a5.end(), pdolTlv.begin(), pdolTlv.end());
                    Bytes fci = emv::encode(0x84, apps[i].first);
                    const Bytes a5t = emv::encode(0xA5, a5);
                    fci.insert(fci.end(), a5t.begin(), a5t.end());
                    response = ok(emv::encode(0x6F, fci));
                    return true;
                }
            }
            response = sw(0x6A82);
            return true;
        }
        if (ins == 0xB2) {
            const uint8_t sfi = c[3] >> 3, rec = c[2];
            if (sfi == std::stoi(pseSfi, nullptr, 16) && rec == 1 && !apps.empty()) {  // the PSE directory
                Bytes entries;
                for (size_t i = 0; i < apps.size(); ++i) {
                    Bytes e = emv::encode(0x4F, apps[i].first);
                    const Bytes l = emv::encode(0x50, Bytes(apps[i].second.begin(), apps[i].second.end()));
                    const Bytes p = emv::encode(0x87, Bytes{priorities[i]});
                    e.insert(e.end(), l.begin(), l.end());
                    e.insert(e.end(), p.begin(), p.end());
                    const Bytes t = emv::encode(0x61, e);
                    entries.insert(entries.end(), t.begin(), t.end());
                }
                response = ok(emv::encode(0x70, entries));
                return true;
            }
            if (sfi == 2 && rec == 1) {
                response = ok(record());
                return true;
            }
            response = sw(0x6A83);
            return true;
        }
        if (ins == 0xA8) {
            response = ok(emv::encode(0x80, Bytes{aip0, 0x00, 0x10, 0x01, 0x01, 0x00}));
            return true;
        }
        if (ins == 0xCA) {
            response = sw(0x6A88);
            if (c[3] == 0x17) response = ok(Bytes{0x9F, 0x17, 0x01, static_cast<uint8_t>(tries)});
            return true;
        }
        if (ins == 0x20) {
            if (tries == 0) {
                response = sw(0x6983);
            } else if (hex(data).substr(2, pin.size()) == pin) {
                response = sw(0x9000);
            } else {
                --tries;
                response = sw(static_cast<uint16_t>(0x63C0 | tries));
            }
            return true;
        }
        if (ins == 0xAE) {
            const uint8_t cid = firstAc != 0xFF ? firstAc : static_cast<uint8_t>(c[2] & 0xC0);
            if (firstAc != 0xFF) firstAc = 0xFF;  // only the first
            response = ok(emv::encode(
                0x80, Bytes{cid, 0x00, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 0x06, 0x01, 0x0A, 0x03, 0x00, 0x00, 0x00}));
            return true;
        }
        response = sw(0x6D00);
        return true;
    }
};

struct ScriptedUi : emv::KernelUi {
    int choice = 0;
    int menus = 0;
    std::vector<std::string> offlinePins{"1234"};
    size_t offlineAsked = 0;
    int onlineAsked = 0;
    emv::PinStatus online = emv::PinStatus::Entered;
    emv::OnlineReply reply;
    std::vector<emv::OnlineRequest> requests;
    std::vector<std::string> candidates;

    ScriptedUi() {
        reply.answered = true;
        reply.code = "00";
        reply.authCode = "123456";
        reply.iccData = fromHex("8A023030910A11223344556677883030");
    }
    int chooseApplication(const std::vector<emv::Candidate> &c) override {
        ++menus;
        for (const auto &x : c) candidates.push_back(x.label);
        return choice;
    }
    emv::PinStatus onlinePin(const std::string &, std::array<uint8_t, 8> &block) override {
        ++onlineAsked;
        block.fill(0x42);
        return online;
    }
    emv::PinStatus offlinePin(int, std::string &pin) override {
        if (offlineAsked >= offlinePins.size()) return emv::PinStatus::Cancelled;
        pin = offlinePins[offlineAsked++];
        return emv::PinStatus::Entered;
    }
    void message(const std::string &) override {}
    emv::OnlineReply goOnline(const emv::OnlineRequest &r) override {
        requests.push_back(r);
        return reply;
    }
};

class EmvKernel : public ::testing::Test {
protected:
    void SetUp() override {
        params.aids.push_back({kAid, true, {}, {}, {}, {}});
        params.aids.push_back({kAid2, true, {}, {}, {}, {}});
        params.tacOnline = fromHex("FFFFFFFFFF");
        params.tacDefault = fromHex("FFFFFFFFFF");
        params.floorLimit = 0;
        params.contactlessCvmLimit = 5000;
        params.currencyCode = fromHex("0978");
        params.countryCode = fromHex("0276");
    }
    emv::KernelResult run(emv::Interface iface = emv::Interface::Contact, uint64_t amount = 1250) {
        emv::Kernel k(card, iface, params, ui);
        emv::TransactionInput in;
        in.amount = amount;
        in.date = "20251224";
        in.time = "120000";
        return k.run(in);
    }
    size_t count(uint8_t ins) const {
        size_t n = 0;
        for (const auto &c : card.sent) n += c[1] == ins ? 1 : 0;
        return n;
    }
    testsupport::TempDir dir;
    emv::TerminalParams params;
    ScriptedCard card;
    ScriptedUi ui;
};

TEST_F(EmvKernel, OnlinePinSaleIsApprovedWithTheCardsTc) {
    const auto r = run();
    EXPECT_EQ(r.outcome, emv::Outcome::Approved) << r.reason;
    EXPECT_TRUE(r.approvedOnline);
    EXPECT_EQ(r.cvm, "ONLINE PIN");
    EXPECT_EQ(hex(r.cvmResult), "420300");
    // No ODA (80 in byte 1), floor limit exceeded (80 in byte 4), online PIN entered (04 in byte 3).
    EXPECT_EQ(hex(r.tvr), "8000048000");
    // ODA not performed; CVM, card risk management, issuer authentication
    // (the ARPC in CDOL2) and terminal risk management performed.
    EXPECT_EQ(hex(r.tsi), "7800");
    EXPECT_EQ(r.cryptogram(), "TC");
    EXPECT_EQ(r.aid, "A0000009991010");
    EXPECT_EQ(r.label, "TEST DEBIT");
    EXPECT_EQ(count(0xAE), 2u);
    ASSERT_EQ(ui.requests.size(), 1u);
    EXPECT_TRUE(ui.requests[0].hasPinBlock);
    // The field-55 data: CDOL1's objects, then the listed ones, each once.
    const auto objs = emv::flatten(ui.requests[0].iccData);
    ASSERT_TRUE(objs);
    std::vector<std::string> tags;
    for (const auto &o : *objs) tags.push_back(emv::tagName(o.tag));
    const std::vector<std::string> want{"9F02", "9F03", "9F1A", "95", "5F2A", "9A",   "9C",   "9F37", "9F35",
                                        "9F34", "5F34", "9F33", "84", "82",   "9F10", "9F26", "9F27", "9F36"};
    EXPECT_EQ(tags, want);
    // The second GENERATE AC carries the ARC and the issuer authentication data (CDOL2).
    const Bytes &second = card.sent.back();
    EXPECT_EQ(second[2], 0x40);
    EXPECT_EQ(hex(Bytes(second.begin() + 5, second.begin() + 17)), "303011223344556677883030");
}

TEST_F(EmvKernel, CvmListProcessingTable) {
    struct Case {
        const char *name;
        std::string list;
        std::vector<std::string> pins;
        int tries;
        emv::Interface iface;
        uint64_t amount;
        const char *cvm, *result;
        uint8_t tvr3;
        size_t verifies;
    };
    const std::vector<Case> cases = {
        {"offline PIN at once",
         "00000000000000000103",
         {"1234"},
         3,
         emv::Interface::Contact,
         1250,
         "OFFLINE PIN",
         "010302",
         0x00,
         1},
        {"offline PIN wrong, then right",
         "00000000000000000103",
         {"9999", "1234"},
         3,
         emv::Interface::Contact,
         1250,
         "OFFLINE PIN",
         "010302",
         0x00,
         2},
        {"offline PIN wrong until the limit",
         "00000000000000004103 1F03",
         {"1", "2", "3"},
         3,
         emv::Interface::Contact,
         1250,
         "NO CVM",
         "1F0302",
         0x20,
         3},
        {"PIN blocked: no VERIFY, next rule",
         "00000000000000004103 1E03",
         {},
         0,
         emv::Interface::Contact,
         1250,
         "SIGNATURE",
         "1E0300",
         0x20,
         0},
        {"no rule applies", "000000000000000002 06", {}, 3, emv::Interface::Contact, 1250, "FAILED", "3F0001", 0x80, 0},
        {"under amount X, in the application currency",
         "000010000000000042061F00",
         {},
         3,
         emv::Interface::Contact,
         1250,
         "ONLINE PIN",
         "420600",
         0x04,
         0},
        {"over amount X: the next rule",
         "000000100000000042061F00",
         {},
         3,
         emv::Interface::Contact,
         1250,
         "NO CVM",
         "1F0002",
         0x00,
         0},
        {"unrecognised method fails",
         "00000000000000002A00",
         {},
         3,
         emv::Interface::Contact,
         1250,
         "FAILED",
         "2A0001",
         0xC0,
         0},
        {"contactless under the CVM limit",
         "00000000000000004203",
         {},
         3,
         emv::Interface::Contactless,
         1250,
         "NO CVM",
         "1F0002",
         0x00,
         0},
        {"contactless over the limit: no offline PIN",
         "00000000000000004103 4203",
         {},
         3,
         emv::Interface::Contactless,
         6000,
         "ONLINE PIN",
         "420300",
         0x14,
         0},
    };
    for (const auto &c : cases) {
        card = ScriptedCard{};
        ui = ScriptedUi{};
        card.cvmList = c.list;
        card.tries = c.tries;
        ui.offlinePins = c.pins;
        const auto r = run(c.iface, c.amount);
        EXPECT_EQ(r.cvm, c.cvm) << c.name;
        EXPECT_EQ(hex(r.cvmResult), c.result) << c.name;
        EXPECT_EQ(r.tvr[2] & ~0x04 & ~0x10, c.tvr3 & ~0x04 & ~0x10) << c.name << " TVR " << hex(r.tvr);
        EXPECT_EQ(r.tvr[2] & 0x04, c.tvr3 & 0x04) << c.name;
        EXPECT_EQ(count(0x20), c.verifies) << c.name;
    }
}

TEST_F(EmvKernel, ProcessingRestrictionsMarkAnExpiredCard) {
    card.expiry = "231231";
    const auto r = run();
    EXPECT_EQ(r.tvr[1] & 0x40, 0x40) << hex(r.tvr);
}

TEST_F(EmvKernel, CardDeclinesOfflineWithoutGoingOnline) {
    card.firstAc = 0x00;
    const auto r = run();
    EXPECT_EQ(r.outcome, emv::Outcome::DeclinedByCard);
    EXPECT_FALSE(r.online);
    EXPECT_TRUE(ui.requests.empty());
    EXPECT_EQ(count(0xAE), 1u);
}

TEST_F(EmvKernel, IssuerDeclineAsksTheCardForAnAac) {
    ui.reply.code = "05";
    ui.reply.iccData = fromHex("8A023035910A11223344556677883035");
    const auto r = run();
    EXPECT_EQ(r.outcome, emv::Outcome::DeclinedByIssuer);
    EXPECT_EQ(card.sent.back()[2], 0x00);
    EXPECT_EQ(r.hostCode, "05");
}

TEST_F(EmvKernel, UnableToGoOnlineLetsTheDefaultActionCodesDecide) {
    // The card's IAC-default is zeros here (absent it counts as all ones).
    for (const char *tac : {"FFFFFFFFFF", "0000000000"}) {
        card = ScriptedCard{};
        card.iacDefault = "0000000000";
        ui = ScriptedUi{};
        ui.reply = emv::OnlineReply{};
        params.tacDefault = fromHex(tac);
        const auto r = run();
        const bool deny = std::string(tac) != "0000000000";
        EXPECT_EQ(r.outcome, deny ? emv::Outcome::DeclinedByCard : emv::Outcome::Approved) << tac;
        const Bytes &second = card.sent.back();
        EXPECT_EQ(hex(Bytes(second.begin() + 5, second.begin() + 7)), deny ? "5A33" : "5933") << tac;
    }
}

TEST_F(EmvKernel, TwoApplicationsAreOfferedInPriorityOrder) {
    card.apps = {{kAid2, "TEST CREDIT"}, {kAid, "TEST DEBIT"}};
    card.priorities = {0x82, 0x81};
    ui.choice = 1;
    const auto r = run();
    EXPECT_EQ(ui.menus, 1);
    EXPECT_EQ(ui.candidates, (std::vector<std::string>{"TEST DEBIT", "TEST CREDIT"}));
    EXPECT_EQ(r.label, "TEST CREDIT");
    EXPECT_EQ(r.outcome, emv::Outcome::Approved);
}

TEST_F(EmvKernel, CancelledApplicationChoiceAndPinEndTheSale) {
    card.apps = {{kAid, "TEST DEBIT"}, {kAid2, "TEST CREDIT"}};
    card.priorities = {0x01, 0x02};
    ui.choice = -1;
    EXPECT_EQ(run().outcome, emv::Outcome::Cancelled);
    card = ScriptedCard{};
    ui = ScriptedUi{};
    ui.online = emv::PinStatus::Cancelled;
    EXPECT_EQ(run().outcome, emv::Outcome::Cancelled);
    EXPECT_EQ(count(0xAE), 0u);
    card = ScriptedCard{};
    ui = ScriptedUi{};
    ui.online = emv::PinStatus::NoKey;
    EXPECT_EQ(run().outcome, emv::Outcome::KeyError);
}

TEST_F(EmvKernel, AChipThatAnswersOnlyErrorsIsACardError) {
    struct Broken : emv::CardLink {
        bool transmit(const Bytes &, Bytes &r) override {
            r = {0x6F, 0x00};
            return true;
        }
    } broken;
    emv::Kernel k(broken, emv::Interface::Contact, params, ui);
    emv::TransactionInput in;
    in.amount = 100;
    in.date = "20251224";
    in.time = "120000";
    const auto r = k.run(in);
    EXPECT_TRUE(r.outcome == emv::Outcome::NoApplication || r.outcome == emv::Outcome::CardError);
}

}  // namespace

// ------------------------------------------------------- hostile cards

namespace hostile {
namespace {

Bytes ok(const std::string &h) { return ScriptedCard::ok(fromHex(h)); }
Bytes tlv(emv::Tag t, const std::string &h) { return emv::encode(t, fromHex(h)); }
std::string cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &b : parts) all.insert(all.end(), b.begin(), b.end());
    return hex(all);
}
// The nth command of a kind the card is sent (1 first); a counter per
// card.
struct Nth {
    uint8_t ins;
    int n;
    int seen = 0;
    bool operator()(const Bytes &c) { return c[1] == ins && ++seen == n; }
};

}  // namespace
}  // namespace hostile

// Each fault a hostile card showed, as a row: what the card does, and the
// outcome, the stage, the fallback and the TVR/TSI bits it must give.
TEST_F(EmvKernel, HostileCardTable) {
    using hostile::cat;
    using hostile::ok;
    using hostile::tlv;
    using Setup = std::function<void(ScriptedCard &)>;
    struct Case {
        const char *name;
        Setup setup;
        emv::Outcome outcome;
        emv::Stage stage;
        bool fallback, hostApproved;
        const char *reason;  // "" checks none
        int tvrByte;         // 1..5, 0 for none
        uint8_t tvrBits;
        uint8_t tsi1;  // TSI byte 1 bits that must be set
    };
    auto secondAc = [](const std::function<bool(const Bytes &, Bytes &)> &f) {
        return [f](ScriptedCard &t) {
            auto nth = std::make_shared<hostile::Nth>(hostile::Nth{0xAE, 2});
            t.hostile = [nth, f](const Bytes &c, Bytes &r) { return (*nth)(c) && f(c, r); };
        };
    };
    auto firstAcAnswer = [](const std::string &answer) {
        return [answer](ScriptedCard &t) {
            t.hostile = [answer](const Bytes &c, Bytes &r) {
                if (c[1] != 0xAE) return false;
                r = ok(answer);
                return true;
            };
        };
    };
    const std::string ac8 = "0102030405060708";
    const std::vector<Case> cases = {
        {"6F00 to the second GENERATE AC after the approval",
         secondAc([](const Bytes &, Bytes &r) { r = {0x6F, 0x00}; return true; }), emv::Outcome::CardError,
         emv::Stage::SecondAc, false, true, "GENERATE AC 6F00", 0, 0, 0x20},
        {"card taken out before the second GENERATE AC",
         secondAc([](const Bytes &, Bytes &r) { r.clear(); return true; }), emv::Outcome::CardError,
         emv::Stage::SecondAc, false, true, "Card removed", 0, 0, 0x20},
        {"second answer without 9F36 does not reuse the first one's",
         secondAc([&](const Bytes &, Bytes &r) {
             r = ok(cat({tlv(0x77, cat({tlv(0x9F27, "40"), tlv(0x9F26, ac8)}))}));
             return true;
         }),
         emv::Outcome::CardError, emv::Stage::SecondAc, false, true, "ICC data missing", 0, 0, 0},
        {"PDOL entry with a BER long length", [](ScriptedCard &t) { t.pdol = "9F02847FFFFFFF"; },
         emv::Outcome::CardError, emv::Stage::Initiation, false, false, "Bad PDOL", 0, 0, 0},
        {"PDOL data over 252 bytes", [](ScriptedCard &t) { t.pdol = "9F027F9F037E"; }, emv::Outcome::CardError,
         emv::Stage::Initiation, false, false, "Bad PDOL", 0, 0, 0},
        {"CDOL1 entry with a BER long length", [](ScriptedCard &t) { t.cdol1 = "9F02810600"; },
         emv::Outcome::CardError, emv::Stage::FirstAc, false, false, "Bad CDOL1", 0, 0, 0},
        {"CDOL2 data over 255 bytes, after the approval",
         [](ScriptedCard &t) { t.cdol2 = "8A02910A9F027F9F037F"; }, emv::Outcome::CardError,
         emv::Stage::SecondAc, false, true, "Bad CDOL2", 0, 0, 0},
        {"format 2 answer with 9F4B but no 9F26, CDA not asked",
         firstAcAnswer(cat({tlv(0x77, cat({tlv(0x9F27, "80"), tlv(0x9F36, "0011"), tlv(0x9F4B, ac8 + ac8)}))})),
         emv::Outcome::CardError, emv::Stage::FirstAc, false, false, "ICC data missing", 0, 0, 0},
        {"9F27 of two bytes",
         firstAcAnswer(cat({tlv(0x77, cat({tlv(0x9F27, "8000"), tlv(0x9F36, "0011"), tlv(0x9F26, ac8)}))})),
         emv::Outcome::CardError, emv::Stage::FirstAc, false, false, "Bad GENERATE AC answer", 0, 0, 0},
        {"9F36 of one byte",
         firstAcAnswer(cat({tlv(0x77, cat({tlv(0x9F27, "80"), tlv(0x9F36, "11"), tlv(0x9F26, ac8)}))})),
         emv::Outcome::CardError, emv::Stage::FirstAc, false, false, "Bad GENERATE AC answer", 0, 0, 0},
        {"9F26 of seven bytes",
         firstAcAnswer(cat({tlv(0x77, cat({tlv(0x9F27, "80"), tlv(0x9F36, "0011"), tlv(0x9F26, "01020304050607")}))})),
         emv::Outcome::CardError, emv::Stage::FirstAc, false, false, "Bad GENERATE AC answer", 0, 0, 0},
        {"6A81 at the SELECT of the PSE ends the session",
         [](ScriptedCard &t) {
             t.hostile = [](const Bytes &c, Bytes &r) {
                 if (c[1] != 0xA4) return false;
                 r = {0x6A, 0x81};
                 return true;
             };
         },
         emv::Outcome::CardError, emv::Stage::Selection, false, false, "Card blocked", 0, 0, 0},
        {"6F00 at every SELECT: the stripe may stand in",
         [](ScriptedCard &t) {
             t.hostile = [](const Bytes &c, Bytes &r) {
                 if (c[1] != 0xA4) return false;
                 r = {0x6F, 0x00};
                 return true;
             };
         },
         emv::Outcome::NoApplication, emv::Stage::Selection, true, false, "", 0, 0, 0},
        {"a mute chip: the stripe may stand in",
         [](ScriptedCard &t) { t.hostile = [](const Bytes &, Bytes &r) { r.clear(); return true; }; },
         emv::Outcome::NoApplication, emv::Stage::Selection, true, false, "", 0, 0, 0},
        {"no application in common: the stripe may stand in",
         [](ScriptedCard &t) { t.apps = {{fromHex("A0000009993030"), "OTHER"}}; }, emv::Outcome::NoApplication,
         emv::Stage::Selection, true, false, "", 0, 0, 0},
        {"the only application blocked (6283): no stripe",
         [](ScriptedCard &t) {
             t.hostile = [](const Bytes &c, Bytes &r) {
                 if (c[1] != 0xA4 || Bytes(c.begin() + 5, c.end() - 1) != kAid) return false;
                 r = {0x62, 0x83};
                 return true;
             };
         },
         emv::Outcome::NoApplication, emv::Stage::Selection, false, false, "Application blocked", 0, 0, 0},
        {"a tag of the FCI repeated in a record is no duplicate",
         [](ScriptedCard &t) { t.recordExtra = hex(emv::encode(0x50, Bytes{'D', 'E', 'B', 'I', 'T'})); },
         emv::Outcome::Approved, emv::Stage::Done, false, true, "", 0, 0, 0x20},
        {"a tag repeated within the records is",
         [](ScriptedCard &t) { t.recordExtra = "5A084000000000000002"; }, emv::Outcome::CardError,
         emv::Stage::Records, false, false, "Duplicate 5A", 0, 0, 0},
        {"application not valid for domestic goods or services",
         [](ScriptedCard &t) { t.recordExtra = "9F070201005F28020276"; }, emv::Outcome::Approved,
         emv::Stage::Done, false, true, "", 2, 0x10, 0},
    };
    for (const auto &c : cases) {
        card = ScriptedCard{};
        ui = ScriptedUi{};
        c.setup(card);
        const auto r = run();
        EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << r.reason;
        EXPECT_EQ(r.stage, c.stage) << c.name << ": " << emv::stageName(r.stage);
        EXPECT_EQ(r.fallbackAllowed, c.fallback) << c.name;
        EXPECT_EQ(r.hostApproved, c.hostApproved) << c.name;
        if (*c.reason != '\0') {
            EXPECT_EQ(r.reason, c.reason) << c.name;
        }
        if (c.tvrByte != 0) {
            EXPECT_EQ(r.tvr[static_cast<size_t>(c.tvrByte - 1)] & c.tvrBits, c.tvrBits)
                << c.name << " TVR " << hex(r.tvr);
        }
        EXPECT_EQ(r.tsi[0] & c.tsi1, c.tsi1) << c.name << " TSI " << hex(r.tsi);
        // Never approved without an 8-byte cryptogram.
        if (r.outcome == emv::Outcome::Approved) {
            EXPECT_EQ(r.ac.size(), 8u) << c.name;
        }
    }
}

TEST_F(EmvKernel, APdolOf252BytesFillsLcAndOneMoreIsRefused) {
    card.pdol = "9F027F9F037D";  // 127 + 125 bytes
    EXPECT_EQ(run().outcome, emv::Outcome::Approved);
    Bytes gpo;
    for (const auto &c : card.sent)
        if (c[1] == 0xA8) gpo = c;
    ASSERT_FALSE(gpo.empty());
    EXPECT_EQ(gpo[4], 0xFF);  // Lc 255: 83 81 FC and 252 bytes
    EXPECT_EQ(gpo.size(), 4u + 1 + 255 + 1);
}

TEST_F(EmvKernel, WrongLengthOnGetResponseRepeatsItNotTheGpo) {
    // GPO: 610A; GET RESPONSE for 0A: 6C08; GET RESPONSE for 08: the data.
    card.hostile = [this](const Bytes &c, Bytes &r) {
        if (c[1] == 0xA8) {
            r = {0x61, 0x0A};
            return true;
        }
        if (c[1] == 0xC0 && c[4] == 0x0A) {
            r = {0x6C, 0x08};
            return true;
        }
        if (c[1] == 0xC0 && c[4] == 0x08) {
            return card.answer(Bytes{0x80, 0xA8, 0x00, 0x00, 0x02, 0x83, 0x00, 0x00}, r);
        }
        return false;
    };
    const auto r = run();
    EXPECT_EQ(r.outcome, emv::Outcome::Approved) << r.reason;
    EXPECT_EQ(count(0xA8), 1u);
    EXPECT_EQ(count(0xC0), 2u);
}

TEST_F(EmvKernel, DdfEntriesOfThePseAreFollowedOnce) {
    using hostile::ok;
    const Bytes ddf = fromHex("A000000999DDF1");
    int ddfSelects = 0;
    card.hostile = [&](const Bytes &c, Bytes &r) {
        const Bytes data = c.size() > 5 ? Bytes(c.begin() + 5, c.begin() + 5 + c[4]) : Bytes{};
        if (c[1] == 0xA4 && data == ddf) {
            ++ddfSelects;
            r = ok(hex(emv::encode(0x6F, fromHex(hex(emv::encode(0x84, ddf)) + "A503880103"))));
            return true;
        }
        if (c[1] != 0xB2) return false;
        const uint8_t sfi = c[3] >> 3, rec = c[2];
        if (sfi == 1 && rec == 1) {  // the PSE: the DDF only
            r = ok(hex(emv::encode(0x70, emv::encode(0x61, emv::encode(0x9D, ddf)))));
            return true;
        }
        if (sfi == 3 && rec == 1) {  // the DDF: the application, and itself again
            Bytes entries = emv::encode(0x61, fromHex(hex(emv::encode(0x4F, kAid2)) + "5004434F5250870101"));
            const Bytes self = emv::encode(0x61, emv::encode(0x9D, ddf));
            entries.insert(entries.end(), self.begin(), self.end());
            r = ok(hex(emv::encode(0x70, entries)));
            return true;
        }
        if (sfi == 1 || sfi == 3) {
            r = {0x6A, 0x83};
            return true;
        }
        return false;
    };
    card.apps = {{kAid, "TEST DEBIT"}, {kAid2, "TEST CREDIT"}};
    card.priorities = {0x01, 0x01};
    const auto r = run();
    EXPECT_EQ(r.outcome, emv::Outcome::Approved) << r.reason;
    EXPECT_EQ(ddfSelects, 1);
    EXPECT_EQ(r.aid, hex(kAid2));  // found only through the DDF
    EXPECT_EQ(ui.menus, 0);
}

TEST_F(EmvKernel, PseDirectoryOutsideSfi1To10IsNotRead) {
    card.pseSfi = "0B";
    const auto r = run();
    EXPECT_EQ(r.outcome, emv::Outcome::Approved) << r.reason;  // through the list of AIDs
    for (const auto &c : card.sent) EXPECT_FALSE(c[1] == 0xB2 && (c[3] >> 3) == 11) << hex(c);
}

TEST_F(EmvKernel, OfflineDecisionsSetTheirResponseCodes) {
    // An offline-only terminal (type 23) whose action codes let the card's
    // TC stand: Y1; the card's AAC: Z1.
    params.terminalType = 0x23;
    params.tacDefault = fromHex("0000000000");
    params.tacDenial = fromHex("0000000000");
    card.iacDefault = "0000000000";
    auto r = run();
    EXPECT_EQ(r.outcome, emv::Outcome::Approved) << r.reason;
    EXPECT_EQ(r.hostCode, "Y1");
    EXPECT_EQ(r.ac.size(), 8u);
    card = ScriptedCard{};
    card.iacDefault = "0000000000";
    card.firstAc = 0x00;
    r = run();
    EXPECT_EQ(r.outcome, emv::Outcome::DeclinedByCard);
    EXPECT_EQ(r.hostCode, "Z1");
}

TEST_F(EmvKernel, ContactlessLimitsApplyAtTheLimit) {
    card.cvmList = "00000000000000004203";
    for (uint64_t amount : {4999u, 5000u}) {
        ui = ScriptedUi{};
        const auto r = run(emv::Interface::Contactless, amount);
        EXPECT_EQ(r.cvm, amount < 5000 ? "NO CVM" : "ONLINE PIN") << amount;
    }
}

TEST_F(EmvKernel, IssuerScriptsGoBeforeAndAfterTheSecondGenerateAc) {
    // 71: one command the card takes; 72: the first taken, the second
    // refused. Script commands: 84 1E (APPLICATION BLOCK) and 84 DA.
    card.hostile = [](const Bytes &c, Bytes &r) {
        if (c[1] == 0x1E) r = {0x90, 0x00};
        else if (c[1] == 0xDA) r = {0x6A, 0x80};
        else return false;
        return true;
    };
    const std::string block = "841E000004A1A2A3A4", putData = "84DA9F4F02AABB";
    const std::string s71 = hex(emv::encode(0x71, fromHex("9F180400000001" + hex(emv::encode(0x86, fromHex(block))))));
    const std::string s72 = hex(emv::encode(0x72, fromHex("9F180400000002" + hex(emv::encode(0x86, fromHex(block))) +
                                                          hex(emv::encode(0x86, fromHex(putData))))));
    ui.reply.iccData = fromHex("8A023030910A11223344556677883030" + s71 + s72);
    const auto r = run();
    EXPECT_EQ(r.outcome, emv::Outcome::Approved) << r.reason;
    EXPECT_EQ(hex(r.scriptResults), "20000000011200000002");
    EXPECT_EQ(r.tsi[0] & 0x04, 0x04) << hex(r.tsi);
    EXPECT_EQ(r.tvr[4] & 0x30, 0x10) << hex(r.tvr);  // failed after the final GENERATE AC only
    std::string order;
    for (const auto &c : card.sent)
        if (c[1] == 0xAE || c[1] == 0x1E || c[1] == 0xDA) order += emv::swText(c[1]).substr(2) + " ";
    EXPECT_EQ(order, "AE 1E AE 1E DA ");
}

TEST_F(EmvKernel, AScriptThatCannotBeReadFailsBeforeTheSecondGenerateAc) {
    ui.reply.iccData = fromHex(
        "8A023030910A11223344556677883030"
        "7103860501");  // 86 longer than its template
    const auto r = run();
    EXPECT_EQ(r.outcome, emv::Outcome::Approved) << r.reason;
    EXPECT_EQ(hex(r.scriptResults), "1000000000");
    EXPECT_EQ(r.tvr[4] & 0x30, 0x20) << hex(r.tvr);
}

TEST_F(EmvKernel, StopRequestedAfterTheApprovalEndsBeforeTheSecondGenerateAc) {
    struct StoppingUi : ScriptedUi {
        bool stopRequested() override { return !requests.empty(); }
    } stopping;
    emv::Kernel k(card, emv::Interface::Contact, params, stopping);
    emv::TransactionInput in;
    in.amount = 1250;
    in.date = "20251224";
    in.time = "120000";
    const auto r = k.run(in);
    EXPECT_EQ(r.outcome, emv::Outcome::Cancelled);
    EXPECT_TRUE(r.hostApproved);
    EXPECT_EQ(r.stage, emv::Stage::Online);
    EXPECT_EQ(count(0xAE), 1u);
}

// ------------------------------------------------------ enciphered PIN

// A key chain of its own: CA, issuer and ICC PIN encipherment key, with
// the certificates a card carries for them.
struct PinKeyChain {
    emvcard::RsaKey ca, issuer, pinKey;
    emvcard::Certificate issuerCert, pinCert;
    static const PinKeyChain &get() {
        static const PinKeyChain chain = [] {
            PinKeyChain c;
            EXPECT_TRUE(emvcard::generateRsaKey(1024, c.ca));
            EXPECT_TRUE(emvcard::generateRsaKey(896, c.issuer));
            EXPECT_TRUE(emvcard::generateRsaKey(768, c.pinKey));
            c.issuerCert = emvcard::issuerCertificate(c.ca, c.issuer, fromHex("40000000"), fromHex("1230"),
                                                      fromHex("000001"));
            // The PIN key's certificate: the ICC certificate's format with
            // no static data in its hash.
            c.pinCert = emvcard::iccCertificate(c.issuer, c.pinKey, fromHex("4000000000000002FFFF"), fromHex("1230"),
                                                fromHex("000002"), {});
            return c;
        }();
        return chain;
    }
    std::string records(bool withPinKey, bool corrupt = false) const {
        std::string out = hex(emv::encode(0x8F, Bytes{0xF1})) + hex(emv::encode(0x90, issuerCert.certificate)) +
                          hex(emv::encode(0x92, issuerCert.remainder)) + hex(emv::encode(0x9F32, issuer.exponent));
        if (!withPinKey) return out;
        Bytes cert = pinCert.certificate;
        if (corrupt) cert[10] ^= 0x01;
        out += hex(emv::encode(0x9F2D, cert)) + hex(emv::encode(0x9F2E, pinKey.exponent));
        if (!pinCert.remainder.empty()) out += hex(emv::encode(0x9F2F, pinCert.remainder));
        return out;
    }
};

TEST_F(EmvKernel, EncipheredOfflinePinTable) {
    const PinKeyChain &keys = PinKeyChain::get();
    ASSERT_FALSE(keys.pinCert.certificate.empty());
    struct Case {
        const char *name;
        bool pinKey, corrupt, challengeRefused;
        std::vector<std::string> pins;
        const char *cvm, *result;
        uint8_t tvr1, tvr3;  // bits that must be set
        size_t verifies;
    };
    const std::vector<Case> cases = {
        {"the right PIN", true, false, false, {"1234"}, "ENCIPHERED PIN", "440302", 0x00, 0x00, 1},
        {"wrong, then right", true, false, false, {"9999", "1234"}, "ENCIPHERED PIN", "440302", 0x00, 0x00, 2},
        {"wrong until the limit", true, false, false, {"1", "2", "3"}, "NO CVM", "1F0302", 0x00, 0x20, 3},
        {"no PIN key and no ICC key", false, false, false, {"1234"}, "NO CVM", "1F0302", 0x20, 0x00, 0},
        {"the PIN key's certificate broken", true, true, false, {"1234"}, "NO CVM", "1F0302", 0x00, 0x00, 0},
        {"GET CHALLENGE refused", true, false, true, {"1234"}, "NO CVM", "1F0302", 0x00, 0x00, 0},
    };
    for (const auto &c : cases) {
        card = ScriptedCard{};
        ui = ScriptedUi{};
        params.caKeys = {{fromHex("A000000999"), 0xF1, keys.ca.modulus, keys.ca.exponent}};
        card.cvmList = "0000000000000000 4403 1F03";
        card.recordExtra = keys.records(c.pinKey, c.corrupt);
        ui.offlinePins = c.pins;
        Bytes challenge;
        int challenges = 0;
        std::vector<bool> goodBlocks;
        card.hostile = [&](const Bytes &cmd, Bytes &r) {
            if (cmd[1] == 0x84) {
                ++challenges;
                if (c.challengeRefused) {
                    r = {0x6D, 0x00};
                    return true;
                }
                challenge = emvcard::randomBytes(8);
                r = ScriptedCard::ok(challenge);
                return true;
            }
            if (cmd[1] != 0x20 || cmd[3] != 0x88) return false;
            EXPECT_EQ(cmd[4], keys.pinKey.size()) << c.name;
            const Bytes enc(cmd.begin() + 5, cmd.begin() + 5 + cmd[4]);
            const Bytes plain = emvcard::rsaRaw(enc, keys.pinKey.privateExponent, keys.pinKey.modulus);
            const bool formed = plain.size() == keys.pinKey.size() && plain[0] == 0x7F &&
                                Bytes(plain.begin() + 9, plain.begin() + 17) == challenge;
            goodBlocks.push_back(formed);
            const bool right = formed && hex(Bytes(plain.begin() + 1, plain.begin() + 9)) == "241234FFFFFFFFFF";
            if (right) {
                r = {0x90, 0x00};
            } else {
                --card.tries;
                r = {0x63, static_cast<uint8_t>(0xC0 | card.tries)};
            }
            return true;
        };
        const auto r = run();
        EXPECT_EQ(r.cvm, c.cvm) << c.name << ": " << r.reason;
        EXPECT_EQ(hex(r.cvmResult), c.result) << c.name;
        EXPECT_EQ(r.tvr[0] & c.tvr1, c.tvr1) << c.name << " TVR " << hex(r.tvr);
        EXPECT_EQ(r.tvr[2] & c.tvr3, c.tvr3) << c.name << " TVR " << hex(r.tvr);
        EXPECT_EQ(goodBlocks.size(), c.verifies) << c.name;
        for (bool g : goodBlocks) EXPECT_TRUE(g) << c.name << ": 7F, PIN block, the card's challenge";
        // A fresh challenge before each VERIFY, and no plaintext VERIFY.
        if (!c.challengeRefused) {
            EXPECT_EQ(static_cast<size_t>(challenges), c.verifies) << c.name;
        }
        for (const auto &cmd : card.sent) EXPECT_FALSE(cmd[1] == 0x20 && cmd[3] == 0x80) << c.name;
    }
}

// ------------------------------------------------- against the card model

// The card model behind a link, each answer open to a change.
struct ModelLink : emv::CardLink {
    emvcard::Card card;
    std::function<void(const Bytes &command, Bytes &response)> alter;
    std::vector<Bytes> sent;
    explicit ModelLink(emvcard::Profile p) : card(std::move(p)) { card.powerOn(); }
    bool transmit(const Bytes &c, Bytes &response) override {
        sent.push_back(c);
        response = card.transmit(c);
        if (alter) alter(c, response);
        return response.size() >= 2;
    }
};

TEST(EmvKernelOnTheCardModel, ACdaFailureOnAnArqcEndsWithASecondGenerateAcForAnAac) {
    testsupport::TempDir dir;
    std::string error;
    auto profile = emvcard::loadProfileFile(std::string(TERMSIM_CARD_DIR) + "/profiles/cda.json", error);
    ASSERT_TRUE(profile) << error;
    auto params = emv::loadParams(std::string(TERMSIM_CARD_DIR) + "/terminal.json", error);
    ASSERT_TRUE(params) << error;
    for (bool corrupt : {false, true}) {
        ModelLink link(*profile);
        // The first GENERATE AC's signed dynamic data, one byte changed.
        int acs = 0;
        link.alter = [&](const Bytes &c, Bytes &r) {
            if (c[1] != 0xAE || ++acs != 1 || !corrupt) return;
            const Bytes tag{0x9F, 0x4B};
            auto at = std::search(r.begin(), r.end(), tag.begin(), tag.end());
            ASSERT_NE(at, r.end());
            at[10] ^= 0x01;
        };
        ScriptedUi ui;
        ui.reply.iccData = fromHex("8A023030");  // no ARPC: the card does without
        emv::Kernel k(link, emv::Interface::Contact, *params, ui);
        emv::TransactionInput in;
        in.amount = 1250;
        in.date = "20251224";
        in.time = "120000";
        const auto r = k.run(in);
        std::vector<uint8_t> p1s;
        for (const auto &c : link.sent)
            if (c[1] == 0xAE) p1s.push_back(c[2]);
        ASSERT_FALSE(p1s.empty());
        EXPECT_EQ(p1s[0], 0x90) << "an ARQC with CDA";
        if (!corrupt) {
            // The sound card: approved online, the AC taken from its signature.
            EXPECT_EQ(r.outcome, emv::Outcome::Approved) << r.reason;
            EXPECT_EQ(r.oda, "CDA");
            EXPECT_EQ(r.ac.size(), 8u);
            EXPECT_EQ(r.tvr[0] & 0x04, 0);
            continue;
        }
        EXPECT_EQ(r.outcome, emv::Outcome::DeclinedByCard);
        EXPECT_EQ(r.reason, "Card authentication failed");
        EXPECT_EQ(r.tvr[0] & 0x04, 0x04) << hex(r.tvr);
        EXPECT_TRUE(ui.requests.empty()) << "not sent online";
        ASSERT_EQ(p1s.size(), 2u) << "the card is not left waiting";
        EXPECT_EQ(p1s[1], 0x00) << "the second asks for an AAC";
        EXPECT_EQ(r.cryptogram(), "AAC");
        EXPECT_EQ(r.hostCode, "Z1");
    }
}
