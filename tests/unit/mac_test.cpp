// MACs (types 0, 1, 2 and the two-step hex MAC) and Zel_PciDes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "Hex.h"
#include "TestEnv.h"
#include "internal/Des.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

// Master keys and working keys enciphered under them; the enciphered forms
// were computed with `openssl enc -des-ede-ecb` / `-des-ede3-ecb` / `-des-ecb`.
const Bytes kTmk16 = unhex("0123456789ABCDEF FEDCBA9876543210");
const Bytes kTmk24 = unhex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");
const Bytes kTmk8 = unhex("133457799BBCDFF1");
// MAC keys: index 2 = 0123456789ABCDEF FEDCBA9876543210 (the ISO/IEC 9797-1
// Annex B key pair), index 3 = its first 8 bytes, index 4 = the pair and
// AABBCCDDEEFF0011, index 5 = 7CA110454A1A6E57 0131D9619DC1376E.
const Bytes kMak16Enc = unhex("1A4D672DCA6CB3351FD1B02B237AF9AE");
const Bytes kMak8Enc = unhex("1A4D672DCA6CB335");
const Bytes kMak24Enc = unhex("1A4D672DCA6CB3351FD1B02B237AF9AEE91616D6A0C27039");
const Bytes kMakHelloEnc = unhex("F08D805D3435580116F6D4D7A1D89161");
// Data keys: index 6 = the NIST SP 800-67 TDEA keys (enciphered under
// themselves as kTmk24), index 7 = 133457799BBCDFF1 (under itself as kTmk8).
const Bytes kDek24Enc = unhex("F2AFD84EE809E2B55F66AF24E02A62011F029BAB8FABED46");
const Bytes kDek8Enc = unhex("787B787D86C3A0FC");

const std::string kNowIsTheTime = "Now is the time for all ";  // ISO/IEC 9797-1 Annex B data

class Mac : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(Zel_PciInjectTmk(1, kTmk16.data(), 16), 0);
        ASSERT_EQ(Zel_PciInjectTmk(2, kTmk24.data(), 24), 0);
        ASSERT_EQ(Zel_PciInjectTmk(3, kTmk8.data(), 8), 0);
        ASSERT_EQ(Zel_PciInjectMacWk(2, kMak16Enc.data(), 16, 1), 0);
        ASSERT_EQ(Zel_PciInjectMacWk(3, kMak8Enc.data(), 8, 1), 0);
        ASSERT_EQ(Zel_PciInjectMacWk(4, kMak24Enc.data(), 24, 1), 0);
        ASSERT_EQ(Zel_PciInjectMacWk(5, kMakHelloEnc.data(), 16, 1), 0);
        ASSERT_EQ(Zel_PciInjectDesWk(6, kDek24Enc.data(), 24, 2), 0);
        ASSERT_EQ(Zel_PciInjectDesWk(7, kDek8Enc.data(), 8, 3), 0);
        clearLog();
    }

    struct Result {
        int32_t rc;
        std::string out;  // the bytes written (up to 10), as hex
        int32_t length;
    };
    static Result mac(int32_t key, const std::string &msg, int32_t type) {
        return macWithLength(key, msg, static_cast<int32_t>(msg.size()), type);
    }
    static Result macWithLength(int32_t key, const std::string &msg, int32_t n, int32_t type) {
        uint8_t out[10];
        std::memset(out, 0xEE, sizeof out);
        int32_t macLength = -5;
        const int32_t rc = Zel_PciGenMac(out, &macLength, key, reinterpret_cast<const uint8_t *>(msg.data()), n, type);
        size_t written = 0;
        while (written < sizeof out && out[written] != 0xEE) ++written;
        return {rc, hex(out, written), macLength};
    }
    static std::string text(const char *s) { return hex(std::string(s, std::strlen(s) + 1)); }
};

TEST_F(Mac, Vectors) {
    struct Case {
        const char *name;
        int32_t key;
        std::string msg;
        int32_t type;
        std::string expected;  // hex of the bytes written
    };
    // Type 2 rows "iso 9797-1" are the Annex B results of MAC algorithm 3
    // (padding 1), "hello" the widely published X9.19 example; every other
    // row was computed with the openssl CLI (DES / two-key TDEA ECB steps).
    const std::string nine("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
    const Case cases[] = {
        {"iso 9797-1 type 2", 2, kNowIsTheTime, 2, "A1C72E74EA3FA9B6"},
        {"hello type 2", 5, "Hello World !!!!", 2, "F09B856213BAB83B"},
        {"type 2 short last block", 2, nine, 2, "EA07A50DB016582A"},
        {"type 2 one block", 2, "Now is t", 2, "D80A0D8B2BAE5E4E"},
        {"type 2 empty", 2, "", 2, "BA13558A17FC034C"},
        {"type 2 8-byte key: K2 is zero", 3, kNowIsTheTime, 2, "E01CD1AE0CE800D0"},
        {"type 2 24-byte key ignores bytes 16-23", 4, kNowIsTheTime, 2, "A1C72E74EA3FA9B6"},
        {"type 0", 2, kNowIsTheTime, 0, "9A3EDEFC2A584413"},
        {"type 0 one block", 2, "Now is t", 0, "0D61E1720CD56468"},
        {"type 0 padded second block", 2, nine, 0, "BBB6F6266C311B32"},
        {"type 0 empty", 2, "", 0, "C1E6E95D2166B5C4"},
        {"type 0 8-byte key", 3, kNowIsTheTime, 0, "471E84F27A972DAC"},
        {"type 1", 2, kNowIsTheTime, 1, text("9A3EDEFC")},
        {"type 1 padded", 2, nine, 1, text("BBB6F626")},
        {"type 3", 2, kNowIsTheTime, 3, text("F5BE6DD0")},
        {"type -1", 2, kNowIsTheTime, -1, text("F5BE6DD0")},
        {"type INT_MIN", 2, kNowIsTheTime, INT_MIN, text("F5BE6DD0")},
        {"type 3 empty", 2, "", 3, text("423EADC4")},
        {"type 3 padded", 2, nine, 3, text("7FD302AC")},
        {"type 3 8-byte key", 3, kNowIsTheTime, 3, text("1E7AAB78")},
        {"index 258 is index 2", 258, kNowIsTheTime, 2, "A1C72E74EA3FA9B6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = mac(c.key, c.msg, c.type);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.length, 8);
    }
}

TEST_F(Mac, TypesZeroAndOneAgreeOnTheFirstFourBytes) {
    for (const std::string &msg : {kNowIsTheTime, std::string("x"), std::string(1000, '\x5A')}) {
        SCOPED_TRACE(msg.size());
        const Result raw = mac(2, msg, 0), text = mac(2, msg, 1);
        ASSERT_EQ(raw.rc, 0);
        ASSERT_EQ(text.rc, 0);
        EXPECT_EQ(text.out, hex(raw.out.substr(0, 8)) + "00");
    }
}

TEST_F(Mac, EmptyMessageTypeOneWritesNothing) {
    for (int32_t length : {0, -1, INT_MIN}) {
        const Result r = macWithLength(2, "abc", length, 1);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.length, -5);
    }
    // A negative length is the empty message for the other types too.
    EXPECT_EQ(macWithLength(2, "abc", -3, 0).out, "C1E6E95D2166B5C4");
}

TEST_F(Mac, TwoStepTraceLinesInOrder) {
    ASSERT_EQ(mac(2, kNowIsTheTime, 3).rc, 0);
    EXPECT_EQ(readLog(), "msg" + hex(kNowIsTheTime) +
                             "\n"
                             "xorresult4065257461722974\n"
                             "block13430363532353734\n"
                             "mac 1 outEF10BDC68FD4F8C2\n"
                             "block23631373232393734\n"
                             "blockXorResultD9218AF4BDEDCFF6\n"
                             "mac 2 outF5BE6DD06D76A8FD\n");
}

TEST_F(Mac, OtherTypesTraceOnlyTheMessage) {
    for (int32_t type : {0, 1, 2}) {
        clearLog();
        ASSERT_EQ(mac(2, "AB", type).rc, 0);
        EXPECT_EQ(readLog(), "msg4142\n");
    }
}

TEST_F(Mac, MissingOrUnusableKey) {
    // Index 9 holds a record of 5 key bytes that only type 2 (which always
    // takes two 8-byte halves) can use.
    writeFile("macwk.dat", readFile("macwk.dat") + keyRecord(unhex("0123456789ABCDEF"), 5, 9));
    for (int32_t type : {0, 1, 2, 3}) {
        SCOPED_TRACE(type);
        clearLog();
        const Result missing = mac(8, kNowIsTheTime, type);
        EXPECT_EQ(missing.rc, -2009);
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.length, -5);
        EXPECT_EQ(readLog(), "");  // no line of its own, and no "msg"
        const Result odd = mac(9, kNowIsTheTime, type);
        if (type == 2) {
            EXPECT_EQ(odd.rc, 0);
            EXPECT_EQ(odd.out, "E01CD1AE0CE800D0");  // K1 = the 8 bytes, K2 = zero
        } else {
            EXPECT_EQ(odd.rc, -2009);
            EXPECT_EQ(odd.out, "");
        }
    }
    std::remove("macwk.dat");
    clearLog();
    EXPECT_EQ(mac(2, kNowIsTheTime, 2).rc, -2009);
    EXPECT_NE(readLog().find("open file macwk.dat    failed--202"), std::string::npos);
}

TEST_F(Mac, RetailMacOfLongMessagesMatchesTheBlockByBlockDefinition) {
    // The retail MAC chains long messages in passes of a few kilobytes: the
    // lengths sit on both sides of those pass boundaries. The reference is
    // the definition, one DES step per block under the 16-byte key
    // 0123456789ABCDEF FEDCBA9876543210 (index 2).
    const Bytes k = unhex("0123456789ABCDEF FEDCBA9876543210");
    auto reference = [&](const std::string &msg) {
        uint8_t v[8] = {};
        for (size_t at = 0; at < msg.size(); at += 8) {
            uint8_t b[8] = {};
            std::copy_n(msg.data() + at, std::min<size_t>(8, msg.size() - at), b);
            for (size_t j = 0; j < 8; ++j) v[j] = static_cast<uint8_t>(v[j] ^ b[j]);
            EXPECT_EQ(termsdk::Des(v, 8, k.data(), 8, v, 1, 1), 0);
        }
        EXPECT_EQ(termsdk::Des(v, 8, k.data() + 8, 8, v, 0, 1), 0);
        EXPECT_EQ(termsdk::Des(v, 8, k.data(), 8, v, 1, 1), 0);
        return hex(v, 8);
    };
    for (size_t n : {4088u, 4095u, 4096u, 4097u, 4104u, 8195u, 12289u, 65536u}) {
        SCOPED_TRACE(n);
        std::string msg(n, '\0');
        for (size_t i = 0; i < n; ++i) msg[i] = static_cast<char>(i * 13 + 7);
        const Result r = mac(2, msg, 2);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, reference(msg));
    }
}

TEST_F(Mac, KeysEachKeyAndDirectionOncePerCall) {
    // A long message takes 512 cipher steps in the retail MAC; the call
    // keys one handle per key and direction and reuses it for every block.
    // The handles do not outlive the call: the next call keys them again.
    struct Case {
        const char *name;
        int32_t key;
        int32_t type;
        uint64_t keySetups;
    };
    const Case cases[] = {
        {"type 2: K1 enciphers, K2 deciphers", 2, 2, 2},
        {"type 2 with a 24-byte key", 4, 2, 2},
        {"type 0: one decipherment", 2, 0, 1},
        {"type 1: one decipherment", 2, 1, 1},
        {"type 3: two encipherments under one key", 2, 3, 1},
    };
    const std::string msg(4096, '\x5A');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int call = 0; call < 2; ++call) {
            const uint64_t before = termsdk::desKeySetups();
            ASSERT_EQ(mac(c.key, msg, c.type).rc, 0);
            EXPECT_EQ(termsdk::desKeySetups() - before, c.keySetups) << "call " << call;
        }
    }
}

TEST_F(Mac, NullArgumentsAreRefused) {
    uint8_t out[9];
    int32_t length = 0;
    const uint8_t msg[4] = {1, 2, 3, 4};
    EXPECT_EQ(Zel_PciGenMac(nullptr, &length, 2, msg, 4, 0), -1);
    EXPECT_EQ(Zel_PciGenMac(out, nullptr, 2, msg, 4, 0), -1);
    EXPECT_EQ(Zel_PciGenMac(out, &length, 2, nullptr, 4, 0), -1);
    EXPECT_EQ(Zel_PciGenMac(out, &length, 2, nullptr, 0, 0), 0);  // the empty message needs no bytes
}

// ---------------------------------------------------------------- Zel_PciDes

class PciDes : public Mac {};

TEST_F(PciDes, Vectors) {
    struct Case {
        const char *name;
        int32_t key;
        const char *data;
        const char *expected;
        int32_t last;
    };
    const Case cases[] = {
        // NIST SP 800-67 TDEA example, three blocks.
        {"three-key TDEA", 6, "54686520717566636B2062726F776E20666F78206A756D70",
         "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900", 1},
        {"last flag 0 changes nothing", 6, "54686520717566636B2062726F776E20666F78206A756D70",
         "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900", 0},
        // The classic single-DES worked example.
        {"single DES", 7, "0123456789ABCDEF", "85E813540F0AB405", 1},
        {"index 263 is index 7", 263, "0123456789ABCDEF", "85E813540F0AB405", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = unhex(c.data);
        Bytes out(data.size() + 2, 0xEE);
        ASSERT_EQ(Zel_PciDes(out.data(), c.key, data.data(), static_cast<int32_t>(data.size()), c.last), 0);
        EXPECT_EQ(hex(out), std::string(c.expected) + "EEEE");
    }
    clearLog();
    const Bytes data = unhex("0123456789ABCDEF");
    uint8_t out[8];
    ASSERT_EQ(Zel_PciDes(out, 7, data.data(), 8, 1), 0);
    // The clear data is the application's secret: its trace keeps the
    // line's shape and length, not its bytes.
    EXPECT_EQ(readLog(), "msg****************\n");
}

TEST_F(PciDes, InPlace) {
    Bytes data = unhex("54686520717566636B2062726F776E20666F78206A756D70");
    ASSERT_EQ(Zel_PciDes(data.data(), 6, data.data(), 24, 1), 0);
    EXPECT_EQ(hex(data), "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900");
}

TEST_F(PciDes, LengthsThatAreNotWholeBlocksAreRefused) {
    const Bytes data(17, 0x41);
    for (int32_t n : {0, 1, 7, 9, 17, -8}) {
        SCOPED_TRACE(n);
        clearLog();
        Bytes out(17, 0xEE);
        EXPECT_EQ(Zel_PciDes(out.data(), 6, data.data(), n, 1), -2010);
        EXPECT_EQ(out, Bytes(17, 0xEE));
        // The "msg" line comes first, as for data that is enciphered.
        EXPECT_EQ(readLog().rfind("msg", 0), 0u) << readLog();
    }
    uint8_t out[8];
    EXPECT_EQ(Zel_PciDes(out, 6, nullptr, 8, 1), -2010);
    EXPECT_EQ(Zel_PciDes(nullptr, 6, data.data(), 8, 1), -2010);
}

TEST_F(PciDes, MissingKeyLogsTheStoreCode) {
    const Bytes data(8, 0x41);
    Bytes out(8, 0xEE);
    EXPECT_EQ(Zel_PciDes(out.data(), 9, data.data(), 8, 1), -2009);
    const std::string log = readLog();
    EXPECT_EQ(log.rfind("SDK debug info[source\\Pci:Zel_PciDes:", 0), 0u) << log;
    EXPECT_NE(log.find("] DeswkRetrieveKey          failed--305\r\n\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("msg"), std::string::npos);
    EXPECT_EQ(out, Bytes(8, 0xEE));

    writeFile("deswk.dat", keyRecord(unhex("0123456789ABCDEF"), 12, 9));  // a length the cipher refuses
    EXPECT_EQ(Zel_PciDes(out.data(), 9, data.data(), 8, 1), -2009);
    EXPECT_EQ(out, Bytes(8, 0xEE));
}

TEST_F(PciDes, LargeDataInOneCall) {
    // 1 MiB of zero blocks: every block enciphers to the same value.
    Bytes data(1 << 20, 0), out(1 << 20, 0xEE);
    ASSERT_EQ(Zel_PciDes(out.data(), 7, data.data(), static_cast<int32_t>(data.size()), 1), 0);
    uint8_t first[8];
    ASSERT_EQ(Zel_PciDes(first, 7, data.data(), 8, 1), 0);
    for (size_t i = 0; i < out.size(); i += 8) ASSERT_EQ(std::memcmp(out.data() + i, first, 8), 0) << i;
}

}  // namespace
