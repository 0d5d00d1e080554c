// The masking of cardholder data in the card traces, case by case, and the
// log lines it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hex.h"
#include "TestEnv.h"
#include "internal/TraceMask.h"
#include "termsdk.h"

using namespace testsupport;
using termsdk::tracemask::Trace;

namespace {

std::string stars(size_t n) { return std::string(n, '*'); }

// A BER-TLV object in hex text: the tag, a definite length (one byte, or
// 81 and one byte) counted from the value's text, the value's text. The
// value may be '*' characters, so an expected text is built the same way.
std::string tlv(const std::string &tag, const std::string &value) {
    const size_t n = value.size() / 2;
    static const char digits[] = "0123456789ABCDEF";
    std::string length;
    if (n >= 0x80) length = "81";
    length.push_back(digits[(n >> 4) & 0x0F]);
    length.push_back(digits[n & 0x0F]);
    return tag + length + value;
}

std::string textHex(const std::string &text) {
    return hex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

std::string mask(Trace kind, const std::string &hexText, bool incomplete = false) {
    const Bytes bytes = unhex(hexText);
    std::string out(2 * bytes.size(), '#');
    termsdk::tracemask::maskTrace(kind, bytes, incomplete, std::span<char>(out.data(), out.size()));
    return out;
}

const std::string kPan = "4761739001010119";
const std::string kPanShown = stars(12) + "0119";
const std::string kTrack2 = "4761739001010119D22122011143804400000F";  // 19 bytes
const std::string kTrack2Shown = stars(12) + "0119" + stars(22);

struct Case {
    const char *name;
    Trace kind;
    std::string in;
    std::string expected;
    bool incomplete = false;
};

// The Xol reply frame around a card's response (hex text): 02 07, the
// length of the status and the response, status 00 00.
std::string xolReply(const std::string &response) {
    const size_t field = 2 + response.size() / 2;
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "0207";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(field >> shift) & 0x0F]);
    return out + "0000" + response;
}

// One nesting of `depth` constructed E0 objects around the PAN.
std::string nested(int depth, bool shownForm) {
    std::string inner = tlv("5A", shownForm ? kPanShown : kPan);
    for (int i = 0; i < depth; ++i) inner = tlv("E0", inner);
    return inner;
}

std::vector<Case> cases() {
    const std::string record = tlv("70", tlv("57", kTrack2) + tlv("5A", kPan) + tlv("5F24", "221231") +
                                             tlv("5F20", textHex("SMITH/JANE Q")) + tlv("9F08", "0002"));
    const std::string recordShown = tlv("70", tlv("57", kTrack2Shown) + tlv("5A", kPanShown) + tlv("5F24", stars(6)) +
                                                  tlv("5F20", stars(24)) + tlv("9F08", "0002"));
    const std::string track1 = textHex("B4761739001010119^SMITH/JANE Q^2212201");
    return {
        // Responses that parse whole.
        {"a record: each object's value hidden, the PAN's last four shown", Trace::Response, record + "9000",
         recordShown + "9000"},
        {"a 15-digit PAN: its F pad hidden", Trace::Response, tlv("5A", "476173900101011F") + "9000",
         tlv("5A", stars(11) + "1011*") + "9000"},
        {"track 2 in 9F6B at depth 3; neighbouring tags shown", Trace::Response,
         tlv("77", tlv("A5", tlv("BF0C", tlv("9F6B", kTrack2) + tlv("9F6C", "0001"))) + tlv("5F25", "220101")) + "9000",
         tlv("77", tlv("A5", tlv("BF0C", tlv("9F6B", kTrack2Shown) + tlv("9F6C", "0001"))) + tlv("5F25", "220101")) +
             "9000"},
        {"track 1 and the other hidden objects, whole", Trace::Response,
         tlv("70", tlv("56", track1) + tlv("9F0B", textHex("SMITH/JANE QUINCY")) + tlv("9F1F", "31323334") +
                       tlv("9F20", "5678")) +
             "9000",
         tlv("70",
             tlv("56", stars(track1.size())) + tlv("9F0B", stars(34)) + tlv("9F1F", stars(8)) + tlv("9F20", stars(4))) +
             "9000"},
        {"padding between objects", Trace::Response, "00" + tlv("5A", kPan) + "00FF" + "9000",
         "00" + tlv("5A", kPanShown) + "00FF" + "9000"},
        {"a long form length", Trace::Response, tlv("70", tlv("5F20", textHex(std::string(130, 'A')))) + "9000",
         tlv("70", tlv("5F20", stars(260))) + "9000"},
        {"16 levels of nesting parse", Trace::Response, nested(16, false) + "9000", nested(16, true) + "9000"},
        {"a status word alone", Trace::Response, "6A82", "6A82"},
        {"nothing", Trace::Response, "", ""},
        // Values that are not what their tag says: hidden whole.
        {"a PAN with a letter", Trace::Response, tlv("5A", "12AB3456") + "9000", tlv("5A", stars(8)) + "9000"},
        {"a PAN of four digits", Trace::Response, tlv("5A", "1234") + "9000", tlv("5A", stars(4)) + "9000"},
        {"a PAN with digits after its pad", Trace::Response, tlv("5A", "47617390F1") + "9000",
         tlv("5A", stars(10)) + "9000"},
        {"track 2 without a separator", Trace::Response, tlv("57", "4761739001010119") + "9000",
         tlv("57", stars(16)) + "9000"},
        // Response data that does not parse: hidden whole but its status word.
        {"not BER-TLV", Trace::Response, "0102030405069000", stars(12) + "9000"},
        {"a length beyond the data", Trace::Response, "7012" + tlv("5A", kPan) + "9000", stars(24) + "9000"},
        {"an indefinite length", Trace::Response, "7080" + tlv("5A", kPan) + "0000" + "9000", stars(28) + "9000"},
        {"a tag of four bytes", Trace::Response, "9F81818101009000", stars(12) + "9000"},
        {"17 levels of nesting", Trace::Response, nested(17, false) + "9000", stars(nested(17, false).size()) + "9000"},
        {"one byte", Trace::Response, "90", "**"},
        {"a cut reply: hidden whole, no status word to show", Trace::Response, record + "9000",
         stars(record.size() + 4), true},
        {"a failed exchange: hidden whole", Trace::Response, "6A82", "****", true},
        // Commands.
        {"VERIFY: the PIN hidden", Trace::Command, "0020008008241234FFFFFFFFFF", "0020008008" + stars(16)},
        {"VERIFY with Le", Trace::Command, "0020008008241234FFFFFFFFFF00", "0020008008" + stars(18)},
        {"VERIFY asking for the tries left", Trace::Command, "0020008000", "0020008000"},
        // The other commands that carry a PIN, each in its even and odd INS.
        {"VERIFY with BER-TLV data (21)", Trace::Command, "00210080067F2E03800112", "0021008006" + stars(12)},
        {"CHANGE REFERENCE DATA: old and new PIN (24)", Trace::Command, "0024008010241234FFFFFFFFFF245678FFFFFFFFFF",
         "0024008010" + stars(32)},
        {"CHANGE REFERENCE DATA with BER-TLV data (25)", Trace::Command, "002500800A7F2E0780052412345678",
         "002500800A" + stars(20)},
        {"RESET RETRY COUNTER: unblocking code and new PIN (2C)", Trace::Command,
         "002C0080103132333435363738245678FFFFFFFFFF", "002C008010" + stars(32)},
        {"RESET RETRY COUNTER with BER-TLV data and Le (2D)", Trace::Command, "002D008008245678FFFFFFFFFF00",
         "002D008008" + stars(18)},
        {"MANAGE SECURITY ENVIRONMENT (22) shown", Trace::Command, "002241A406830101950180", "002241A406830101950180"},
        {"SELECT shown", Trace::Command, "00A4040007A000000999101000", "00A4040007A000000999101000"},
        {"command data that parses: its objects hidden", Trace::Command, "80E200000A" + tlv("5A", kPan),
         "80E200000A" + tlv("5A", kPanShown)},
        {"command data that does not parse: shown", Trace::Command, "80E200000B01" + tlv("5A", kPan),
         "80E200000B01" + tlv("5A", kPan)},
        {"a header alone", Trace::Command, "00B2010C", "00B2010C"},
        // Xol frames: the link's bytes shown, the APDU masked inside.
        {"Xol request of a VERIFY", Trace::XolRequest, "0207000E002000800008241234FFFFFFFFFF",
         "0207000E002000800008" + stars(16)},
        // Earlier versions sent a case-3 command's last data byte again as Le.
        {"Xol request of a VERIFY from an earlier version", Trace::XolRequest,
         "0207000F002000800008241234FFFFFFFFFF00FF", "0207000F002000800008" + stars(16) + "00**"},
        {"Xol request of a PIN change", Trace::XolRequest, "02070016002400800010241234FFFFFFFFFF245678FFFFFFFFFF",
         "02070016002400800010" + stars(32)},
        {"Xol request of an unblock with Le", Trace::XolRequest,
         "02070018002C00800010313233343536373824567FFFFFFFFFFF0000", "02070018002C00800010" + stars(32) + "00**"},
        {"Xol request of case-3 data that parses: its objects hidden", Trace::XolRequest,
         "0207001080E20000000A" + tlv("5A", kPan), "0207001080E20000000A" + tlv("5A", kPanShown)},
        {"Xol request of a SELECT", Trace::XolRequest, "0207000F00A404000007A00000099910100000",
         "0207000F00A404000007A00000099910100000"},
        {"Xol request of a header and Le", Trace::XolRequest, "0207000600B2010C0000", "0207000600B2010C0000"},
        {"Xol request of another shape: the APDU hidden", Trace::XolRequest, "0207000F0020008000092412",
         "0207000F" + stars(16)},
        {"Xol reply of a record", Trace::XolReply, xolReply(record + "9000"), xolReply(recordShown + "9000")},
        {"Xol reply with a link status", Trace::XolReply, "020700026A82", "020700026A82"},
        {"Xol reply longer than its length field", Trace::XolReply,
         "0207000400009000"
         "5A08",
         "020700040000" + stars(8)},
        {"Xol reply shorter than its length field", Trace::XolReply,
         "02070034"
         "0000" +
             tlv("5A", kPan),
         "020700340000" + stars(20)},
        {"Xol reply of a failed exchange", Trace::XolReply, "0207000400009000", "020700040000****", true},
    };
}

TEST(TraceMask, HidesCardholderDataAndKeepsEveryCharacterInPlace) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.expected.size(), c.in.size()) << "the case itself";
        EXPECT_EQ(mask(c.kind, c.in, c.incomplete), c.expected);
    }
}

// A line that shows only the first bytes shows the beginning of the whole
// masked text: the rules look at all bytes, the text takes what fits.
TEST(TraceMask, AShorterTextIsTheBeginningOfTheWholeOne) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = unhex(c.in);
        for (size_t chars = 0; chars <= c.in.size(); ++chars) {
            std::string out(chars + 2, '#');
            termsdk::tracemask::maskTrace(c.kind, bytes, c.incomplete, std::span<char>(out.data(), chars));
            EXPECT_EQ(out.substr(0, chars & ~size_t{1}), c.expected.substr(0, chars & ~size_t{1}));
            EXPECT_EQ(out.substr(chars & ~size_t{1}), std::string((chars & 1) + 2, '#')) << "written past the text";
        }
    }
}

class TraceMaskLog : public LibraryTest {};

TEST_F(TraceMaskLog, WritesLogHexsLineWithTheMaskedText) {
    const Bytes response = unhex(tlv("5A", kPan) + "9000");
    termsdk::tracemask::logMaskedTrace("receive data: ", Trace::Response, response.data(),
                                       static_cast<int32_t>(response.size()), false);
    termsdk::tracemask::logMaskedTrace("dataIn:", Trace::Command, nullptr, 5, false);
    termsdk::tracemask::logMaskedTrace("dataIn:", Trace::Command, response.data(), -1, false);
    EXPECT_EQ(readLog(), "receive data: 5A08" + kPanShown + "9000\ndataIn:\ndataIn:\n");
}

// Where logHex cuts a long line, the masked line is cut at the same place.
TEST_F(TraceMaskLog, ALongLineIsCutWhereLogHexCutsIt) {
    const std::string label(4000, 'L');
    const Bytes response = unhex(tlv("70", tlv("5A", kPan) + tlv("50", textHex(std::string(130, 'x')))) + "9000");
    logHex(label.c_str(), response.data(), static_cast<int32_t>(response.size()));
    termsdk::tracemask::logMaskedTrace(label.c_str(), Trace::Response, response.data(),
                                       static_cast<int32_t>(response.size()), false);
    const std::string log = readLog();
    const size_t firstEnd = log.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    const std::string plain = log.substr(0, firstEnd);
    const std::string masked = log.substr(firstEnd + 1, log.size() - firstEnd - 2);
    EXPECT_EQ(plain.size(), 4000u + 2 * 47);
    EXPECT_EQ(masked.size(), plain.size());
    EXPECT_EQ(masked.substr(4000, 14), "70818F5A08****");
    EXPECT_EQ(masked.find(kPan), std::string::npos);
    for (size_t i = 0; i < masked.size(); ++i) {
        EXPECT_TRUE(masked[i] == plain[i] || masked[i] == '*') << i;
    }
}

}  // namespace
