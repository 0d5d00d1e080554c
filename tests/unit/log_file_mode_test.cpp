// The transaction log holds traces of card sessions: on POSIX a log that
// the library creates is its owner's alone, as the key files are, whatever
// the process's umask lets through; a log that exists keeps its mode.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class LogFileMode : public LibraryTest {
#ifndef _WIN32
protected:
    // A umask that takes nothing away: the mode is the library's own choice.
    void SetUp() override {
        LibraryTest::SetUp();
        saved_ = ::umask(0);
    }
    void TearDown() override {
        ::umask(saved_);
        LibraryTest::TearDown();
    }

private:
    mode_t saved_ = 022;
#endif
};

#ifndef _WIN32
fs::perms modeOf(const char *path) { return fs::status(path).permissions() & fs::perms::all; }
#endif

TEST_F(LogFileMode, ANewLogIsReadableAndWritableByItsOwnerOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows a new log takes the access of its directory";
#else
    ASSERT_FALSE(fs::exists("transaction.log"));
    logInfo("first %d\r\n", 1);
    EXPECT_EQ(modeOf("transaction.log"), fs::perms::owner_read | fs::perms::owner_write);
    logHex("abc", reinterpret_cast<const uint8_t *>("\x01\xAB"), 2);
    EXPECT_EQ(readLog(), "first 1\r\nabc01AB\n");
#endif
}

TEST_F(LogFileMode, AnExistingLogKeepsItsModeAndItsLines) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX modes";
#else
    { std::ofstream("transaction.log") << "earlier\n"; }
    const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions("transaction.log", shared);
    logInfo("next\n");
    EXPECT_EQ(modeOf("transaction.log"), shared);
    EXPECT_EQ(readLog(), "earlier\nnext\n");
#endif
}

}  // namespace
