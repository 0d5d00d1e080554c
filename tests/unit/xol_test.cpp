// The Xol contactless reader link: fixed commands, APDU wrapping, status
// conversions, the log trace of the APDU exchange, and replies whose
// lengths do not fit.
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
namespace xol = termsdk::xol;

namespace {

const std::vector<uint8_t> kSelect = bytes({0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00, 0x00});

// An Xol reply: 02 <command> <length> <status word> <data>.
std::vector<uint8_t> reply(uint16_t sw, std::vector<uint8_t> data, int length = -1) {
    const size_t n = length < 0 ? data.size() + 2 : static_cast<size_t>(length);
    std::vector<uint8_t> r{0x02,
                           0x07,
                           static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n & 0xFF),
                           static_cast<uint8_t>(sw >> 8),
                           static_cast<uint8_t>(sw & 0xFF)};
    r.reserve(r.size() + data.size());  // spares GCC 12's false -Warray-bounds on the insert
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

class XolLink : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ScriptedTransmit::reset();
        InitXolPiccReaderModule(&ScriptedTransmit::fn);
    }
    void TearDown() override {
        InitXolPiccReaderModule(nullptr);
        LibraryTest::TearDown();
    }
};

// ---------------------------------------------------------------- wrapping

TEST(XolWrap, ApduShapes) {
    struct Row {
        const char *name;
        std::vector<uint8_t> apdu;
        std::vector<uint8_t> request;  // empty: refused
    };
    const std::vector<Row> rows = {
        {"Lc data and Le", kSelect,
         bytes({0x02, 0x07, 0x00, 0x0A, 0x00, 0xA4, 0x04, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x00, 0x00})},
        {"header alone", bytes({0x00, 0x84, 0x00, 0x00}), bytes({0x02, 0x07, 0x00, 0x04, 0x00, 0x84, 0x00, 0x00})},
        {"header and Le", bytes({0x00, 0xB2, 0x01, 0x0C, 0x00}),
         bytes({0x02, 0x07, 0x00, 0x06, 0x00, 0xB2, 0x01, 0x0C, 0x00, 0x00})},
        // Case 3 (data, no Le): no Le goes out, and the length field counts
        // the bytes that follow it, as for every other case.
        {"Lc data, no Le", bytes({0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x01}),
         bytes({0x02, 0x07, 0x00, 0x08, 0x00, 0xA4, 0x04, 0x00, 0x00, 0x02, 0x3F, 0x01})},
        {"VERIFY", bytes({0x00, 0x20, 0x00, 0x80, 0x08, 0x24, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         bytes({0x02, 0x07, 0x00, 0x0E, 0x00, 0x20, 0x00, 0x80, 0x00, 0x08, 0x24, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF,
                0xFF})},
        {"one data byte, no Le", bytes({0x00, 0x82, 0x00, 0x00, 0x01, 0x5A}),
         bytes({0x02, 0x07, 0x00, 0x07, 0x00, 0x82, 0x00, 0x00, 0x00, 0x01, 0x5A})},
        {"Le 00 (256 bytes)", bytes({0x00, 0xB0, 0x00, 0x00, 0x00}),
         bytes({0x02, 0x07, 0x00, 0x06, 0x00, 0xB0, 0x00, 0x00, 0x00, 0x00})},
        // Shapes of no short case: refused.
        {"Lc 0 and Le", bytes({0x80, 0xCA, 0x9F, 0x17, 0x00, 0x04}), {}},
        {"extended Le", bytes({0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}), {}},
        {"a byte after Le", bytes({0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00, 0x00, 0x00}), {}},
        {"empty", {}, {}},
        {"three bytes", bytes({0x00, 0xA4, 0x04}), {}},
        {"Lc claims more than it holds", bytes({0x00, 0xA4, 0x04, 0x00, 0x05, 0x01, 0x02}), {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ExactBuffer apdu(r.apdu.size());
        std::copy(r.apdu.begin(), r.apdu.end(), apdu.data());
        std::vector<uint8_t> out(320, 0xEE);
        const int32_t n = termsdk::frames::wrapXolApdu({apdu.data(), apdu.size()}, out);
        if (r.request.empty()) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(out, std::vector<uint8_t>(320, 0xEE));
        } else {
            ASSERT_EQ(n, static_cast<int32_t>(r.request.size()));
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), r.request);
        }
    }
}

TEST(XolWrap, LargestApduFitsAndASmallOutputIsRefused) {
    // Lc 255 with Le: 12 + 255 bytes.
    ExactBuffer apdu(261, 0x11);
    apdu.data()[4] = 0xFF;
    std::vector<uint8_t> out(320);
    ASSERT_EQ(termsdk::frames::wrapXolApdu({apdu.data(), apdu.size()}, out), 267);
    EXPECT_EQ(out[2], 0x01);  // 263 = 261 + 2
    EXPECT_EQ(out[3], 0x07);
    std::vector<uint8_t> small(266);
    EXPECT_EQ(termsdk::frames::wrapXolApdu({apdu.data(), apdu.size()}, small), -1);
    // Lc 255 without Le: 10 + 255 bytes.
    ExactBuffer case3(260, 0x11);
    case3.data()[4] = 0xFF;
    ASSERT_EQ(termsdk::frames::wrapXolApdu({case3.data(), case3.size()}, out), 265);
    EXPECT_EQ(out[2], 0x01);  // 261
    EXPECT_EQ(out[3], 0x05);
}

// An extended-length write (00 D6, 00 and a two-byte Lc of 256, the data)
// is not cut to a short frame: it is refused, whatever its length.
TEST(XolWrap, ExtendedLengthsAreRefused) {
    for (size_t size : {7u, 8u, 260u, 263u, 300u}) {
        SCOPED_TRACE(size);
        ExactBuffer apdu(size, 0x11);
        apdu.data()[0] = 0x00;
        apdu.data()[1] = 0xD6;
        apdu.data()[4] = 0x00;
        apdu.data()[5] = 0x01;
        apdu.data()[6] = 0x00;
        std::vector<uint8_t> out(320, 0xEE);
        EXPECT_EQ(termsdk::frames::wrapXolApdu({apdu.data(), apdu.size()}, out), -1);
        EXPECT_EQ(out, std::vector<uint8_t>(320, 0xEE));
    }
}

// ---------------------------------------------------------------- fixed commands

struct Fixed {
    const char *name;
    std::function<int32_t()> run;
    std::vector<uint8_t> request;
};

std::vector<Fixed> fixedCommands() {
    static uint8_t info[256];
    static int32_t length;
    return {
        {"power up", [] { return xol::powerUp(); }, bytes({0x02, 0x01, 0x00, 0x00})},
        {"poll", [] { return xol::poll(info, &length); }, bytes({0x02, 0x05, 0x00, 0x01, 0x00})},
        {"power down", [] { return xol::powerDown(); }, bytes({0x02, 0x03, 0x00, 0x00})},
        {"beep", [] { return xol::beep(); }, bytes({0x02, 0x0F, 0x00, 0x00})},
    };
}

TEST_F(XolLink, FixedCommandsGetASeparateCleared320ByteReplyBuffer) {
    for (const Fixed &f : fixedCommands()) {
        SCOPED_TRACE(f.name);
        ScriptedTransmit::reset();
        ScriptedTransmit::instance().inspectReply = 320;
        ScriptedTransmit::answer(std::vector<uint8_t>(320, 0xAB));  // a reply filling the buffer
        f.run();
        ASSERT_EQ(ScriptedTransmit::calls().size(), 1u);
        const auto &call = ScriptedTransmit::calls()[0];
        EXPECT_EQ(call.request, f.request);
        EXPECT_EQ(call.requestLength, static_cast<int32_t>(f.request.size()));
        EXPECT_EQ(call.replyLengthOnEntry, 0);
        EXPECT_FALSE(call.replyIsRequest);
        EXPECT_EQ(call.replyOnEntry, std::vector<uint8_t>(320, 0x00));
    }
}

TEST_F(XolLink, FixedCommandResults) {
    struct Row {
        const char *name;
        std::vector<uint8_t> reply;
        int32_t powerUp, poll, powerDown, beep;
    };
    const std::vector<Row> rows = {
        {"success", reply(0x0000, {}), 0, 0, 0, 0},
        {"status 12 34", reply(0x1234, {}), 0x12, 0x1234, 0x12, 0},
        {"status 0D BA", reply(0x0DBA, {}), 0x0D, 225, 0x0D, 0},
        {"status 6A 82", reply(0x6A82, {}), 0x6A, 27266, 0x6A, 0},
        {"status 90 00", reply(0x9000, {}), 0x90, -28672, 0x90, 0},
        {"status FF FF", reply(0xFFFF, {}), 0xFF, -1, 0xFF, 0},
    };
    const auto cmds = fixedCommands();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const int32_t expected[] = {r.powerUp, r.poll, r.powerDown, r.beep};
        for (size_t i = 0; i < cmds.size(); ++i) {
            SCOPED_TRACE(cmds[i].name);
            ScriptedTransmit::answer(r.reply);
            EXPECT_EQ(cmds[i].run(), expected[i]);
        }
    }
}

TEST_F(XolLink, TransmitFailureAndNoTransmitFunction) {
    for (const Fixed &f : fixedCommands()) {
        SCOPED_TRACE(f.name);
        ScriptedTransmit::fail(7);
        EXPECT_EQ(f.run(), 7);
    }
    InitXolPiccReaderModule(nullptr);
    const size_t sent = ScriptedTransmit::calls().size();
    for (const Fixed &f : fixedCommands()) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.run(), -1);
    }
    uint8_t response[256];
    int32_t length = 5;
    EXPECT_EQ(xol::apdu(kSelect.data(), 8, response, &length), -1);
    EXPECT_EQ(ScriptedTransmit::calls().size(), sent);
    EXPECT_EQ(readLog(), "");
}

TEST_F(XolLink, PollDeliversTheReplyFromByte4StatusIncluded) {
    ExactBuffer info(256);
    int32_t length = 0;
    ScriptedTransmit::answer(reply(0x0000, {0x04, 0xA1, 0xB2, 0xC3}, 6));
    EXPECT_EQ(xol::poll(info.data(), &length), 0);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(info.first(7), bytes({0x00, 0x00, 0x04, 0xA1, 0xB2, 0xC3, 0xEE}));
}

TEST_F(XolLink, PollWithACardStatusLeavesTheBuffersAlone) {
    ExactBuffer info(256);
    int32_t length = 3;
    ScriptedTransmit::answer(reply(0x0DBA, {1, 2, 3}));
    EXPECT_EQ(xol::poll(info.data(), &length), 225);
    EXPECT_EQ(length, 3);
    EXPECT_TRUE(info.allAre(0xEE));
}

// ---------------------------------------------------------------- APDU exchange

TEST_F(XolLink, ApduExchangeSharesOneBufferAndTracesBothWays) {
    ExactBuffer response(256);
    int32_t length = 0;
    ScriptedTransmit::answer(reply(0x0000, {0x90, 0x00}), 8);
    EXPECT_EQ(xol::apdu(kSelect.data(), 8, response.data(), &length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(response.first(3), bytes({0x90, 0x00, 0xEE}));
    const auto &call = ScriptedTransmit::calls().at(0);
    EXPECT_EQ(call.request,
              bytes({0x02, 0x07, 0x00, 0x0A, 0x00, 0xA4, 0x04, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x00, 0x00}));
    EXPECT_EQ(call.replyLengthOnEntry, 14);
    EXPECT_TRUE(call.replyIsRequest);
    EXPECT_EQ(readLog(),
              "c_apdu_cmd:0207000A00A4040000023F000000\n"
              "r_apdu_cmd:0207000400009000\n");
}

TEST_F(XolLink, ApduStatusWordsAndFailuresAreLoggedAndReturned) {
    struct Row {
        const char *name;
        bool fail;
        uint16_t sw;
        int32_t expected;
        std::string logLine;
    };
    const std::vector<Row> rows = {
        {"transmit fails", true, 0, 7, "tixol_transmit:7"},
        {"6A 82", false, 0x6A82, 27266, "picc return:27266"},
        {"90 00", false, 0x9000, -28672, "picc return:-28672"},
        {"0D BA is not mapped here", false, 0x0DBA, 3514, "picc return:3514"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        clearLog();
        if (r.fail) ScriptedTransmit::fail(7);
        else ScriptedTransmit::answer(reply(r.sw, {}), 6);
        ExactBuffer response(256);
        int32_t length = 41;
        EXPECT_EQ(xol::apdu(kSelect.data(), 8, response.data(), &length), r.expected);
        EXPECT_EQ(length, 41);
        EXPECT_TRUE(response.allAre(0xEE));
        const std::string log = readLog();
        // The line comes last and carries no line ending of its own.
        ASSERT_GE(log.size(), r.logLine.size());
        EXPECT_EQ(log.substr(log.size() - r.logLine.size()), r.logLine);
        EXPECT_EQ(log.rfind('\n'), log.size() - r.logLine.size() - 1);
    }
}

TEST_F(XolLink, ReplyTraceUsesTheLengthLeftCutTo320Bytes) {
    struct Row {
        int32_t lengthLeft;
        size_t tracedBytes;
    };
    for (const Row &r : {Row{6, 6}, Row{320, 320}, Row{100000, 320}, Row{-5, 0}}) {
        SCOPED_TRACE(r.lengthLeft);
        clearLog();
        ScriptedTransmit::answer(reply(0x6A82, {}), r.lengthLeft);
        uint8_t response[256];
        int32_t length = 0;
        xol::apdu(kSelect.data(), 8, response, &length);
        const std::string log = readLog();
        const size_t start = log.find("r_apdu_cmd:");
        ASSERT_NE(start, std::string::npos);
        const size_t end = log.find('\n', start);
        EXPECT_EQ(end - start - 11, 2 * r.tracedBytes);
    }
}

TEST_F(XolLink, MalformedApdusAreRefusedUnsentAndUnlogged) {
    const std::vector<std::vector<uint8_t>> malformed = {
        bytes({0x00, 0xA4, 0x04}),                                      // below a header
        bytes({0x00, 0xA4, 0x04, 0x00, 0x09, 0x3F}),                    // Lc past the APDU
        bytes({0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00, 0x00, 0x00}),  // a byte after Le
        bytes({0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}),              // extended Le
        bytes({0x00, 0xD6, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02}),  // extended Lc
    };
    uint8_t response[256];
    int32_t length = 0;
    for (const auto &apdu : malformed)
        EXPECT_EQ(xol::apdu(apdu.data(), static_cast<int32_t>(apdu.size()), response, &length), -1);
    EXPECT_EQ(xol::apdu(nullptr, 8, response, &length), -1);
    EXPECT_EQ(xol::apdu(kSelect.data(), -8, response, &length), -1);
    EXPECT_TRUE(ScriptedTransmit::calls().empty());
    EXPECT_EQ(readLog(), "");
}

// A case-3 command goes out without Le, and its trace hides the PIN.
TEST_F(XolLink, Case3CommandGoesOutWithoutLe) {
    const auto verify = bytes({0x00, 0x20, 0x00, 0x80, 0x08, 0x24, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    ScriptedTransmit::answer(reply(0x0000, {0x90, 0x00}), 8);
    ExactBuffer response(256);
    int32_t length = 0;
    EXPECT_EQ(xol::apdu(verify.data(), static_cast<int32_t>(verify.size()), response.data(), &length), 0);
    EXPECT_EQ(length, 2);
    const auto &call = ScriptedTransmit::calls().at(0);
    EXPECT_EQ(call.request, bytes({0x02, 0x07, 0x00, 0x0E, 0x00, 0x20, 0x00, 0x80, 0x00, 0x08, 0x24, 0x12, 0x34, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(call.replyLengthOnEntry, 18);
    EXPECT_EQ(readLog(),
              "c_apdu_cmd:0207000E002000800008****************\n"
              "r_apdu_cmd:0207000400009000\n");
}

TEST_F(XolLink, HostileLengthsAreRefusedAndCopyNothing) {
    struct Row {
        const char *name;
        bool poll;
        int field;
        int32_t expected;
        int32_t delivered;
    };
    const std::vector<Row> rows = {
        {"poll 256 bytes", true, 256, 0, 256},
        {"poll 257 bytes", true, 257, -1, 0},
        {"poll 0xFFFF", true, 0xFFFF, -1, 0},
        {"APDU 256 bytes", false, 258, 0, 256},
        {"APDU 257 bytes", false, 259, -1, 0},
        {"APDU 0xFFFF", false, 0xFFFF, -1, 0},
        {"APDU field 2: empty response", false, 2, 0, 0},
        {"APDU field 1", false, 1, -1, 0},
        {"APDU field 0", false, 0, -1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> full(320, 0xAB);
        const auto head = reply(0x0000, {}, r.field);
        std::copy(head.begin(), head.end(), full.begin());
        ScriptedTransmit::answer(full, 320);
        ExactBuffer out(256);
        int32_t length = -7;
        const int32_t rc = r.poll ? xol::poll(out.data(), &length) : xol::apdu(kSelect.data(), 8, out.data(), &length);
        EXPECT_EQ(rc, r.expected);
        if (r.expected != 0) {
            EXPECT_EQ(length, -7);
            EXPECT_TRUE(out.allAre(0xEE));
        } else {
            EXPECT_EQ(length, r.delivered);
            if (r.poll && r.delivered > 0) {
                EXPECT_EQ(out.first(3), bytes({0x00, 0x00, 0xAB}));
            } else if (r.delivered > 0) {
                EXPECT_EQ(out.first(static_cast<size_t>(r.delivered)),
                          std::vector<uint8_t>(static_cast<size_t>(r.delivered), 0xAB));
            }
        }
    }
}

}  // namespace
