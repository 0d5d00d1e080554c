// The Kwt350 reader link: its request frames, its results by reply, and
// replies whose lengths do not fit.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScriptedTransmit.h"
#include "TestEnv.h"
#include "internal/ReaderFrames.h"
#include "internal/ReaderLinks.h"
#include "termsdk.h"

using namespace testsupport;
namespace kwt = termsdk::kwt350;

namespace {

const std::vector<uint8_t> kSelect = bytes({0x00, 0xA4, 0x04, 0x00, 0x00});

// A reply frame 10 02 <field> <verdict> <payload> 10 03 <check>; the check
// byte is not read by the link, so it is left 0.
std::vector<uint8_t> reply(uint8_t verdict, std::vector<uint8_t> payload, int field = -1) {
    const size_t f = field < 0 ? payload.size() + 1 : static_cast<size_t>(field);
    std::vector<uint8_t> r{0x10, 0x02, static_cast<uint8_t>(f >> 8), static_cast<uint8_t>(f & 0xFF), verdict};
    r.insert(r.end(), payload.begin(), payload.end());
    r.insert(r.end(), {0x10, 0x03, 0x00});
    return r;
}

// The reply to the contactless APDU: 'P', 00 00, the length, the response.
std::vector<uint8_t> contactlessReply(std::vector<uint8_t> response, int length = -1) {
    const size_t n = length < 0 ? response.size() : static_cast<size_t>(length);
    std::vector<uint8_t> payload{0x00, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)};
    payload.insert(payload.end(), response.begin(), response.end());
    return reply('P', payload);
}

class Kwt350Link : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ScriptedTransmit::reset();
        InitKwt350SmartCardReaderModule(&ScriptedTransmit::fn);
    }
    void TearDown() override {
        InitKwt350SmartCardReaderModule(nullptr);
        LibraryTest::TearDown();
    }
};

struct Operation {
    const char *name;
    std::function<int32_t()> run;
    std::vector<uint8_t> frame;
};

// Every command, with the frame it must send. The APDU operations run with
// the APDU 00 A4 04 00 00 and a 256-byte response buffer.
std::vector<Operation> operations() {
    static uint8_t response[256];
    static int32_t length;
    return {
        {"card-present", [] { return kwt::cardPresent(); },
         bytes({0x10, 0x02, 0x00, 0x03, 0x43, 0x43, 0x31, 0x10, 0x03, 0x33})},
        {"contact reset", [] { return kwt::contactReset(); },
         bytes({0x10, 0x02, 0x00, 0x04, 0x43, 0x42, 0x30, 0x31, 0x10, 0x03, 0x05})},
        {"contact power down", [] { return kwt::contactPowerDown(); },
         bytes({0x10, 0x02, 0x00, 0x03, 0x43, 0x42, 0x31, 0x10, 0x03, 0x32})},
        {"contact APDU", [] { return kwt::contactApdu(kSelect.data(), 5, response, &length); },
         bytes({0x10, 0x02, 0x00, 0x08, 0x43, 0x42, 0x32, 0x00, 0xA4, 0x04, 0x00, 0x00, 0x10, 0x03, 0x9A})},
        {"contactless poll", [] { return kwt::contactlessPoll(); },
         bytes({0x10, 0x02, 0x00, 0x03, 0x43, 0x50, 0x30, 0x10, 0x03, 0x21})},
        {"contactless power down", [] { return kwt::contactlessPowerDown(); },
         bytes({0x10, 0x02, 0x00, 0x03, 0x43, 0x50, 0x31, 0x10, 0x03, 0x20})},
        {"contactless APDU", [] { return kwt::contactlessApdu(kSelect.data(), 5, response, &length); },
         bytes({0x10, 0x02, 0x00, 0x0A, 0x43, 0x50, 0x32, 0x00, 0x05, 0x00, 0xA4, 0x04, 0x00, 0x00, 0x10, 0x03, 0x8F})},
    };
}

TEST_F(Kwt350Link, EveryCommandSendsItsFrameInOneSharedBuffer) {
    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        ScriptedTransmit::reset();
        ScriptedTransmit::answer(reply('P', {}));
        op.run();
        ASSERT_EQ(ScriptedTransmit::calls().size(), 1u);
        const auto &call = ScriptedTransmit::calls()[0];
        EXPECT_EQ(call.request, op.frame);
        EXPECT_EQ(call.requestLength, static_cast<int32_t>(op.frame.size()));
        EXPECT_EQ(call.replyLengthOnEntry, static_cast<int32_t>(op.frame.size()));
        EXPECT_TRUE(call.replyIsRequest);
    }
}

TEST_F(Kwt350Link, CommandBytesAreNotEscaped) {
    // A 0x10 inside the command is sent once, as it is.
    const auto apdu = bytes({0x10, 0x10, 0x03});
    uint8_t response[256];
    int32_t length = 0;
    ScriptedTransmit::answer(reply('P', {}));
    kwt::contactApdu(apdu.data(), 3, response, &length);
    EXPECT_EQ(ScriptedTransmit::calls()[0].request,
              bytes({0x10, 0x02, 0x00, 0x06, 0x43, 0x42, 0x32, 0x10, 0x10, 0x03, 0x10, 0x03, 0x37}));
}

// The results table: for each operation, what it returns without a
// transmit function, when the function fails, on an accepted and on a
// refused reply.
struct ResultRow {
    const char *name;
    int32_t noTransmit;
    int32_t accepted;
    int32_t refused;
};

TEST_F(Kwt350Link, ResultsByReply) {
    const std::vector<ResultRow> rows = {
        {"card-present", 0, 1, 0},       {"contact reset", -2, 0, -1},    {"contact power down", -2, 0, -1},
        {"contact APDU", -2, 0, -1},     {"contactless poll", -2, 0, -1}, {"contactless power down", -2, 0, -1},
        {"contactless APDU", -2, 0, -1},
    };
    const auto ops = operations();
    ASSERT_EQ(ops.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const bool contactless = std::string(rows[i].name) == "contactless APDU";
        const auto accepted = contactless ? contactlessReply({0x90, 0x00}) : reply('P', {'1', 0x90, 0x00}, 0x31);
        ScriptedTransmit::reset();
        ScriptedTransmit::answer(accepted);
        ScriptedTransmit::answer(reply('N', {0x90, 0x00}, 0x31));
        ScriptedTransmit::fail(5);
        EXPECT_EQ(ops[i].run(), rows[i].accepted);
        EXPECT_EQ(ops[i].run(), rows[i].refused);
        EXPECT_EQ(ops[i].run(), 5);

        InitKwt350SmartCardReaderModule(nullptr);
        EXPECT_EQ(ops[i].run(), rows[i].noTransmit);
        EXPECT_EQ(ScriptedTransmit::calls().size(), 3u);  // nothing sent
        InitKwt350SmartCardReaderModule(&ScriptedTransmit::fn);
    }
}

TEST_F(Kwt350Link, CardPresentReadsByte3OnlyWhenAccepted) {
    struct Row {
        uint8_t byte3, byte4;
        int32_t expected;
    };
    for (const Row &r : {Row{'1', 'P', 1}, Row{'0', 'P', 0}, Row{'2', 'P', 0}, Row{'1', 'N', 0}, Row{'1', 0x00, 0}}) {
        SCOPED_TRACE(testing::Message() << "byte3 " << int(r.byte3) << " byte4 " << int(r.byte4));
        ScriptedTransmit::answer(bytes({0x10, 0x02, 0x00, r.byte3, r.byte4, 0x10, 0x03, 0x00}));
        EXPECT_EQ(kwt::cardPresent(), r.expected);
    }
}

TEST_F(Kwt350Link, ContactApduDeliversTheLengthFieldLessTheVerdictByte) {
    ExactBuffer response(256);
    int32_t length = -7;
    ScriptedTransmit::answer(reply('P', {0x6F, 0x01, 0x84, 0x90, 0x00}));
    EXPECT_EQ(kwt::contactApdu(kSelect.data(), 5, response.data(), &length), 0);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(response.first(6), bytes({0x6F, 0x01, 0x84, 0x90, 0x00, 0xEE}));
}

TEST_F(Kwt350Link, ContactlessApduDeliversBytes7And8OfResponse) {
    ExactBuffer response(256);
    int32_t length = -7;
    ScriptedTransmit::answer(contactlessReply({0x90, 0x00, 0x55}, 2));
    EXPECT_EQ(kwt::contactlessApdu(kSelect.data(), 5, response.data(), &length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(response.first(3), bytes({0x90, 0x00, 0xEE}));
}

TEST_F(Kwt350Link, RefusedApduSetsLengthToZeroAndCopiesNothing) {
    ExactBuffer response(256);
    int32_t length = 33;
    ScriptedTransmit::answer(reply('N', {0x90, 0x00}));
    EXPECT_EQ(kwt::contactApdu(kSelect.data(), 5, response.data(), &length), -1);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(response.allAre(0xEE));
}

TEST_F(Kwt350Link, TransmitFailureLeavesTheCallersLengthAlone) {
    ExactBuffer response(256);
    int32_t length = 33;
    ScriptedTransmit::fail(5);
    EXPECT_EQ(kwt::contactlessApdu(kSelect.data(), 5, response.data(), &length), 5);
    EXPECT_EQ(length, 33);
    EXPECT_TRUE(response.allAre(0xEE));
}

// Replies whose lengths do not fit: each is refused with -1, length 0, and
// nothing lands in the caller's exact 256-byte buffer; the lengths at the
// limit are delivered in full.
TEST_F(Kwt350Link, ResponseLengthsAreBoundedByTheBufferAndTheCallers256Bytes) {
    struct Row {
        const char *name;
        bool contactless;
        int field;  // contact: length field; contactless: bytes 7 and 8
        int32_t expectedResult;
        int32_t expectedLength;
    };
    const std::vector<Row> rows = {
        {"contact 256 bytes", false, 257, 0, 256},
        {"contact 257 bytes", false, 258, -1, 0},
        {"contact empty response", false, 1, 0, 0},
        {"contact field 0", false, 0, -1, 0},
        {"contact field past the buffer", false, 505, -1, 0},
        {"contact field 0xFFFF", false, 0xFFFF, -1, 0},
        {"contactless 256 bytes", true, 256, 0, 256},
        {"contactless 257 bytes", true, 257, -1, 0},
        {"contactless 0xFFFF", true, 0xFFFF, -1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The reply fills the whole 512-byte buffer with 0xAB after its header.
        std::vector<uint8_t> full(512, 0xAB);
        if (r.contactless) {
            const auto head = contactlessReply({}, r.field);
            std::copy(head.begin(), head.begin() + 9, full.begin());
        } else {
            const auto head = reply('P', {}, r.field);
            std::copy(head.begin(), head.begin() + 5, full.begin());
        }
        ScriptedTransmit::answer(full);
        ExactBuffer response(256);
        int32_t length = -7;
        const int32_t rc = r.contactless ? kwt::contactlessApdu(kSelect.data(), 5, response.data(), &length)
                                         : kwt::contactApdu(kSelect.data(), 5, response.data(), &length);
        EXPECT_EQ(rc, r.expectedResult);
        EXPECT_EQ(length, r.expectedLength);
        if (r.expectedResult != 0) {
            EXPECT_TRUE(response.allAre(0xEE));
        } else {
            EXPECT_EQ(response.first(static_cast<size_t>(r.expectedLength)),
                      std::vector<uint8_t>(static_cast<size_t>(r.expectedLength), 0xAB));
        }
    }
}

TEST_F(Kwt350Link, ApduThatDoesNotFitTheFrameIsRefusedUnsent) {
    struct Row {
        bool contactless;
        size_t apduLength;
        bool sent;
    };
    for (const Row &r : {Row{false, 502, true}, Row{false, 503, false}, Row{true, 500, true}, Row{true, 501, false}}) {
        SCOPED_TRACE(testing::Message() << (r.contactless ? "contactless " : "contact ") << r.apduLength);
        ScriptedTransmit::reset();
        ScriptedTransmit::answer(r.contactless ? contactlessReply({0x90, 0x00}) : reply('P', {0x90, 0x00}));
        ExactBuffer apdu(r.apduLength, 0x5A);
        uint8_t response[256];
        int32_t length = 9;
        const auto apduLength = static_cast<int32_t>(r.apduLength);
        const int32_t rc = r.contactless ? kwt::contactlessApdu(apdu.data(), apduLength, response, &length)
                                         : kwt::contactApdu(apdu.data(), apduLength, response, &length);
        if (r.sent) {
            EXPECT_EQ(rc, 0);
            ASSERT_EQ(ScriptedTransmit::calls().size(), 1u);
            EXPECT_EQ(ScriptedTransmit::calls()[0].requestLength, 512);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(length, 0);
            EXPECT_TRUE(ScriptedTransmit::calls().empty());
        }
    }
}

TEST_F(Kwt350Link, NegativeOrMissingArgumentsAreRefusedUnsent) {
    uint8_t response[256];
    int32_t length = 9;
    EXPECT_EQ(kwt::contactApdu(kSelect.data(), -1, response, &length), -1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(kwt::contactlessApdu(nullptr, 5, response, &length), -1);
    EXPECT_EQ(kwt::contactApdu(kSelect.data(), 5, nullptr, &length), -1);
    EXPECT_TRUE(ScriptedTransmit::calls().empty());
}

TEST_F(Kwt350Link, AReplyMayFillThe512ByteBuffer) {
    std::vector<uint8_t> full(512, 0x00);
    const auto head = reply('P', {});
    std::copy(head.begin(), head.begin() + 5, full.begin());
    ScriptedTransmit::answer(full);
    EXPECT_EQ(kwt::contactReset(), 0);
}

TEST_F(Kwt350Link, ReplacingTheTransmitFunctionTakesEffectAtOnce) {
    static int otherCalls = 0;
    otherCalls = 0;
    InitKwt350SmartCardReaderModule([](uint8_t *, int32_t, uint8_t *, int32_t *) -> int32_t {
        ++otherCalls;
        return 42;
    });
    EXPECT_EQ(kwt::contactPowerDown(), 42);
    EXPECT_EQ(otherCalls, 1);
    EXPECT_TRUE(ScriptedTransmit::calls().empty());
}

}  // namespace
