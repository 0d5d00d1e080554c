// The DES primitive: published vectors, key forms, refusals, the scoped
// cipher context.
#include <gtest/gtest.h>

#include <cstring>

#include "Hex.h"
#include "internal/Des.h"

using namespace testsupport;
using termsdk::Des;

namespace {

struct Vector {
    const char *name;
    const char *key;
    const char *plain;
    const char *cipher;
};

// Sources:
//  - classic  : the worked single-DES example of FIPS 46 tutorials
//               (key 133457799BBCDFF1, "The DES Algorithm Illustrated").
//  - sp800-20 : NIST SP 800-20 known-answer tests (variable plaintext with
//               the weak key 0101010101010101; permutation operation test).
//  - sp800-67 : NIST SP 800-67 TDEA example (three keys, three blocks).
//  - 2key     : two-key TDEA; cross-checked with `openssl enc -des-ede-ecb`
//               and equal to three-key TDEA with K3 = K1.
const Vector kVectors[] = {
    {"classic", "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"sp800-20 weak key", "0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"sp800-20 permutation", "1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"sp800-67 three keys", "0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123",
     "5468652071756663 6B2062726F776E20 666F78206A756D70", "A826FD8CE53B855F CCE21C8112256FE6 68D5C05DD9B6B900"},
    {"two keys", "0123456789ABCDEF FEDCBA9876543210", "0123456789ABCDEF", "1A4D672DCA6CB335"},
    {"two keys as three", "0123456789ABCDEF FEDCBA9876543210 0123456789ABCDEF", "0123456789ABCDEF", "1A4D672DCA6CB335"},
};

int run(const Bytes &in, const Bytes &key, Bytes &out, int direction) {
    out.assign(in.size(), 0);
    return Des(in.data(), static_cast<int>(in.size()), key.data(), static_cast<int>(key.size()), out.data(), direction,
               1);
}

TEST(Des, PublishedVectorsBothDirections) {
    for (const Vector &v : kVectors) {
        SCOPED_TRACE(v.name);
        const Bytes key = unhex(v.key), plain = unhex(v.plain), cipher = unhex(v.cipher);
        // Copies, to see that the call leaves the bytes behind its const pointers alone.
        const Bytes keyBefore = key, plainBefore = plain;  // NOLINT(performance-unnecessary-copy-initialization)
        Bytes out;
        ASSERT_EQ(run(plain, key, out, 1), 0);
        EXPECT_EQ(hex(out), hex(cipher));
        ASSERT_EQ(run(cipher, key, out, 0), 0);
        EXPECT_EQ(hex(out), hex(plain));
        EXPECT_EQ(key, keyBefore);
        EXPECT_EQ(plain, plainBefore);
    }
}

TEST(Des, EveryBlockIsEncipheredOnItsOwn) {
    // ECB: the three blocks of the SP 800-67 example come out the same
    // when each is enciphered alone.
    const Bytes key = unhex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
    const Bytes plain = unhex("666F78206A756D70");
    Bytes out;
    ASSERT_EQ(run(plain, key, out, 1), 0);
    EXPECT_EQ(hex(out), "68D5C05DD9B6B900");
}

TEST(Des, SixteenByteKeyWithEqualHalvesIsSingleDes) {
    Bytes out;
    ASSERT_EQ(run(unhex("0123456789ABCDEF"), unhex("133457799BBCDFF1133457799BBCDFF1"), out, 1), 0);
    EXPECT_EQ(hex(out), "85E813540F0AB405");
}

TEST(Des, AllZeroKeyIsAccepted) {
    // The retail MAC with an 8-byte key deciphers under eight zero bytes,
    // a weak key; deciphering undoes enciphering under it.
    const Bytes zero(8, 0), plain = unhex("0123456789ABCDEF");
    Bytes enc, dec;
    ASSERT_EQ(run(plain, zero, enc, 1), 0);
    EXPECT_NE(enc, plain);
    ASSERT_EQ(run(enc, zero, dec, 0), 0);
    EXPECT_EQ(dec, plain);
}

TEST(Des, RefusedLengthsWriteNothing) {
    struct Case {
        const char *name;
        int dataLength;
        int keyLength;
        int expected;
    };
    const Case cases[] = {
        {"data 0", 0, 8, termsdk::kDesBadData},   {"data 7", 7, 8, termsdk::kDesBadData},
        {"data 9", 9, 8, termsdk::kDesBadData},   {"data -8", -8, 8, termsdk::kDesBadData},
        {"key 0", 8, 0, termsdk::kDesBadKey},     {"key 7", 8, 7, termsdk::kDesBadKey},
        {"key 12", 8, 12, termsdk::kDesBadKey},   {"key 32", 8, 32, termsdk::kDesBadKey},
        {"key -16", 8, -16, termsdk::kDesBadKey},
    };
    const Bytes key(32, 0x11), data(16, 0x22);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(16, 0xEE);
        EXPECT_EQ(Des(data.data(), c.dataLength, key.data(), c.keyLength, out.data(), 1, 1), c.expected);
        EXPECT_EQ(out, Bytes(16, 0xEE));
    }
    uint8_t out[8] = {};
    EXPECT_NE(Des(nullptr, 8, key.data(), 8, out, 1, 1), 0);
    EXPECT_NE(Des(data.data(), 8, nullptr, 8, out, 1, 1), 0);
    EXPECT_NE(Des(data.data(), 8, key.data(), 8, nullptr, 1, 1), 0);
}

TEST(Des, InPlaceAndOverlappingBuffers) {
    const Bytes key = unhex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
    const Bytes plain = unhex("54686520717566636B2062726F776E20666F78206A756D70");
    const std::string expected = "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900";

    Bytes same = plain;
    ASSERT_EQ(Des(same.data(), 24, key.data(), 24, same.data(), 1, 1), 0);
    EXPECT_EQ(hex(same), expected);

    // Output starts one block after the input inside one buffer.
    Bytes buf(32, 0);
    std::memcpy(buf.data(), plain.data(), 24);
    ASSERT_EQ(Des(buf.data(), 24, key.data(), 24, buf.data() + 8, 1, 1), 0);
    EXPECT_EQ(hex(buf.data() + 8, 24), expected);
}

TEST(Des, ScopeReusesOneKeyedHandlePerKeyAndDirection) {
    const Bytes k1 = unhex("0123456789ABCDEF"), k2 = unhex("FEDCBA9876543210");
    uint8_t block[8] = {};
    const uint64_t before = termsdk::desKeySetups();
    {
        termsdk::CipherScope scope;
        for (int i = 0; i < 100; ++i) ASSERT_EQ(Des(block, 8, k1.data(), 8, block, 1, 1), 0);
        ASSERT_EQ(Des(block, 8, k2.data(), 8, block, 0, 1), 0);
        ASSERT_EQ(Des(block, 8, k1.data(), 8, block, 1, 1), 0);
    }
    EXPECT_EQ(termsdk::desKeySetups() - before, 2u);

    // Without a scope every call keys a handle of its own.
    const uint64_t mid = termsdk::desKeySetups();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Des(block, 8, k1.data(), 8, block, 1, 1), 0);
    EXPECT_EQ(termsdk::desKeySetups() - mid, 3u);
}

TEST(Des, ScopeGivesTheSameResultsAsSingleCalls) {
    // More keys than the scope caches, both directions, nested scopes.
    const Vector *vs = kVectors;
    termsdk::CipherScope outer;
    for (int round = 0; round < 2; ++round) {
        termsdk::CipherScope inner;
        for (size_t i = 0; i < std::size(kVectors); ++i) {
            SCOPED_TRACE(vs[i].name);
            const Bytes key = unhex(vs[i].key), plain = unhex(vs[i].plain), cipher = unhex(vs[i].cipher);
            Bytes out;
            ASSERT_EQ(run(plain, key, out, 1), 0);
            EXPECT_EQ(hex(out), hex(cipher));
            ASSERT_EQ(run(cipher, key, out, 0), 0);
            EXPECT_EQ(hex(out), hex(plain));
        }
    }
}

}  // namespace
