// Conversions between hex texts, packed bytes, BCD and integers, track
// packing, case conversion and the XOR checksums.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

class Utils : public LibraryTest {};

using Bytes = std::vector<uint8_t>;

// A copy of the bytes in a heap block of exactly their size, so that ASan
// sees any read past the end.
std::unique_ptr<uint8_t[]> exact(const Bytes &b) {
    auto p = std::make_unique<uint8_t[]>(b.empty() ? 1 : b.size());
    if (!b.empty()) std::memcpy(p.get(), b.data(), b.size());
    return p;
}

std::unique_ptr<char[]> exactText(const std::string &s, size_t extra = 0) {
    auto p = std::make_unique<char[]>(s.size() + 1 + extra);
    std::memcpy(p.get(), s.c_str(), s.size() + 1);
    return p;
}

// ---------------------------------------------------------------- case and search

TEST_F(Utils, CaseConversionChangesOnlyAsciiLetters) {
    struct Case {
        std::string text, upper, lower;
    } cases[] = {
        {"Track=1a", "TRACK=1A", "track=1a"},
        {"", "", ""},
        {"az AZ @[`{", "AZ AZ @[`{", "az az @[`{"},
        {"\xE4\xC4\xFF\x80x", "\xE4\xC4\xFF\x80X", "\xE4\xC4\xFF\x80x"},
    };
    for (const Case &c : cases) {
        auto up = exactText(c.text);
        EXPECT_EQ(toUperCase(up.get()), 0);
        EXPECT_EQ(std::string(up.get()), c.upper);
        auto low = exactText(c.text);
        EXPECT_EQ(toLowerCase(low.get()), 0);
        EXPECT_EQ(std::string(low.get()), c.lower);
    }
    // Nothing after the terminating zero is touched.
    char text[] = "ab\0cd";
    toUperCase(text);
    EXPECT_EQ(std::string(text, 5), std::string("AB\0cd", 5));
    toLowerCase(text);
    EXPECT_EQ(std::string(text, 5), std::string("ab\0cd", 5));
    EXPECT_EQ(toUperCase(nullptr), -1);
    EXPECT_EQ(toLowerCase(nullptr), -1);
}

TEST_F(Utils, CharIndex) {
    struct Case {
        const char *text;
        int32_t c;
        int32_t index;
    } cases[] = {
        {"12=34", '=', 2},         {"a=b=c", '=', 1}, {"12=34", '1', 0},   {"12=34", 'x', -1},
        {"12=34", 0x100 + '=', 2},  // only the low 8 bits count
        {"12=34", 0, 0},           {"", 'a', -1},     {"ab\xE4", 0xE4, 2}, {nullptr, 'a', -1},
    };
    for (const Case &c : cases) EXPECT_EQ(getCharIndex(c.text, c.c), c.index) << (c.text ? c.text : "(null)");
}

// ---------------------------------------------------------------- hex

TEST_F(Utils, HexTextToBytes) {
    struct Case {
        const char *text;
        Bytes bytes;
    } cases[] = {
        {"abc", {0xAB, 0xC0}},
        {"0A1b", {0x0A, 0x1B}},
        {"", {}},
        {"F", {0xF0}},
        {"0123456789abcdefABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
        {"zz1g", {0x00, 0x10}},  // not a hex digit: 0
    };
    for (const Case &c : cases) {
        uint8_t out[16];
        std::memset(out, 0xEE, sizeof out);
        int32_t count = -1;
        auto text = exactText(c.text);
        EXPECT_EQ(hexStringToByteArray(out, &count, text.get()), 0) << c.text;
        EXPECT_EQ(count, static_cast<int32_t>(c.bytes.size())) << c.text;
        EXPECT_EQ(Bytes(out, out + c.bytes.size()), c.bytes) << c.text;
        EXPECT_EQ(out[c.bytes.size()], 0xEE) << c.text;  // nothing beyond
        EXPECT_STREQ(text.get(), c.text);                // the text is not changed
    }
    uint8_t out[2];
    EXPECT_EQ(hexStringToByteArray(out, nullptr, "12"), 0);  // no count wanted
    EXPECT_EQ(out[0], 0x12);
    int32_t count = 0;
    EXPECT_EQ(hexStringToByteArray(nullptr, &count, "12"), -1);
    EXPECT_EQ(hexStringToByteArray(out, &count, nullptr), -1);
}

TEST_F(Utils, HexTextReadsAtMost2046Characters) {
    struct Case {
        size_t length;
        int32_t count;
    } cases[] = {{2045, 1023}, {2046, 1023}, {2047, 1023}, {5000, 1023}};
    for (const Case &c : cases) {
        const std::string text(c.length, '7');
        std::vector<uint8_t> out(1100, 0xEE);
        int32_t count = 0;
        EXPECT_EQ(hexStringToByteArray(out.data(), &count, text.c_str()), 0);
        EXPECT_EQ(count, c.count) << c.length;
        EXPECT_EQ(out[1022], c.length == 2045 ? 0x70 : 0x77) << c.length;
        EXPECT_EQ(out[1023], 0xEE) << c.length;
    }
}

TEST_F(Utils, BytesToHexText) {
    const Bytes bytes = {0x01, 0xAB};
    auto in = exact(bytes);
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(byteArrayToHexString(out, in.get(), 2), out);
    EXPECT_EQ(std::string(out, 6), std::string("01AB\0#", 6));

    // Without a buffer: a new one of 2 * count + 1 bytes (ASan sees a short one).
    char *made = byteArrayToHexString(nullptr, in.get(), 2);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made, "01AB");
    termsdk_free(made);
    termsdk_free(nullptr);  // does nothing

    EXPECT_EQ(byteArrayToHexString(out, in.get(), 0), nullptr);
    EXPECT_EQ(byteArrayToHexString(out, in.get(), -4), nullptr);
    EXPECT_EQ(byteArrayToHexString(nullptr, nullptr, 2), nullptr);
    EXPECT_EQ(byteArrayToHexString(nullptr, in.get(), 0), nullptr);
}

// ---------------------------------------------------------------- BCD and integers

TEST_F(Utils, BcdToNumber) {
    struct Case {
        const char *name;
        Bytes bytes;
        int32_t value;
    } cases[] = {
        {"leading zero bytes", {0x00, 0x12, 0x34}, 1234},
        {"stops at the digit f", {0x12, 0x3F}, 123},
        {"stops at once", {0xF1, 0x23}, 0},
        {"stops at a high digit mid-byte", {0x1A, 0x99}, 1},
        {"no bytes", {}, 0},
        {"largest int32", {0x21, 0x47, 0x48, 0x36, 0x47}, INT32_MAX},
        {"one above saturates", {0x21, 0x47, 0x48, 0x36, 0x48}, INT32_MAX},
        {"ten nines saturate", {0x99, 0x99, 0x99, 0x99, 0x99}, INT32_MAX},
        {"fifteen bytes of zeros and a digit", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07}, 7},
    };
    for (const Case &c : cases) {
        auto in = exact(c.bytes);
        const auto n = static_cast<uint8_t>(c.bytes.size());
        EXPECT_EQ(bcdNumericToLong(in.get(), n), c.value) << c.name;
        EXPECT_EQ(byteArrayToLong(in.get(), n), c.value) << c.name;
    }
}

TEST_F(Utils, BcdReadersBeyondTheirLimits) {
    Bytes sixteen(16, 0x11);
    auto in = exact(sixteen);
    EXPECT_EQ(byteArrayToLong(in.get(), 16), 0);  // more than it holds: 0, nothing read
    EXPECT_EQ(bcdNumericToLong(in.get(), 16), INT32_MAX);
    Bytes many(255, 0x00);
    many.back() = 0x42;
    auto big = exact(many);
    EXPECT_EQ(bcdNumericToLong(big.get(), 255), 42);
    EXPECT_EQ(bcdNumericToLong(nullptr, 3), 0);
    EXPECT_EQ(byteArrayToLong(nullptr, 3), 0);
}

TEST_F(Utils, BytesToBigEndianInt) {
    struct Case {
        Bytes bytes;
        uint32_t value;
    } cases[] = {
        {{0x01, 0x02, 0x03, 0x04, 0x05}, 0x02030405u},
        {{0x01, 0x02, 0x03, 0x04}, 0x01020304u},
        {{0xFF}, 0xFFu},
        {{0x80, 0x00, 0x00, 0x00}, 0x80000000u},
        {{}, 0u},
    };
    for (const Case &c : cases) {
        auto in = exact(c.bytes);
        EXPECT_EQ(byteArrayToInt(in.get(), static_cast<uint8_t>(c.bytes.size())), c.value);
    }
    EXPECT_EQ(byteArrayToInt(nullptr, 4), 0u);
}

TEST_F(Utils, NumberToBcd) {
    struct Case {
        const char *name;
        int32_t value;
        int32_t n;
        Bytes bytes;
    } cases[] = {
        {"right-aligned", 1234, 3, {0x00, 0x12, 0x34}},
        {"zero", 0, 1, {0x00}},
        {"odd digit count", 12345, 3, {0x01, 0x23, 0x45}},
        {"too many digits keep the lowest", 123456, 2, {0x34, 0x56}},
        {"negative: the magnitude", -1234, 3, {0x00, 0x12, 0x34}},
        {"most negative", INT32_MIN, 5, {0x21, 0x47, 0x48, 0x36, 0x48}},
        {"largest", INT32_MAX, 6, {0x00, 0x21, 0x47, 0x48, 0x36, 0x47}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out(c.bytes.size() + 1, 0xEE);
        EXPECT_EQ(LongToBCD(out.data(), c.value, c.n), 0) << c.name;
        EXPECT_EQ(Bytes(out.begin(), out.end() - 1), c.bytes) << c.name;
        EXPECT_EQ(out.back(), 0xEE) << c.name;  // exactly n bytes
    }
    uint8_t out[2] = {0xEE, 0xEE};
    EXPECT_EQ(LongToBCD(out, 5, 0), -1);
    EXPECT_EQ(LongToBCD(out, 5, -1), -1);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(LongToBCD(nullptr, 5, 1), -1);
}

// ---------------------------------------------------------------- track data

TEST_F(Utils, CompressTrackData) {
    struct Case {
        const char *track;
        const char *converted;
        Bytes bytes;
    } cases[] = {
        {"1234=56", "1234D56F", {0x12, 0x34, 0xD5, 0x6F}},
        {"ab=c", "ABDC", {0xAB, 0xDC}},
        {"=", "DF", {0xDF}},
        {"", "", {}},
    };
    for (const Case &c : cases) {
        auto track = exactText(c.track, 1);  // room for the 'F' of an odd length
        uint8_t out[8];
        std::memset(out, 0xEE, sizeof out);
        int32_t count = -1;
        clearLog();
        EXPECT_EQ(compressTrackData(out, &count, track.get()), 0) << c.track;
        EXPECT_STREQ(track.get(), c.converted);
        EXPECT_EQ(count, static_cast<int32_t>(c.bytes.size())) << c.track;
        EXPECT_EQ(Bytes(out, out + c.bytes.size()), c.bytes) << c.track;
        EXPECT_EQ(out[c.bytes.size()], 0xEE) << c.track;
        EXPECT_EQ(readLog(),
                  "SDK debug info[source\\Utils:compressTrackData:190] \r\n"
                  "SDK debug info[source\\Utils:compressTrackData:196] \r\n"
                  "SDK debug info[source\\Utils:compressTrackData:201] \r\n")
            << c.track;
    }
}

TEST_F(Utils, CompressTrackDataWithAMissingArgumentChangesNothing) {
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int32_t count = 7;
    char track[] = "12=3\0";
    EXPECT_EQ(compressTrackData(nullptr, &count, track), -20);
    EXPECT_EQ(compressTrackData(out, nullptr, track), -20);
    EXPECT_EQ(compressTrackData(out, &count, nullptr), -20);
    EXPECT_STREQ(track, "12=3");
    EXPECT_EQ(count, 7);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(readLog(), "");
}

// ---------------------------------------------------------------- checksums

TEST_F(Utils, XorChecksum) {
    struct Case {
        Bytes bytes;
        uint8_t crc;
    } cases[] = {
        {{0x01, 0x02, 0x03}, 0x00},
        {{0x5A}, 0x5A},
        {{0xFF, 0x0F, 0x01}, 0xF1},
        {{}, 0x00},
    };
    for (const Case &c : cases) {
        auto in = exact(c.bytes);
        EXPECT_EQ(genCRC(in.get(), static_cast<uint32_t>(c.bytes.size())), c.crc);
    }
    const uint8_t one = 0x11;
    EXPECT_EQ(genCRC(&one, static_cast<uint32_t>(-1)), 0);  // a negative count reads nothing
    EXPECT_EQ(genCRC(nullptr, 3), 0);
}

TEST_F(Utils, FourByteXorChecksum) {
    struct Case {
        const char *name;
        Bytes bytes;
        int32_t length;
        Bytes crc;
    } cases[] = {
        {"five bytes", {0x01, 0x02, 0x03, 0x04, 0x05}, 5, {0x04, 0x02, 0x03, 0x04}},
        {"two whole groups", {0x11, 0x22, 0x33, 0x44, 0x01, 0x02, 0x03, 0x04}, 8, {0x10, 0x20, 0x30, 0x40}},
        {"one short group", {0xAA, 0xBB}, 2, {0xAA, 0xBB, 0x00, 0x00}},
        {"length 0", {0x01}, 0, {0, 0, 0, 0}},
        {"negative length", {0x01}, -4, {0, 0, 0, 0}},
        {"only the given length", {0x01, 0x02, 0x03}, 2, {0x01, 0x02, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        auto in = exact(c.bytes);
        uint8_t out[5] = {0x99, 0x99, 0x99, 0x99, 0xEE};
        CalCRC32(in.get(), c.length, out);
        EXPECT_EQ(Bytes(out, out + 4), c.crc) << c.name;
        EXPECT_EQ(out[4], 0xEE) << c.name;
    }
    uint8_t out[4] = {9, 9, 9, 9};
    CalCRC32(nullptr, 4, out);
    EXPECT_EQ(Bytes(out, out + 4), Bytes(4, 0));
    CalCRC32(out, 4, nullptr);  // nowhere to write: nothing happens
}

}  // namespace
