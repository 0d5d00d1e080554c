// The virtual card model that the PC/SC bed and the simulator use.
#include <gtest/gtest.h>

#include "VirtualCard.h"

namespace {

using vcard::Bytes;

Bytes hex(const char *text) {
    Bytes b;
    EXPECT_TRUE(vcard::parseHex(text, b)) << text;
    return b;
}

Bytes tail(const Bytes &r) { return r.size() >= 2 ? Bytes(r.end() - 2, r.end()) : r; }

TEST(VirtualCard, AnswersCommandsByTheirStatusWords) {
    const struct {
        const char *name;
        bool selectFirst;
        const char *apdu;
        const char *sw;
    } cases[] = {
        {"select full AID", false, "00A4040007A000000999101000", "9000"},
        {"select by AID prefix", false, "00A4040005A000000999", "9000"},
        {"select unknown AID", false, "00A4040005A000000001", "6A82"},
        {"select longer than the AID", false, "00A4040008A00000099910100100", "6A82"},
        {"select by file id", false, "00A40000023F00", "6A86"},
        {"select with Lc beyond the data", false, "00A4040010A000", "6700"},
        {"read record before select", false, "00B2010C00", "6985"},
        {"read record 1 of SFI 1", true, "00B2010C00", "9000"},
        {"read missing record", true, "00B2020C00", "6A83"},
        {"read record by current EF", true, "00B2010000", "6A86"},
        {"get data PAN", true, "80CA005A00", "9000"},
        {"get data unknown tag", true, "80CA9F1700", "6A88"},
        {"unknown instruction", true, "00840000 08", "6D00"},
        {"too short", false, "00A4", "6700"},
    };
    for (const auto &c : cases) {
        vcard::VirtualCard card = vcard::VirtualCard::paymentCard();
        card.powerOn();
        if (c.selectFirst) {
            ASSERT_EQ(tail(card.process(hex("00A4040007A000000999101000"))), hex("9000"));
        }
        EXPECT_EQ(tail(card.process(hex(c.apdu))), hex(c.sw)) << c.name;
    }
}

TEST(VirtualCard, RecordAndGetDataCarryThePaymentData) {
    vcard::PaymentData data;
    data.pan = "123456789012345";  // odd: padded with F
    data.expiry = "291130";
    data.name = "DOE/J";
    vcard::VirtualCard card = vcard::VirtualCard::paymentCard(data);
    card.powerOn();
    EXPECT_EQ(card.process(hex("00A4040007A000000999101000")),
              hex("6F 17 84 07 A0000009991010 A5 0C 50 0A 54455354204445424954 9000"));
    EXPECT_EQ(card.process(hex("00B2010C00")),
              hex("70 18 5A 08 123456789012345F 5F24 03 291130 5F20 05 444F452F4A 9000"));
    EXPECT_EQ(card.process(hex("80CA5F2400")), hex("5F24 03 291130 9000"));
}

TEST(VirtualCard, PowerAndResetForgetTheSelection) {
    vcard::VirtualCard card = vcard::VirtualCard::paymentCard();
    card.powerOn();
    ASSERT_EQ(tail(card.process(hex("00A4040007A000000999101000"))), hex("9000"));
    card.reset();
    EXPECT_EQ(tail(card.process(hex("00B2010C00"))), hex("6985"));
    ASSERT_EQ(tail(card.process(hex("00A4040007A000000999101000"))), hex("9000"));
    card.powerOff();
    card.powerOn();
    EXPECT_EQ(tail(card.process(hex("00B2010C00"))), hex("6985"));
}

TEST(VirtualCard, ParsesAtrTextStrictly) {
    Bytes b;
    EXPECT_TRUE(vcard::parseHex("3b 80:01 81", b));
    EXPECT_EQ(b, (Bytes{0x3B, 0x80, 0x01, 0x81}));
    EXPECT_FALSE(vcard::parseHex("3B8", b));
    EXPECT_FALSE(vcard::parseHex("3G", b));
    EXPECT_EQ(vcard::toHex(Bytes{0x0A, 0xF0}), "0AF0");
}

}  // namespace
