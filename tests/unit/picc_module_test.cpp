// The contactless module link: its request frames, its results by reply,
// and replies whose lengths do not fit.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ScriptedTransmit.h"
#include "TestEnv.h"
#include "internal/ReaderLinks.h"
#include "termsdk.h"

using namespace testsupport;
namespace mod = termsdk::piccmodule;

namespace {

// Drives the poll, APDU, power-down and beep calls of the contactless module through a scripted
// transmit function, so each test fixes the exact reply bytes and then checks the result code, the
// frame sent and the caller's buffers. The fixture installs that function before a test and
// removes it afterwards. Scripted answers are used up in the order they were queued, one for each
// frame sent, so the queueing order must match the order of the calls. Output buffers start out
// filled with 0xEE, which shows which bytes a call wrote.
const std::vector<uint8_t> kSelect = bytes({0x00, 0xA4, 0x04, 0x00, 0x00});

// A module reply 02 <L> <data> 03 <check>; the check byte is not read.
std::vector<uint8_t> reply(std::vector<uint8_t> data, int l = -1) {
    const size_t n = l < 0 ? data.size() : static_cast<size_t>(l);
    std::vector<uint8_t> r{0x02, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)};
    r.reserve(r.size() + data.size() + 2);  // spares GCC 12's false -Warray-bounds on the insert
    r.insert(r.end(), data.begin(), data.end());
    r.insert(r.end(), {0x03, 0x00});
    return r;
}

// A short reply: L = 4, the status at byte 6.
std::vector<uint8_t> shortReply(uint8_t status) { return reply({'@', '0', 0x00, status}); }

class PiccModuleLink : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ScriptedTransmit::reset();
        InitPiccReaderModule(&ScriptedTransmit::fn);
    }
    void TearDown() override {
        // The transmit pointer is process-wide, so it is taken out before the next test can reach
        // the script through it.
        InitPiccReaderModule(nullptr);
        LibraryTest::TearDown();
    }
};

struct Operation {
    const char *name;
    std::function<int32_t()> run;
    // The whole frame: 02, a two-byte length, the command and its data, 03, then the XOR of all
    // bytes before it. The length counts only command and data. For poll, 02^00^02^40^30^03 gives
    // 0x73.
    std::vector<uint8_t> frame;
};

std::vector<Operation> operations() {
    // Static storage lets the lambdas use these without a capture and keeps them valid after this
    // function returns.
    static uint8_t out[256];
    static int32_t length;
    return {
        {"poll", [] { return mod::poll(out, &length); }, bytes({0x02, 0x00, 0x02, 0x40, 0x30, 0x03, 0x73})},
        {"APDU", [] { return mod::apdu(kSelect.data(), 5, out, &length); },
         bytes({0x02, 0x00, 0x07, 0x40, 0x31, 0x00, 0xA4, 0x04, 0x00, 0x00, 0x03, 0xD7})},
        {"power down", [] { return mod::powerDown(); }, bytes({0x02, 0x00, 0x02, 0x40, 0x33, 0x03, 0x70})},
        {"beep", [] { return mod::beep(); }, bytes({0x02, 0x00, 0x03, 0x41, 0x30, 0x01, 0x03, 0x72})},
    };
}

TEST_F(PiccModuleLink, EveryCommandSendsItsFrameInOneSharedBuffer) {
    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        ScriptedTransmit::reset();
        ScriptedTransmit::answer(reply({'@', '0', 0x00}));
        op.run();
        ASSERT_EQ(ScriptedTransmit::calls().size(), 1u);
        const auto &call = ScriptedTransmit::calls()[0];
        EXPECT_EQ(call.request, op.frame);
        EXPECT_EQ(call.requestLength, static_cast<int32_t>(op.frame.size()));
        // The reply length goes in holding the request's size, not the buffer's capacity, and the
        // reply pointer is the request pointer, so a transmit function overwrites the request as
        // it answers.
        EXPECT_EQ(call.replyLengthOnEntry, static_cast<int32_t>(op.frame.size()));
        EXPECT_TRUE(call.replyIsRequest);
    }
}

// The results table, one row per operation: no transmit function, a
// failing one (9), a short reply with status 0x05 and with status 0, and a
// full reply.
TEST_F(PiccModuleLink, ResultsByReply) {
    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        ScriptedTransmit::reset();
        ScriptedTransmit::fail(9);
        ScriptedTransmit::answer(shortReply(0x05));
        ScriptedTransmit::answer(shortReply(0xF0));
        ScriptedTransmit::answer(shortReply(0x00));
        // L = 5 takes the full-reply path: poll reads its count 1 from byte 5, and APDU takes L -
        // 3 = 2 bytes. The 0x00 at byte 6 is therefore not what makes this a short reply; L = 4
        // is.
        ScriptedTransmit::answer(reply({'@', '0', 0x01, 0x00, 0x77}));  // full: L = 5
        EXPECT_EQ(op.run(), 9);
        EXPECT_EQ(op.run(), 5);
        EXPECT_EQ(op.run(), 0xF0);  // unsigned
        EXPECT_EQ(op.run(), 0);
        EXPECT_EQ(op.run(), 0);

        InitPiccReaderModule(nullptr);
        EXPECT_EQ(op.run(), -1);
        EXPECT_EQ(ScriptedTransmit::calls().size(), 5u);  // nothing sent
        // The next operation in the loop needs the link again.
        InitPiccReaderModule(&ScriptedTransmit::fn);
    }
}

TEST_F(PiccModuleLink, ShortReplyLeavesTheCallersBuffersAlone) {
    ExactBuffer info(256);
    int32_t infoLength = 77;
    ScriptedTransmit::answer(shortReply(0x05));
    EXPECT_EQ(mod::poll(info.data(), &infoLength), 5);
    EXPECT_EQ(infoLength, 77);
    EXPECT_TRUE(info.allAre(0xEE));

    ExactBuffer response(256);
    int32_t length = 77;
    ScriptedTransmit::answer(shortReply(0x00));
    EXPECT_EQ(mod::apdu(kSelect.data(), 5, response.data(), &length), 0);
    EXPECT_EQ(length, 77);
    EXPECT_TRUE(response.allAre(0xEE));
}

// Byte 5 holds 7, so the values 1 to 7 are copied and the 8 behind them is not, although L = 12
// covers it.
TEST_F(PiccModuleLink, PollDeliversByte5BytesFromByte7) {
    ExactBuffer info(256);
    int32_t infoLength = 0;
    ScriptedTransmit::answer(reply({'@', '0', 0x07, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(mod::poll(info.data(), &infoLength), 0);
    EXPECT_EQ(infoLength, 7);
    EXPECT_EQ(info.first(8), bytes({1, 2, 3, 4, 5, 6, 7, 0xEE}));
}

// L is forced to 5 while six data bytes follow, so only 5 - 3 = 2 are delivered and 0x55 stays
// behind.
TEST_F(PiccModuleLink, ApduDeliversLMinus3BytesFromByte6) {
    ExactBuffer response(256);
    int32_t length = 0;
    ScriptedTransmit::answer(reply({'@', '1', 0x00, 0x90, 0x00, 0x55}, 5));
    EXPECT_EQ(mod::apdu(kSelect.data(), 5, response.data(), &length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(response.first(3), bytes({0x90, 0x00, 0xEE}));
}

TEST_F(PiccModuleLink, HostileLengthsAreRefusedAndCopyNothing) {
    struct Row {
        const char *name;
        bool poll;
        int length;  // poll: byte 5; APDU: L
        int32_t expected;
        int32_t delivered;
    };
    const std::vector<Row> rows = {
        {"poll info to the end of the 100-byte buffer", true, 93, 0, 93},
        {"poll info past the buffer", true, 94, -1, 0},
        {"poll info 255", true, 255, -1, 0},
        {"APDU 256 bytes", false, 259, 0, 256},
        {"APDU 257 bytes", false, 260, -1, 0},
        {"APDU L 0xFFFF", false, 0xFFFF, -1, 0},
        {"APDU L 3: empty response", false, 3, 0, 0},
        {"APDU L 2", false, 2, -1, 0},
        {"APDU L 0", false, 0, -1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The whole reply buffer (100 or 512 bytes) is filled after the header.
        std::vector<uint8_t> full(r.poll ? 100 : 512, 0xAB);
        full[0] = 0x02;
        if (r.poll) {
            full[1] = 0x00;
            full[2] = 0x10;
            full[5] = static_cast<uint8_t>(r.length);
        } else {
            full[1] = static_cast<uint8_t>(r.length >> 8);
            full[2] = static_cast<uint8_t>(r.length & 0xFF);
        }
        ScriptedTransmit::answer(full);
        ExactBuffer out(256);
        int32_t length = -7;
        const int32_t rc = r.poll ? mod::poll(out.data(), &length) : mod::apdu(kSelect.data(), 5, out.data(), &length);
        EXPECT_EQ(rc, r.expected);
        if (r.expected != 0) {
            EXPECT_EQ(length, -7);
            EXPECT_TRUE(out.allAre(0xEE));
        } else {
            EXPECT_EQ(length, r.delivered);
            EXPECT_EQ(out.first(static_cast<size_t>(r.delivered)),
                      std::vector<uint8_t>(static_cast<size_t>(r.delivered), 0xAB));
        }
    }
}

// Framing adds 7 bytes to the APDU, so 298 makes a request of 305, the longest accepted here.
TEST_F(PiccModuleLink, ApduAbove298BytesIsRefusedUnsent) {
    for (size_t n : {size_t{298}, size_t{299}}) {
        SCOPED_TRACE(n);
        ScriptedTransmit::reset();
        ScriptedTransmit::answer(reply({'@', '1', 0x00, 0x90, 0x00}));
        ExactBuffer apdu(n, 0x5A);
        uint8_t response[256];
        int32_t length = 9;
        const int32_t rc = mod::apdu(apdu.data(), static_cast<int32_t>(n), response, &length);
        if (n == 298) {
            EXPECT_EQ(rc, 0);
            ASSERT_EQ(ScriptedTransmit::calls().size(), 1u);
            EXPECT_EQ(ScriptedTransmit::calls()[0].requestLength, 305);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(length, 9);
            EXPECT_TRUE(ScriptedTransmit::calls().empty());
        }
    }
    // A negative length is refused as well, before the null pointers matter. The call list is
    // still empty from the 299-byte pass, so it shows that nothing was sent.
    EXPECT_EQ(mod::apdu(kSelect.data(), -1, nullptr, nullptr), -1);
    EXPECT_TRUE(ScriptedTransmit::calls().empty());
}

}  // namespace
