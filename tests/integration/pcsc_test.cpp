// The card reader front against a real pcscd with the vpcd virtual reader
// and the virtual card of tools/devices/vcard (scripts/pcsc-bed.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "CardTraceChecks.h"
#include "PcscBed.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;

// SELECT of the virtual card's payment application, and what it answers.
const Bytes kSelect = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00, 0x09, 0x99, 0x10, 0x10, 0x00};
// Its FCI: the AID, the label, the priority, the language and the PDOL.
const Bytes kSelectAnswer = {0x6F, 0x35, 0x84, 0x07, 0xA0, 0x00, 0x00, 0x09, 0x99, 0x10, 0x10, 0xA5, 0x2A, 0x50, 0x0A,
                             'T',  'E',  'S',  'T',  ' ',  'D',  'E',  'B',  'I',  'T',  0x87, 0x01, 0x01, 0x5F, 0x2D,
                             0x02, 'e',  'n',  0x9F, 0x38, 0x13, 0x9F, 0x02, 0x06, 0x9F, 0x1A, 0x02, 0x5F, 0x2A, 0x02,
                             0x9A, 0x03, 0x9C, 0x01, 0x9F, 0x33, 0x03, 0x9F, 0x37, 0x04, 0x90, 0x00};
const Bytes kReadRecord = {0x00, 0xB2, 0x01, 0x0C, 0x00};
constexpr int32_t kInvalidHandle = static_cast<int32_t>(0x80100003u);

class PcscBed : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_FALSE(pcscbed::controlPath().empty()) << "TERMSDK_VCARD_CONTROL is not set: run through ctest";
        ASSERT_TRUE(pcscbed::command("ping")) << "the PC/SC bed is not up (scripts/pcsc-bed.sh start)";
    }

    static Bytes transmit(int32_t (*fn)(const uint8_t *, int32_t, uint8_t *, int32_t *), const Bytes &apdu,
                          int32_t *result) {
        uint8_t response[256];
        std::memset(response, 0xEE, sizeof response);
        int32_t length = -7;
        *result = fn(apdu.data(), static_cast<int32_t>(apdu.size()), response, &length);
        if (length < 0 || length > 256) return Bytes{};
        return Bytes(response, response + length);
    }
    static int32_t contactTransmit(const uint8_t *a, int32_t n, uint8_t *r, int32_t *rn) {
        return Zel_ICCardReaderTranceiveData(0x12345678, a, n, r, rn);
    }
};

std::vector<std::string> splitList(const char *list) {
    std::vector<std::string> names;
    for (const char *p = list; *p != '\0'; p += std::strlen(p) + 1) names.emplace_back(p);
    return names;
}

TEST_F(PcscBed, EstablishesAndListsBothReadersWithTheDoubleTerminator) {
    ASSERT_EQ(InitSmartCardDevice(), 0);
    char *list = ListSmartCardReaderList();
    ASSERT_NE(list, nullptr);
    const std::string r0 = pcscbed::kReader;
    const std::string r1 = pcscbed::kSecondReader;
    // Each name with its terminator, then one more terminator.
    const std::string expected = r0 + '\0' + r1 + '\0' + '\0';
    EXPECT_EQ(std::string(list, expected.size()), expected);
    EXPECT_EQ(splitList(list), (std::vector<std::string>{r0, r1}));
    termsdk_free(list);
}

TEST_F(PcscBed, ListingWithoutAContextGivesNull) { EXPECT_EQ(ListSmartCardReaderList(), nullptr); }

struct CardCase {
    const char *name;
    const char *atr;
};

void PrintTo(const CardCase &c, std::ostream *os) { *os << c.name << " card, ATR " << c.atr; }

class PcscCard : public PcscBed, public ::testing::WithParamInterface<CardCase> {};

// Contact session end to end: presence, status, SELECT and READ RECORD with
// the protocol record of the card's protocol, power down.
TEST_P(PcscCard, ContactSessionRunsWithTheCardsProtocol) {
    ASSERT_TRUE(pcscbed::insertCard(GetParam().atr));
    Zel_ICCardReaderSetDevice(pcscbed::kReader);
    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    ASSERT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    EXPECT_EQ(Zel_ICCardReaderReset(), 0);
    int32_t rc = 0;
    EXPECT_EQ(transmit(contactTransmit, kSelect, &rc), kSelectAnswer);
    EXPECT_EQ(rc, 0);
    const Bytes record = transmit(contactTransmit, kReadRecord, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_GE(record.size(), 4u);
    EXPECT_EQ(record[0], 0x70);
    EXPECT_EQ(Bytes(record.end() - 2, record.end()), (Bytes{0x90, 0x00}));
    EXPECT_EQ(Zel_ICCardReaderPowerdown(), 0);
}

// The contactless calls take the same PC/SC path for device type 0.
TEST_P(PcscCard, ContactlessSessionRunsAndTracesTheExchange) {
    ASSERT_TRUE(pcscbed::insertCard(GetParam().atr));
    Zel_ICCardReaderSetDevice(pcscbed::kReader);
    ASSERT_EQ(Zel_PICCardReaderPowerup(), 0);
    uint8_t info[64];
    int32_t infoLength = 0;
    ASSERT_EQ(Zel_PICCardReaderIsCardNearField(info, &infoLength), 1);
    clearLog();
    int32_t rc = -5;
    EXPECT_EQ(transmit(Zel_PICCardReaderTransceiveData, kSelect, &rc), kSelectAnswer);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readLog(),
              "dataIn:00A4040007A0000009991010"
              "00\n"
              "SDK debug info[source\\PICCardReader:Zel_PICCardReaderTransceiveData:100] "
              "PICCTransceive ret:0,return Len:57\r\n"
              "receive data: 6F358407A0000009991010A52A500A54455354204445424954"
              "8701015F2D02656E9F38139F02069F1A025F2A029A039C019F33039F3704"
              "9000\n");
    EXPECT_EQ(Zel_PICCardReaderPowerdown(), 0);
}

INSTANTIATE_TEST_SUITE_P(Protocols, PcscCard,
                         ::testing::Values(CardCase{"T0", pcscbed::kAtrT0}, CardCase{"T1", pcscbed::kAtrT1}),
                         [](const ::testing::TestParamInfo<CardCase> &i) { return std::string(i.param.name); });

// The exports of the PC/SC path on their own.
// The contactless traces of a sale on the PC/SC path: the record, the PAN,
// the expiry date and the name that the virtual card answers, and a VERIFY
// with a PIN, are traced with their cardholder data hidden.
TEST_F(PcscBed, ContactlessTracesHideTheCardholderData) {
    ASSERT_TRUE(pcscbed::insertCard(pcscbed::kAtrT1));
    Zel_ICCardReaderSetDevice(pcscbed::kReader);
    ASSERT_EQ(Zel_PICCardReaderPowerup(), 0);
    uint8_t info[64];
    int32_t infoLength = 0;
    ASSERT_EQ(Zel_PICCardReaderIsCardNearField(info, &infoLength), 1);
    clearLog();
    const std::vector<Bytes> commands = {
        kSelect,
        kReadRecord,
        {0x80, 0xCA, 0x00, 0x5A, 0x00},
        {0x80, 0xCA, 0x5F, 0x24, 0x00},
        {0x80, 0xCA, 0x5F, 0x20, 0x00},
        {0x00, 0x20, 0x00, 0x80, 0x08, 0x24, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const Bytes &c : commands) {
        int32_t rc = -5;
        EXPECT_FALSE(transmit(Zel_PICCardReaderTransceiveData, c, &rc).empty());
        EXPECT_EQ(rc, 0);
    }
    const std::string log = readLog();
    expectNoCardholderData(log, {"4000000000000002", "D3012201", "TEST/CARDHOLDER", "241234FFFFFFFFFF"});
    EXPECT_EQ(log.find("5F2403301231"), std::string::npos) << "the expiry date in\n" << log;
    EXPECT_NE(log.find("5A08************0002"), std::string::npos) << log;
    EXPECT_NE(log.find("receive data: 70"), std::string::npos) << log;
    EXPECT_NE(log.find("dataIn:0020008008****************\n"), std::string::npos) << log;
    // The card keeps the PAN, expiry and name to its records (GET DATA 6A88).
    EXPECT_NE(log.find("receive data: 6A88\n"), std::string::npos) << log;
    EXPECT_EQ(Zel_PICCardReaderPowerdown(), 0);
}

TEST_F(PcscBed, LowLevelExportsRunASession) {
    ASSERT_TRUE(pcscbed::insertCard(pcscbed::kAtrT1));
    Zel_ICCardReaderSetDevice(pcscbed::kReader);
    ASSERT_EQ(InitSmartCardDevice(), 0);
    ASSERT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    EXPECT_EQ(SmartCardReset(), 0);
    int32_t rc = -5;
    EXPECT_EQ(transmit(SmrtCardTramsit, kSelect, &rc), kSelectAnswer);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(SmartCardDisconnect(), 0);
    // The handle is gone now: the service's own code comes back.
    EXPECT_EQ(SmartCardDisconnect(), kInvalidHandle);
    EXPECT_EQ(SmartCardReset(), -1);
}

struct NameCase {
    const char *label;
    const char *reader;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << "reader name \"" << c.reader << "\""; }

class PcscNoConnect : public PcscBed, public ::testing::WithParamInterface<NameCase> {};

TEST_P(PcscNoConnect, PresenceWithANameThatIsNoReaderIsZero) {
    ASSERT_TRUE(pcscbed::insertCard(pcscbed::kAtrT0));
    Zel_ICCardReaderSetDevice(GetParam().reader);
    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 0);
    EXPECT_EQ(Zel_PICCardReaderIsCardNearField(nullptr, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, PcscNoConnect,
                         ::testing::Values(NameCase{"Empty", ""}, NameCase{"Unknown", "Virtual PCD 00 07"},
                                           NameCase{"Prefix", "Virtual PCD"}),
                         [](const ::testing::TestParamInfo<NameCase> &i) { return std::string(i.param.label); });

TEST_F(PcscBed, PresenceWithNoCardInTheReaderIsZero) {
    ASSERT_TRUE(pcscbed::removeCard());
    Zel_ICCardReaderSetDevice(pcscbed::kReader);
    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 0);
    EXPECT_EQ(Zel_PICCardReaderIsCardNearField(nullptr, nullptr), 0);
}

TEST_F(PcscBed, CallsBeforeAnyConnectFail) {
    ASSERT_TRUE(pcscbed::insertCard(pcscbed::kAtrT0));
    Zel_ICCardReaderSetDevice(pcscbed::kReader);
    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    int32_t rc = 0;
    transmit(contactTransmit, kSelect, &rc);
    EXPECT_EQ(rc, -1);
    transmit(SmrtCardTramsit, kSelect, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Zel_ICCardReaderReset(), -1);
    EXPECT_EQ(SmartCardDisconnect(), kInvalidHandle);
    // The power-downs report 0 whatever the disconnect returned.
    EXPECT_EQ(Zel_ICCardReaderPowerdown(), 0);
    EXPECT_EQ(Zel_PICCardReaderPowerdown(), 0);
}

TEST_F(PcscBed, FailedContactlessTransmitStillReturnsZeroAndLogsMinusOne) {
    ASSERT_EQ(Zel_PICCardReaderPowerup(), 0);
    int32_t rc = -5;
    transmit(Zel_PICCardReaderTransceiveData, kSelect, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(readLog().find("PICCTransceive ret:-1,"), std::string::npos) << readLog();
}

// A presence check in the middle of a transaction leaves the card as it
// is: the application selected before the re-poll is still selected.
TEST_F(PcscBed, RepollingKeepsTheCardsSelection) {
    ASSERT_TRUE(pcscbed::insertCard(pcscbed::kAtrT1));
    Zel_ICCardReaderSetDevice(pcscbed::kReader);
    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    ASSERT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    int32_t rc = 0;
    ASSERT_EQ(transmit(contactTransmit, kSelect, &rc), kSelectAnswer);
    ASSERT_EQ(Zel_PICCardReaderIsCardNearField(nullptr, nullptr), 1);
    const Bytes record = transmit(contactTransmit, kReadRecord, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_GE(record.size(), 2u);
    EXPECT_EQ(Bytes(record.end() - 2, record.end()), (Bytes{0x90, 0x00}));
}

// Ejecting leaves the virtual card in the reader; the next presence check
// finds it again.
TEST_F(PcscBed, CardIsFoundAgainAfterPowerDown) {
    ASSERT_TRUE(pcscbed::insertCard(pcscbed::kAtrT0));
    Zel_ICCardReaderSetDevice(pcscbed::kReader);
    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    ASSERT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    EXPECT_EQ(Zel_ICCardReaderPowerdown(), 0);
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    int32_t rc = 0;
    EXPECT_EQ(transmit(contactTransmit, kSelect, &rc), kSelectAnswer);
}

// Device types 2 and 3 send contact cards through PC/SC, and 7 routes
// everything there.
class PcscDeviceType : public PcscBed, public ::testing::WithParamInterface<int> {};

TEST_P(PcscDeviceType, ContactCallsGoThroughPcsc) {
    ASSERT_TRUE(pcscbed::insertCard(pcscbed::kAtrT0));
    Zel_ICCardReaderSetDeviceType(GetParam());
    Zel_ICCardReaderSetDevice(pcscbed::kReader);
    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    ASSERT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    EXPECT_EQ(Zel_ICCardReaderReset(), 0);
    int32_t rc = 0;
    EXPECT_EQ(transmit(contactTransmit, kSelect, &rc), kSelectAnswer);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Zel_ICCardReaderPowerdown(), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, PcscDeviceType, ::testing::Values(2, 3, 7));

TEST_F(PcscBed, DeviceType7TakesThePcscPathForContactlessCalls) {
    ASSERT_TRUE(pcscbed::insertCard(pcscbed::kAtrT1));
    Zel_ICCardReaderSetDeviceType(7);
    Zel_ICCardReaderSetDevice(pcscbed::kReader);
    ASSERT_EQ(Zel_PICCardReaderPowerup(), 0);
    ASSERT_EQ(Zel_PICCardReaderIsCardNearField(nullptr, nullptr), 1);
    int32_t rc = -5;
    EXPECT_EQ(transmit(Zel_PICCardReaderTransceiveData, kSelect, &rc), kSelectAnswer);
    EXPECT_EQ(Zel_PICCardReaderPowerdown(), 0);
}

}  // namespace
