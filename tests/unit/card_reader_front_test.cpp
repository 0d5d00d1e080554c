// The card reader front: settings, routing by back end, the PC/SC path
// through a fake service installed at the PC/SC seam, and the contactless
// transceive trace; the routing to each reader link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FakePcsc.h"
#include "TestEnv.h"
#include "platform/Pcsc.h"
#include "termsdk.h"

using namespace testsupport;
namespace pcsc = platform::pcsc;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kFail = 0x80100003u;  // an invalid handle, as the service reports it

class CardReaderFront : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        useFakePcsc(&fake_);
    }
    void TearDown() override {
        // The reset gives the fake table back what the case left open, then
        // removes the table.
        LibraryTest::TearDown();
        useFakePcsc(nullptr);
    }

    // Establishes and connects a card that answers with the given protocol.
    void connectCard(uint32_t protocol = pcsc::kProtocolT1) {
        // The protocol has to be scripted before the presence check, which is the call that
        // connects. An ASSERT that fails in this helper ends the helper only; the test itself goes
        // on.
        fake_.activeProtocol = protocol;
        // Power-up comes first because it establishes the context the connect needs. Both calls
        // follow the device type, so this works only while a type that routes to PC/SC is set.
        ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
        ASSERT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    }

    // The record a transmit now goes out with.
    pcsc::ProtocolRecord recordInUse() {
        // The record is not readable from outside, so a command is sent and the fake reports what
        // came with it. This adds a transmit to calls.
        uint8_t apdu[] = {0x00, 0xA4, 0x04, 0x00};
        uint8_t rsp[256];
        int32_t n = 0;
        SmrtCardTramsit(apdu, sizeof apdu, rsp, &n);
        return fake_.sentRecord;
    }

    // GoogleTest builds a new fixture for each test, so the call list and the context and handle
    // numbers start afresh.
    FakePcsc fake_;
};

// ------------------------------------------------------------ settings

class CardReaderSettings : public LibraryTest {};

TEST_F(CardReaderSettings, StartEmptyAtLoad) {
    EXPECT_EQ(Zel_ICCardReaderGetDeviceType(), 0);
    // An unset name is an empty string and not a null pointer, so callers can read it without a
    // check.
    ASSERT_NE(Zel_ICCardReaderGetDevice(), nullptr);
    EXPECT_STREQ(Zel_ICCardReaderGetDevice(), "");
}

TEST_F(CardReaderSettings, DeviceTypeKeepsTheLowByte) {
    // 259 is 0x103 and keeps 3, and 256 keeps 0. For -1 the low byte is 0xFF, read back as 255, so
    // the stored byte counts as unsigned.
    const struct {
        int32_t set;
        int32_t stored;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {7, 7}, {255, 255}, {256, 0}, {259, 3}, {-1, 255}, {0x12345602, 2}};
    for (const auto &c : cases) {
        Zel_ICCardReaderSetDeviceType(c.set);
        EXPECT_EQ(Zel_ICCardReaderGetDeviceType(), c.stored) << "set " << c.set;
    }
}

TEST_F(CardReaderSettings, ReaderNameIsCutAt179AndTheRestCleared) {
    // Taken before any name is set, to show below that setting one fills this same buffer and does
    // not move it.
    char *buffer = Zel_ICCardReaderGetDevice();
    const std::string longName(250, 'R');
    Zel_ICCardReaderSetDevice(longName.c_str());
    EXPECT_EQ(Zel_ICCardReaderGetDevice(), buffer);  // the buffer itself, not a copy
    EXPECT_EQ(std::string(buffer), std::string(179, 'R'));
    EXPECT_EQ(buffer[179], '\0');

    // The longest name that fits: 179 characters pass uncut, with the terminator at index 179.
    Zel_ICCardReaderSetDevice(std::string(179, 'S').c_str());
    EXPECT_EQ(std::string(buffer), std::string(179, 'S'));

    // A shorter name leaves nothing of the longer one behind.
    Zel_ICCardReaderSetDevice("Virtual PCD 00 00");
    EXPECT_STREQ(buffer, "Virtual PCD 00 00");
    // Starts at index 17, the terminator of the new name, and goes to the end of the buffer.
    // Stopping at the terminator would miss leftover characters of the 179 written before.
    for (size_t i = std::strlen(buffer); i < READER_NAME_SIZE; ++i) ASSERT_EQ(buffer[i], '\0') << "byte " << i;

    // A null name is accepted and clears the setting.
    Zel_ICCardReaderSetDevice(nullptr);
    EXPECT_STREQ(buffer, "");
}

// ------------------------------------------------------------ establish

struct EstablishEntry {
    const char *name;
    int32_t (*fn)();
};
// Without this, GoogleTest prints the parameter as raw bytes when a test fails.
void PrintTo(const EstablishEntry &e, std::ostream *os) { *os << e.name; }

// CardReaderFront already brings GoogleTest's Test base, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class Establish : public CardReaderFront, public ::testing::WithParamInterface<EstablishEntry> {};

TEST_P(Establish, KeepsAValidContextAndReplacesAnInvalidOne) {
    // No context is held yet, so this call establishes 0xC0. The two calls further down find it
    // and ask the service about it instead.
    EXPECT_EQ(GetParam().fn(), 0);
    EXPECT_EQ(fake_.count("establish"), 1);
    EXPECT_EQ(fake_.last("establish")->arg, pcsc::kScopeUser);
    EXPECT_EQ(GetParam().fn(), 0);
    EXPECT_EQ(GetParam().fn(), 0);
    EXPECT_EQ(fake_.count("establish"), 1) << "a context the service still accepts is kept";
    EXPECT_EQ(fake_.last("isValid")->target, 0xC0u);

    EXPECT_EQ(fake_.count("release"), 0);

    fake_.validRc = kFail;  // the service restarted
    EXPECT_EQ(GetParam().fn(), 0);
    EXPECT_EQ(fake_.count("establish"), 2);
    ASSERT_EQ(fake_.count("release"), 1);
    EXPECT_EQ(fake_.last("release")->target, 0xC0u) << "the dead context is released";
    fake_.validRc = pcsc::kSuccess;
    // The library does not expose its context, so a presence check is made and the context is read
    // from the connect it causes.
    Zel_ICCardReaderIsCardInserted();
    EXPECT_EQ(fake_.last("connect")->target, 0xC1u) << "the new context is used";
}

// Releasing a dead context takes its card handle with it: the next presence
// check has no handle left to release.
TEST_F(CardReaderFront, ReplacingADeadContextForgetsItsHandle) {
    connectCard();
    fake_.validRc = kFail;
    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    fake_.validRc = pcsc::kSuccess;
    ASSERT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    // With handle 0x4A0 still remembered, the second presence check would have disconnected it, as
    // an ordinary re-poll does. That handle belonged to the released context, so there must be no
    // such call.
    EXPECT_EQ(fake_.count("disconnect"), 0);
}

TEST_P(Establish, FailureIsMinusOneAndIsRetriedNextTime) {
    fake_.establishRc = 0x8010001Du;  // no service
    EXPECT_EQ(GetParam().fn(), -1);
    EXPECT_EQ(fake_.count("isValid"), 0) << "there is no context to ask about";
    fake_.establishRc = pcsc::kSuccess;
    EXPECT_EQ(GetParam().fn(), 0);
    // The failed attempt counts as well. A failure leaves no half-set context behind, or the
    // second call would have asked isValid instead of establishing.
    EXPECT_EQ(fake_.count("establish"), 2);
}

// The three entry points share one behaviour and one set of tests. The lambda's result ends up in
// the test's name, so it has to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Entries, Establish,
                         ::testing::Values(EstablishEntry{"ICCPowerup", Zel_ICCardReaderPowerup},
                                           EstablishEntry{"PICCPowerup", Zel_PICCardReaderPowerup},
                                           EstablishEntry{"InitSmartCardDevice", InitSmartCardDevice}),
                         [](const auto &i) { return std::string(i.param.name); });

// ------------------------------------------------------------ presence

TEST_F(CardReaderFront, PresenceConnectsSharedToTheReaderNameWithT0OrT1) {
    Zel_ICCardReaderSetDevice("Virtual PCD 00 00");
    connectCard();
    const FakePcsc::Call *c = fake_.last("connect");
    EXPECT_EQ(c->target, 0xC0u);
    // Both protocols are offered in one mask and the service picks; which one it picked comes back
    // separately and decides the record.
    EXPECT_EQ(c->arg, pcsc::kProtocolT0 | pcsc::kProtocolT1);
    EXPECT_EQ(fake_.connectShare, pcsc::kShareShared);
    EXPECT_EQ(fake_.connectedReader, "Virtual PCD 00 00");
}

TEST_F(CardReaderFront, PresenceSetsTheRecordOfTheConnectedProtocol) {
    // The last row goes back to T=0 to show that the record follows each new connect and does not
    // stay with the first or the latest kind of card seen.
    const struct {
        uint32_t protocol;
        int32_t present;
        pcsc::ProtocolRecord record;
    } cases[] = {
        {pcsc::kProtocolT0, 1, pcsc::ProtocolRecord::t0},
        {pcsc::kProtocolT1, 1, pcsc::ProtocolRecord::t1},
        {pcsc::kProtocolT0, 1, pcsc::ProtocolRecord::t0},
    };
    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    for (const auto &c : cases) {
        fake_.activeProtocol = c.protocol;
        EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), c.present) << "protocol " << c.protocol;
        EXPECT_EQ(recordInUse(), c.record) << "protocol " << c.protocol;
    }
}

// A reader that connects with a protocol other than T=0 or T=1 (raw, T=15,
// none): no card, and the record stays as the last card left it.
TEST_F(CardReaderFront, OtherProtocolIsNoCardAndKeepsTheRecord) {
    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    // 3 is the T=0 and T=1 bits together. It counts as no card too, so the active protocol has to
    // equal one of the two; testing a single bit would let it through.
    for (uint32_t odd : {0u, 4u, 8u, 0x10000u, 3u}) {
        fake_.activeProtocol = odd;
        EXPECT_EQ(Zel_PICCardReaderIsCardNearField(nullptr, nullptr), 0) << odd;
        // The transmit still goes out, but no card has connected with a known protocol so far, so
        // there is no record to send with it.
        EXPECT_EQ(recordInUse(), pcsc::ProtocolRecord::none) << odd;
    }
    fake_.activeProtocol = pcsc::kProtocolT1;
    ASSERT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    // Now a T=1 card has been connected before, so the refused protocol must leave t1 in place and
    // not set it back to none.
    fake_.activeProtocol = 4;
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 0);
    EXPECT_EQ(recordInUse(), pcsc::ProtocolRecord::t1);
}

TEST_F(CardReaderFront, FailedConnectIsNoCard) {
    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    // Whatever the reason for the failed connect, both presence checks answer 0, the same as for
    // an empty reader; the service's code does not get through.
    for (uint32_t rc : {0x8010000Cu /* no card */, 0x80100009u /* unknown reader */, kFail}) {
        fake_.connectRc = rc;
        EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 0);
        EXPECT_EQ(Zel_PICCardReaderIsCardNearField(nullptr, nullptr), 0);
    }
}

// A re-poll releases the handle it replaces, leaving the card as it is, and
// only a handle that is still open.
TEST_F(CardReaderFront, PresenceReleasesTheEarlierHandleWithoutTouchingTheCard) {
    connectCard();
    EXPECT_EQ(fake_.count("disconnect"), 0) << "nothing to release on the first check";
    // This second check replaces handle 0x4A0 with 0x4A1. It is the contactless call, so it also
    // shows that the two checks release each other's handle.
    ASSERT_EQ(Zel_PICCardReaderIsCardNearField(nullptr, nullptr), 1);
    ASSERT_EQ(fake_.count("disconnect"), 1);
    EXPECT_EQ(fake_.last("disconnect")->target, 0x4A0u);
    EXPECT_EQ(fake_.last("disconnect")->arg, pcsc::kLeaveCard);
    EXPECT_EQ(fake_.names().back(), "connect") << "released before connecting anew";

    // Power-down ejects where a re-poll leaves the card alone.
    EXPECT_EQ(Zel_ICCardReaderPowerdown(), 0);
    EXPECT_EQ(fake_.last("disconnect")->target, 0x4A1u);
    EXPECT_EQ(fake_.last("disconnect")->arg, pcsc::kEjectCard);
    ASSERT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    EXPECT_EQ(fake_.count("disconnect"), 2) << "a handle the power-down closed is not released again";

    // A failed connect leaves no handle to release.
    fake_.connectRc = 0x8010000Cu;
    // The first of these checks releases the handle of the last good connect, which brings the
    // count to 3, and then fails to connect. The second finds nothing to release, so the count
    // stays at 3.
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 0);
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 0);
    EXPECT_EQ(fake_.count("disconnect"), 3);
}

// ------------------------------------------------------------ the service restarts

// The codes with which the service says it no longer knows the context.
class ServiceLost : public CardReaderFront, public ::testing::WithParamInterface<uint32_t> {};

// A presence check whose connect meets a lost context makes a new one and
// connects once more: the card is seen without a new power-up, and the
// service is never asked whether the context is valid.
TEST_P(ServiceLost, PresenceMakesANewContextAndConnectsOnceMore) {
    connectCard();
    fake_.firstLiveContext = 0xC1;  // the service restarted: C0 is gone
    fake_.deadRc = GetParam();
    fake_.calls.clear();
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    EXPECT_EQ(fake_.names(), (std::vector<std::string>{"disconnect", "connect", "release", "establish", "connect"}));
    EXPECT_EQ(fake_.calls[2].target, 0xC0u) << "the lost context is released";
    EXPECT_EQ(fake_.last("connect")->target, 0xC1u);
    fake_.calls.clear();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Zel_PICCardReaderIsCardNearField(nullptr, nullptr), 1);
    EXPECT_EQ(fake_.count("establish"), 0) << "the new context is kept";
    EXPECT_EQ(fake_.count("isValid"), 0) << "no round trip to the service per poll";
    EXPECT_EQ(fake_.last("connect")->target, 0xC1u);
}

// While the service is away, a poll answers 0 (never a negative value,
// which would read as "card present"), tries one new context per poll, and
// finds the card once the service is back.
TEST_P(ServiceLost, PollingLoopFindsTheCardWhenTheServiceIsBack) {
    connectCard();
    fake_.firstLiveContext = 0xC1;
    fake_.deadRc = GetParam();
    fake_.establishRc = pcsc::kNoService;
    fake_.calls.clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 0) << "poll " << i;
    EXPECT_EQ(fake_.count("establish"), 3);
    EXPECT_EQ(fake_.count("connect"), 1) << "only the first poll asked the lost context";
    EXPECT_EQ(fake_.count("release"), 1);
    fake_.establishRc = pcsc::kSuccess;
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    EXPECT_EQ(fake_.last("connect")->target, 0xC1u);
    EXPECT_EQ(fake_.count("isValid"), 0);
}

// A transmit that meets the lost service fails at once and is not sent
// again (the card may have acted on it); the next presence check makes a
// new context without asking the lost one first.
TEST_P(ServiceLost, TransmitFailsOnceAndTheNextPresenceRenewsTheContext) {
    connectCard();
    fake_.transmitRc = GetParam();
    const uint8_t generateAc[] = {0x80, 0xAE, 0x80, 0x00, 0x02, 0x01, 0x02, 0x00};
    uint8_t response[256];
    int32_t length = 99;
    EXPECT_EQ(Zel_ICCardReaderTranceiveData(0, generateAc, sizeof generateAc, response, &length), -1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(fake_.count("transmit"), 1);
    fake_.transmitRc = pcsc::kSuccess;
    fake_.firstLiveContext = 0xC1;
    fake_.calls.clear();
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
    EXPECT_EQ(fake_.names(), (std::vector<std::string>{"release", "establish", "connect"}))
        << "the dead handle is not disconnected, the lost context not asked";
    EXPECT_EQ(fake_.last("connect")->target, 0xC1u);
}

// A power-up after such a transmit makes the new context itself.
TEST_P(ServiceLost, PowerUpAfterAFailedTransmitMakesANewContext) {
    connectCard();
    fake_.transmitRc = GetParam();
    EXPECT_EQ(recordInUse(), pcsc::ProtocolRecord::t1);
    fake_.calls.clear();
    EXPECT_EQ(Zel_ICCardReaderPowerup(), 0);
    EXPECT_EQ(fake_.names(), (std::vector<std::string>{"release", "establish"}));
}

INSTANTIATE_TEST_SUITE_P(Codes, ServiceLost,
                         ::testing::Values(pcsc::kNoService, pcsc::kServiceStopped, pcsc::kInvalidHandle),
                         [](const auto &i) {
                             switch (i.param) {
                                 case pcsc::kNoService: return std::string("NoService");
                                 case pcsc::kServiceStopped: return std::string("ServiceStopped");
                                 default: return std::string("InvalidHandle");
                             }
                         });

// Other failures keep the context: a card removed in the middle of a
// transmit, or a reader without a card at a presence check.
TEST_F(CardReaderFront, OtherFailuresKeepTheContext) {
    connectCard();
    fake_.transmitRc = 0x80100069u;  // the card was removed
    EXPECT_EQ(recordInUse(), pcsc::ProtocolRecord::t1);
    fake_.connectRc = 0x8010000Cu;  // no card
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 0);
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 0);
    EXPECT_EQ(fake_.count("establish"), 1);
    EXPECT_EQ(fake_.count("release"), 0);
}

// Without a power-up there is no context to renew: presence stays 0 and
// makes none.
TEST_F(CardReaderFront, PresenceBeforeAnyPowerUpMakesNoContext) {
    fake_.connectRc = pcsc::kInvalidHandle;  // what a connect on no context meets
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), 0);
    EXPECT_EQ(fake_.count("establish"), 0);
}

// ------------------------------------------------------------ status, transmit, disconnect

TEST_F(CardReaderFront, StatusAsksTheHandleWithAClearedHundredByteAtrBuffer) {
    connectCard();
    // Both functions make the same status request and turn a failure into -1; the service's own
    // code is not passed on.
    for (auto fn : {Zel_ICCardReaderReset, SmartCardReset}) {
        fake_.statusRc = pcsc::kSuccess;
        EXPECT_EQ(fn(), 0);
        const FakePcsc::Call *c = fake_.last("status");
        EXPECT_EQ(c->target, 0x4A0u);
        EXPECT_EQ(c->arg, 100u);
        EXPECT_TRUE(fake_.statusAtrWasClear);
        fake_.statusRc = kFail;
        EXPECT_EQ(fn(), -1);
    }
}

using TransmitFn = std::function<int32_t(const uint8_t *, int32_t, uint8_t *, int32_t *)>;
struct TransmitEntry {
    // Also read by the tests: the name PICCTransceive selects the expected result 0 on failure,
    // where the other two entries expect -1. Renaming it there changes what the tests demand.
    const char *name;
    TransmitFn fn;
};
void PrintTo(const TransmitEntry &e, std::ostream *os) { *os << e.name; }

class Transmit : public CardReaderFront, public ::testing::WithParamInterface<TransmitEntry> {};

TEST_P(Transmit, SendsTheApduAndReportsTheLengthTheServiceLeft) {
    // T=0 is asked for because connectCard uses T=1 by default; the t0 seen below must come from
    // this connect.
    connectCard(pcsc::kProtocolT0);
    fake_.answer = {0x6F, 0x02, 0x84, 0x00, 0x90, 0x00};
    fake_.answerLength = 6;
    const Bytes apdu = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00, 0x00};
    uint8_t rsp[256] = {};
    // Set to -1 so that the 6 below can only have been written by the call. It does not limit the
    // buffer either: the service is told 256 whatever is passed here.
    int32_t n = -1;
    const int32_t rc = GetParam().fn(apdu.data(), static_cast<int32_t>(apdu.size()), rsp, &n);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(Bytes(rsp, rsp + 6), fake_.answer);
    EXPECT_EQ(fake_.sent, apdu);
    EXPECT_EQ(fake_.sentRecord, pcsc::ProtocolRecord::t0);
    EXPECT_EQ(fake_.last("transmit")->target, 0x4A0u);
    // The caller's buffer must really have that room, since its size is not a parameter of the
    // call.
    EXPECT_EQ(fake_.last("transmit")->arg, 256u) << "the response buffer holds 256 bytes";
}

TEST_P(Transmit, FailureStillReportsTheLength) {
    connectCard();
    fake_.transmitRc = 0x80100016u;
    fake_.answerLength = 0;
    const Bytes apdu = {0x00, 0xB2, 0x01, 0x0C, 0x00};
    uint8_t rsp[256];
    int32_t n = 99;
    const int32_t rc = GetParam().fn(apdu.data(), static_cast<int32_t>(apdu.size()), rsp, &n);
    EXPECT_EQ(n, 0);
    // The contactless call returns 0 even now, so its callers learn of the failure from the length
    // and not from the result.
    EXPECT_EQ(rc, std::string(GetParam().name) == "PICCTransceive" ? 0 : -1);
}

TEST_P(Transmit, FailureThatLeavesTheLengthAsHandedOverDeliversNoBytes) {
    // The service fails early and leaves the length at the 256 it was given.
    connectCard();
    fake_.transmitRc = kFail;
    // The fake hands back the size it was given. Passed on as it is, 256 would make the caller
    // take an untouched buffer for a full response, so after a failure the length must become 0.
    fake_.answerLength = 256;
    const Bytes apdu = {0x00, 0xB2, 0x01, 0x0C, 0x00};
    uint8_t rsp[256] = {};
    int32_t n = 99;
    GetParam().fn(apdu.data(), static_cast<int32_t>(apdu.size()), rsp, &n);
    EXPECT_EQ(n, 0);
}

TEST_P(Transmit, LengthAboveTheBufferIsCutTo256) {
    connectCard();
    // The transmit itself succeeds here. An uncut 4000 would send a caller reading far past its
    // 256 bytes.
    fake_.answerLength = 4000;
    const Bytes apdu = {0x00, 0xB2, 0x01, 0x0C, 0x00};
    uint8_t rsp[256];
    int32_t n = 0;
    GetParam().fn(apdu.data(), static_cast<int32_t>(apdu.size()), rsp, &n);
    EXPECT_EQ(n, 256);
}

TEST_P(Transmit, NegativeApduLengthIsRefusedBeforeTheService) {
    connectCard();
    const uint8_t apdu[4] = {0x00, 0xA4, 0x04, 0x00};
    uint8_t rsp[256];
    // An odd starting value that shows the early return: unlike a failed transmit, which sets the
    // length to 0, a refused call does not write it.
    int32_t n = 77;
    const int32_t rc = GetParam().fn(apdu, -1, rsp, &n);
    EXPECT_EQ(fake_.count("transmit"), 0);
    EXPECT_EQ(n, 77) << "the length is left as it was";
    EXPECT_EQ(rc, std::string(GetParam().name) == "PICCTransceive" ? 0 : -1);
}

// A context is held but no card was ever connected. The library does not stop the call itself: it
// goes to the service with handle 0, and the service's refusal becomes the failure.
TEST_P(Transmit, BeforeAnyConnectGoesOutWithoutARecordAndFails) {
    ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
    fake_.transmitRc = kFail;  // what the service says to an empty handle
    fake_.answerLength = 0;
    const Bytes apdu = {0x00, 0xA4, 0x04, 0x00};
    uint8_t rsp[256];
    int32_t n = 5;
    const int32_t rc = GetParam().fn(apdu.data(), static_cast<int32_t>(apdu.size()), rsp, &n);
    EXPECT_EQ(fake_.last("transmit")->target, 0u);
    EXPECT_EQ(fake_.sentRecord, pcsc::ProtocolRecord::none);
    EXPECT_EQ(rc, std::string(GetParam().name) == "PICCTransceive" ? 0 : -1);
}

INSTANTIATE_TEST_SUITE_P(Entries, Transmit,
                         ::testing::Values(TransmitEntry{"ICCTranceive",
                                                         [](const uint8_t *a, int32_t n, uint8_t *r, int32_t *rn) {
                                                             return Zel_ICCardReaderTranceiveData(-1, a, n, r, rn);
                                                         }},
                                           TransmitEntry{"PICCTransceive", Zel_PICCardReaderTransceiveData},
                                           TransmitEntry{"SmrtCardTramsit", SmrtCardTramsit}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(CardReaderFront, PowerDownsEjectAndReturnZeroWhateverTheServiceSays) {
    connectCard();
    fake_.disconnectRc = kFail;
    EXPECT_EQ(Zel_ICCardReaderPowerdown(), 0);
    EXPECT_EQ(fake_.last("disconnect")->arg, pcsc::kEjectCard);
    EXPECT_EQ(fake_.last("disconnect")->target, 0x4A0u);
    // The second power-down asks the service again, even though the first has already done so, and
    // it also returns 0.
    EXPECT_EQ(Zel_PICCardReaderPowerdown(), 0);
    EXPECT_EQ(fake_.count("disconnect"), 2);
    EXPECT_EQ(fake_.last("disconnect")->arg, pcsc::kEjectCard);
}

TEST_F(CardReaderFront, SmartCardDisconnectReturnsTheServicesOwnCode) {
    connectCard();
    // Unlike the power-downs, this call hides nothing. The code passes through bit for bit, so
    // 0x80100003 arrives as the negative number -2146435069.
    for (uint32_t rc : {kFail, 0x8010000Cu, 0x00000006u, pcsc::kSuccess}) {
        fake_.disconnectRc = rc;
        EXPECT_EQ(SmartCardDisconnect(), static_cast<int32_t>(rc));
        EXPECT_EQ(fake_.last("disconnect")->arg, pcsc::kEjectCard);
    }
    EXPECT_EQ(SmartCardDisconnect(), 0);
    EXPECT_EQ(static_cast<uint32_t>(SmartCardDisconnect()), 0u);
}

// Contact and contactless calls share one handle and one record.
TEST_F(CardReaderFront, ContactAndContactlessShareTheHandle) {
    // The contact check connects handle 0x4A0 with T=0. The contactless check then replaces both
    // with 0x4A1 and T=1, and the contact transceive that follows must use the new pair.
    connectCard(pcsc::kProtocolT0);
    fake_.activeProtocol = pcsc::kProtocolT1;
    ASSERT_EQ(Zel_PICCardReaderIsCardNearField(nullptr, nullptr), 1);
    uint8_t apdu[] = {0x00, 0xB2, 0x01, 0x0C, 0x00};
    uint8_t rsp[256];
    int32_t n = 0;
    EXPECT_EQ(Zel_ICCardReaderTranceiveData(0, apdu, sizeof apdu, rsp, &n), 0);
    EXPECT_EQ(fake_.last("transmit")->target, 0x4A1u);
    EXPECT_EQ(fake_.sentRecord, pcsc::ProtocolRecord::t1);
}

// ------------------------------------------------------------ reader list

TEST_F(CardReaderFront, ReaderListIsANewBufferOfTheNamesWithTheDoubleTerminator) {
    ASSERT_EQ(InitSmartCardDevice(), 0);
    char *list = ListSmartCardReaderList();
    ASSERT_NE(list, nullptr);
    // The length is given because the list has terminators inside; a string built from the pointer
    // alone would end after "Reader A".
    EXPECT_EQ(std::string(list, fake_.list.size()), fake_.list);
    EXPECT_EQ(fake_.last("listSize")->target, 0xC0u);
    EXPECT_EQ(fake_.last("list")->arg, fake_.list.size()) << "the buffer has the size the first query gave";
    // The list belongs to the caller, who frees it with free and not with delete.
    std::free(list);
}

TEST_F(CardReaderFront, ReaderListFailuresGiveNullAndKeepNothing) {
    ASSERT_EQ(InitSmartCardDevice(), 0);
    // The size query fails, so the second query must not be made at all.
    fake_.sizeRc = 0x8010002Eu;  // no readers
    EXPECT_EQ(ListSmartCardReaderList(), nullptr);
    EXPECT_EQ(fake_.count("list"), 0);
    fake_.sizeRc = pcsc::kSuccess;
    // This time the size is known and the second query fails, after a buffer may already have been
    // allocated. Null is returned, so the caller has nothing to free and the library must release
    // it.
    fake_.listRc = kFail;
    EXPECT_EQ(ListSmartCardReaderList(), nullptr);  // the sanitizer build sees a leaked buffer
    EXPECT_EQ(fake_.count("list"), 1);
}

// ------------------------------------------------------------ the transceive trace

TEST_F(CardReaderFront, ContactlessTransceiveWritesTheThreeTraceLines) {
    connectCard();
    fake_.answer = {0x6F, 0x00, 0x90, 0x00};
    fake_.answerLength = 4;
    // Comes after connectCard, so that the log holds only what the transceive writes.
    clearLog();
    const uint8_t apdu[] = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
    uint8_t rsp[256];
    int32_t n = 0;
    EXPECT_EQ(Zel_PICCardReaderTransceiveData(apdu, sizeof apdu, rsp, &n), 0);
    // Compared as one text, so the upper-case hex without spaces, the order of the lines and the
    // mix of \n and \r\n endings are all fixed by this test.
    EXPECT_EQ(readLog(),
              "dataIn:00A40400023F00\n"
              "SDK debug info[source\\PICCardReader:Zel_PICCardReaderTransceiveData:100] "
              "PICCTransceive ret:0,return Len:4\r\n"
              "receive data: 6F009000\n");
}

TEST_F(CardReaderFront, FailedTransceiveLogsMinusOneAndReturnsZero) {
    connectCard();
    fake_.transmitRc = kFail;
    fake_.answerLength = 0;
    clearLog();
    const uint8_t apdu[] = {0x80, 0xCA, 0x9F, 0x17};
    uint8_t rsp[256];
    int32_t n = 12;
    EXPECT_EQ(Zel_PICCardReaderTransceiveData(apdu, sizeof apdu, rsp, &n), 0);
    EXPECT_EQ(n, 0);
    // The -1 appears only in the trace, as the call returned 0. The Routing tests rely on this to
    // read the contactless result.
    EXPECT_EQ(readLog(),
              "dataIn:80CA9F17\n"
              "SDK debug info[source\\PICCardReader:Zel_PICCardReaderTransceiveData:100] "
              "PICCTransceive ret:-1,return Len:0\r\n"
              "receive data: \n");
}

// A back end that returns before it sets the length: the trace shows 0 and
// no bytes (not the caller's stale value), and the caller's value stays.
TEST_F(CardReaderFront, LengthTheBackEndDidNotSetIsTracedAsZero) {
    connectCard();
    clearLog();
    const uint8_t apdu[] = {0x00, 0xA4};
    uint8_t rsp[256];
    // A pattern that would show up as ABAB... in the last trace line if any byte of this buffer
    // were logged.
    std::memset(rsp, 0xAB, sizeof rsp);
    int32_t n = 200;
    // A negative length is refused before the service is called, which is the case where nobody
    // sets the length. The command line of the trace is empty for the same reason.
    EXPECT_EQ(Zel_PICCardReaderTransceiveData(apdu, -2, rsp, &n), 0);
    EXPECT_EQ(n, 200);
    EXPECT_EQ(readLog(),
              "dataIn:\n"
              "SDK debug info[source\\PICCardReader:Zel_PICCardReaderTransceiveData:100] "
              "PICCTransceive ret:-1,return Len:0\r\n"
              "receive data: \n");
}

TEST_F(CardReaderFront, ContactTransceiveWritesNoLog) {
    connectCard();
    clearLog();
    const uint8_t apdu[] = {0x00, 0xA4, 0x04, 0x00};
    uint8_t rsp[256];
    int32_t n = 0;
    EXPECT_EQ(Zel_ICCardReaderTranceiveData(0, apdu, sizeof apdu, rsp, &n), 0);
    EXPECT_EQ(readLog(), "");
}

// ------------------------------------------------------------ routing

// The links' transmit functions for the routing tests: each records the
// frame it is handed and fails with its own code, which the link returns
// unchanged. A cell's frame and result so name the link and the command.
enum class Link { kwt350, module, xol };
const char *linkName(Link l) { return l == Link::kwt350 ? "Kwt350" : l == Link::module ? "module" : "Xol"; }
// 5, 9 and 7 differ from one another and from the 0, 1 and -1 the PC/SC path gives, so a result
// alone tells which link it came from.
int32_t failureOf(Link l) { return l == Link::kwt350 ? 5 : l == Link::module ? 9 : 7; }

struct Sent {
    Link link;
    Bytes frame;
};
// Global because the links take plain functions, which have no fixture to write to. It is emptied
// before each export is called.
std::vector<Sent> g_sent;

// Copies the frame, as the request buffer is the caller's. Failing at once leaves the response and
// its length unwritten and gives the link no answer to go on with.
int32_t record(Link link, const uint8_t *request, int32_t requestLength) {
    g_sent.push_back({link, Bytes(request, request + requestLength)});
    return failureOf(link);
}
// Leaves out the names of the response parameters it does not use. This and the two recorders
// below differ only in the link they report, which is how a frame is traced to its link.
int32_t TERMSDK_CALL kwtRecorder(uint8_t *request, int32_t n, uint8_t *, int32_t *) {
    return record(Link::kwt350, request, n);
}
int32_t TERMSDK_CALL moduleRecorder(uint8_t *request, int32_t n, uint8_t *, int32_t *) {
    return record(Link::module, request, n);
}
int32_t TERMSDK_CALL xolRecorder(uint8_t *request, int32_t n, uint8_t *, int32_t *) {
    return record(Link::xol, request, n);
}

// What one cell of the routing table does.
struct Route {
    // The kind decides which of the fields below count; the others keep filler values that the
    // test does not look at.
    enum Kind { pcscCall, zeroNoIo, link } kind;
    const char *pcscFn = nullptr;  // for pcscCall: the service call it makes
    Link target = Link::kwt350;    // for link: the link it sends to
    Bytes frame;                   // and the frame it sends
};
Route viaPcsc(const char *fn) { return {Route::pcscCall, fn, Link::kwt350, {}}; }
// For device types where the export has nothing to do: it must return 0 and reach neither the
// service nor a link.
Route zero() { return {Route::zeroNoIo, nullptr, Link::kwt350, {}}; }
Route viaLink(Link link, Bytes frame) { return {Route::link, nullptr, link, std::move(frame)}; }

// The APDU of the transceive calls, 00 A4 04 00 00.
const uint8_t g_apdu[] = {0x00, 0xA4, 0x04, 0x00, 0x00};
// Output space shared by the three wrappers below. Its contents are not checked; the tests go by
// the result and the recorded calls.
uint8_t g_rsp[256];
int32_t g_len;

// The wrappers bind fixed arguments, so that exports with parameters fit the same argument-free
// pointer as the others in the table.
int32_t callIccTransceive() { return Zel_ICCardReaderTranceiveData(0, g_apdu, sizeof g_apdu, g_rsp, &g_len); }
int32_t callPiccNearField() { return Zel_PICCardReaderIsCardNearField(g_rsp, &g_len); }
int32_t callPiccTransceive() { return Zel_PICCardReaderTransceiveData(g_apdu, sizeof g_apdu, g_rsp, &g_len); }

struct Export {
    const char *name;
    int32_t (*call)();
    // Indexed by column(): type 1 reads cell 0, type 3 reads cell 2, and types 0, 7 and 255 all
    // read cell 3.
    Route cell[4];  // types 1, 2, 3, and 0 / any other value
    // Expected when the cell is a PC/SC call. For a link the expected result is failureOf of that
    // link instead.
    int32_t pcscResult;
    // The export returns 0 whatever its route did; the route's result is
    // the status its trace logs.
    bool traced = false;
};

// Each link's frame for each command (the APDU commands carry g_apdu).
const Bytes kKwtPresent = {0x10, 0x02, 0x00, 0x03, 0x43, 0x43, 0x31, 0x10, 0x03, 0x33};
const Bytes kKwtReset = {0x10, 0x02, 0x00, 0x04, 0x43, 0x42, 0x30, 0x31, 0x10, 0x03, 0x05};
// Contains the five bytes of g_apdu, so changing that command means changing this frame and the
// other APDU frames too.
const Bytes kKwtContactApdu = {0x10, 0x02, 0x00, 0x08, 0x43, 0x42, 0x32, 0x00,
                               0xA4, 0x04, 0x00, 0x00, 0x10, 0x03, 0x9A};
const Bytes kKwtContactDown = {0x10, 0x02, 0x00, 0x03, 0x43, 0x42, 0x31, 0x10, 0x03, 0x32};
const Bytes kKwtPoll = {0x10, 0x02, 0x00, 0x03, 0x43, 0x50, 0x30, 0x10, 0x03, 0x21};
const Bytes kKwtContactlessApdu = {0x10, 0x02, 0x00, 0x0A, 0x43, 0x50, 0x32, 0x00, 0x05,
                                   0x00, 0xA4, 0x04, 0x00, 0x00, 0x10, 0x03, 0x8F};
const Bytes kKwtContactlessDown = {0x10, 0x02, 0x00, 0x03, 0x43, 0x50, 0x31, 0x10, 0x03, 0x20};
const Bytes kModulePoll = {0x02, 0x00, 0x02, 0x40, 0x30, 0x03, 0x73};
const Bytes kModuleApdu = {0x02, 0x00, 0x07, 0x40, 0x31, 0x00, 0xA4, 0x04, 0x00, 0x00, 0x03, 0xD7};
const Bytes kModuleDown = {0x02, 0x00, 0x02, 0x40, 0x33, 0x03, 0x70};
// Types 1 and 2 and the last column all beep through this link. For type 1 that is a different
// link from the one its card commands use, and for the last column the cards go through PC/SC.
const Bytes kModuleBeep = {0x02, 0x00, 0x03, 0x41, 0x30, 0x01, 0x03, 0x72};
// Type 3 is the only one whose contactless power-up sends a frame; types 1 and 2 return 0 without
// any I/O, and the rest establish a context.
const Bytes kXolPowerUp = {0x02, 0x01, 0x00, 0x00};
const Bytes kXolPoll = {0x02, 0x05, 0x00, 0x01, 0x00};
const Bytes kXolApdu = {0x02, 0x07, 0x00, 0x06, 0x00, 0xA4, 0x04, 0x00, 0x00, 0x00};
const Bytes kXolDown = {0x02, 0x03, 0x00, 0x00};
const Bytes kXolBeep = {0x02, 0x0F, 0x00, 0x00};

// The fake's card answers with T=1; its disconnect fails, so a power-down
// that returns 0 shows the fixed result. A context is held when each export
// is called, so establishing asks the service whether it is still valid.
const Export kExports[] = {
    {"Zel_ICCardReaderPowerup",
     Zel_ICCardReaderPowerup,
     {zero(), viaPcsc("isValid"), viaPcsc("isValid"), viaPcsc("isValid")},
     0},
    {"Zel_ICCardReaderIsCardInserted",
     Zel_ICCardReaderIsCardInserted,
     {viaLink(Link::kwt350, kKwtPresent), viaPcsc("connect"), viaPcsc("connect"), viaPcsc("connect")},
     1},
    {"Zel_ICCardReaderReset",
     Zel_ICCardReaderReset,
     {viaLink(Link::kwt350, kKwtReset), viaPcsc("status"), viaPcsc("status"), viaPcsc("status")},
     0},
    {"Zel_ICCardReaderTranceiveData",
     callIccTransceive,
     {viaLink(Link::kwt350, kKwtContactApdu), viaPcsc("transmit"), viaPcsc("transmit"), viaPcsc("transmit")},
     0},
    {"Zel_ICCardReaderPowerdown",
     Zel_ICCardReaderPowerdown,
     {viaLink(Link::kwt350, kKwtContactDown), viaPcsc("disconnect"), viaPcsc("disconnect"), viaPcsc("disconnect")},
     0},
    {"Zel_PICCardReaderPowerup",
     Zel_PICCardReaderPowerup,
     {zero(), zero(), viaLink(Link::xol, kXolPowerUp), viaPcsc("isValid")},
     0},
    {"Zel_PICCardReaderIsCardNearField",
     callPiccNearField,
     {viaLink(Link::kwt350, kKwtPoll), viaLink(Link::module, kModulePoll), viaLink(Link::xol, kXolPoll),
      viaPcsc("connect")},
     1},
    {"Zel_PICCardReaderTransceiveData",
     callPiccTransceive,
     {viaLink(Link::kwt350, kKwtContactlessApdu), viaLink(Link::module, kModuleApdu), viaLink(Link::xol, kXolApdu),
      viaPcsc("transmit")},
     0,
     true},
    {"Zel_PICCardReaderPowerdown",
     Zel_PICCardReaderPowerdown,
     {viaLink(Link::kwt350, kKwtContactlessDown), viaLink(Link::module, kModuleDown), viaLink(Link::xol, kXolDown),
      viaPcsc("disconnect")},
     0},
    {"Zel_Beep",
     Zel_Beep,
     {viaLink(Link::module, kModuleBeep), viaLink(Link::module, kModuleBeep), viaLink(Link::xol, kXolBeep),
      viaLink(Link::module, kModuleBeep)},
     0},
};

// The parameter is the device type. Each test runs the whole export table for that one type, with
// a fake service and three recording links in place, so a call that goes astray is caught wherever
// it lands.
class Routing : public CardReaderFront, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override {
        CardReaderFront::SetUp();
        g_sent.clear();
        InitKwt350SmartCardReaderModule(kwtRecorder);
        InitPiccReaderModule(moduleRecorder);
        InitXolPiccReaderModule(xolRecorder);
    }
    void TearDown() override {
        // Taken out before the base tear-down, in the reverse order of SetUp, so that no recorder
        // outlives the test that installed it.
        InitKwt350SmartCardReaderModule(nullptr);
        InitPiccReaderModule(nullptr);
        InitXolPiccReaderModule(nullptr);
        CardReaderFront::TearDown();
    }
    // Column of the routing table for a device type.
    static int column(int32_t type) { return type >= 1 && type <= 3 ? type - 1 : 3; }
    // The status the contactless transceive logged.
    int32_t tracedStatus() {
        const std::string log = readLog();
        const std::string key = "PICCTransceive ret:";
        const size_t at = log.find(key);
        if (at == std::string::npos) {
            // ASSERT cannot be used in a function that returns a value, so the failure is added by
            // hand.
            ADD_FAILURE() << "no transceive trace in: " << log;
            // Matches no result in the table, so the caller's comparison fails as well.
            return INT32_MIN;
        }
        // stoi takes the sign and the digits and stops at the comma: "ret:5,return Len:0" gives 5.
        return std::stoi(log.substr(at + key.size()));
    }
};

TEST_P(Routing, EveryExportGoesWhereTheTableSays) {
    const int32_t type = GetParam();
    for (const Export &e : kExports) {
        SCOPED_TRACE(std::string(e.name) + " with device type " + std::to_string(type));
        Zel_ICCardReaderSetDeviceType(READER_DEVICE_PCSC);
        connectCard();
        fake_.disconnectRc = kFail;
        fake_.calls.clear();
        g_sent.clear();
        clearLog();
        Zel_ICCardReaderSetDeviceType(type);

        const Route &r = e.cell[column(type)];
        const int32_t got = e.call();
        int32_t routeResult = got;
        if (e.traced) {
            EXPECT_EQ(got, 0) << "returns 0 whatever the route did";
            routeResult = tracedStatus();
        }
        switch (r.kind) {
            case Route::pcscCall:
                EXPECT_EQ(fake_.count(r.pcscFn), 1) << "calls the service";
                EXPECT_TRUE(g_sent.empty()) << "no link is sent anything";
                EXPECT_EQ(routeResult, e.pcscResult);
                break;
            case Route::zeroNoIo:
                EXPECT_TRUE(fake_.calls.empty());
                EXPECT_TRUE(g_sent.empty());
                EXPECT_EQ(got, 0);
                break;
            case Route::link:
                EXPECT_TRUE(fake_.calls.empty()) << "the service is not asked";
                ASSERT_EQ(g_sent.size(), 1u) << "one frame to one link";
                EXPECT_STREQ(linkName(g_sent[0].link), linkName(r.target));
                EXPECT_EQ(g_sent[0].frame, r.frame);
                EXPECT_EQ(routeResult, failureOf(r.target)) << "the link's result is the result";
                break;
        }
        fake_.disconnectRc = pcsc::kSuccess;
    }
}

// 0, 7 and 255 stand for every type outside 1 to 3; 255 is the highest value the setting can hold.
INSTANTIATE_TEST_SUITE_P(DeviceTypes, Routing, ::testing::Values(0, 1, 2, 3, 7, 255),
                         [](const auto &i) { return "type" + std::to_string(i.param); });

}  // namespace
