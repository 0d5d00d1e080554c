// A transaction log that cannot be opened ("transaction.log" is a
// directory, which stops even a root process): every call goes on with its
// normal result, nothing is written anywhere, and once the log can be
// opened again its lines come back.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "FakeHost.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class LogFaults : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_TRUE(fs::create_directory("transaction.log"));
    }
    static size_t entriesIn(const fs::path &dir) {
        size_t n = 0;
        for (const auto &e : fs::directory_iterator(dir)) {
            (void)e;
            ++n;
        }
        return n;
    }
    static size_t openDescriptors() {
#ifdef __linux__
        return entriesIn("/proc/self/fd");
#else
        return 0;
#endif
    }
};

TEST_F(LogFaults, CallsGoOnAndNothingIsWritten) {
    FakeHost host;
    const size_t fds = openDescriptors();
    for (int i = 0; i < 200; ++i) {
        logInfo("line %d\n", i);
        const uint8_t bytes[4] = {1, 2, 3, 4};
        logHex("bytes:", bytes, 4);
    }
    char track[40] = "4761739001010119=2512";
    uint8_t packed[20];
    int32_t count = 0;
    EXPECT_EQ(compressTrackData(packed, &count, track), 0);
    EXPECT_EQ(count, 11);

    uint8_t random[8];
    EXPECT_EQ(Zel_GetUnpreditableNumber(random, sizeof random), 0);

    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Zel_PciInjectTmk(1, key, 8), 0);
    EXPECT_EQ(Zel_PciInjectMacWk(1, key, 8, 1), 0);
    uint8_t mac[9];
    int32_t macLength = 0;
    EXPECT_EQ(Zel_PciGenMac(mac, &macLength, 1, key, 8, 2), 0);
    EXPECT_EQ(macLength, 8);

    host.key(KEY_ENTER);
    EXPECT_EQ(ShowMessageBox("T", "tips are logged", nullptr, nullptr, 5), 1);
    MenuItem items[2] = {{1, 0, ALIGN_LEFT, 0, 0}, {2, 1, ALIGN_LEFT, 0, 0}};
    MenuRecord menu{0, items, 2, 0};
    host.key(KEY_DOWN).key(KEY_ENTER);
    EXPECT_EQ(dispMenu(&menu), 2);

    EXPECT_TRUE(fs::is_directory("transaction.log"));
    EXPECT_EQ(entriesIn("transaction.log"), 0u);
    EXPECT_EQ(openDescriptors(), fds) << "a failed log open left a descriptor";
}

TEST_F(LogFaults, LinesComeBackOnceTheLogCanBeOpened) {
    logInfo("lost\n");
    fs::remove("transaction.log");
    logInfo("kept %d\n", 7);
    EXPECT_EQ(readLog(), "kept 7\n");
}

}  // namespace
