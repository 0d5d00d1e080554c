// The demo acquirer as a peer: its messages on the wire, the approvals and
// reversals on its record, replayed cryptograms, and its connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Acquirer.h"
#include "Card.h"
#include "DemoCrypto.h"
#include "DemoKeys.h"
#include "Message.h"
#include "TestEnv.h"
#include "emv/Tlv.h"

namespace {

using emv::Bytes;
using emv::fromHex;
using termsim::crypto::Block;

const std::string kPan = "4000000000000002";
const Bytes kImk = fromHex("0123456789ABCDEFFEDCBA9876543210");

std::vector<termsim::KeyLine> demoKeys() {
    std::string error;
    auto keys = termsim::readKeyFile(TERMSIM_DEMO_KEYS, error);
    EXPECT_FALSE(keys.empty()) << error;
    return keys;
}

std::vector<std::string> lines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The terminal's side of the messages, with the demo keys.
class Terminal {
public:
    Terminal()
        : keys_(demoKeys()), mac_(termsim::clearWorkingKey(keys_, "MACWK")),
          data_(termsim::clearWorkingKey(keys_, "DESWK")) {}
    const std::vector<termsim::KeyLine> &keys() const { return keys_; }

    Bytes cardData() const {
        Bytes clear = termsim::cardDataBlock(kPan, "3012");
        Bytes out(clear.size());
        EXPECT_TRUE(termsim::crypto::ecb(data_, clear.data(), out.data(), clear.size(), true));
        return out;
    }
    // A chip authorisation of the card at an ATC, its ARQC made as the card
    // makes it.
    Bytes chipAuth(const std::string &stan, uint16_t atc, bool badMac = false) const {
        termsim::AuthRequest r;
        r.stan = stan;
        r.amount = "000000001250";
        r.encCardData = cardData();
        const Bytes mk = termsim::crypto::deriveIccMasterKey(kImk, kPan, "01");
        const Bytes sk = termsim::crypto::sessionKey(mk, atc);
        const Bytes atcBytes{static_cast<uint8_t>(atc >> 8), static_cast<uint8_t>(atc)};
        Bytes acData = fromHex("000000001250 000000000000 0276 8000000000 0978 251224 00 11223344 3C00");
        acData.insert(acData.end(), atcBytes.begin(), atcBytes.end());
        const Bytes cvr = fromHex("03900000");
        acData.insert(acData.end(), cvr.begin(), cvr.end());
        const Block ac = termsim::crypto::mac9797Alg3(sk, acData.data(), acData.size());
        r.iccData = fromHex(
            "9F0206000000001250 9F0306000000000000 9F1A020276 95058000000000 5F2A020978 9A03251224"
            "9C0100 9F370411223344 5F340101 82023C00 9F100706010A03900000 9F270180");
        for (const Bytes &t : {emv::encode(0x9F36, atcBytes), emv::encode(0x9F26, Bytes(ac.begin(), ac.end()))})
            r.iccData.insert(r.iccData.end(), t.begin(), t.end());
        const Bytes m = termsim::requestMacData(r);
        r.mac = termsim::crypto::retailMac(mac_, m.data(), m.size());
        if (badMac) r.mac[7] ^= 1;
        return termsim::encodeRequest(r);
    }
    Bytes reversal(const std::string &stan, std::optional<uint16_t> atc, bool badMac = false) const {
        termsim::ReversalRequest r;
        r.stan = stan;
        r.amount = "000000001250";
        r.reason = "01";
        r.atc = atc;
        r.encCardData = cardData();
        const Bytes m = termsim::reversalMacData(r);
        r.mac = termsim::crypto::retailMac(mac_, m.data(), m.size());
        if (badMac) r.mac[0] ^= 1;
        return termsim::encodeReversal(r);
    }
    // The answer's code, after its MAC checked.
    std::string authCode(const Bytes &answer) const {
        const auto r = termsim::decodeResponse(answer);
        if (!r) return "undecodable";
        const Bytes m = termsim::responseMacData(*r);
        if (termsim::crypto::retailMac(mac_, m.data(), m.size()) != r->mac) return "bad MAC";
        return r->code;
    }
    std::string reversalCode(const Bytes &answer) const {
        const auto r = termsim::decodeReversalResponse(answer);
        if (!r) return "undecodable";
        const Bytes m = termsim::reversalResponseMacData(*r);
        if (termsim::crypto::retailMac(mac_, m.data(), m.size()) != r->mac) return "bad MAC";
        return r->code;
    }

private:
    std::vector<termsim::KeyLine> keys_;
    Bytes mac_, data_;
};

class AcquirerTest : public ::testing::Test {
protected:
    AcquirerTest() : acquirer_(term_.keys()) {
        acquirer_.setIssuerMasterKey(kPan, kImk);
        std::string error;
        EXPECT_TRUE(acquirer_.setRecordFile("acquirer.txt", error)) << error;
    }
    testsupport::TempDir dir_;
    Terminal term_;
    termsim::Acquirer acquirer_;
};

TEST_F(AcquirerTest, EachApprovalIsReversedOnceMatchedByStanAndAtc) {
    ASSERT_EQ(term_.authCode(acquirer_.respond(term_.chipAuth("000007", 0x0011))), "00");
    struct Case {
        const char *what;
        Bytes reversal;
        const char *code;
    };
    const Case cases[] = {
        {"a bad MAC is refused and not recorded", term_.reversal("000007", 0x0011, true), "A0"},
        {"the STAN of another sale", term_.reversal("000008", 0x0011), "25"},
        {"the ATC of another sale", term_.reversal("000007", 0x0012), "25"},
        {"no ATC: a stripe sale's", term_.reversal("000007", std::nullopt), "25"},
        {"the approval", term_.reversal("000007", 0x0011), "00"},
        {"the same reversal again", term_.reversal("000007", 0x0011), "00"},
    };
    for (const auto &c : cases) EXPECT_EQ(term_.reversalCode(acquirer_.respond(c.reversal)), c.code) << c.what;
    const std::vector<std::string> expected = {
        "AUTH stan=000007 atc=0011 code=00 amount=000000001250",
        "REVERSAL stan=000008 atc=0011 reason=01 result=unknown",
        "REVERSAL stan=000007 atc=0012 reason=01 result=unknown",
        "REVERSAL stan=000007 atc=- reason=01 result=unknown",
        "REVERSAL stan=000007 atc=0011 reason=01 result=reversed",
        "REVERSAL stan=000007 atc=0011 reason=01 result=repeated",
    };
    EXPECT_EQ(lines("acquirer.txt"), expected);
    struct stat st {};
    ASSERT_EQ(stat("acquirer.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AcquirerTest, AReversalAtTheNextStartFindsItsApproval) {
    ASSERT_EQ(term_.authCode(acquirer_.respond(term_.chipAuth("000041", 0x0020))), "00");
    ASSERT_EQ(term_.authCode(acquirer_.respond(term_.chipAuth("000042", 0x0021))), "00");
    ASSERT_EQ(term_.reversalCode(acquirer_.respond(term_.reversal("000041", 0x0020))), "00");
    // A new acquirer on the same record: 41 was reversed already, 42 not.
    termsim::Acquirer next(term_.keys());
    std::string error;
    ASSERT_TRUE(next.setRecordFile("acquirer.txt", error)) << error;
    EXPECT_EQ(term_.reversalCode(next.respond(term_.reversal("000042", 0x0021))), "00");
    EXPECT_EQ(term_.reversalCode(next.respond(term_.reversal("000041", 0x0020))), "00");
    const auto l = lines("acquirer.txt");
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[3], "REVERSAL stan=000042 atc=0021 reason=01 result=reversed");
    EXPECT_EQ(l[4], "REVERSAL stan=000041 atc=0020 reason=01 result=repeated");
}

TEST_F(AcquirerTest, AReplayedOrOlderCryptogramIsDeclined) {
    EXPECT_EQ(term_.authCode(acquirer_.respond(term_.chipAuth("000001", 0x0011))), "00");
    EXPECT_EQ(term_.authCode(acquirer_.respond(term_.chipAuth("000002", 0x0011))), "Q2");
    EXPECT_EQ(term_.authCode(acquirer_.respond(term_.chipAuth("000003", 0x0010))), "Q2");
    EXPECT_EQ(term_.authCode(acquirer_.respond(term_.chipAuth("000004", 0x0012))), "00");
    // A declined authorisation is on the record, and cannot be reversed.
    EXPECT_EQ(term_.reversalCode(acquirer_.respond(term_.reversal("000002", 0x0011))), "25");
    // A request whose MAC fails is not: the acquirer cannot trust its STAN.
    EXPECT_EQ(term_.authCode(acquirer_.respond(term_.chipAuth("000005", 0x0013, true))), "A0");
    const auto l = lines("acquirer.txt");
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[1], "AUTH stan=000002 atc=0011 code=Q2 amount=000000001250");
}

TEST_F(AcquirerTest, AnythingElseIsAFormatError) {
    for (const Bytes &body : {Bytes{}, fromHex("30"), Bytes{'0', '8', '0', '0'}, Bytes(300, '0')}) {
        const Bytes answer = acquirer_.respond(body);
        EXPECT_EQ(termsim::messageType(answer), "0210");
        EXPECT_EQ(term_.authCode(answer), "30");
    }
    const Bytes cut = term_.reversal("000001", 0x0001);
    EXPECT_EQ(term_.reversalCode(acquirer_.respond(Bytes(cut.begin(), cut.end() - 1))), "30");
    EXPECT_TRUE(lines("acquirer.txt").empty());
}

// ---------------------------------------------------------- the messages

TEST(DemoReversals, RoundTripAndRefuseEveryCutOrGrownBody) {
    for (const std::optional<uint16_t> atc : {std::optional<uint16_t>{}, std::optional<uint16_t>{0xBEEF}}) {
        termsim::ReversalRequest r;
        r.stan = "123456";
        r.amount = "000000099999";
        r.entryMode = 'L';
        r.reason = "03";
        r.atc = atc;
        r.authCode = "A1B2C3";
        r.encCardData = Bytes(16, 0x42);
        r.mac.fill(0x5A);
        const Bytes body = termsim::encodeReversal(r);
        const auto d = termsim::decodeReversal(body);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->stan, r.stan);
        EXPECT_EQ(d->amount, r.amount);
        EXPECT_EQ(d->entryMode, 'L');
        EXPECT_EQ(d->reason, "03");
        EXPECT_EQ(d->atc, atc);
        EXPECT_EQ(d->authCode, "A1B2C3");
        EXPECT_EQ(d->encCardData, r.encCardData);
        EXPECT_EQ(d->mac, r.mac);
        for (size_t n = 0; n < body.size(); ++n)
            EXPECT_FALSE(termsim::decodeReversal(Bytes(body.begin(), body.begin() + static_cast<long>(n)))) << n;
        Bytes longer = body;
        longer.push_back(0);
        EXPECT_FALSE(termsim::decodeReversal(longer));
    }
    termsim::ReversalResponse resp;
    resp.stan = "000009";
    resp.code = "25";
    const Bytes rb = termsim::encodeReversalResponse(resp);
    ASSERT_TRUE(termsim::decodeReversalResponse(rb));
    EXPECT_EQ(termsim::decodeReversalResponse(rb)->code, "25");
    for (size_t n = 0; n < rb.size(); ++n)
        EXPECT_FALSE(termsim::decodeReversalResponse(Bytes(rb.begin(), rb.begin() + static_cast<long>(n)))) << n;
}

TEST(DemoReversals, TheMacCoversStanAndAtc) {
    termsim::ReversalRequest a;
    a.stan = "000001";
    a.atc = 1;
    auto b = a, c = a;
    b.stan = "000002";
    c.atc = 2;
    EXPECT_NE(termsim::reversalMacData(a), termsim::reversalMacData(b));
    EXPECT_NE(termsim::reversalMacData(a), termsim::reversalMacData(c));
    termsim::AuthRequest x, y;
    x.amount = y.amount = "000000000100";
    y.stan = "000002";
    EXPECT_NE(termsim::requestMacData(x), termsim::requestMacData(y));
}

TEST(DemoStan, CountsOnAcrossCallsWrapsAndKeepsTheFilePrivate) {
    testsupport::TempDir dir;
    EXPECT_EQ(termsim::nextStan("stan.txt"), "000001");
    EXPECT_EQ(termsim::nextStan("stan.txt"), "000002");
    struct stat st {};
    ASSERT_EQ(stat("stan.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ofstream("stan.txt") << "999999\n";
    EXPECT_EQ(termsim::nextStan("stan.txt"), "000001");
    // A file that cannot be written gives no STAN to reuse later.
    EXPECT_EQ(termsim::nextStan("no-such-dir/stan.txt"), "000000");
}

// ------------------------------------------------- the issuer's key file

// A chip request's ICC data from the card model's own ARQC, with a TVR.
struct CardAtIssuer {
    emvcard::Card card;
    Bytes icc;
    explicit CardAtIssuer(const emvcard::Profile &p, const std::string &tvr = "0000000000") : card(p) {
        card.powerOn();
        const Bytes aid = p.applications[0].aid;
        Bytes select = fromHex("00A40400");
        select.push_back(static_cast<uint8_t>(aid.size()));
        select.insert(select.end(), aid.begin(), aid.end());
        EXPECT_EQ(emv::hex(tail(card.transmit(select))), "9000");
        const Bytes pdol = fromHex("000000001250 0276 0978 251224 00 E0F8C8 11223344");
        Bytes gpo = fromHex("80A80000");
        gpo.push_back(static_cast<uint8_t>(pdol.size() + 2));
        gpo.push_back(0x83);
        gpo.push_back(static_cast<uint8_t>(pdol.size()));
        gpo.insert(gpo.end(), pdol.begin(), pdol.end());
        EXPECT_EQ(emv::hex(tail(card.transmit(gpo))), "9000");
        const Bytes cdol = fromHex("000000001250 000000000000 0276" + tvr + "0978 251224 00 11223344 22 420300");
        Bytes ac = fromHex("80AE8000");
        ac.push_back(static_cast<uint8_t>(cdol.size()));
        ac.insert(ac.end(), cdol.begin(), cdol.end());
        const Bytes r = card.transmit(ac);
        auto objs = emv::flatten(Bytes(r.begin(), r.end() - 2));
        EXPECT_TRUE(objs);
        icc = fromHex(
            "9F0206000000001250 9F0306000000000000 9F1A020276 5F2A020978 9A03251224 9C0100 9F370411223344"
            "5F340101 82025C00");
        const Bytes tvrTlv = emv::encode(0x95, fromHex(tvr));
        icc.insert(icc.end(), tvrTlv.begin(), tvrTlv.end());
        for (const auto &o : objs ? *objs : std::vector<emv::Tlv>{})
            if (o.tag == 0x9F26 || o.tag == 0x9F36 || o.tag == 0x9F10 || o.tag == 0x9F27) {
                const Bytes t = emv::encode(o.tag, o.value);
                icc.insert(icc.end(), t.begin(), t.end());
            }
    }
    static Bytes tail(const Bytes &r) { return r.size() < 2 ? r : Bytes(r.end() - 2, r.end()); }
};

emvcard::Profile scriptedProfile() {
    emvcard::Profile p = emvcard::defaultProfile();
    p.applications[0].imkSmi = fromHex("0123456789ABCDEF0123456789ABCDEF");
    p.applications[0].imkSmc = fromHex("FEDCBA9876543210FEDCBA9876543210");
    return p;
}

std::string keyFile(const std::string &script, const std::string &rules) {
    const emvcard::Application app = scriptedProfile().applications[0];
    std::ofstream("keys.json") << R"({ "declineRules": )" << rules << R"(, "keys": [ { "pan": ")" << app.pan
                               << R"(", "imkAc": ")" << emv::hex(app.imkAc) << R"(", "imkSmi": ")"
                               << emv::hex(app.imkSmi) << R"(", "imkSmc": ")" << emv::hex(app.imkSmc) << "\""
                               << (script.empty() ? "" : R"(, "issuerScript": )" + script) << " } ] }";
    return "keys.json";
}

TEST(DemoIssuerKeys, DeclineRulesMatchTheTvr) {
    testsupport::TempDir dir;
    const std::string rules = R"([ { "reason": "expired application", "tvr": "0040000000" },
                                   { "reason": "SDA, DDA or CDA failed", "tvr": "4C00000000" } ])";
    const struct {
        const char *tvr, *code;
    } cases[] = {
        {"0000000000", "00"}, {"0040000000", "05"}, {"4000000000", "05"},
        {"0800000000", "05"}, {"0400000000", "05"}, {"8000000000", "00"},  // no offline data authentication: not a rule
        {"0000800000", "00"},
    };
    for (const auto &c : cases) {
        termsim::Acquirer issuer({});
        std::string error;
        ASSERT_TRUE(issuer.loadIssuerKeys(keyFile("", rules), error)) << error;
        CardAtIssuer at(scriptedProfile(), c.tvr);
        Bytes response;
        EXPECT_EQ(issuer.issuerDecision(at.card.profile().applications[0].pan, at.icc, "00", response), c.code)
            << c.tvr;
        EXPECT_EQ(emv::flatten(response)->size(), 2u) << "ARC and ARPC";
    }
}

TEST(DemoIssuerKeys, ScriptsAreAcceptedAndAppliedByTheCard) {
    testsupport::TempDir dir;
    const struct {
        const char *script;
        uint32_t templateTag;
    } cases[] = {
        {R"({ "template": "72", "commands": ["applicationBlock"] })", 0x72},
        {R"({ "template": "71", "commands": ["putData:9F14=03", "putData:9F23=07", "pinChange:4321",
                                             "pinUnblock", "applicationUnblock"] })",
         0x71},
    };
    for (const auto &c : cases) {
        termsim::Acquirer issuer({});
        std::string error;
        ASSERT_TRUE(issuer.loadIssuerKeys(keyFile(c.script, "[]"), error)) << error;
        CardAtIssuer at(scriptedProfile());
        Bytes response;
        ASSERT_EQ(issuer.issuerDecision(at.card.profile().applications[0].pan, at.icc, "00", response), "00");
        const auto objs = emv::flatten(response);
        ASSERT_TRUE(objs);
        size_t commands = 0;
        for (const auto &o : *objs) {
            if (o.tag != 0x86) continue;
            ++commands;
            EXPECT_EQ(emv::hex(CardAtIssuer::tail(at.card.transmit(o.value))), "9000") << c.script;
        }
        EXPECT_GE(commands, 1u);
        EXPECT_TRUE(emv::find(response, c.templateTag).has_value());
        if (c.templateTag == 0x72) {
            EXPECT_TRUE(at.card.applicationBlocked());
        } else {
            EXPECT_FALSE(at.card.applicationBlocked());
            EXPECT_EQ(at.card.profile().applications[0].pin, "4321");
        }
    }
}

TEST(DemoIssuerKeys, AWrongKeyFileSaysWhichField) {
    testsupport::TempDir dir;
    const struct {
        const char *json, *error;
    } cases[] = {
        {R"({ "declineRules": {}, "keys": [] })", "declineRules: a list"},
        {R"({ "declineRules": [ { "reason": "x", "tvr": "00" } ], "keys": [] })", "tvr must be 5 bytes"},
        {R"({ "keys": [ { "pan": "4000", "imkAc": "00112233445566778899AABBCCDDEEFF", "issuerResponse": 1 } ] })",
         "issuerResponse must be a string"},
        {R"({ "keys": [ { "pan": "4000", "imkAc": "00112233445566778899AABBCCDDEEFF",
              "issuerScript": { "commands": [] } } ] })",
         "needs imkSmi and imkSmc"},
        {R"({ "keys": [ { "pan": "4000", "imkAc": "00112233445566778899AABBCCDDEEFF",
              "imkSmi": "00112233445566778899AABBCCDDEEFF", "imkSmc": "00112233445566778899AABBCCDDEEFF",
              "issuerScript": { "commands": ["pinChange:12"] } } ] })",
         "unknown issuer script command pinChange:12"},
        {R"({ "keys": [ { "pan": "4000", "imkAc": "00112233445566778899AABBCCDDEEFF",
              "imkSmi": "00112233445566778899AABBCCDDEEFF", "imkSmc": "00112233445566778899AABBCCDDEEFF",
              "issuerScript": { "template": "73", "commands": [] } } ] })",
         "template is"},
    };
    for (const auto &c : cases) {
        std::ofstream("bad.json") << c.json;
        termsim::Acquirer issuer({});
        std::string error;
        EXPECT_FALSE(issuer.loadIssuerKeys("bad.json", error)) << c.json;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// --------------------------------------------------------- the network

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // A deadline for every read: a loaded machine, ASan.
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

Bytes roundTrip(int fd, const Bytes &body) {
    const Bytes out = termsim::frame(body);
    EXPECT_EQ(send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
    uint8_t hdr[2];
    if (recv(fd, hdr, 2, MSG_WAITALL) != 2) return {};
    Bytes answer((static_cast<size_t>(hdr[0]) << 8) | hdr[1]);
    if (recv(fd, answer.data(), answer.size(), MSG_WAITALL) != static_cast<ssize_t>(answer.size())) return {};
    return answer;
}

TEST_F(AcquirerTest, ServesSeveralConnectionsAndDropsASilentOne) {
    const int port = acquirer_.start();
    ASSERT_GT(port, 0);
    const int idle = connectTo(port);
    const auto opened = std::chrono::steady_clock::now();
    // The silent connection holds up no other: two at once, each answered.
    const int a = connectTo(port), b = connectTo(port);
    EXPECT_EQ(term_.authCode(roundTrip(a, term_.chipAuth("000001", 0x0001))), "00");
    EXPECT_EQ(term_.authCode(roundTrip(b, term_.chipAuth("000002", 0x0002))), "00");
    // A connection carries several messages.
    EXPECT_EQ(term_.reversalCode(roundTrip(a, term_.reversal("000002", 0x0002))), "00");
    // The silent one is closed by the acquirer after about a second.
    uint8_t byte = 0;
    EXPECT_EQ(recv(idle, &byte, 1, 0), 0) << "the idle connection was not dropped";
    EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(900));
    // So is one that stops half-way through a message.
    const int half = connectTo(port);
    const uint8_t partial[3] = {0x00, 0x40, '0'};
    ASSERT_EQ(send(half, partial, sizeof partial, MSG_NOSIGNAL), 3);
    EXPECT_EQ(recv(half, &byte, 1, 0), 0);
    for (int fd : {idle, a, b, half}) close(fd);
    acquirer_.stop();
    // Stopped, nothing listens there.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    close(fd);
}

}  // namespace
