// Fixture of the serial tests: a fresh working directory, every port name
// TERMSDK_COM0 to TERMSDK_COM9 pointed at a path that does not exist (so no
// test can reach the machine's own /dev/ttyS*), and pseudo-terminal pairs
// that stand in for devices.
//
// Serial waits are real: these tests run on the system's clock, not on the
// virtual one (the library's serial waits are the system's poll time-outs).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PseudoTerminal.h"
#include "TestEnv.h"
#include "termsdk.h"

namespace serialtest {

// Longest a test waits on the other end of a pair before giving up.
constexpr int kDeadlineMs = 10000;

inline std::string missingPath(int port) { return "/nonexistent-termsdk/com" + std::to_string(port); }

inline void pointPort(int port, const std::string &path) {
    setenv(("TERMSDK_COM" + std::to_string(port)).c_str(), path.c_str(), 1);
}

// Waits until the fd has at least n bytes to read (without reading them).
inline bool waitQueued(int fd, int n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    for (;;) {
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) == 0 && queued >= n) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // Once some bytes are there poll returns at once; look again shortly.
        if (::poll(&p, 1, queued > 0 ? 1 : static_cast<int>(left.count())) < 0) return false;
    }
}

// Reads exactly n bytes from fd, or what came before the deadline.
inline std::vector<uint8_t> readBytes(int fd, size_t n) {
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        uint8_t buf[512];
        const size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
        const ssize_t k = ::read(fd, buf, want);
        if (k <= 0) break;
        out.insert(out.end(), buf, buf + k);
    }
    return out;
}

inline void writeBytes(int fd, const std::vector<uint8_t> &bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

inline size_t openDescriptors() {
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

inline std::vector<uint8_t> bytesOf(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int port = 0; port < 10; ++port) pointPort(port, missingPath(port));
    }
    void TearDown() override {
        for (int port = 0; port < 10; ++port) (void)SerialClose(port);
    }
    // A new pair whose slave is port `port`.
    stripedev::PseudoTerminal &newPair(int port) {
        pairs_.push_back(std::make_unique<stripedev::PseudoTerminal>());
        stripedev::PseudoTerminal &p = *pairs_.back();
        EXPECT_TRUE(p.ok()) << "openpty failed";
        pointPort(port, p.slavePath());
        return p;
    }

    testsupport::TempDir dir_;
    std::vector<std::unique_ptr<stripedev::PseudoTerminal>> pairs_;
};

}  // namespace serialtest
