// The stripe reader's frames: request bytes, reply length, status decoding
// and track split, as pure functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/MagsFrames.h"

using namespace termsdk::mags;

namespace {

std::span<const uint8_t> bytes(const std::string &s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

TEST(MagsFrames, RequestsAreTheFourFixedFrames) {
    using R = std::array<uint8_t, 5>;
    EXPECT_EQ(buildRequest(Command::PowerUp), (R{0x02, 0x00, 0x01, 0x02, 0x00}));
    EXPECT_EQ(buildRequest(Command::SwipeQuery), (R{0x02, 0x00, 0x01, 0x02, 0x02}));
    EXPECT_EQ(buildRequest(Command::TrackData), (R{0x02, 0x00, 0x01, 0x00, 0x03}));
    EXPECT_EQ(buildRequest(Command::PowerDown), (R{0x02, 0x00, 0x01, 0x02, 0x04}));
}

TEST(MagsFrames, ReplyLengthIsBigEndianAndAtMost511) {
    struct Case {
        uint8_t hi, lo;
        int32_t expected;
    };
    for (const Case &c : {Case{0x00, 0x00, 0}, Case{0x00, 0x05, 5}, Case{0x01, 0x02, 258}, Case{0x01, 0xFF, 511},
                          Case{0x02, 0x00, -203}, Case{0xFF, 0xFF, -203}}) {
        EXPECT_EQ(replyLength(c.hi, c.lo), c.expected) << int(c.hi) << " " << int(c.lo);
    }
}

TEST(MagsFrames, StatusDecodesLikeStrtolOverFiveCharacters) {
    struct Case {
        std::string payload;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"00000", 0}, {"00012", 12}, {"99999", 99999}, {"  -42", -42},    {"+0007", 7},        {"12abc", 12},
        {"abcde", 0}, {"-----", 0},  {" \t\n12", 12},  {"000123456", 12}, {"12345678", 12345}, {"-0203", -203},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(decodeStatus(bytes(c.payload), {}).code, c.expected) << c.payload;
    }
}

TEST(MagsFrames, PayloadShorterThanTheStatusHasNone) {
    for (const std::string p : {"", "0", "0000"}) {
        EXPECT_EQ(decodeStatus(bytes(p), {}).code, -204) << p;
    }
}

TEST(MagsFrames, DataAfterTheStatusIsCopiedBoundedAndLeavesATerminator) {
    uint8_t big[16] = {};
    Status s = decodeStatus(bytes("00000abc"), big);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.dataLength, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(big)), "abc");

    uint8_t small[4] = {0, 0, 0, 0xEE};
    s = decodeStatus(bytes("00000abcdefgh"), std::span<uint8_t>(small, 3));
    EXPECT_EQ(s.dataLength, 2u);
    EXPECT_EQ(small[2], 0);
    EXPECT_EQ(small[3], 0xEE) << "written past the span";

    s = decodeStatus(bytes("00000"), big);
    EXPECT_EQ(s.dataLength, 0u);
}

TEST(MagsFrames, TrackSplitSkipsEmptyFieldsAndKeepsThree) {
    struct Case {
        std::string text;
        std::vector<std::string> fields;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {";", {}},
        {"a", {"a"}},
        {";;a", {"a"}},
        {"a;b;c;d", {"a", "b", "c"}},
        {"a;;b;", {"a", "b"}},
        {std::string("a;b\0;c", 6), {"a", "b"}},
    };
    for (const Case &c : cases) {
        const Tracks t = splitTracks(std::span<const char>(c.text.data(), c.text.size()));
        std::vector<std::string> got;
        for (size_t i = 0; i < t.count; ++i) got.emplace_back(t.field[i]);
        EXPECT_EQ(got, c.fields) << c.text;
    }
}

}  // namespace
