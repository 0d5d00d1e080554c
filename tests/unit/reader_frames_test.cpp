// The reply parsers and the APDU wrapper of the reader links on arbitrary
// bytes: whatever a device sends, a parser reads only inside the reply it
// is given and delivers at most 256 bytes from inside it. Each input lives
// in a heap buffer of its exact size, so AddressSanitizer catches any read
// past its end.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <vector>

#include "ScriptedTransmit.h"
#include "internal/ReaderFrames.h"

using namespace testsupport;
namespace fr = termsdk::frames;

namespace {

using Parser = fr::ReplyView (*)(std::span<const uint8_t>);

struct NamedParser {
    const char *name;
    Parser parse;
};

fr::ReplyView presence(std::span<const uint8_t> r) {
    const int32_t v = fr::parseKwtPresence(r);
    return {fr::ReplyView::Kind::Status, v, {}};
}
fr::ReplyView kwtStatus(std::span<const uint8_t> r) { return {fr::ReplyView::Kind::Status, fr::parseKwtStatus(r), {}}; }
fr::ReplyView xolStatusByte(std::span<const uint8_t> r) {
    return {fr::ReplyView::Kind::Status, fr::parseXolStatusByte(r), {}};
}

// Random bytes, with the bytes the parsers branch on often set to the
// values that lead deeper: 'P' at byte 4 (Kwt350), a zero status word at
// bytes 4 and 5 (Xol), L = 4 at bytes 1 and 2 (module short reply).
void fill(ExactBuffer &b, std::mt19937 &rng) {
    for (size_t i = 0; i < b.size(); ++i) b.data()[i] = static_cast<uint8_t>(rng());
    const unsigned shape = rng() % 4;
    if (shape == 1 && b.size() > 4) b.data()[4] = 'P';
    if (shape == 2 && b.size() > 5) b.data()[4] = b.data()[5] = 0;
    if (shape == 3 && b.size() > 2) {
        b.data()[1] = 0;
        b.data()[2] = 4;
    }
    // Keep lengths small sometimes so deliveries happen, not only refusals.
    if (rng() % 2 == 0 && b.size() > 8) {
        b.data()[2] = 0;
        b.data()[7] = 0;
    }
}

TEST(ReaderParsers, StayInsideTheReplyWhateverItHolds) {
    const NamedParser parsers[] = {
        {"Kwt350 presence", presence},
        {"Kwt350 status", kwtStatus},
        {"Kwt350 contact APDU", fr::parseKwtContactApdu},
        {"Kwt350 contactless APDU", fr::parseKwtContactlessApdu},
        {"module status", fr::parseModuleStatus},
        {"module poll", fr::parseModulePoll},
        {"module APDU", fr::parseModuleApdu},
        {"Xol status byte", xolStatusByte},
        {"Xol poll", fr::parseXolPoll},
        {"Xol APDU", fr::parseXolApdu},
    };
    std::mt19937 rng(20151);
    size_t delivered = 0;
    for (size_t size = 0; size <= 600; ++size) {
        for (int round = 0; round < 8; ++round) {
            ExactBuffer reply(size);
            fill(reply, rng);
            const std::span<const uint8_t> span(reply.data(), reply.size());
            for (const NamedParser &p : parsers) {
                const fr::ReplyView v = p.parse(span);
                if (v.kind != fr::ReplyView::Kind::Deliver) {
                    EXPECT_TRUE(v.data.empty()) << p.name;
                    continue;
                }
                ++delivered;
                EXPECT_EQ(v.result, 0) << p.name;
                ASSERT_LE(v.data.size(), fr::kMaxDelivery) << p.name;
                if (!v.data.empty()) {
                    ASSERT_GE(v.data.data(), span.data()) << p.name;
                    ASSERT_LE(v.data.data() + v.data.size(), span.data() + span.size()) << p.name << " size " << size;
                }
            }
        }
    }
    EXPECT_GT(delivered, 1000u);  // the inputs reached the delivering paths
}

TEST(ReaderParsers, XolWrapReadsOnlyTheApduAndWritesOnlyItsOutput) {
    std::mt19937 rng(7);
    for (size_t size = 0; size <= 300; ++size) {
        for (int round = 0; round < 8; ++round) {
            ExactBuffer apdu(size);
            for (size_t i = 0; i < size; ++i) apdu.data()[i] = static_cast<uint8_t>(rng());
            if (size > 4 && round % 2 == 0) apdu.data()[4] = static_cast<uint8_t>(rng() % (size - 4));
            ExactBuffer out(fr::kXolBufferSize);
            const int32_t n = fr::wrapXolApdu({apdu.data(), apdu.size()}, {out.data(), out.size()});
            if (size < 4) {
                EXPECT_EQ(n, -1);
            }
            if (n >= 0) {
                EXPECT_LE(static_cast<size_t>(n), out.size());
                EXPECT_EQ(out.data()[0], 0x02);
                EXPECT_EQ(out.data()[1], 0x07);
            }
        }
    }
}

TEST(ReaderParsers, FrameBuildersRefuseWhatDoesNotFit) {
    const std::vector<uint8_t> command(10, 0x10);
    std::vector<uint8_t> out(17);
    EXPECT_EQ(fr::buildKwtFrame(command, out), 0u);  // needs 18
    EXPECT_EQ(out, std::vector<uint8_t>(17, 0));
    out.resize(18);
    EXPECT_EQ(fr::buildKwtFrame(command, out), 18u);
    std::vector<uint8_t> small(14);
    EXPECT_EQ(fr::buildModuleFrame(command, small), 0u);  // needs 15
    small.resize(15);
    EXPECT_EQ(fr::buildModuleFrame(command, small), 15u);
}

}  // namespace
