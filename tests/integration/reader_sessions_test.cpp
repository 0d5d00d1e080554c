// Card sessions through the virtual reader devices: each link against the
// model of its reader, from power-up or poll through SELECT and READ RECORD
// to power down, the same sessions through the exported card calls of each
// back end, and the devices' faults as the links report them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CardTraceChecks.h"
#include "Profile.h"
#include "ReaderModels.h"
#include "ScriptedTransmit.h"
#include "TestEnv.h"
#include "internal/ReaderLinks.h"
#include "termsdk.h"

using namespace testsupport;
using readerdev::Bytes;
using readerdev::Fault;

namespace {

const Bytes kAid{0xA0, 0x00, 0x00, 0x09, 0x99, 0x10, 0x10};

Bytes selectAid() {
    Bytes c{0x00, 0xA4, 0x04, 0x00, static_cast<uint8_t>(kAid.size())};
    c.insert(c.end(), kAid.begin(), kAid.end());
    c.push_back(0x00);
    return c;
}
const Bytes kReadRecord{0x00, 0xB2, 0x01, 0x0C, 0x00};  // SFI 1, record 1
const Bytes kGetAtc{0x80, 0xCA, 0x9F, 0x36, 0x00};

Bytes statusWord(const Bytes &r) { return r.size() < 2 ? Bytes{} : Bytes(r.end() - 2, r.end()); }

bool contains(const Bytes &haystack, const Bytes &needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

const Bytes kPanTlv{0x5A, 0x08, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02};

// A link's APDU operation as a function of the command; returns the
// operation's result and fills out.
using ApduOp = int32_t (*)(const uint8_t *, int32_t, uint8_t *, int32_t *);

int32_t exchange(ApduOp op, const Bytes &command, Bytes &out) {
    ExactBuffer response(256);
    int32_t length = -1;
    const int32_t rc = op(command.data(), static_cast<int32_t>(command.size()), response.data(), &length);
    out = rc == 0 && length >= 0 ? response.first(static_cast<size_t>(length)) : Bytes{};
    return rc;
}

// SELECT, READ RECORD and GET DATA through one link's APDU operation.
void runPaymentApplication(ApduOp op) {
    Bytes r;
    ASSERT_EQ(exchange(op, selectAid(), r), 0);
    EXPECT_EQ(statusWord(r), (Bytes{0x90, 0x00}));
    EXPECT_TRUE(contains(r, kAid));
    ASSERT_EQ(exchange(op, kReadRecord, r), 0);
    EXPECT_EQ(statusWord(r), (Bytes{0x90, 0x00}));
    EXPECT_EQ(r.at(0), 0x70);
    EXPECT_TRUE(contains(r, kPanTlv));
    const std::string name = "TEST/CARDHOLDER";
    EXPECT_TRUE(contains(r, Bytes(name.begin(), name.end())));
    ASSERT_EQ(exchange(op, kGetAtc, r), 0);
    EXPECT_EQ(r, (Bytes{0x9F, 0x36, 0x02, 0x00, 0x10, 0x90, 0x00}));  // the profile's ATC, no GPO yet
    ASSERT_EQ(exchange(op, Bytes{0x00, 0xB2, 0x09, 0x0C, 0x00}, r), 0);
    EXPECT_EQ(r, (Bytes{0x6A, 0x83}));  // no such record
}

// A whole EMV transaction through one link's APDU operation: GPO with the
// PDOL's data, every record the AFL names (the certificates are the largest
// answers), VERIFY with a trailing Le, both GENERATE ACs.
void runEmvTransaction(ApduOp op) {
    Bytes r;
    ASSERT_EQ(exchange(op, selectAid(), r), 0);
    ASSERT_EQ(statusWord(r), (Bytes{0x90, 0x00}));
    Bytes gpo{0x80, 0xA8, 0x00, 0x00, 23, 0x83, 21};
    gpo.insert(gpo.end(), 21, 0x00);
    gpo.push_back(0x00);
    ASSERT_EQ(exchange(op, gpo, r), 0);
    ASSERT_EQ(statusWord(r), (Bytes{0x90, 0x00}));
    ASSERT_GE(r.size(), 8u);
    const Bytes afl(r.begin() + 8, r.end() - 2);  // 77 L 82 02 AIP 94 L AFL
    size_t largest = 0;
    for (size_t i = 0; i + 4 <= afl.size(); i += 4) {
        for (uint8_t rec = afl[i + 1]; rec <= afl[i + 2]; ++rec) {
            ASSERT_EQ(exchange(op, Bytes{0x00, 0xB2, rec, static_cast<uint8_t>(afl[i] | 0x04), 0x00}, r), 0);
            EXPECT_EQ(statusWord(r), (Bytes{0x90, 0x00})) << "record " << int(rec);
            largest = std::max(largest, r.size());
        }
    }
    EXPECT_GT(largest, 180u);
    const Bytes verify{0x00, 0x20, 0x00, 0x80, 0x08, 0x24, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    ASSERT_EQ(exchange(op, verify, r), 0);
    EXPECT_EQ(r, (Bytes{0x90, 0x00}));
    Bytes ac{0x80, 0xAE, 0x80, 0x00, 33};
    ac.insert(ac.end(), 33, 0x00);
    ac.push_back(0x00);
    ASSERT_EQ(exchange(op, ac, r), 0);
    EXPECT_EQ(statusWord(r), (Bytes{0x90, 0x00}));
    EXPECT_TRUE(contains(r, Bytes{0x9F, 0x27, 0x01, 0x80}));  // an ARQC
    Bytes second{0x80, 0xAE, 0x00, 0x00, 21};
    second.insert(second.end(), 21, 0x00);
    second.push_back(0x00);
    ASSERT_EQ(exchange(op, second, r), 0);
    EXPECT_TRUE(contains(r, Bytes{0x9F, 0x27, 0x01, 0x00}));  // the AAC asked for
}

class ReaderSessions : public LibraryTest {
protected:
    void TearDown() override {
        InitKwt350SmartCardReaderModule(nullptr);
        InitPiccReaderModule(nullptr);
        InitXolPiccReaderModule(nullptr);
        LibraryTest::TearDown();
    }
    static void expectClean(const readerdev::ReaderModel &m) {
        EXPECT_EQ(m.badFrames, 0u) << m.lastError;
        EXPECT_EQ(m.contractErrors, 0u) << m.lastError;
    }
};

// ---------------------------------------------------------------- sessions

TEST_F(ReaderSessions, Kwt350ContactCard) {
    readerdev::Kwt350Model reader;
    InitKwt350SmartCardReaderModule(readerdev::Kwt350Model::transmitFn());
    EXPECT_EQ(termsdk::kwt350::cardPresent(), 1);
    EXPECT_EQ(termsdk::kwt350::contactReset(), 0);
    runPaymentApplication(termsdk::kwt350::contactApdu);
    EXPECT_EQ(termsdk::kwt350::contactPowerDown(), 0);
    EXPECT_FALSE(reader.card().powered());
    // After power down the card answers no more.
    Bytes r;
    EXPECT_EQ(exchange(termsdk::kwt350::contactApdu, selectAid(), r), -1);
    reader.contactPresent = false;
    EXPECT_EQ(termsdk::kwt350::cardPresent(), 0);
    EXPECT_EQ(reader.requests.front(), (Bytes{0x10, 0x02, 0x00, 0x03, 0x43, 0x43, 0x31, 0x10, 0x03, 0x33}));
    expectClean(reader);
}

TEST_F(ReaderSessions, Kwt350ContactlessCard) {
    readerdev::Kwt350Model reader;
    InitKwt350SmartCardReaderModule(readerdev::Kwt350Model::transmitFn());
    EXPECT_EQ(termsdk::kwt350::contactlessPoll(), 0);
    runPaymentApplication(termsdk::kwt350::contactlessApdu);
    EXPECT_EQ(termsdk::kwt350::contactlessPowerDown(), 0);
    reader.contactlessPresent = false;
    EXPECT_EQ(termsdk::kwt350::contactlessPoll(), -1);  // nothing in the field
    expectClean(reader);
}

TEST_F(ReaderSessions, ContactlessModuleCard) {
    readerdev::PiccModuleModel module;
    InitPiccReaderModule(readerdev::PiccModuleModel::transmitFn());
    ExactBuffer info(256);
    int32_t infoLength = 0;
    // An APDU before the poll found the card: the module's status.
    Bytes r;
    EXPECT_EQ(exchange(termsdk::piccmodule::apdu, selectAid(), r), module.notActiveStatus);
    ASSERT_EQ(termsdk::piccmodule::poll(info.data(), &infoLength), 0);
    EXPECT_EQ(info.first(static_cast<size_t>(infoLength)), module.card().cardInfo());
    runPaymentApplication(termsdk::piccmodule::apdu);
    EXPECT_EQ(termsdk::piccmodule::powerDown(), 0);
    EXPECT_EQ(termsdk::piccmodule::beep(), 0);
    EXPECT_EQ(module.beeps, 1u);
    module.cardPresent = false;
    EXPECT_EQ(termsdk::piccmodule::poll(info.data(), &infoLength), module.noCardStatus);
    expectClean(module);
}

TEST_F(ReaderSessions, XolCard) {
    readerdev::XolModel reader;
    InitXolPiccReaderModule(readerdev::XolModel::transmitFn());
    ExactBuffer info(256);
    int32_t infoLength = 0;
    EXPECT_EQ(termsdk::xol::poll(info.data(), &infoLength), 225);  // field off: 0D BA
    EXPECT_EQ(termsdk::xol::powerUp(), 0);
    ASSERT_EQ(termsdk::xol::poll(info.data(), &infoLength), 0);
    Bytes expectedInfo{0x00, 0x00};
    expectedInfo.insert(expectedInfo.end(), reader.card().cardInfo().begin(), reader.card().cardInfo().end());
    EXPECT_EQ(info.first(static_cast<size_t>(infoLength)), expectedInfo);
    runPaymentApplication(termsdk::xol::apdu);
    // A header-only APDU the card does not know reaches it as four bytes.
    Bytes r;
    EXPECT_EQ(exchange(termsdk::xol::apdu, Bytes{0x00, 0x12, 0x00, 0x00}, r), 0);
    EXPECT_EQ(r, (Bytes{0x6D, 0x00}));
    EXPECT_EQ(reader.card().commands().back(), (Bytes{0x00, 0x12, 0x00, 0x00}));
    EXPECT_EQ(termsdk::xol::beep(), 0);
    EXPECT_EQ(reader.beeps, 1u);
    EXPECT_EQ(termsdk::xol::powerDown(), 0);
    EXPECT_EQ(exchange(termsdk::xol::apdu, selectAid(), r), 0x6F00);
    expectClean(reader);
    EXPECT_NE(readLog().find("c_apdu_cmd:020700"), std::string::npos);
    EXPECT_NE(readLog().find("picc return:28416"), std::string::npos);
}

TEST_F(ReaderSessions, DirectoryAndProcessingOptionsForASimulatedPayment) {
    readerdev::PiccModuleModel module;
    InitPiccReaderModule(readerdev::PiccModuleModel::transmitFn());
    ExactBuffer info(256);
    int32_t infoLength = 0;
    ASSERT_EQ(termsdk::piccmodule::poll(info.data(), &infoLength), 0);
    const std::string ppse = "2PAY.SYS.DDF01";
    Bytes select{0x00, 0xA4, 0x04, 0x00, static_cast<uint8_t>(ppse.size())};
    select.insert(select.end(), ppse.begin(), ppse.end());
    select.push_back(0x00);
    Bytes r;
    ASSERT_EQ(exchange(termsdk::piccmodule::apdu, select, r), 0);
    Bytes aidTlv{0x4F, static_cast<uint8_t>(kAid.size())};
    aidTlv.insert(aidTlv.end(), kAid.begin(), kAid.end());
    EXPECT_TRUE(contains(r, aidTlv));
    EXPECT_EQ(statusWord(r), (Bytes{0x90, 0x00}));
    ASSERT_EQ(exchange(termsdk::piccmodule::apdu, selectAid(), r), 0);
    // Processing options without the data the PDOL asks for are refused;
    // with its 21 bytes the file locator names SFI 1, records 1 and 2.
    ASSERT_EQ(exchange(termsdk::piccmodule::apdu, Bytes{0x80, 0xA8, 0x00, 0x00, 0x02, 0x83, 0x00, 0x00}, r), 0);
    EXPECT_EQ(r, (Bytes{0x69, 0x85}));
    Bytes gpo{0x80, 0xA8, 0x00, 0x00, 23, 0x83, 21};
    gpo.insert(gpo.end(), 21, 0x00);
    gpo.push_back(0x00);
    ASSERT_EQ(exchange(termsdk::piccmodule::apdu, gpo, r), 0);
    EXPECT_EQ(statusWord(r), (Bytes{0x90, 0x00}));
    EXPECT_TRUE(contains(r, Bytes{0x08, 0x01, 0x02, 0x02}));
    expectClean(module);
}

// ---------------------------------------------------------------- through the front

// What the application calls: the exported card functions of the back end
// it selected, with all three readers attached at once.
int32_t frontContactApdu(const uint8_t *apdu, int32_t n, uint8_t *response, int32_t *length) {
    return Zel_ICCardReaderTranceiveData(0, apdu, n, response, length);
}
int32_t frontContactlessApdu(const uint8_t *apdu, int32_t n, uint8_t *response, int32_t *length) {
    return Zel_PICCardReaderTransceiveData(apdu, n, response, length);
}

class FrontSessions : public ReaderSessions {
protected:
    void SetUp() override {
        ReaderSessions::SetUp();
        InitKwt350SmartCardReaderModule(readerdev::Kwt350Model::transmitFn());
        InitPiccReaderModule(readerdev::PiccModuleModel::transmitFn());
        InitXolPiccReaderModule(readerdev::XolModel::transmitFn());
    }
    void TearDown() override {
        Zel_ICCardReaderSetDeviceType(READER_DEVICE_PCSC);
        ReaderSessions::TearDown();
    }
    readerdev::ReaderModel &model(int32_t type) {
        if (type == READER_DEVICE_KWT350) return kwt;
        if (type == READER_DEVICE_PICC_MODULE) return module;
        return xol;
    }
    // Every reader but the one of this type was sent nothing.
    void expectOnlyUsed(int32_t type) {
        for (int32_t other : {READER_DEVICE_KWT350, READER_DEVICE_PICC_MODULE, READER_DEVICE_XOL}) {
            if (other != type) {
                EXPECT_TRUE(model(other).requests.empty()) << "reader of type " << other;
            }
        }
    }
    readerdev::Kwt350Model kwt;
    readerdev::PiccModuleModel module;
    readerdev::XolModel xol;
};

TEST_F(FrontSessions, Kwt350ContactCard) {
    Zel_ICCardReaderSetDeviceType(READER_DEVICE_KWT350);
    EXPECT_EQ(Zel_ICCardReaderPowerup(), 0);
    EXPECT_TRUE(kwt.requests.empty()) << "the power-up sends nothing";
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    EXPECT_EQ(Zel_ICCardReaderReset(), 0);
    runPaymentApplication(frontContactApdu);
    EXPECT_EQ(Zel_ICCardReaderPowerdown(), 0);
    EXPECT_FALSE(kwt.card().powered());
    kwt.contactPresent = false;
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 0);
    EXPECT_EQ(readLog(), "") << "the contact calls write no log";
    expectOnlyUsed(READER_DEVICE_KWT350);
    expectClean(kwt);
}

TEST_F(FrontSessions, Kwt350ContactEmvTransaction) {
    Zel_ICCardReaderSetDeviceType(READER_DEVICE_KWT350);
    EXPECT_EQ(Zel_ICCardReaderPowerup(), 0);
    EXPECT_EQ(Zel_ICCardReaderReset(), 0);
    runEmvTransaction(frontContactApdu);
    EXPECT_EQ(Zel_ICCardReaderPowerdown(), 0);
    expectClean(kwt);
}

// A card answers only on the interfaces its profile has: a contactless-only
// card gives no ATR in the contact slot, a contact-only card is not in the
// field.
TEST_F(FrontSessions, CardsAnswerOnlyOnTheirInterfaces) {
    emvcard::Profile tapOnly = emvcard::defaultProfile();
    tapOnly.contact = false;
    kwt.card().setProfile(tapOnly);
    Zel_ICCardReaderSetDeviceType(READER_DEVICE_KWT350);
    EXPECT_NE(Zel_ICCardReaderReset(), 0);
    EXPECT_EQ(termsdk::kwt350::contactlessPoll(), 0);
    emvcard::Profile contactOnly = emvcard::defaultProfile();
    contactOnly.contactless = false;
    module.card().setProfile(contactOnly);
    xol.card().setProfile(contactOnly);
    ExactBuffer info(256);
    int32_t infoLength = 0;
    EXPECT_EQ(termsdk::piccmodule::poll(info.data(), &infoLength), module.noCardStatus);
    EXPECT_EQ(termsdk::xol::powerUp(), 0);
    EXPECT_NE(termsdk::xol::poll(info.data(), &infoLength), 0);
}

class FrontContactless : public FrontSessions, public ::testing::WithParamInterface<int32_t> {};

// Power up, poll until a card answers (0 on every link), SELECT, READ
// RECORD and GET DATA through the contactless transceive, power down.
TEST_P(FrontContactless, SessionRunsOnTheSelectedReader) {
    const int32_t type = GetParam();
    Zel_ICCardReaderSetDeviceType(type);
    readerdev::ReaderModel &reader = model(type);
    EXPECT_EQ(Zel_PICCardReaderPowerup(), 0);
    EXPECT_EQ(reader.requests.size(), type == READER_DEVICE_XOL ? 1u : 0u) << "only the Xol reader is powered up";
    ExactBuffer info(256);
    int32_t infoLength = -1;
    ASSERT_EQ(Zel_PICCardReaderIsCardNearField(info.data(), &infoLength), 0);
    if (type == READER_DEVICE_KWT350) {
        EXPECT_EQ(infoLength, -1) << "the Kwt350 poll does not use the arguments";
    } else {
        EXPECT_GT(infoLength, 0);
    }
    runPaymentApplication(frontContactlessApdu);
    EXPECT_NE(readLog().find("PICCTransceive ret:0,return Len:"), std::string::npos);
    EXPECT_EQ(Zel_PICCardReaderPowerdown(), 0);
    expectOnlyUsed(type);
    expectClean(reader);
}

TEST_P(FrontContactless, EmvTransactionFitsTheLink) {
    const int32_t type = GetParam();
    Zel_ICCardReaderSetDeviceType(type);
    EXPECT_EQ(Zel_PICCardReaderPowerup(), 0);
    ExactBuffer info(256);
    int32_t infoLength = -1;
    ASSERT_EQ(Zel_PICCardReaderIsCardNearField(info.data(), &infoLength), 0);
    runEmvTransaction(frontContactlessApdu);
    EXPECT_EQ(Zel_PICCardReaderPowerdown(), 0);
    expectClean(model(type));
}

// A sale's exchanges through the contactless transceive of each back end:
// the traces are all there and keep their length, and none shows the PAN
// (but its last four), the track 2 data, the name, the expiry or the PIN.
TEST_P(FrontContactless, TracesHideTheCardholderData) {
    const int32_t type = GetParam();
    Zel_ICCardReaderSetDeviceType(type);
    readerdev::ReaderModel &reader = model(type);
    emvcard::Profile profile = emvcard::defaultProfile();
    profile.applications.at(0).pan = "4761739001010119";
    profile.applications.at(0).name = "SMITH/JANE Q";
    reader.card().setProfile(profile);
    ASSERT_EQ(Zel_PICCardReaderPowerup(), 0);
    ExactBuffer info(256);
    int32_t infoLength = -1;
    ASSERT_EQ(Zel_PICCardReaderIsCardNearField(info.data(), &infoLength), 0);
    clearLog();
    const Bytes verify{0x00, 0x20, 0x00, 0x80, 0x08, 0x24, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes getAtc{0x80, 0xCA, 0x9F, 0x36, 0x00};
    const std::vector<Bytes> commands = {selectAid(), kReadRecord, getAtc, verify};
    std::vector<Bytes> responses;
    for (const Bytes &c : commands) {
        Bytes r;
        ASSERT_EQ(exchange(frontContactlessApdu, c, r), 0);
        responses.push_back(r);
    }
    EXPECT_TRUE(contains(responses[1], Bytes{0x57})) << "the record carries track 2 data";
    const std::string log = readLog();
    expectNoCardholderData(log, {"4761739001010119", "D3012201", "SMITH/JANE Q", "241234FFFFFFFFFF"});
    EXPECT_EQ(log.find("5F2403301231"), std::string::npos) << "the expiry date in\n" << log;
    // Every exchange is traced, with the PAN's last four and the status words shown.
    size_t traces = 0;
    for (size_t at = log.find("dataIn:"); at != std::string::npos; at = log.find("dataIn:", at + 1)) ++traces;
    EXPECT_EQ(traces, commands.size());
    EXPECT_NE(log.find("5A08************0119"), std::string::npos) << log;
    EXPECT_NE(log.find("************0119*"), std::string::npos) << "track 2 past the PAN is hidden\n" << log;
    EXPECT_NE(log.find("dataIn:0020008008****************\n"), std::string::npos) << log;
    EXPECT_NE(log.find("dataIn:00A4040007A000000999101000\n"), std::string::npos) << "a SELECT is shown as it is";
    if (type == READER_DEVICE_XOL) {
        // A case-3 frame: no Le, the length field counting what follows.
        EXPECT_NE(log.find("c_apdu_cmd:0207000E002000800008****************\n"), std::string::npos) << log;
        EXPECT_NE(log.find("r_apdu_cmd:"), std::string::npos) << log;
    }
    EXPECT_EQ(Zel_PICCardReaderPowerdown(), 0);
    expectClean(reader);
}

INSTANTIATE_TEST_SUITE_P(Links, FrontContactless,
                         ::testing::Values(READER_DEVICE_KWT350, READER_DEVICE_PICC_MODULE, READER_DEVICE_XOL),
                         [](const auto &i) { return "type" + std::to_string(i.param); });

// ---------------------------------------------------------------- faults

struct FaultRow {
    const char *name;
    Fault fault;
    int32_t expected;
    bool lengthZeroed;  // the link set the response length to 0
    int32_t powerDown;  // a command that reads no length
};

TEST_F(ReaderSessions, Kwt350Faults) {
    const std::vector<FaultRow> rows = {
        {"refuse", Fault::Refuse, -1, true, -1},
        {"short: byte 4 never written", Fault::Short, -1, true, -1},
        {"transmit fails", Fault::FailTransmit, 5, false, 5},
        {"overflowing length", Fault::Overflow, -1, true, 0},
    };
    for (ApduOp op : {termsdk::kwt350::contactApdu, termsdk::kwt350::contactlessApdu}) {
        for (const FaultRow &row : rows) {
            SCOPED_TRACE(row.name);
            readerdev::Kwt350Model reader;
            InitKwt350SmartCardReaderModule(readerdev::Kwt350Model::transmitFn());
            ASSERT_EQ(termsdk::kwt350::contactReset(), 0);
            ASSERT_EQ(termsdk::kwt350::contactlessPoll(), 0);
            if (op == termsdk::kwt350::contactApdu) {
                ASSERT_EQ(termsdk::kwt350::contactReset(), 0);
            }
            reader.fault = row.fault;
            ExactBuffer response(256);
            int32_t length = 77;
            const Bytes c = selectAid();
            EXPECT_EQ(op(c.data(), static_cast<int32_t>(c.size()), response.data(), &length), row.expected);
            EXPECT_EQ(length, row.lengthZeroed ? 0 : 77);
            EXPECT_TRUE(response.allAre(0xEE));
            EXPECT_EQ(termsdk::kwt350::contactPowerDown(), row.powerDown);
        }
    }
}

TEST_F(ReaderSessions, ContactlessModuleFaults) {
    struct Row {
        const char *name;
        Fault fault;
        int32_t poll, apdu;
    };
    const std::vector<Row> rows = {
        {"refuse: short reply with a status", Fault::Refuse, 5, 5},
        {"transmit fails", Fault::FailTransmit, 9, 9},
        {"overflowing lengths", Fault::Overflow, -1, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        readerdev::PiccModuleModel module;
        InitPiccReaderModule(readerdev::PiccModuleModel::transmitFn());
        ExactBuffer info(256);
        int32_t infoLength = 77;
        ASSERT_EQ(termsdk::piccmodule::poll(info.data(), &infoLength), 0);
        module.fault = row.fault;
        ExactBuffer fresh(256);
        int32_t freshLength = 77;
        EXPECT_EQ(termsdk::piccmodule::poll(fresh.data(), &freshLength), row.poll);
        EXPECT_EQ(freshLength, 77);
        EXPECT_TRUE(fresh.allAre(0xEE));
        module.fault = Fault::None;
        ASSERT_EQ(termsdk::piccmodule::poll(info.data(), &infoLength), 0);
        module.fault = row.fault;
        ExactBuffer response(256);
        int32_t length = 77;
        const Bytes c = selectAid();
        EXPECT_EQ(termsdk::piccmodule::apdu(c.data(), static_cast<int32_t>(c.size()), response.data(), &length),
                  row.apdu);
        EXPECT_EQ(length, 77);
        EXPECT_TRUE(response.allAre(0xEE));
    }
}

TEST_F(ReaderSessions, ContactlessModuleReplyCutShortShowsNoStaleBytes) {
    readerdev::PiccModuleModel module;
    InitPiccReaderModule(readerdev::PiccModuleModel::transmitFn());
    module.fault = Fault::Short;
    module.shortLength = 7;  // up to the status byte; the card information never arrives
    ExactBuffer info(256);
    int32_t infoLength = 0;
    EXPECT_EQ(termsdk::piccmodule::poll(info.data(), &infoLength), 0);
    ASSERT_EQ(infoLength, static_cast<int32_t>(module.card().cardInfo().size()));
    EXPECT_EQ(info.first(static_cast<size_t>(infoLength)), Bytes(static_cast<size_t>(infoLength), 0x00));
}

TEST_F(ReaderSessions, XolFaults) {
    struct Row {
        const char *name;
        Fault fault;
        int32_t poll, apdu;
        const char *logLine;
    };
    const std::vector<Row> rows = {
        {"refuse: status 6A 82", Fault::Refuse, 27266, 27266, "picc return:27266"},
        {"transmit fails", Fault::FailTransmit, 7, 7, "tixol_transmit:7"},
        {"overflowing lengths", Fault::Overflow, -1, -1, nullptr},
        // Cut after the length: the status word read is the request's CLA INS.
        {"short", Fault::Short, 0, 0x00A4, "picc return:164"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        clearLog();
        readerdev::XolModel reader;
        InitXolPiccReaderModule(readerdev::XolModel::transmitFn());
        ASSERT_EQ(termsdk::xol::powerUp(), 0);
        ExactBuffer info(256);
        int32_t infoLength = 77;
        reader.fault = row.fault;
        const int32_t poll = termsdk::xol::poll(info.data(), &infoLength);
        EXPECT_EQ(poll, row.poll);
        if (poll != 0) {
            EXPECT_EQ(infoLength, 77);
            EXPECT_TRUE(info.allAre(0xEE));
        }
        reader.fault = Fault::None;
        ASSERT_EQ(termsdk::xol::poll(info.data(), &infoLength), 0);
        reader.fault = row.fault;
        ExactBuffer response(256);
        int32_t length = 77;
        const Bytes c = selectAid();
        EXPECT_EQ(termsdk::xol::apdu(c.data(), static_cast<int32_t>(c.size()), response.data(), &length), row.apdu);
        EXPECT_EQ(length, 77);
        EXPECT_TRUE(response.allAre(0xEE));
        if (row.logLine != nullptr) {
            EXPECT_NE(readLog().find(row.logLine), std::string::npos);
        }
    }
}

// ---------------------------------------------------------------- the models

TEST_F(ReaderSessions, ModelsRefuseFramesWithABadCheckByte) {
    {
        readerdev::Kwt350Model reader;
        Bytes frame{0x10, 0x02, 0x00, 0x03, 0x43, 0x43, 0x31, 0x10, 0x03, 0x34};
        frame.resize(512);
        int32_t length = 10;
        EXPECT_EQ(readerdev::Kwt350Model::transmitFn()(frame.data(), 10, frame.data(), &length), 0);
        EXPECT_EQ(frame[4], 'N');
        EXPECT_EQ(reader.badFrames, 1u);
        EXPECT_EQ(reader.lastError, "check byte");
    }
    {
        readerdev::PiccModuleModel module;
        Bytes frame{0x02, 0x00, 0x02, 0x40, 0x30, 0x03, 0x74};
        frame.resize(100);
        int32_t length = 7;
        EXPECT_EQ(readerdev::PiccModuleModel::transmitFn()(frame.data(), 7, frame.data(), &length), 0);
        EXPECT_EQ(frame[2], 0x04);  // a short reply
        EXPECT_EQ(module.badFrames, 1u);
        EXPECT_EQ(module.lastError, "check byte");
    }
    {
        readerdev::XolModel reader;
        // Lc data and 00 Le under a length field two short of the bytes
        // that follow: no shape the link ever sent.
        Bytes buffer(320);
        const Bytes request{0x02, 0x07, 0x00, 0x08, 0x00, 0xA4, 0x04, 0x00, 0x00, 0x02, 0x3F, 0x01, 0x00, 0x00};
        std::copy(request.begin(), request.end(), buffer.begin());
        int32_t length = 14;
        EXPECT_EQ(readerdev::XolModel::transmitFn()(buffer.data(), 14, buffer.data(), &length), 0);
        EXPECT_EQ(reader.badFrames, 1u);
        EXPECT_EQ(buffer[4], 0x67);
    }
}

// A case-3 command reaches the card without Le, from the frame this library
// sends and from the earlier one (the last data byte again as Le, under a
// length field one short), so an application on an older library still
// works against the reader.
TEST_F(ReaderSessions, XolModelTakesTheCase3FrameOfEitherVersion) {
    Bytes select{0x00, 0xA4, 0x04, 0x00, static_cast<uint8_t>(kAid.size())};
    select.insert(select.end(), kAid.begin(), kAid.end());
    Bytes current{0x02, 0x07, 0x00, static_cast<uint8_t>(6 + kAid.size()), 0x00, 0xA4,
                  0x04, 0x00, 0x00, static_cast<uint8_t>(kAid.size())};
    current.insert(current.end(), kAid.begin(), kAid.end());
    Bytes earlier = current;
    earlier[3] = static_cast<uint8_t>(7 + kAid.size());
    earlier.push_back(0x00);
    earlier.push_back(kAid.back());
    const struct {
        const char *name;
        Bytes frame;
    } rows[] = {{"this library's frame", current}, {"an earlier version's frame", earlier}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        readerdev::XolModel reader;
        InitXolPiccReaderModule(readerdev::XolModel::transmitFn());
        ASSERT_EQ(termsdk::xol::powerUp(), 0);
        ExactBuffer info(256);
        int32_t infoLength = 0;
        ASSERT_EQ(termsdk::xol::poll(info.data(), &infoLength), 0);
        Bytes buffer(320);
        std::copy(row.frame.begin(), row.frame.end(), buffer.begin());
        auto length = static_cast<int32_t>(row.frame.size());
        ASSERT_EQ(readerdev::XolModel::transmitFn()(buffer.data(), length, buffer.data(), &length), 0);
        EXPECT_EQ(reader.badFrames, 0u) << reader.lastError;
        ASSERT_GE(length, 8);
        EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.begin() + 6), (Bytes{0x00, 0x00})) << "the link's status";
        EXPECT_EQ(Bytes(buffer.begin() + length - 2, buffer.begin() + length), (Bytes{0x90, 0x00}));
        EXPECT_EQ(reader.card().commands().back(), select);
    }
    // Through the link: the same command, as case 3.
    readerdev::XolModel reader;
    InitXolPiccReaderModule(readerdev::XolModel::transmitFn());
    ASSERT_EQ(termsdk::xol::powerUp(), 0);
    ExactBuffer info(256);
    int32_t infoLength = 0;
    ASSERT_EQ(termsdk::xol::poll(info.data(), &infoLength), 0);
    Bytes r;
    ASSERT_EQ(exchange(termsdk::xol::apdu, select, r), 0);
    EXPECT_EQ(statusWord(r), (Bytes{0x90, 0x00}));
    EXPECT_EQ(reader.card().commands().back(), select);
    expectClean(reader);
}

TEST_F(ReaderSessions, WithNoCurrentModelTheTransmitFails) {
    InitXolPiccReaderModule(readerdev::XolModel::transmitFn());
    EXPECT_EQ(termsdk::xol::powerUp(), readerdev::kNoDevice);
    {
        readerdev::XolModel reader;
        EXPECT_EQ(termsdk::xol::powerUp(), 0);
    }
    EXPECT_EQ(termsdk::xol::powerUp(), readerdev::kNoDevice);
}

}  // namespace
