// Key files that are empty, truncated, oversized, full of garbage or not
// files at all: the PIN-pad calls answer with their codes, a record in
// front of the damage is still found, and a store into a file that ends in
// a fragment cuts the fragment off and stores.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "TestEnv.h"
#include "internal/KeyStore.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

constexpr size_t kRec = sizeof(termsdk::KeyRecord);
constexpr const char *kKeyFiles[] = {"tmk.dat", "pinwk.dat", "macwk.dat", "deswk.dat"};

// A usable record of index 1: a 16-byte key.
std::string goodRecord(uint8_t index = 1) {
    termsdk::KeyRecord r{};
    for (uint8_t i = 0; i < 16; ++i) r.keyBytes[i] = static_cast<uint8_t>(0x11 * (i + 1));
    r.keyLength = 16;
    r.keyIndex = index;
    return std::string(reinterpret_cast<const char *>(&r), kRec);
}

// Random bytes whose index bytes never say 1 or 9, so no record of index 1
// (looked up) or 9 (stored) is in it.
std::string garbage(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(rng());
    for (size_t i = kRec - 1; i < n; i += kRec)
        if (s[i] == 1 || s[i] == 9) s[i] = 2;
    return s;
}

struct KeyFileCase {
    const char *name;
    std::string content;
    bool found;             // a usable record of index 1 can be read
    bool unusable = false;  // a record of index 1 is there, but its length cannot be used
};

class KeyFileFaults : public LibraryTest {
protected:
    static void writeAll(const std::string &content) {
        for (const char *f : kKeyFiles) std::ofstream(f, std::ios::binary | std::ios::trunc) << content;
    }
    static int32_t TERMSDK_CALL enterPin(char *buffer, int32_t, int32_t, int32_t) {
        std::memcpy(buffer, "1234", 5);
        return 0;
    }
    // Every PIN-pad call that reads or stores a key answers with its no-key
    // (or not-stored) code.
    static void expectEveryCallFindsNoKey() {
        uint8_t out[16] = {};
        int32_t length = 0;
        const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(Zel_PciGenPinBlock(out, &length, 1, "4761739001010119", enterPin, 0, 30), TERMSDK_E_PCI_NO_PIN_KEY);
        EXPECT_EQ(Zel_PciGenMac(out, &length, 1, key, 8, 2), TERMSDK_E_PCI_NO_KEY);
        EXPECT_EQ(Zel_PciDes(out, 1, key, 8, 0), TERMSDK_E_PCI_NO_KEY);
        EXPECT_EQ(Zel_PciInjectTmk(1, key, 8), TERMSDK_E_PCI_TMK_NOT_STORED);
        EXPECT_EQ(Zel_PciInjectMacWk(1, key, 8, 1), TERMSDK_E_PCI_NO_TMK);
    }
};

const std::string kOversizedTail = garbage(1 << 20, 3);

const KeyFileCase kCases[] = {
    {"empty", "", false},
    {"one byte", "\x01", false},
    {"record cut one byte short", goodRecord().substr(0, kRec - 1), false},
    {"record and a fragment", goodRecord() + "\x01\x02\x03", true},
    {"fragment-sized garbage after a record", goodRecord() + garbage(kRec - 1, 1), true},
    {"garbage of whole records", garbage(40 * kRec, 2), false},
    {"garbage with a fragment", garbage(40 * kRec + 5, 4), false},
    {"garbage, then the record", garbage(40 * kRec, 5) + goodRecord(), true},
    {"oversized: a MiB of garbage before the record",
     kOversizedTail.substr(0, kOversizedTail.size() / kRec * kRec) + goodRecord(), true},
    {"oversized without the record", kOversizedTail, false},
    {"record of index 1 with length 200",
     [] {
         std::string r = goodRecord();
         r[24] = static_cast<char>(200);
         return r;
     }(),
     false, true},
};

TEST_F(KeyFileFaults, EveryKeyCallAnswersWithItsCode) {
    for (const KeyFileCase &c : kCases) {
        SCOPED_TRACE(c.name);
        writeAll(c.content);
        uint8_t pinBlock[9] = {};
        int32_t length = 0;
        EXPECT_EQ(Zel_PciGenPinBlock(pinBlock, &length, 1, "4761739001010119", enterPin, 0, 30),
                  c.found ? 0 : TERMSDK_E_PCI_NO_PIN_KEY);
        uint8_t mac[9] = {};
        const uint8_t message[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        EXPECT_EQ(Zel_PciGenMac(mac, &length, 1, message, sizeof message, 0), c.found ? 0 : TERMSDK_E_PCI_NO_KEY);
        uint8_t data[16] = {};
        EXPECT_EQ(Zel_PciDes(data, 1, data, sizeof data, 0), c.found ? 0 : TERMSDK_E_PCI_NO_KEY);
        const uint8_t wrapped[8] = {8, 7, 6, 5, 4, 3, 2, 1};
        // The master key file is damaged the same way.
        const int32_t inject = Zel_PciInjectPinWk(5, wrapped, 8, 1);
        if (c.unusable) {
            EXPECT_EQ(inject, TERMSDK_E_PCI_WK_NOT_STORED);  // the master key cannot decipher
        } else if (!c.found) {
            EXPECT_EQ(inject, TERMSDK_E_PCI_NO_TMK);
        } else {
            // Stored, also into a working-key file that ends in a fragment.
            EXPECT_EQ(inject, 0);
            EXPECT_EQ(readFile("pinwk.dat").size() % kRec, 0u);
        }
    }
}

TEST_F(KeyFileFaults, StoringIntoAFileWithAFragmentCutsItOff) {
    for (const KeyFileCase &c : kCases) {
        SCOPED_TRACE(c.name);
        writeAll(c.content);
        const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_EQ(Zel_PciInjectTmk(9, key, 8), 0);
        // The whole records stay as they were, the fragment is gone and the
        // new record follows them, where a lookup finds it.
        const size_t whole = c.content.size() / kRec * kRec;
        const std::string now = readFile("tmk.dat");
        ASSERT_EQ(now.size(), whole + kRec);
        EXPECT_EQ(now.substr(0, whole), c.content.substr(0, whole));
        termsdk::KeyRecord got{};
        EXPECT_EQ(termsdk::retrieveOenKey("tmk.dat", 9, &got), 0);
        EXPECT_EQ(std::memcmp(got.keyBytes, key, sizeof key), 0);
    }
}

// Key "files" that are directories: nothing can be read or stored.
TEST_F(KeyFileFaults, DirectoriesInPlaceOfKeyFiles) {
    for (const char *f : kKeyFiles) std::filesystem::create_directory(f);
    expectEveryCallFindsNoKey();
    for (const char *f : kKeyFiles) EXPECT_TRUE(std::filesystem::is_directory(f)) << f;
}

// Key "files" that are a device without end (/dev/zero, through a symbolic
// link) or a FIFO with no writer: every call answers at once with its
// no-key code, and nothing is created or written in their place. A
// symbolic link to a regular key file is used as the file itself.
TEST_F(KeyFileFaults, DevicesAndFifosInPlaceOfKeyFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and /dev/zero are POSIX files";
#else
    namespace fs = std::filesystem;
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
        for (const char *f : kKeyFiles) {
            fs::remove(f);
            if (fifo) {
                ASSERT_EQ(::mkfifo(f, 0600), 0) << f;
            } else {
                fs::create_symlink("/dev/zero", f);
            }
        }
        expectEveryCallFindsNoKey();
        termsdk::KeyRecord r{};
        r.keyLength = 8;
        r.keyIndex = 1;
        EXPECT_EQ(termsdk::retrieveOenKey("pinwk.dat", 1, &r), -300);
        EXPECT_EQ(termsdk::appendOenKey("pinwk.dat", &r), -300);
        for (const char *f : kKeyFiles) {
            if (fifo) {
                EXPECT_TRUE(fs::is_fifo(fs::symlink_status(f))) << f;
            } else {
                EXPECT_TRUE(fs::is_symlink(fs::symlink_status(f))) << f;
                EXPECT_EQ(fs::read_symlink(f), "/dev/zero") << f;
            }
        }
    }
    for (const char *f : kKeyFiles) fs::remove(f);

    // A link to a regular file: stored through, read back through.
    writeAll("");
    fs::rename("tmk.dat", "real-tmk.dat");
    fs::create_symlink("real-tmk.dat", "tmk.dat");
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Zel_PciInjectTmk(1, key, 8), 0);
    EXPECT_EQ(Zel_PciInjectMacWk(1, key, 8, 1), 0);
    EXPECT_EQ(readFile("real-tmk.dat").size(), kRec);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status("tmk.dat")));
#endif
}

}  // namespace
