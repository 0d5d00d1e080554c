// No clear key, PIN or clear PIN block reaches the log, on any path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "Hex.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

// Clear keys; the enciphered forms (computed with `openssl enc
// -des-ede-ecb -nopad`) are what the application injects.
const Bytes kTmk = unhex("0123456789ABCDEF FEDCBA9876543210");
const Bytes kPik = unhex("89B07B35A1B3F47E FE7A4C2B1D0E9F83");
const Bytes kPikEnc = unhex("DC4488A41CFF66C7 F6F37F4A961A7B78");
const Bytes kMak = unhex("7CA110454A1A6E57 0131D9619DC1376E");
const Bytes kMakEnc = unhex("F08D805D34355801 16F6D4D7A1D89161");
const Bytes kDek = kTmk;  // enciphered under itself
const Bytes kDekEnc = unhex("1A4D672DCA6CB335 1FD1B02B237AF9AE");

const char *const kPin = "73914682";
const char *const kPan = "5412345678901234";
// Format 0 block of kPin and kPan: PIN field 0873914682FFFFFF XOR PAN field
// 0000234567890123.
const char *const kPinField = "0873914682FFFFFF";
const char *const kClearBlock = "0873B203E576FEDC";
const char *const kPanField = "0000234567890123";

int32_t TERMSDK_CALL enterPin(char *buffer, int32_t, int32_t, int32_t) {
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the library zeroes the buffer first
    std::memcpy(buffer, kPin, std::strlen(kPin));
    return 0;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

class Secrets : public LibraryTest {};

TEST_F(Secrets, NoClearSecretInTheLog) {
    // Every path that handles a key, a PIN or a PIN block, successful or not.
    ASSERT_EQ(Zel_PciInjectTmk(1, kTmk.data(), 16), 0);
    ASSERT_EQ(Zel_PciInjectTmk(1, kTmk.data(), 16), 0);  // replace in place
    EXPECT_EQ(Zel_PciInjectTmk(2, kTmk.data(), 13), -2002);
    ASSERT_EQ(Zel_PciInjectPinWk(1, kPikEnc.data(), 16, 1), 0);
    ASSERT_EQ(Zel_PciInjectMacWk(1, kMakEnc.data(), 16, 1), 0);
    ASSERT_EQ(Zel_PciInjectDesWk(1, kDekEnc.data(), 16, 1), 0);
    EXPECT_EQ(Zel_PciInjectPinWk(2, kPikEnc.data(), 16, 9), -2005);
    EXPECT_EQ(Zel_PciInjectMacWk(2, kMakEnc.data(), 16, 9), -2005);
    EXPECT_EQ(Zel_PciInjectDesWk(2, kDekEnc.data(), 16, 9), -2005);

    uint8_t out[16];
    int32_t length = 0;
    for (int32_t hexForm : {0, 1}) {
        EXPECT_EQ(Zel_PciGenPinBlock(out, &length, 1, kPan, enterPin, hexForm, 30), 0);
        EXPECT_EQ(Zel_PciGenPinBlock(out, &length, 1, nullptr, enterPin, hexForm, 30), 0);
        EXPECT_EQ(Zel_PciGenPinBlock(out, &length, 7, kPan, enterPin, hexForm, 30), -2008);
        EXPECT_EQ(Zel_PciGenPinBlock(out, &length, 1, "54123X", enterPin, hexForm, 30), -1);
        {
            FakeHost host;
            host.keys(kPin).key(KEY_ENTER);
            EXPECT_EQ(Zel_PciGenPinBlockEx(out, &length, 1, kPan, nullptr, nullptr, hexForm, 30), 0);
        }
        {
            FakeHost host;
            host.keys(kPin).key(KEY_CANCEL);
            EXPECT_EQ(Zel_PciGenPinBlockEx(out, &length, 1, kPan, nullptr, nullptr, hexForm, 30), -2006);
        }
        {
            FakeHost host;
            host.keys(kPin).key(KEY_ENTER);
            EXPECT_EQ(Zel_PciGenPinBlockEx(out, &length, 5, kPan, nullptr, nullptr, hexForm, 30), -2008);
        }
    }
    const std::string msg = "Hello World !!!!";
    for (int32_t type : {0, 1, 2, 3, -1}) {
        EXPECT_EQ(Zel_PciGenMac(out, &length, 1, reinterpret_cast<const uint8_t *>(msg.data()), 16, type), 0);
        EXPECT_EQ(Zel_PciGenMac(out, &length, 6, reinterpret_cast<const uint8_t *>(msg.data()), 16, type), -2009);
    }
    // Card data enciphered for a message: the clear input is a secret too.
    std::string cardText = std::string("PAN=") + kPan + ";EXP=2812;";
    cardText.resize(32, '\0');
    const Bytes data(cardText.begin(), cardText.end());
    ASSERT_EQ(data.size(), 32u);
    uint8_t enciphered[32];
    EXPECT_EQ(Zel_PciDes(enciphered, 1, data.data(), 32, 1), 0);
    EXPECT_EQ(Zel_PciDes(enciphered, 1, data.data(), 12, 1), -2010);
    EXPECT_EQ(Zel_PciDes(enciphered, 4, data.data(), 32, 1), -2009);

    const std::string log = readLog();
    ASSERT_FALSE(log.empty());
    const std::string logLower = lower(log);
    std::vector<std::string> secrets = {kPin, kPinField, kClearBlock,        kPanField,
                                        kPan, hex(data), hex(data.data(), 6)};  // "PAN=54", the card data's first bytes
    for (const Bytes &key : {kTmk, kPik, kMak, kDek}) {
        secrets.push_back(hex(key));
        secrets.push_back(hex(key.data(), 8));  // either half on its own
        secrets.push_back(hex(key.data() + 8, 8));
    }
    for (const std::string &s : secrets) {
        EXPECT_EQ(log.find(s), std::string::npos) << s << " in\n" << log;
        EXPECT_EQ(logLower.find(lower(s)), std::string::npos) << s << " (lower case)";
        // And the raw bytes of the hex texts, should a trace print them.
        if (s.size() % 2 == 0 && s.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
            const Bytes raw = unhex(s);
            EXPECT_EQ(log.find(std::string(raw.begin(), raw.end())), std::string::npos) << s << " as bytes";
        }
    }
    // The enciphered card data's trace is there, its length only.
    EXPECT_NE(log.find("msg" + std::string(64, '*') + "\n"), std::string::npos) << log;
    // The masked PAN trace is there, with only the PAN field's last three digits.
    EXPECT_NE(log.find("!!!!!panblock0000*********123\n"), std::string::npos) << log;
}

}  // namespace
