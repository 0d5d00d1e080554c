// Key injection: master keys in clear, working keys deciphered under them.
#include <gtest/gtest.h>

#include <filesystem>

#include "Hex.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

class Inject : public LibraryTest {};

// Keys and their encipherments. The enciphered forms were computed with
// `openssl enc -des-ede-ecb` / `-des-ede3-ecb` / `-des-ecb` (ECB, no padding).
const Bytes kTmk16 = unhex("0123456789ABCDEF FEDCBA9876543210");
const Bytes kTmk24 = unhex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");  // SP 800-67 keys
const Bytes kTmk8 = unhex("133457799BBCDFF1");
const Bytes kPik = unhex("89B07B35A1B3F47E FE7A4C2B1D0E9F83");
const Bytes kPikUnderTmk16 = unhex("DC4488A41CFF66C7 F6F37F4A961A7B78");
const Bytes kDekUnderTmk24 = unhex("F2AFD84EE809E2B5 5F66AF24E02A6201 1F029BAB8FABED46");  // kTmk24 under itself
const Bytes kDek8UnderTmk8 = unhex("787B787D86C3A0FC");                                    // kTmk8 under itself

int tmk(int index, const Bytes &key) { return Zel_PciInjectTmk(index, key.data(), static_cast<int32_t>(key.size())); }

TEST_F(Inject, MasterKeyRecordLayout) {
    ASSERT_EQ(tmk(1, kTmk16), 0);
    EXPECT_EQ(hex(readFile("tmk.dat")), hex(keyRecord(kTmk16, 16, 1)));
}

TEST_F(Inject, MasterKeyIndexTwiceKeepsOneRecordWithTheSecondKey) {
    ASSERT_EQ(tmk(1, kTmk16), 0);
    ASSERT_EQ(tmk(2, kTmk8), 0);
    ASSERT_EQ(tmk(257, kTmk24), 0);  // 257 is index 1
    EXPECT_EQ(hex(readFile("tmk.dat")), hex(keyRecord(kTmk24, 24, 1) + keyRecord(kTmk8, 8, 2)));
}

struct WorkingKeyCase {
    const char *name;
    int32_t (*inject)(int32_t, const uint8_t *, int32_t, int32_t);
    const char *file;
};
const WorkingKeyCase kWorkingKeys[] = {
    {"pin", Zel_PciInjectPinWk, "pinwk.dat"},
    {"mac", Zel_PciInjectMacWk, "macwk.dat"},
    {"des", Zel_PciInjectDesWk, "deswk.dat"},
};

TEST_F(Inject, WorkingKeysAreStoredDeciphered) {
    ASSERT_EQ(tmk(1, kTmk16), 0);
    ASSERT_EQ(tmk(2, kTmk24), 0);
    ASSERT_EQ(tmk(3, kTmk8), 0);
    for (const WorkingKeyCase &c : kWorkingKeys) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.inject(5, kPikUnderTmk16.data(), 16, 1), 0);
        ASSERT_EQ(c.inject(6, kDekUnderTmk24.data(), 24, 2), 0);
        ASSERT_EQ(c.inject(263, kDek8UnderTmk8.data(), 8, 259), 0);  // indexes 7 and 3
        EXPECT_EQ(hex(readFile(c.file)),
                  hex(keyRecord(kPik, 16, 5) + keyRecord(kTmk24, 24, 6) + keyRecord(kTmk8, 8, 7)));
    }
}

TEST_F(Inject, WorkingKeyOutlivesItsMasterKey) {
    ASSERT_EQ(tmk(1, kTmk16), 0);
    ASSERT_EQ(Zel_PciInjectPinWk(5, kPikUnderTmk16.data(), 16, 1), 0);
    ASSERT_EQ(tmk(1, kTmk8), 0);
    EXPECT_EQ(hex(readFile("pinwk.dat")), hex(keyRecord(kPik, 16, 5)));
}

TEST_F(Inject, MissingMasterKeyTouchesNoWorkingKeyFile) {
    for (const WorkingKeyCase &c : kWorkingKeys) {
        SCOPED_TRACE(c.name);
        std::remove("tmk.dat");
        std::remove(c.file);
        EXPECT_EQ(c.inject(1, kPikUnderTmk16.data(), 16, 1), -2005);  // no tmk.dat at all
        EXPECT_EQ(readFile(c.file), "");
        ASSERT_EQ(tmk(2, kTmk16), 0);
        writeFile(c.file, keyRecord(kPik, 1));
        EXPECT_EQ(c.inject(1, kPikUnderTmk16.data(), 16, 1), -2005);  // index 1 never injected
        EXPECT_EQ(readFile(c.file), keyRecord(kPik, 1));
    }
}

TEST_F(Inject, MissingMasterKeyLogLines) {
    // The store's "open file" line first, then the function's own line (the
    // MAC injection has none).
    const char *const kLines[] = {
        "SDK debug info[source\\Pci:Zel_PciInjectPinWk:",
        nullptr,
        "SDK debug info[source\\Pci:Zel_PciInjectDesWk:",
    };
    const char *const kTexts[] = {"] Retrieve TMK failed---300\r\n", nullptr,
                                  "] TmkRetrieveKey      failed--300\r\n\r\n"};
    for (size_t i = 0; i < std::size(kWorkingKeys); ++i) {
        SCOPED_TRACE(kWorkingKeys[i].name);
        clearLog();
        kWorkingKeys[i].inject(1, kPikUnderTmk16.data(), 16, 1);
        const std::string log = readLog();
        const size_t open = log.find("open file tmk.dat    failed--202");
        ASSERT_EQ(log.rfind("SDK debug info[source\\Key:retrieveOenKey:", 0), 0u) << log;
        ASSERT_NE(open, std::string::npos) << log;
        if (kLines[i] == nullptr) {
            EXPECT_EQ(log.find("source\\Pci"), std::string::npos) << log;
        } else {
            const size_t own = log.find(kLines[i]);
            ASSERT_NE(own, std::string::npos) << log;
            EXPECT_GT(own, open);
            EXPECT_NE(log.find(kTexts[i], own), std::string::npos) << log;
        }
    }
}

TEST_F(Inject, MacAndDataInjectionTraceTheEncipheredKey) {
    ASSERT_EQ(tmk(1, kTmk16), 0);
    clearLog();
    ASSERT_EQ(Zel_PciInjectMacWk(5, kPikUnderTmk16.data(), 16, 1), 0);
    std::string log = readLog();
    const size_t hexLine = log.find("mac key encryptionDC4488A41CFF66C7F6F37F4A961A7B78\n");
    const size_t len = log.find("SDK debug info[source\\Pci:Zel_PciInjectMacWk:");
    ASSERT_NE(hexLine, std::string::npos) << log;
    ASSERT_NE(len, std::string::npos) << log;
    EXPECT_LT(hexLine, len);
    EXPECT_NE(log.find("] mac key len:16\r\n\r\n", len), std::string::npos) << log;

    clearLog();
    ASSERT_EQ(Zel_PciInjectDesWk(5, kPikUnderTmk16.data(), 16, 1), 0);
    EXPECT_EQ(readLog(), "deskDC4488A41CFF66C7F6F37F4A961A7B78\n");

    clearLog();
    ASSERT_EQ(Zel_PciInjectPinWk(5, kPikUnderTmk16.data(), 16, 1), 0);
    EXPECT_EQ(readLog(), "");
}

TEST_F(Inject, LengthsThatDoNotFitAreRefusedWithoutTouchingFiles) {
    ASSERT_EQ(tmk(1, kTmk16), 0);
    const std::string tmkBefore = readFile("tmk.dat");
    const Bytes big(40, 0x42);
    const int32_t lengths[] = {-1, -16, 1, 7, 9, 15, 17, 23, 25, 32, 256, 264};
    for (int32_t n : lengths) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Zel_PciInjectTmk(1, big.data(), n), -2002);
        for (const WorkingKeyCase &c : kWorkingKeys) {
            EXPECT_EQ(c.inject(1, big.data(), n, 1), -2004);
            EXPECT_EQ(readFile(c.file), "");
        }
    }
    EXPECT_EQ(readFile("tmk.dat"), tmkBefore);
    EXPECT_EQ(Zel_PciInjectTmk(1, nullptr, 8), -2002);
    EXPECT_EQ(Zel_PciInjectPinWk(1, nullptr, 8, 1), -2004);
    EXPECT_EQ(readFile("tmk.dat"), tmkBefore);
}

TEST_F(Inject, LengthZeroIsStoredAndNeverFound) {
    ASSERT_EQ(Zel_PciInjectTmk(1, nullptr, 0), 0);
    EXPECT_EQ(hex(readFile("tmk.dat")), hex(keyRecord({}, 0, 1)));
    EXPECT_EQ(Zel_PciInjectPinWk(5, kPikUnderTmk16.data(), 16, 1), -2005);  // a length-0 TMK is not found

    ASSERT_EQ(tmk(1, kTmk16), 0);
    ASSERT_EQ(Zel_PciInjectPinWk(5, kPikUnderTmk16.data(), 0, 1), 0);
    EXPECT_EQ(hex(readFile("pinwk.dat")), hex(keyRecord({}, 0, 5)));
}

TEST_F(Inject, UnusableMasterRecordStoresNothing) {
    // A hand-edited tmk.dat whose record claims 5 key bytes: the cipher
    // cannot use it, so no working key is made from it.
    writeFile("tmk.dat", keyRecord(kTmk8, 5, 1));
    EXPECT_EQ(Zel_PciInjectDesWk(2, kDek8UnderTmk8.data(), 8, 1), -2004);
    EXPECT_EQ(readFile("deswk.dat"), "");
}

TEST_F(Inject, StoreFailureLogsTheStoreCode) {
    ASSERT_EQ(tmk(1, kTmk16), 0);
    // Working-key files that cannot be opened: directories in their place.
    ASSERT_TRUE(std::filesystem::create_directory("macwk.dat"));
    ASSERT_TRUE(std::filesystem::create_directory("deswk.dat"));
    clearLog();
    EXPECT_EQ(Zel_PciInjectMacWk(2, kPikUnderTmk16.data(), 16, 1), -2004);
    EXPECT_NE(readLog().find("] MacwkAppendOneKey   failed    [-300]\r\n\r\n"), std::string::npos) << readLog();
    EXPECT_EQ(Zel_PciInjectDesWk(2, kPikUnderTmk16.data(), 16, 1), -2004);
    EXPECT_NE(readLog().find("] DeswkAppendOneKey      failed--300\r\n\r\n"), std::string::npos) << readLog();
    EXPECT_TRUE(std::filesystem::is_directory("macwk.dat"));

    std::remove("tmk.dat");
    ASSERT_TRUE(std::filesystem::create_directory("tmk.dat"));
    clearLog();
    EXPECT_EQ(tmk(1, kTmk16), -2002);
    EXPECT_NE(readLog().find("SDK debug info[source\\Pci:Zel_PciInjectTmk:"), std::string::npos);
    EXPECT_NE(readLog().find("] append tmk failed:-300\r\n\r\n"), std::string::npos) << readLog();
}

}  // namespace
