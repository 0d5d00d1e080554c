// Writes that fail part-way, on a file system that is full and under a file
// size limit: a key store that fails leaves no part of its record behind
// and later stores work again; a file write counts only the bytes that
// reached the file.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <csignal>
#endif

#include <cstdint>
#include <cstring>
#include <vector>
#include <filesystem>
#include <string>

#include "Hex.h"
#include "SmallTmpfs.h"
#include "TestEnv.h"
#include "internal/KeyStore.h"
#include "termsdk.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr size_t kRec = sizeof(termsdk::KeyRecord);

// The 16-byte key stored under index i: distinct for every index.
Bytes keyOf(int i) {
    Bytes k(16);
    for (size_t j = 0; j < k.size(); ++j) k[j] = static_cast<uint8_t>(0x40 + i * 7 + j);
    return k;
}

// True when the key file holds the key of index i under that index.
::testing::AssertionResult holds(const char *file, int i) {
    termsdk::KeyRecord got{};
    const int r = termsdk::retrieveOenKey(file, static_cast<uint8_t>(i), &got);
    if (r != 0) return ::testing::AssertionFailure() << file << " index " << i << ": lookup gave " << r;
    const Bytes key = keyOf(i);
    if (got.keyLength != key.size() || std::memcmp(got.keyBytes, key.data(), key.size()) != 0)
        return ::testing::AssertionFailure() << file << " index " << i << ": another key";
    return ::testing::AssertionSuccess();
}

int64_t sizeOf(const std::string &path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(n);
}

// The data of the file write cases: no period, so a byte in the wrong
// place shows.
std::string data(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 0x9E3779B9u;
    for (char &c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

struct WriteMode {
    const char *name;
    int32_t mode;
};
const WriteMode kWriteModes[] = {
    {"create", TERMSDK_FILE_MODE_CREATE},
    {"write only", TERMSDK_FILE_MODE_WRITE},
    {"append, positioned at the start", TERMSDK_FILE_MODE_APPEND},
};

// Writes 3000-byte pieces of data(...) to path until one comes back short,
// then one more; returns the counts. An append handle is moved to the start
// before each write (its writes still go to the end).
std::vector<int32_t> writeUntilShort(const std::string &path, int32_t mode, const std::string &bytes) {
    std::vector<int32_t> counts;
    const int32_t h = Zel_FileOpen(path.c_str(), mode);
    EXPECT_GE(h, 0);
    if (h < 0) return counts;
    size_t done = 0;
    while (done + 3000 <= bytes.size()) {
        if (mode == TERMSDK_FILE_MODE_APPEND) Zel_FileSeek(h, 0, 0);
        const int32_t n = Zel_FileWrite(h, bytes.data() + done, 3000);
        counts.push_back(n);
        done += static_cast<size_t>(n);
        if (n < 3000) {
            counts.push_back(Zel_FileWrite(h, bytes.data() + done, 3000));
            break;
        }
    }
    EXPECT_EQ(Zel_FileClose(h), 0);
    return counts;
}

class FullDisk : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (!fs_.ready()) GTEST_SKIP() << fs_.why();
    }
    SmallTmpfs fs_;
};

// The master keys of 0, 1, 2 ... go into a file system with one page (4096
// bytes) of room: 157 records fit, the 158th would cross into a page that
// cannot be had. That store fails and leaves the file as it was; a store in
// place still works, and once there is room again every new index can be
// stored and every key read.
TEST_F(FullDisk, AFailedKeyStoreLeavesNoFragmentBehind) {
    fs_.fill();
    fs_.release(4096);
    fs_.enter();
    int stored = 0;
    int32_t failure = 0;
    for (; stored < 256; ++stored) {
        failure = Zel_PciInjectTmk(stored, keyOf(stored).data(), 16);
        if (failure != 0) break;
    }
    ASSERT_LT(stored, 256) << "the file system never filled up";
    EXPECT_EQ(failure, TERMSDK_E_PCI_TMK_NOT_STORED);
    EXPECT_EQ(sizeOf("tmk.dat"), static_cast<int64_t>(stored * kRec)) << "the failed store left bytes behind";

    // Again, and with working keys (whose file has no page of its own yet):
    // each fails the same way and leaves its file a whole number of records.
    EXPECT_EQ(Zel_PciInjectTmk(stored, keyOf(stored).data(), 16), TERMSDK_E_PCI_TMK_NOT_STORED);
    EXPECT_EQ(sizeOf("tmk.dat"), static_cast<int64_t>(stored * kRec));
    const uint8_t wrapped[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(Zel_PciInjectPinWk(1, wrapped, 16, 0), TERMSDK_E_PCI_WK_NOT_STORED);
    EXPECT_EQ(sizeOf("pinwk.dat") % static_cast<int64_t>(kRec), 0);

    // Replacing a stored key needs no new room.
    const Bytes newer = keyOf(300);
    EXPECT_EQ(Zel_PciInjectTmk(5, newer.data(), 16), 0);
    termsdk::KeyRecord got{};
    ASSERT_EQ(termsdk::retrieveOenKey("tmk.dat", 5, &got), 0);
    EXPECT_EQ(hex(Bytes(got.keyBytes, got.keyBytes + 16)), hex(newer));
    EXPECT_EQ(Zel_PciInjectTmk(5, keyOf(5).data(), 16), 0);

    fs_.release(size_t{64} * 1024);
    for (int i = stored; i < stored + 5; ++i) EXPECT_EQ(Zel_PciInjectTmk(i, keyOf(i).data(), 16), 0) << i;
    for (int i = 0; i < stored + 5; ++i) EXPECT_TRUE(holds("tmk.dat", i));
    EXPECT_EQ(sizeOf("tmk.dat"), static_cast<int64_t>((stored + 5) * kRec));
    EXPECT_EQ(Zel_PciInjectPinWk(1, wrapped, 16, 0), 0);
}

// One page (4096 bytes) of room: the first 3000 bytes fit, the next write
// reaches the file only as far as the page goes and says so, the one after
// it writes nothing and says 0. The file holds exactly what was counted.
TEST_F(FullDisk, FileWritesCountWhatReachedTheDisk) {
    fs_.fill();
    fs_.release(4096);
    const std::string bytes = data(30000);
    const std::string path = fs_.file("app.bin");
    for (const WriteMode &m : kWriteModes) {
        SCOPED_TRACE(m.name);
        fs::remove(path);
        const std::vector<int32_t> counts = writeUntilShort(path, m.mode, bytes);
        ASSERT_EQ(counts.size(), 3u);
        EXPECT_EQ(counts[0], 3000);
        EXPECT_EQ(counts[1], 4096 - 3000);
        EXPECT_EQ(counts[2], 0);
        EXPECT_EQ(readFile(path), bytes.substr(0, 4096));
    }
}

// A log line cut short by the full disk: the next line starts on a line of
// its own, and the one after it is written as it is.
TEST_F(FullDisk, ALogLineCutShortIsEndedByTheNextLine) {
    fs_.fill();
    fs_.release(4096);
    fs_.enter();
    const std::string first(3000, 'a');
    const std::string second(2000, 'b');
    logInfo("%s\n", first.c_str());
    logInfo("%s\n", second.c_str());  // reaches the disk only in part
    fs_.release(size_t{64} * 1024);
    logInfo("next\n");
    logInfo("last\n");
    const std::string log = readLog();
    ASSERT_EQ(log.substr(0, first.size() + 1), first + "\n");
    const size_t cutEnd = log.find('\n', first.size() + 1);
    ASSERT_NE(cutEnd, std::string::npos);
    const std::string cut = log.substr(first.size() + 1, cutEnd - first.size() - 1);
    EXPECT_LT(cut.size(), second.size());
    EXPECT_EQ(cut, second.substr(0, cut.size()));
    EXPECT_EQ(log.substr(cutEnd), "\nnext\nlast\n");
}

#ifndef _WIN32

// The soft file size limit of the process, put back at destruction. A write
// that would pass it is cut short or refused with EFBIG (SIGXFSZ, which
// would end the process, is ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

class SizeLimit : public LibraryTest {};

// Three records in each file; the limit lets an appended record through up
// to `room` bytes. Every failed store leaves the file byte for byte as it
// was, a store in place still works, and without the limit the same store
// works.
TEST_F(SizeLimit, AFailedKeyStoreCutsTheFileBack) {
    for (const size_t room : {size_t{0}, size_t{1}, size_t{14}, kRec - 1}) {
        SCOPED_TRACE("room " + std::to_string(room));
        std::string tmk, pin;
        for (int i = 0; i < 3; ++i) {
            tmk += keyRecord(keyOf(i), static_cast<uint8_t>(i));
            pin += keyRecord(keyOf(i), static_cast<uint8_t>(i));
        }
        writeFile("tmk.dat", tmk);
        writeFile("pinwk.dat", pin);
        clearLog();
        const uint8_t wrapped[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        {
            FileSizeLimit limit(3 * kRec + room);
            ASSERT_TRUE(limit.ok());
            EXPECT_EQ(Zel_PciInjectTmk(9, keyOf(9).data(), 16), TERMSDK_E_PCI_TMK_NOT_STORED);
            EXPECT_EQ(hex(readFile("tmk.dat")), hex(tmk));
            EXPECT_EQ(Zel_PciInjectPinWk(9, wrapped, 16, 1), TERMSDK_E_PCI_WK_NOT_STORED);
            EXPECT_EQ(hex(readFile("pinwk.dat")), hex(pin));
            EXPECT_EQ(Zel_PciInjectTmk(2, keyOf(2).data(), 16), 0);
            EXPECT_EQ(hex(readFile("tmk.dat")), hex(tmk));
        }
        EXPECT_EQ(Zel_PciInjectTmk(9, keyOf(9).data(), 16), 0);
        EXPECT_EQ(Zel_PciInjectPinWk(9, wrapped, 16, 1), 0);
        EXPECT_EQ(readFile("tmk.dat").size(), 4 * kRec);
        for (int i : {0, 1, 2, 9}) EXPECT_TRUE(holds("tmk.dat", i));
        EXPECT_EQ(readFile("pinwk.dat").size(), 4 * kRec);
    }
}

// A limit of 5000 bytes: 3000, then 2000 of the next 3000, then 0; the file
// holds exactly what was counted.
TEST_F(SizeLimit, FileWritesCountWhatReachedTheFile) {
    const std::string bytes = data(30000);
    for (const WriteMode &m : kWriteModes) {
        SCOPED_TRACE(m.name);
        std::remove("app.bin");
        std::vector<int32_t> counts;
        {
            FileSizeLimit limit(5000);
            ASSERT_TRUE(limit.ok());
            counts = writeUntilShort("app.bin", m.mode, bytes);
        }
        ASSERT_EQ(counts.size(), 3u);
        EXPECT_EQ(counts[0], 3000);
        EXPECT_EQ(counts[1], 2000);
        EXPECT_EQ(counts[2], 0);
        EXPECT_EQ(readFile("app.bin"), bytes.substr(0, 5000));
    }
}

// A line cut short by the limit ends at the start of the next line; a line
// that ends without a line end by design ("tixol_transmit:%d") is left as it
// is, and so is a line after a line that was written whole.
TEST_F(SizeLimit, ALogLineCutShortIsEndedByTheNextLine) {
    logInfo("first line\n");
    {
        FileSizeLimit limit(11 + 8);
        ASSERT_TRUE(limit.ok());
        logInfo("SDK debug info[%s] cut here\n", "x");
    }
    logInfo("next\n");
    logInfo("tixol_transmit:%d", 5);
    logInfo("after\n");
    EXPECT_EQ(readLog(), "first line\nSDK debu\nnext\ntixol_transmit:5after\n");

    // Nothing of the line fits: it is lost, and the next one still starts
    // a line of its own.
    clearLog();
    logInfo("tixol_transmit:%d", 6);
    {
        FileSizeLimit limit(16);
        ASSERT_TRUE(limit.ok());
        logInfo("lost line\n");
        logInfo("also lost\n");
    }
    logInfo("back\n");
    EXPECT_EQ(readLog(), "tixol_transmit:6\nback\n");
}

#endif  // !_WIN32

}  // namespace
