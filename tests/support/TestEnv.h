// Per-test environment: a fresh temporary working directory (the log and
// the key files are relative to it) and the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace testsupport {

// Creates a fresh directory under the system's temp dir and makes it the
// current directory; removes it again at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};

// A clock that moves only when told to or when the library sleeps.
// install() routes the platform's tick, sleep and local-time services here.
class VirtualClock {
public:
    static void install(uint32_t startTick = 1000);
    static void uninstall();
    static uint32_t now();
    static void advance(uint32_t ms);
    static void set(uint32_t tick);
    // Total milliseconds the library asked to sleep, and each request.
    static uint64_t sleptMs();
    static const std::vector<uint32_t> &sleeps();
    // The local time that the platform reports, and every time set through it.
    static void setLocalTime(const platform::LocalTime &t);
    static void setCalendarSeconds(int64_t s);
    static const std::vector<platform::LocalTime> &timesSet();
};

// With the virtual clock installed: makes the OS's first random source,
// its second one or both fail (each writes a byte and reports failure);
// VirtualClock::install() or uninstall() gives the real sources back.
void failRandomSources(bool first, bool second);

// The whole text of a file ("" when absent).
std::string readFile(const std::string &path);
// The transaction log of the current directory, with platform line-end
// translation undone (a Windows text stream writes "\n" as "\r\n").
std::string readLog();
// Removes the log.
void clearLog();

// The number of descriptors the process has open (POSIX: /proc/self/fd;
// Windows: the process's kernel handles, which also count its files and
// sockets). Only differences between two counts mean anything.
int openDescriptorCount();

// An upper bound on a wall-clock wait, in milliseconds, scaled for the
// machine the tests run on: ms times TERMSDK_TEST_TIME_SCALE (a number of
// 1 or more; 1 when unset or not such a number). scripts/test.sh sets it
// higher for the sanitizer and Wine runs, a CI on a loaded machine higher
// still. Lower bounds stay as they are: a wait never ends early.
long long scaledMs(long long ms);

// Puts the library's whole process-wide state back to its load-time state
// (termsdk::resetProcessState): nothing one case leaves behind reaches the
// next, whatever their order in one process.
void resetLibrary();

// Fixture: each test in a fresh directory, on a library reset to its
// load-time state, with the virtual clock installed. The reset comes first,
// before the members of derived fixtures (a FakeHost installs itself when
// it is made). TearDown resets the library again, so that what a case left
// open is closed while the replacements it installed (a PC/SC table, say)
// are still there.
class LibraryTest : public ::testing::Test {
protected:
    LibraryTest() { resetLibrary(); }
    void SetUp() override { VirtualClock::install(); }
    void TearDown() override {
        resetLibrary();
        VirtualClock::uninstall();
    }
    TempDir dir_;
};

}  // namespace testsupport
