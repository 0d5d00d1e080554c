// The demo application's EMV pieces without a card: BER-TLV and DOLs, the
// APDU exchange over a scripted link (61xx, 6Cxx), the authorisation
// messages, the terminal parameter file and the issuer's cryptograms.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "Acquirer.h"
#include "DemoCrypto.h"
#include "Message.h"
#include "emv/Apdu.h"
#include "emv/Params.h"
#include "emv/Tlv.h"

namespace {

using emv::Bytes;
using emv::fromHex;
using emv::hex;

// ------------------------------------------------------------------ TLV

TEST(EmvTlv, ParsesMultiByteTagsLongLengthsAndConstructedObjects) {
    // 70 { 9F1F 81 80 <128 bytes>, 5F24 03 301231 }, then 00 padding.
    Bytes inner = fromHex("9F1F8180");
    inner.insert(inner.end(), 128, 0xAB);
    const Bytes exp = fromHex("5F2403301231");
    inner.insert(inner.end(), exp.begin(), exp.end());
    Bytes data = emv::encode(0x70, inner);
    data.push_back(0x00);
    const auto top = emv::parse(data);
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 1u);
    EXPECT_TRUE((*top)[0].constructed);
    const auto flat = emv::flatten(data);
    ASSERT_TRUE(flat);
    ASSERT_EQ(flat->size(), 2u);
    EXPECT_EQ((*flat)[0].tag, 0x9F1Fu);
    EXPECT_EQ((*flat)[0].value.size(), 128u);
    EXPECT_EQ((*flat)[1].tag, 0x5F24u);
    EXPECT_EQ(hex((*flat)[1].value), "301231");
    EXPECT_EQ(emv::find(data, 0x5F24)->raw, exp);
}

TEST(EmvTlv, RefusesObjectsThatDoNotFit) {
    struct Case {
        const char *name, *hex;
    };
    const Case cases[] = {
        {"length beyond the data", "5A0840000000"},
        {"81 form without its byte", "5A81"},
        {"82 form cut", "5A8201"},
        {"indefinite length", "708000"},
        {"length form 83", "5A83000001"},
        {"tag without length", "9F"},
        {"five-byte tag", "9FFFFFFF0100"},
        {"inner object too long", "70035A0540"},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(emv::flatten(fromHex(c.hex))) << c.name;
    }
}

TEST(EmvTlv, EncodesLengthsInTheShortestForm) {
    EXPECT_EQ(hex(emv::encodeLength(0x7F)), "7F");
    EXPECT_EQ(hex(emv::encodeLength(0x80)), "8180");
    EXPECT_EQ(hex(emv::encodeLength(0xFF)), "81FF");
    EXPECT_EQ(hex(emv::encodeLength(0x100)), "820100");
    EXPECT_EQ(hex(emv::encodeTag(0x9F02)), "9F02");
    EXPECT_EQ(hex(emv::encodeTag(0xBF0C)), "BF0C");
}

TEST(EmvDol, FillsEachEntryAtItsLength) {
    // 9F02 06, 9F1A 02, 9F4E 04 (unknown: zeros), 95 05, 9F37 02 (cut),
    // 5F2A 03 (numeric, padded left), 50 06 (padded right).
    const auto dol = emv::parseDol(fromHex("9F0206 9F1A02 9F4E04 9505 9F3702 5F2A03 5006"));
    ASSERT_TRUE(dol);
    ASSERT_EQ(dol->size(), 7u);
    std::map<emv::Tag, Bytes> data{{0x9F02, fromHex("000000001250")}, {0x9F1A, fromHex("0276")},
                                   {0x95, fromHex("8000000000")},     {0x9F37, fromHex("11223344")},
                                   {0x5F2A, fromHex("0978")},         {0x50, fromHex("41424344")}};
    EXPECT_EQ(hex(emv::buildDol(*dol, data)),
              "000000001250"
              "0276"
              "00000000"
              "8000000000"
              "1122"
              "000978"
              "414243440000");
    EXPECT_FALSE(emv::parseDol(fromHex("9F")));
    EXPECT_FALSE(emv::parseDol(fromHex("9F02")));
}

TEST(EmvDol, TakesOneByteLengthsUpToItsCap) {
    struct Case {
        const char *name, *dol;
        size_t cap;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"a BER long length is no DOL length", "9F02847FFFFFFF", emv::kMaxDolData, false},
        {"81 06 neither", "9F028106", emv::kMaxDolData, false},
        {"a length byte with bit 8 set", "9F0280", emv::kMaxDolData, false},
        {"a tag of five bytes", "9F8181818101", emv::kMaxDolData, false},
        {"PDOL at its cap", "9F027F9F037D", emv::kMaxPdolData, true},
        {"PDOL one byte over", "9F027F9F037E", emv::kMaxPdolData, false},
        {"CDOL at its cap", "9F027F9F037F9F1A01", emv::kMaxDolData, true},
        {"CDOL one byte over", "9F027F9F037F9F1A02", emv::kMaxDolData, false},
        {"an empty DOL", "", emv::kMaxDolData, true},
    };
    for (const auto &c : cases) EXPECT_EQ(emv::parseDol(fromHex(c.dol), c.cap).has_value(), c.ok) << c.name;
}

// ------------------------------------------------------------- exchange

// A card link that answers from a script and records what it was sent.
class ScriptLink : public emv::CardLink {
public:
    std::deque<Bytes> answers;
    std::vector<Bytes> sent;
    bool transmit(const Bytes &command, Bytes &response) override {
        sent.push_back(command);
        if (answers.empty()) return false;
        response = answers.front();
        answers.pop_front();
        return true;
    }
};

TEST(EmvExchange, FollowsGetResponseAndWrongLengthOnEveryCommandCase) {
    struct Case {
        const char *name;
        Bytes command;
        std::vector<Bytes> answers;
        std::vector<Bytes> expectSent;
        const char *data;
        uint16_t sw;
    };
    const Bytes select = emv::selectByName(fromHex("A0000009991010"), false);
    const Bytes readRec = emv::readRecord(1, 1);
    const Bytes case1 = {0x00, 0x70, 0x00, 0x00};
    const Bytes case3 = {0x00, 0x82, 0x00, 0x00, 0x02, 0xAA, 0xBB};
    const std::vector<Case> cases = {
        {"plain answer", select, {fromHex("6F009000")}, {select}, "6F00", 0x9000},
        {"61xx then GET RESPONSE",
         select,
         {fromHex("6104"), fromHex("6F0284019000")},
         {select, fromHex("00C0000004")},
         "6F028401",
         0x9000},
        {"61xx twice, the data joined",
         select,
         {fromHex("6102"),
          fromHex("6F04610"
                  "2"),
          fromHex("84019000")},
         {select, fromHex("00C0000002"), fromHex("00C0000002")},
         "6F0484 01",
         0x9000},
        {"6Cxx: the same command with Le",
         readRec,
         {fromHex("6C05"), fromHex("70035A01029000")},
         {readRec, fromHex("00B2010C05")},
         "70035A0102",
         0x9000},
        {"6Cxx on a command without Le",
         case1,
         {fromHex("6C02"), fromHex("01029000")},
         {case1, fromHex("0070000002")},
         "0102",
         0x9000},
        {"6Cxx on a case 3 command",
         case3,
         {fromHex("6C08"), fromHex("9000")},
         {case3, fromHex("00820000 02AABB 08")},
         "",
         0x9000},
        {"an error status passes", readRec, {fromHex("6A83")}, {readRec}, "", 0x6A83},
        // 6Cxx repeats the command last sent, a GET RESPONSE too, and the
        // data already collected stays.
        {"6Cxx to GET RESPONSE: GET RESPONSE again",
         select,
         {fromHex("6105"), fromHex("6C03"), fromHex("0102039000")},
         {select, fromHex("00C0000005"), fromHex("00C0000003")},
         "010203",
         0x9000},
        {"6Cxx in a chain keeps the data",
         select,
         {fromHex("6102"), fromHex("AABB6103"), fromHex("6C02"), fromHex("CCDD9000")},
         {select, fromHex("00C0000002"), fromHex("00C0000003"), fromHex("00C0000002")},
         "AABBCCDD",
         0x9000},
        // A warning on a case 4 command: GET RESPONSE for the data, the
        // warning as the status.
        {"6283 on a case 4 command",
         select,
         {fromHex("6283"), fromHex("6F009000")},
         {select, fromHex("00C0000000")},
         "6F00",
         0x6283},
        {"6310 on a case 4 command, GET RESPONSE refused",
         select,
         {fromHex("6310"), fromHex("6D00")},
         {select, fromHex("00C0000000")},
         "",
         0x6310},
        {"a warning on a case 2 command stands", readRec, {fromHex("6283")}, {readRec}, "", 0x6283},
        {"a warning on a case 3 command stands", case3, {fromHex("6283")}, {case3}, "", 0x6283},
    };
    for (const auto &c : cases) {
        ScriptLink link;
        for (const auto &a : c.answers) link.answers.push_back(a);
        const emv::Response r = emv::exchange(link, c.command);
        EXPECT_TRUE(r.delivered) << c.name;
        EXPECT_EQ(r.sw, c.sw) << c.name;
        EXPECT_EQ(hex(r.data), hex(fromHex(c.data))) << c.name;
        ASSERT_EQ(link.sent.size(), c.expectSent.size()) << c.name;
        for (size_t i = 0; i < c.expectSent.size(); ++i) EXPECT_EQ(hex(link.sent[i]), hex(c.expectSent[i])) << c.name;
    }
}

TEST(EmvCommands, DataThatLcCannotCarryIsNotSent) {
    EXPECT_EQ(emv::command(0x80, 0xAE, 0x80, 0x00, Bytes(255, 0x11), 0).size(), 4u + 1 + 255 + 1);
    EXPECT_TRUE(emv::command(0x80, 0xAE, 0x80, 0x00, Bytes(256, 0x11), 0).empty());
    EXPECT_TRUE(emv::generateAc(0x80, Bytes(300, 0)).empty());
    ScriptLink link;
    link.answers.push_back(fromHex("9000"));
    EXPECT_FALSE(emv::exchange(link, emv::generateAc(0x80, Bytes(300, 0))).delivered);
    EXPECT_TRUE(link.sent.empty());
}

TEST(EmvCommands, EncipheredPinCommandsAreCase3AndCase2) {
    EXPECT_EQ(hex(emv::getChallenge()), "0084000000");
    EXPECT_EQ(hex(emv::verifyEncipheredPin(fromHex("A1A2A3"))), "0020008803A1A2A3");
    EXPECT_EQ(hex(emv::plaintextPinBlock("12345")), "2512345FFFFFFFFF");
}

TEST(EmvExchange, EndsOnALinkFailureAndOnACardThatNeverStops) {
    ScriptLink gone;
    EXPECT_FALSE(emv::exchange(gone, emv::readRecord(1, 1)).delivered);
    ScriptLink shortAnswer;
    shortAnswer.answers.push_back({0x90});
    EXPECT_FALSE(emv::exchange(shortAnswer, emv::readRecord(1, 1)).delivered);
    ScriptLink endless;
    for (int i = 0; i < 100; ++i) endless.answers.push_back(fromHex("6101"));
    const emv::Response r = emv::exchange(endless, emv::readRecord(1, 1));
    EXPECT_LE(endless.sent.size(), 16u);
    EXPECT_NE(r.sw, 0x9000);
}

TEST(EmvCommands, CarryTheirCaseAndThePlaintextPinBlock) {
    // Case 3: data, no Le.
    EXPECT_EQ(hex(emv::verifyPlaintextPin("1234")), "0020008008241234FFFFFFFFFF");
    EXPECT_EQ(hex(emv::externalAuthenticate(fromHex("11223344556677883030"))), "008200000A11223344556677883030");
    EXPECT_EQ(hex(emv::getProcessingOptions({})), "80A8000002830000");
    EXPECT_EQ(hex(emv::generateAc(0x90, fromHex("0102"))), "80AE900002010200");
    EXPECT_EQ(hex(emv::getData(0x9F17)), "80CA9F1700");
    EXPECT_EQ(hex(emv::readRecord(11, 2)), "00B2025C00");
}

// -------------------------------------------------------------- messages

termsim::AuthRequest sampleRequest(bool pin, size_t iccBytes) {
    termsim::AuthRequest r;
    r.amount = "000000001250";
    r.entryMode = 'C';
    r.encCardData = Bytes(24, 0x5A);
    r.hasPinBlock = pin;
    r.pinBlock.fill(0x77);
    r.iccData = Bytes(iccBytes, 0x9F);
    r.mac.fill(0x33);
    return r;
}

TEST(DemoMessages, RequestsRoundTripWithAndWithoutPinAndIccData) {
    for (bool pin : {false, true}) {
        for (size_t icc : {size_t{0}, size_t{1}, size_t{300}}) {
            const auto r = sampleRequest(pin, icc);
            const auto d = termsim::decodeRequest(termsim::encodeRequest(r));
            ASSERT_TRUE(d) << pin << " " << icc;
            EXPECT_EQ(d->hasPinBlock, pin);
            EXPECT_EQ(d->iccData, r.iccData);
            EXPECT_EQ(d->encCardData, r.encCardData);
            EXPECT_EQ(d->mac, r.mac);
            if (pin) {
                EXPECT_EQ(d->pinBlock, r.pinBlock);
            }
        }
    }
}

TEST(DemoMessages, EveryCutOrGrownBodyIsRefused) {
    const Bytes body = termsim::encodeRequest(sampleRequest(true, 40));
    for (size_t n = 0; n < body.size(); ++n)
        EXPECT_FALSE(termsim::decodeRequest(Bytes(body.begin(), body.begin() + static_cast<long>(n)))) << n;
    Bytes longer = body;
    longer.push_back(0);
    EXPECT_FALSE(termsim::decodeRequest(longer));
    termsim::AuthResponse resp;
    resp.code = "00";
    resp.authCode = "123456";
    resp.iccData = fromHex("8A023030 910A11223344556677883030");
    const Bytes rb = termsim::encodeResponse(resp);
    ASSERT_TRUE(termsim::decodeResponse(rb));
    EXPECT_EQ(termsim::decodeResponse(rb)->iccData, resp.iccData);
    for (size_t n = 0; n < rb.size(); ++n)
        EXPECT_FALSE(termsim::decodeResponse(Bytes(rb.begin(), rb.begin() + static_cast<long>(n)))) << n;
}

TEST(DemoMessages, TheMacCoversTheIccData) {
    auto a = sampleRequest(false, 10), b = a;
    b.iccData[9] ^= 1;
    EXPECT_NE(termsim::requestMacData(a), termsim::requestMacData(b));
    termsim::AuthResponse ra, rb;
    ra.code = rb.code = "00";
    ra.iccData = fromHex("8A023030");
    rb.iccData = fromHex("8A023035");
    EXPECT_NE(termsim::responseMacData(ra), termsim::responseMacData(rb));
}

// ------------------------------------------------------------ parameters

TEST(EmvParams, ReadsTheParameterFileFormat) {
    const std::string json = R"({
      "terminalType": "22", "capabilities": "E0F8C8", "additionalCapabilities": "6000F0A001",
      "countryCode": "0276", "currencyCode": "0978", "currencyExponent": 2,
      "floorLimit": 1000, "contactlessCvmLimit": 5000, "contactlessTransactionLimit": 50000,
      "randomSelection": { "threshold": 100, "targetPercent": 10, "maxTargetPercent": 50 },
      "applications": [ { "aid": "A0000009991010", "partial": true, "appVersion": "0002",
          "tacDefault": "0000000000", "tacDenial": "0010000000", "tacOnline": "FFFFFFFFFF" } ],
      "caPublicKeys": [ { "rid": "A000000999", "index": "F1", "exponent": "03", "modulus": "C1 C2 C3" } ]
    })";
    std::string error;
    const auto p = emv::parseParams(json, error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->terminalType, 0x22);
    EXPECT_EQ(hex(p->countryCode), "0276");
    EXPECT_EQ(p->floorLimit, 1000u);
    EXPECT_EQ(p->contactlessCvmLimit, 5000u);
    EXPECT_EQ(p->randomTargetPercent, 10);
    EXPECT_EQ(p->randomMaxPercent, 50);
    ASSERT_EQ(p->aids.size(), 1u);
    EXPECT_EQ(hex(p->aids[0].tacDenial), "0010000000");
    ASSERT_NE(p->caKey(fromHex("A000000999"), 0xF1), nullptr);
    EXPECT_EQ(hex(p->caKey(fromHex("A000000999"), 0xF1)->modulus), "C1C2C3");
    EXPECT_EQ(p->caKey(fromHex("A000000999"), 0xF2), nullptr);
}

TEST(EmvParams, SaysWhatIsWrong) {
    struct Case {
        const char *json, *error;
    };
    const Case cases[] = {
        {"[]", "one JSON object"},
        {"{", "not JSON"},
        {R"({"applications": []})", "no supported AIDs"},
        {R"({"applications": [{"aid": "A000"}]})", "AID must be 5 to 16 bytes"},
        {R"({"applications": [{"aid": "A0000009991010"}], "capabilities": "E0F8"})", "9F33"},
        {R"({"applications": [{"aid": "A0000009991010"}], "floorLimit": -1})", "floor limit"},
        {R"({"applications": [{"aid": "A0000009991010"}], "randomSelection": {"targetPercent": 60,
            "maxTargetPercent": 20}})",
         "random selection"},
        {R"({"applications": [{"aid": "A0000009991010"}], "caPublicKeys": [{"rid": "A000000999"}]})",
         "rid, index, modulus and exponent"},
        // A field of the wrong type is refused, not ignored or read as
        // something else.
        {R"({"applications": [{"aid": "A0000009991010"}], "randomSelection": 10})",
         "randomSelection must be an object"},
        {R"({"applications": [{"aid": "A0000009991010"}], "randomSelection": [1]})",
         "randomSelection must be an object"},
        {R"({"applications": [{"aid": "A0000009991010"}], "contactless": "yes"})", "contactless must be an object"},
        {R"({"applications": [{"aid": "A0000009991010"}], "tac": 0})", "terminal action codes must be an object"},
        {R"({"applications": [{"aid": "A0000009991010", "partialSelection": "no"}]})", "partialSelection must be true"},
        {R"({"applications": [{"aid": "A0000009991010", "label": 7}]})", "label must be a string"},
        {R"({"applications": [7]})", "an application must be an AID or an object"},
        {R"({"applications": [{"aid": 7}]})", "aid must be a hex string"},
        {R"({"applications": [{"aid": "A0000009991010"}], "floorLimit": 10.5})", "floor limit must be a whole number"},
        {R"({"applications": [{"aid": "A0000009991010"}], "floorLimit": true})", "floor limit must be a whole number"},
        {R"({"applications": [{"aid": "A0000009991010"}], "contactlessCvmLimit": "5k"})", "CVM limit must be a whole"},
        {R"({"applications": [{"aid": "A0000009991010"}], "terminalType": 34})", "9F35 must be a hex string"},
        {R"({"applications": [{"aid": "A0000009991010"}], "currencyExponent": 16})",
         "currency exponent must be 0 to 15"},
        {R"({"applications": [{"aid": "A0000009991010"}], "caPublicKeys": {}})", "must be a list"},
        {R"({"applications": [{"aid": "A0000009991010"}], "caPublicKeys": ["A000000999"]})",
         "a CA key must be an object"},
        {R"({"applications": [{"aid": "A0000009991010"}], "caPublicKeys": [{"rid": "A000000999", "index": "F1",
            "modulus": "C1", "exponent": "03", "hash": 5}]})",
         "CA key hash must be a hex string"},
        {R"({"applications": [{"aid": "A0000009991010"}], "caPublicKeys": [{"rid": "A000000999", "index": true,
            "modulus": "C1", "exponent": "03"}]})",
         "CA key index must be a whole number"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(emv::parseParams(c.json, error)) << c.json;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.json << " -> " << error;
    }
}

// ---------------------------------------------------------------- issuer

// 3DES-ECB of one block with libgcrypt, for the checks below.
Bytes tdes(const Bytes &key16, const Bytes &block) {
    Bytes k = key16;
    k.insert(k.end(), key16.begin(), key16.begin() + 8);
    gcry_cipher_hd_t h;
    EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_ECB, 0), 0u);
    gcry_cipher_setkey(h, k.data(), k.size());
    Bytes out(8);
    gcry_cipher_encrypt(h, out.data(), 8, block.data(), 8);
    gcry_cipher_close(h);
    return out;
}

TEST(DemoIssuer, DerivesKeysAndCryptogramsAsEmvDefinesThem) {
    const Bytes imk = fromHex("0123456789ABCDEFFEDCBA9876543210");
    // Option A: Y = rightmost 16 digits of PAN || PSN.
    const Bytes mk = termsim::crypto::deriveIccMasterKey(imk, "4000000000000002", "01");
    const Bytes y = fromHex("0000000000000201");
    Bytes ny = y;
    for (auto &b : ny) b ^= 0xFF;
    Bytes expected = tdes(imk, y);
    const Bytes right = tdes(imk, ny);
    expected.insert(expected.end(), right.begin(), right.end());
    ASSERT_EQ(mk.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(mk[i] & 0xFE, expected[i] & 0xFE) << i;
        EXPECT_EQ(__builtin_popcount(mk[i]) % 2, 1) << "odd parity at " << i;
    }
    // Session key of ATC 0011.
    const Bytes sk = termsim::crypto::sessionKey(mk, 0x0011);
    Bytes skExpected = tdes(mk, fromHex("0011F00000000000"));
    const Bytes skRight = tdes(mk, fromHex("00110F0000000000"));
    skExpected.insert(skExpected.end(), skRight.begin(), skRight.end());
    ASSERT_EQ(sk.size(), 16u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(sk[i] & 0xFE, skExpected[i] & 0xFE) << "session key byte " << i;
    // ARPC method 1.
    termsim::crypto::Block arqc{};
    const Bytes a = fromHex("1122334455667788");
    std::copy(a.begin(), a.end(), arqc.begin());
    const uint8_t arc[2] = {'0', '0'};
    const auto arpc = termsim::crypto::arpcMethod1(sk, arqc, arc);
    EXPECT_EQ(hex(Bytes(arpc.begin(), arpc.end())), hex(tdes(sk, fromHex("2112334455667788"))));
}

TEST(DemoIssuer, VerifiesTheArqcAndAnswersWithArcAndArpc) {
    const Bytes imk = fromHex("0123456789ABCDEFFEDCBA9876543210");
    termsim::Acquirer acquirer({});
    acquirer.setIssuerMasterKey("4000000000000002", imk);
    // The card's side: session key, MAC over the cryptogram data.
    const Bytes mk = termsim::crypto::deriveIccMasterKey(imk, "4000000000000002", "01");
    const Bytes sk = termsim::crypto::sessionKey(mk, 0x0011);
    const Bytes acData = fromHex(
        "000000001250 000000000000 0276 8000000000 0978 251224 00 11223344 3C00 0011 03900000");
    const auto ac = termsim::crypto::mac9797Alg3(sk, acData.data(), acData.size());
    Bytes icc = fromHex(
        "9F0206000000001250 9F0306000000000000 9F1A020276 95058000000000 5F2A020978 9A03251224 9C0100"
        "9F370411223344 5F340101 82023C00 9F360200 11 9F100706010A03900000 9F270180");
    const Bytes acTlv = emv::encode(0x9F26, Bytes(ac.begin(), ac.end()));
    icc.insert(icc.end(), acTlv.begin(), acTlv.end());
    Bytes response;
    EXPECT_EQ(acquirer.issuerDecision("4000000000000002", icc, "00", response), "00");
    const auto objs = emv::flatten(response);
    ASSERT_TRUE(objs);
    ASSERT_EQ(objs->size(), 2u);
    EXPECT_EQ(hex((*objs)[0].value), "3030");
    const uint8_t arc[2] = {'0', '0'};
    const auto arpc = termsim::crypto::arpcMethod1(sk, ac, arc);
    EXPECT_EQ(hex((*objs)[1].value), hex(Bytes(arpc.begin(), arpc.end())) + "3030");
    // The same cryptogram again is a replay: the ATC did not rise.
    EXPECT_EQ(acquirer.issuerDecision("4000000000000002", icc, "00", response), "Q2");
    // The issuer's own decline travels with a valid ARPC.
    termsim::Acquirer other({});
    other.setIssuerMasterKey("4000000000000002", imk);
    EXPECT_EQ(other.issuerDecision("4000000000000002", icc, "05", response), "05");
    EXPECT_EQ(emv::flatten(response)->size(), 2u);
    // One bit of the cryptogram's data changed: "Q1" and no ARPC.
    Bytes tampered = icc;
    tampered[4] ^= 0x01;
    EXPECT_EQ(acquirer.issuerDecision("4000000000000002", tampered, "00", response), "Q1");
    EXPECT_EQ(emv::flatten(response)->size(), 1u);
    // A PAN the issuer has no key for.
    EXPECT_EQ(acquirer.issuerDecision("4000000000000010", icc, "00", response), "14");
}

}  // namespace
