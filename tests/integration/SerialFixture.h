// Fixture of the serial tests: a fresh working directory and pairs of
// pseudo-terminals that stand in for devices.
//
// POSIX: every port name TERMSDK_COM0 to TERMSDK_COM9 is pointed at a path
// that does not exist (so no test can reach the machine's own /dev/ttyS*),
// and each test opens its own pairs.
//
// Windows (under Wine): COM0 to COM9 of the prefix are each one end of a
// socat pty pair made when the prefix was primed (scripts/wine-ports.sh);
// TERMSDK_WINE_PORTS names the folder of the pairs' links. A test talks to
// the pair's far end, peer<n>, and looks at what waits at the port's own
// end through a second handle on com<n>. The pairs outlive the test, so a
// new pair first drops what an earlier test left on the line.
//
// Serial waits are real: these tests run on the system's clock, not on the
// virtual one (the library's serial waits are the system's own time-outs).
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include "PseudoTerminal.h"
#endif
#include "StripeDevice.h"
#include "TestEnv.h"
#include "termsdk.h"

namespace serialtest {

// Longest a test waits on the other end of a pair before giving up.
constexpr int kDeadlineMs = 10000;

#ifdef _WIN32

// The two ends of the pair behind COM<port>: peer() is the far end (the
// device's side), port() a second handle on the port's own end, for what
// waits there and for its line settings.
class PortPair {
public:
    explicit PortPair(int port) {
        const char *dir = std::getenv("TERMSDK_WINE_PORTS");
        if (dir == nullptr || dir[0] == '\0') return;
        peer_ = openLink(dir, "peer" + std::to_string(port));
        port_ = openLink(dir, "com" + std::to_string(port));
        if (!ok()) return;
        // What an earlier test left on the line is gone before this one.
        (void)PurgeComm(peer_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        (void)PurgeComm(port_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    }
    ~PortPair() {
        if (peer_ != INVALID_HANDLE_VALUE) CloseHandle(peer_);
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    }
    PortPair(const PortPair &) = delete;
    PortPair &operator=(const PortPair &) = delete;

    bool ok() const { return peer_ != INVALID_HANDLE_VALUE && port_ != INVALID_HANDLE_VALUE; }
    HANDLE peer() const { return peer_; }
    HANDLE port() const { return port_; }

private:
    // A link of the pairs' folder by its Windows name (Wine's drive Z: is
    // the Unix root).
    static HANDLE openLink(const std::string &dir, const std::string &name) {
        std::string path = "Z:" + dir + "/" + name;
        for (char &ch : path) {
            if (ch == '/') ch = '\\';
        }
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    HANDLE peer_ = INVALID_HANDLE_VALUE;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

// The bytes waiting at the port's end, not yet read by the library.
inline int queuedAtPort(PortPair &pair) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(pair.port(), &errors, &stat)) return -1;
    return static_cast<int>(stat.cbInQue);
}

// Waits until at least n bytes wait at the port's end (without reading
// them), looking every millisecond until the deadline.
inline bool waitQueued(PortPair &pair, int n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    for (;;) {
        if (queuedAtPort(pair) >= n) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        Sleep(1);
    }
}

// Reads exactly n bytes from the far end, or what came before the deadline.
inline std::vector<uint8_t> readBytes(PortPair &pair, size_t n) {
    std::vector<uint8_t> out(n);
    // One read for the whole count: it ends when all came or at the deadline.
    COMMTIMEOUTS t{};
    t.ReadTotalTimeoutConstant = kDeadlineMs;
    if (!SetCommTimeouts(pair.peer(), &t)) return {};
    DWORD got = 0;
    if (n > 0 && !ReadFile(pair.peer(), out.data(), static_cast<DWORD>(n), &got, nullptr)) got = 0;
    out.resize(got);
    return out;
}

// Sends bytes from the far end; false when they did not all go.
inline bool sendBytes(PortPair &pair, const uint8_t *data, size_t n) {
    COMMTIMEOUTS t{};
    t.WriteTotalTimeoutConstant = kDeadlineMs;
    DWORD written = 0;
    return SetCommTimeouts(pair.peer(), &t) && WriteFile(pair.peer(), data, static_cast<DWORD>(n), &written, nullptr) &&
           written == n;
}

#else

using PortPair = stripedev::PseudoTerminal;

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

// The pair forms: the far end is the master, the port's end the slave.
inline int queuedAtPort(PortPair &pair) {
    int queued = -1;
    return ioctl(pair.slave(), FIONREAD, &queued) == 0 ? queued : -1;
}
inline bool waitQueued(PortPair &pair, int n) { return waitQueued(pair.slave(), n); }
inline std::vector<uint8_t> readBytes(PortPair &pair, size_t n) { return readBytes(pair.master(), n); }
inline bool sendBytes(PortPair &pair, const uint8_t *data, size_t n) {
    return ::write(pair.master(), data, n) == static_cast<ssize_t>(n);
}

#endif

// The far end as the simulated devices take it (tools/devices/stripe).
inline std::intptr_t farEnd(PortPair &pair) {
#ifdef _WIN32
    return reinterpret_cast<std::intptr_t>(pair.peer());
#else
    return pair.master();
#endif
}

inline void writeBytes(PortPair &pair, const std::vector<uint8_t> &bytes) {
    ASSERT_TRUE(sendBytes(pair, bytes.data(), bytes.size()));
}

inline size_t openDescriptors() { return static_cast<size_t>(testsupport::openDescriptorCount()); }

inline std::vector<uint8_t> bytesOf(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// How long f takes, in whole milliseconds of the system's steady clock.
template <class F>
long long millisecondsOf(F &&f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Every wait of one stripe-reader exchange together (90 + 60 + 90 + 1 ms)
// is 241 ms, and a line that takes the request writes it at once. An
// operation must end well within this bound: it leaves room for a loaded
// machine and still catches a wait ten times too long, a wait in seconds
// instead of milliseconds, or a wait for the 60 s write time-out. Scaled
// for the sanitizer and Wine runs (socat under Wine is slow to start).
inline const long long kExchangeBoundMs = testsupport::scaledMs(2000);

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        for (int port = 0; port < 10; ++port) pointPort(port, missingPath(port));
#endif
    }
    void TearDown() override {
        for (int port = 0; port < 10; ++port) (void)SerialClose(port);
    }
    // A new pair whose port's end is port `port`.
    PortPair &newPair(int port) {
#ifdef _WIN32
        pairs_.push_back(std::make_unique<PortPair>(port));
        PortPair &p = *pairs_.back();
        EXPECT_TRUE(p.ok()) << "the mapped pair of COM" << port << " cannot be opened (TERMSDK_WINE_PORTS)";
#else
        pairs_.push_back(std::make_unique<PortPair>());
        PortPair &p = *pairs_.back();
        EXPECT_TRUE(p.ok()) << "openpty failed";
        pointPort(port, p.slavePath());
#endif
        return p;
    }

    testsupport::TempDir dir_;
    std::vector<std::unique_ptr<PortPair>> pairs_;
};

// A serial test with the simulated stripe reader on the far end of port 0's
// pair, started before each case. startDevice() stops the running device and
// starts a new one on a new pair (a device that comes back on a new line).
class StripeDeviceTest : public SerialTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        startDevice();
    }
    void TearDown() override {
        SerialTest::TearDown();
        device_.reset();
    }
    void startDevice() {
        if (device_) device_->stop();
        PortPair &pair = newPair(0);
        pair_ = &pair;
        device_ = std::make_unique<stripedev::StripeDevice>(farEnd(pair));
        ASSERT_TRUE(device_->start());
    }
    stripedev::StripeDevice &device() { return *device_; }

    PortPair *pair_ = nullptr;
    std::unique_ptr<stripedev::StripeDevice> device_;
};

}  // namespace serialtest
