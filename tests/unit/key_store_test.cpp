// The key store: record layout, replace in place, index aliasing, length-0
// records, damaged files, file permissions, FileTable use.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "Hex.h"
#include "TestEnv.h"
#include "internal/FileTable.h"
#include "internal/KeyStore.h"

using namespace testsupport;
using termsdk::appendOenKey;
using termsdk::KeyRecord;
using termsdk::retrieveOenKey;

namespace {

class KeyStore : public LibraryTest {
protected:
    static KeyRecord record(const Bytes &key, uint8_t index, int length = -1) {
        KeyRecord r{};
        std::memcpy(r.keyBytes, key.data(), key.size());
        r.keyLength = static_cast<uint8_t>(length < 0 ? static_cast<int>(key.size()) : length);
        r.keyIndex = index;
        return r;
    }
    static std::string bytesOf(const KeyRecord &r) { return std::string(reinterpret_cast<const char *>(&r), sizeof r); }
    static bool noSlotInUse() {
        for (int i = 0; i < termsdk::kFileSlots; ++i)
            if (termsdk::fileTable()[i].inUse != 0 || termsdk::fileTable()[i].stream != nullptr) return false;
        return true;
    }
};

const Bytes kKeyA = unhex("0123456789ABCDEF");
const Bytes kKeyB = unhex("FEDCBA9876543210 1122334455667788");
const Bytes kKeyC = unhex("133457799BBCDFF1 0101010101010101 A1A2A3A4A5A6A7A8");

TEST_F(KeyStore, RecordsAreStoredByteForByte) {
    const KeyRecord r = record(kKeyC, 7);
    ASSERT_EQ(appendOenKey("tmk.dat", &r), 0);
    EXPECT_EQ(hex(readFile("tmk.dat")), hex(keyRecord(kKeyC, 24, 7)));
    KeyRecord got{};
    ASSERT_EQ(retrieveOenKey("tmk.dat", 7, &got), 0);
    EXPECT_EQ(bytesOf(got), bytesOf(r));
    EXPECT_TRUE(noSlotInUse());
}

TEST_F(KeyStore, ReplaceKeepsThePlaceOfTheRecord) {
    KeyRecord r1 = record(kKeyA, 1), r2 = record(kKeyB, 2), r1b = record(kKeyC, 1);
    ASSERT_EQ(appendOenKey("tmk.dat", &r1), 0);
    ASSERT_EQ(appendOenKey("tmk.dat", &r2), 0);
    ASSERT_EQ(appendOenKey("tmk.dat", &r1b), 0);
    EXPECT_EQ(hex(readFile("tmk.dat")), hex(bytesOf(r1b) + bytesOf(r2)));
    KeyRecord got{};
    ASSERT_EQ(retrieveOenKey("tmk.dat", 1, &got), 0);
    EXPECT_EQ(bytesOf(got), bytesOf(r1b));
}

TEST_F(KeyStore, ExistingRecordsSurviveTheOpen) {
    // A file written before (by an earlier run or a tool) keeps its records.
    writeFile("pinwk.dat", keyRecord(kKeyA, 3) + keyRecord(kKeyB, 4));
    const KeyRecord r = record(kKeyC, 5);
    ASSERT_EQ(appendOenKey("pinwk.dat", &r), 0);
    EXPECT_EQ(hex(readFile("pinwk.dat")), hex(keyRecord(kKeyA, 3) + keyRecord(kKeyB, 4) + bytesOf(r)));
}

TEST_F(KeyStore, NewFilesAreOwnerOnly) {
    const KeyRecord r = record(kKeyA, 1);
    ASSERT_EQ(appendOenKey("macwk.dat", &r), 0);
#ifdef _WIN32
    GTEST_SKIP() << "owner-only permissions are a POSIX mode";
#endif
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status("macwk.dat").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(KeyStore, IndexesZeroAnd256AreTheSameRecord) {
    // Callers keep only the low byte; the store compares only that byte.
    const KeyRecord r0 = record(kKeyA, static_cast<uint8_t>(0)), r256 = record(kKeyB, static_cast<uint8_t>(256 & 0xFF));
    ASSERT_EQ(appendOenKey("tmk.dat", &r0), 0);
    ASSERT_EQ(appendOenKey("tmk.dat", &r256), 0);
    EXPECT_EQ(readFile("tmk.dat").size(), 26u);
    KeyRecord got{};
    ASSERT_EQ(retrieveOenKey("tmk.dat", 0, &got), 0);
    EXPECT_EQ(bytesOf(got), bytesOf(r256));
}

TEST_F(KeyStore, LengthZeroRecordIsReplaceableButNeverFound) {
    const KeyRecord empty = record(kKeyA, 9, 0);
    ASSERT_EQ(appendOenKey("tmk.dat", &empty), 0);
    KeyRecord got{};
    EXPECT_EQ(retrieveOenKey("tmk.dat", 9, &got), -305);
    EXPECT_EQ(bytesOf(got), std::string(26, '\0'));  // nothing of the skipped record is left behind

    const KeyRecord full = record(kKeyB, 9);
    ASSERT_EQ(appendOenKey("tmk.dat", &full), 0);
    EXPECT_EQ(readFile("tmk.dat").size(), 26u);
    ASSERT_EQ(retrieveOenKey("tmk.dat", 9, &got), 0);
    EXPECT_EQ(bytesOf(got), bytesOf(full));
}

TEST_F(KeyStore, SearchSkipsLengthZeroRecordToALaterOne) {
    // Only a hand-made file holds two records of one index; the lookup
    // takes the first one with a length.
    writeFile("tmk.dat", keyRecord(kKeyA, 0, 4) + keyRecord(kKeyB, 4));
    KeyRecord got{};
    ASSERT_EQ(retrieveOenKey("tmk.dat", 4, &got), 0);
    EXPECT_EQ(hex(bytesOf(got)), hex(keyRecord(kKeyB, 4)));
}

TEST_F(KeyStore, LookupResults) {
    struct Case {
        const char *name;
        bool createFile;
        std::string content;
        int expected;
        std::string logged;  // "" = nothing
    };
    const std::string twoRecords = keyRecord(kKeyA, 1) + keyRecord(kKeyB, 2);
    const Case cases[] = {
        {"absent file", false, "", -300, "SDK debug info[source\\Key:retrieveOenKey:"},
        {"empty file", true, "", -305, ""},
        {"index never stored", true, twoRecords, -305, ""},
        {"trailing partial record", true, twoRecords + std::string(11, '\x5A'), -303,
         "read file tmk.dat    failed-11\r\n\r\n"},
        {"garbage shorter than a record", true, std::string(25, '\x01'), -303, "read file tmk.dat    failed-25"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("tmk.dat");
        clearLog();
        if (c.createFile) writeFile("tmk.dat", c.content);
        KeyRecord got;
        std::memset(&got, 0xA5, sizeof got);
        EXPECT_EQ(retrieveOenKey("tmk.dat", 3, &got), c.expected);
        EXPECT_EQ(bytesOf(got), std::string(26, '\0'));  // wiped: no key bytes left in the buffer
        if (c.logged.empty()) {
            EXPECT_EQ(readLog(), "");
        } else {
            EXPECT_NE(readLog().find(c.logged), std::string::npos) << readLog();
        }
        EXPECT_EQ(readFile("tmk.dat"), c.content);
        EXPECT_TRUE(noSlotInUse());
    }
}

TEST_F(KeyStore, AbsentFileLogsTheOpenLineWith202) {
    KeyRecord got{};
    EXPECT_EQ(retrieveOenKey("deswk.dat", 1, &got), -300);
    const std::string log = readLog();
    EXPECT_EQ(log.rfind("SDK debug info[source\\Key:retrieveOenKey:", 0), 0u) << log;
    EXPECT_NE(log.find("] open file deswk.dat    failed--202\r\n\r\n"), std::string::npos) << log;
    EXPECT_TRUE(readFile("deswk.dat").empty());  // a lookup creates nothing
}

TEST_F(KeyStore, NoFileNameLogs200) {
    KeyRecord got{};
    EXPECT_EQ(retrieveOenKey(nullptr, 1, &got), -300);
    EXPECT_NE(readLog().find("] open file (null)    failed--200\r\n\r\n"), std::string::npos) << readLog();
}

TEST_F(KeyStore, RecordBeforeADamagedTailIsStillFound) {
    writeFile("tmk.dat", keyRecord(kKeyA, 3) + std::string(5, '\x01'));
    KeyRecord got{};
    EXPECT_EQ(retrieveOenKey("tmk.dat", 3, &got), 0);
    // A store of that index replaces it in place and cuts the fragment off.
    const KeyRecord r = record(kKeyB, 3);
    ASSERT_EQ(appendOenKey("tmk.dat", &r), 0);
    EXPECT_EQ(hex(readFile("tmk.dat")), hex(bytesOf(r)));
}

TEST_F(KeyStore, StoreIntoAFileWithAFragmentCutsItOffAndAppends) {
    // A fragment that an older failed write left: the record goes where
    // the fragment began, so it can be found again.
    for (const size_t fragment : {size_t{1}, size_t{7}, sizeof(KeyRecord) - 1}) {
        SCOPED_TRACE(fragment);
        writeFile("tmk.dat", keyRecord(kKeyA, 1) + std::string(fragment, '\x33'));
        const KeyRecord r = record(kKeyB, 2);
        EXPECT_EQ(appendOenKey("tmk.dat", &r), 0);
        EXPECT_EQ(hex(readFile("tmk.dat")), hex(keyRecord(kKeyA, 1) + bytesOf(r)));
        KeyRecord got{};
        EXPECT_EQ(retrieveOenKey("tmk.dat", 2, &got), 0);
        EXPECT_EQ(readLog(), "");
        EXPECT_TRUE(noSlotInUse());
    }
}

TEST_F(KeyStore, AllFileSlotsInUse) {
    writeFile("tmk.dat", keyRecord(kKeyA, 1));
    for (int i = 0; i < termsdk::kFileSlots; ++i) termsdk::fileTable()[i].inUse = 1;
    const KeyRecord r = record(kKeyB, 2);
    EXPECT_EQ(appendOenKey("tmk.dat", &r), -300);
    EXPECT_EQ(readLog(), "");  // the store logs nothing when it cannot open
    KeyRecord got{};
    EXPECT_EQ(retrieveOenKey("tmk.dat", 1, &got), -300);
    EXPECT_NE(readLog().find("open file tmk.dat    failed--202"), std::string::npos);
    EXPECT_EQ(readFile("tmk.dat"), keyRecord(kKeyA, 1));
    for (int i = 0; i < termsdk::kFileSlots; ++i) termsdk::fileTable()[i].inUse = 0;
}

TEST_F(KeyStore, UsesTheLowestFreeSlotAndFreesIt) {
    // Only slot 200 is free: both operations work through it and leave the
    // table as they found it.
    for (int i = 0; i < termsdk::kFileSlots; ++i) termsdk::fileTable()[i].inUse = i == 200 ? 0 : 1;
    const KeyRecord r = record(kKeyA, 1);
    EXPECT_EQ(appendOenKey("tmk.dat", &r), 0);
    KeyRecord got{};
    EXPECT_EQ(retrieveOenKey("tmk.dat", 1, &got), 0);
    EXPECT_EQ(termsdk::fileTable()[200].inUse, 0);
    EXPECT_EQ(termsdk::fileTable()[200].stream, nullptr);
    for (int i = 0; i < termsdk::kFileSlots; ++i) termsdk::fileTable()[i].inUse = 0;
}

TEST_F(KeyStore, UnopenableFileIsNotOpened) {
    // A directory where the key file should be.
    ASSERT_TRUE(std::filesystem::create_directory("tmk.dat"));
    const KeyRecord r = record(kKeyA, 1);
    EXPECT_EQ(appendOenKey("tmk.dat", &r), -300);
    EXPECT_EQ(readLog(), "");
    EXPECT_TRUE(noSlotInUse());
}

}  // namespace
