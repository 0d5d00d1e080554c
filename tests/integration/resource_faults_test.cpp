// Many cycles of the calls that take a descriptor (files, the key store,
// the socket), the full file table, and a socket peer that resets the
// connection while the library waits in a read. Descriptors are counted
// through /proc/self/fd: every cycle must give back what it took.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "TestEnv.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

constexpr const char *kLoopback = "127.0.0.1";

class ResourceFaults : public LibraryTest {
protected:
    void TearDown() override {
        Zel_SocketClose();
        for (int h = 0; h < 256; ++h) Zel_FileClose(h);
        LibraryTest::TearDown();
    }
    static void writeFile(const char *path, const std::string &bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

// ---------------------------------------------------------------- files

TEST_F(ResourceFaults, TenThousandFileOpenCloseCyclesGiveBackEveryDescriptor) {
    writeFile("cycle.bin", "0123456789");
    const int before = openDescriptorCount();
    const int32_t modes[] = {TERMSDK_FILE_MODE_READ, TERMSDK_FILE_MODE_UPDATE, TERMSDK_FILE_MODE_APPEND,
                             TERMSDK_FILE_MODE_CREATE};
    for (int i = 0; i < 10000; ++i) {
        const int32_t mode = modes[i % 4];
        const int32_t h = Zel_FileOpen("cycle.bin", mode);
        ASSERT_EQ(h, 0) << "cycle " << i << ": the lowest handle did not come back";
        if (mode == TERMSDK_FILE_MODE_CREATE) {
            ASSERT_EQ(Zel_FileWrite(h, reinterpret_cast<const uint8_t *>("0123456789"), 10), 10) << i;
        } else {
            uint8_t b = 0;
            ASSERT_EQ(Zel_FileRead(h, &b, 1), 1) << i;
        }
        ASSERT_EQ(Zel_FileClose(h), 0) << i;
    }
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(readFile("cycle.bin"), "0123456789");
}

TEST_F(ResourceFaults, AThousandKeyStoreAndCutCallsGiveBackEveryDescriptor) {
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(Zel_PciInjectTmk(1, key, 16), 0);
    writeFile("cut.bin", std::string(4096, 'x'));
    const int before = openDescriptorCount();
    for (int i = 0; i < 1000; ++i) {
        uint8_t block[8] = {};
        ASSERT_EQ(Zel_PciInjectDesWk(2, key, 8, 1), 0) << i;
        ASSERT_EQ(Zel_PciDes(block, 2, block, 8, 0), 0) << i;
        ASSERT_EQ(Zel_PciDes(block, 3, block, 8, 0), TERMSDK_E_PCI_NO_KEY) << i;  // no such record
        ASSERT_EQ(Zel_FileTruncateEx("cut.bin", 0, 1), 0) << i;
        ASSERT_EQ(Zel_FileTruncateEx("cut.bin", 0, 1 << 20), TERMSDK_E_FILE_CUT_RANGE) << i;
        ASSERT_EQ(Zel_FileTruncateEx("absent.bin", 0, 1), TERMSDK_E_FILE_CUT_OPEN) << i;
    }
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(readFile("cut.bin").size(), 4096u - 1000u);
}

// With all 256 handles in use, every call that borrows one answers with its
// code and touches nothing; once they are closed, every descriptor is back
// and the same calls work. Three rounds, so a slot lost in one shows.
TEST_F(ResourceFaults, AFullFileTableRefusesAndRecoversEveryRound) {
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(Zel_PciInjectTmk(1, key, 8), 0);
    ASSERT_EQ(Zel_PciInjectMacWk(1, key, 8, 1), 0);
    writeFile("data.bin", "abcdef");
    const int before = openDescriptorCount();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (int h = 0; h < 256; ++h) ASSERT_EQ(Zel_FileOpen("data.bin", TERMSDK_FILE_MODE_READ), h);
        EXPECT_EQ(openDescriptorCount(), before + 256);

        EXPECT_EQ(Zel_FileOpen("data.bin", TERMSDK_FILE_MODE_READ), TERMSDK_E_FILE_OPEN);
        EXPECT_EQ(Zel_FileOpen("new.bin", TERMSDK_FILE_MODE_CREATE), TERMSDK_E_FILE_OPEN);
        EXPECT_EQ(Zel_FileExist("new.bin"), 0) << "a refused open created the file";
        EXPECT_EQ(Zel_FileTruncateEx("data.bin", 0, 2), TERMSDK_E_FILE_CUT_OPEN);
        uint8_t mac[9];
        int32_t macLength = 0;
        const uint8_t msg[8] = {};
        EXPECT_EQ(Zel_PciGenMac(mac, &macLength, 1, msg, 8, 0), TERMSDK_E_PCI_NO_KEY);
        EXPECT_EQ(Zel_PciInjectTmk(2, key, 8), TERMSDK_E_PCI_TMK_NOT_STORED);
        EXPECT_EQ(openDescriptorCount(), before + 256);

        for (int h = 0; h < 256; ++h) ASSERT_EQ(Zel_FileClose(h), 0);
        EXPECT_EQ(openDescriptorCount(), before);
        EXPECT_EQ(Zel_PciGenMac(mac, &macLength, 1, msg, 8, 0), 0);
        EXPECT_EQ(Zel_FileTruncateEx("data.bin", 0, 0), 0);
        EXPECT_EQ(openDescriptorCount(), before);
    }
    EXPECT_EQ(readFile("data.bin"), "abcdef");
}

// ---------------------------------------------------------------- socket

TEST_F(ResourceFaults, AThousandConnectCloseCyclesAgainstALoopbackServer) {
    LoopbackServer server;
    const int before = openDescriptorCount();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(Zel_SocketConnect(kLoopback, server.port()), 0) << "cycle " << i;
        ASSERT_TRUE(server.accept()) << i;
        const uint8_t byte = static_cast<uint8_t>(i);
        ASSERT_EQ(Zel_SocketWrite(&byte, 1), 1) << i;
        if (i % 100 == 0) {
            ASSERT_EQ(server.receive(1), std::vector<uint8_t>{byte}) << i;
            ASSERT_TRUE(server.send("ok"));
            uint8_t reply[8];
            ASSERT_EQ(Zel_SocketRead(reply, sizeof reply, 5000), 2) << i;
        }
        ASSERT_EQ(Zel_SocketClose(), 0) << i;
        ASSERT_TRUE(server.peerClosed()) << i;
    }
    server.closePeer();
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(ResourceFaults, AThousandFailedConnectsLeaveNoDescriptor) {
    ClosedPort closed;
    LoopbackServer server;
    const int before = openDescriptorCount();
    for (int i = 0; i < 1000; ++i) {
        // Every tenth failure replaces a live connection, which must go too.
        if (i % 10 == 0) {
            ASSERT_EQ(Zel_SocketConnect(kLoopback, server.port()), 0) << i;
            ASSERT_TRUE(server.accept()) << i;
        }
        ASSERT_EQ(Zel_SocketConnect(kLoopback, closed.port()), TERMSDK_SOCKET_E_CONNECT) << "connect " << i;
    }
    uint8_t b[4];
    EXPECT_EQ(Zel_SocketRead(b, sizeof b, 0), -1) << "a failed connect left a socket held";
    server.closePeer();
    EXPECT_EQ(openDescriptorCount(), before);
}

// A host process may hold a thousand descriptors or more, so the library's
// socket can be 1024 or above, where an fd_set has no bit for it. The
// descriptors below 1024 are all taken first; reads on the socket must then
// wait, time out and receive as on any other.
TEST_F(ResourceFaults, ASocketAboveDescriptor1023ReadsAndTimesOut) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    constexpr rlim_t kWanted = 1100;
    if (limit.rlim_cur < kWanted) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kWanted) {
            GTEST_SKIP() << "the descriptor limit stays below " << kWanted;
        }
        limit.rlim_cur = kWanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }

    LoopbackServer server;
    std::vector<int> fillers;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (fd >= 1024) {
            ::close(fd);  // 1024 is now the lowest free descriptor
            break;
        }
        fillers.push_back(fd);
    }

    ASSERT_EQ(Zel_SocketConnect(kLoopback, server.port()), 0);
    // Before the server accepts, descriptor 1024 can only be the library's.
    ASSERT_NE(::fcntl(1024, F_GETFD), -1) << "the library's socket is not at 1024";
    ASSERT_TRUE(server.accept());

    uint8_t buffer[16];
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 0), -1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 200), -1);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 190);
    EXPECT_LT(waited, scaledMs(2000));
    ASSERT_TRUE(server.send("high"));
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 5000), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 4), "high");
    const uint8_t reply[2] = {'o', 'k'};
    EXPECT_EQ(Zel_SocketWrite(reply, 2), 2);
    EXPECT_EQ(server.receive(2), std::vector<uint8_t>(reply, reply + 2));

    EXPECT_EQ(Zel_SocketClose(), 0);
    for (const int fd : fillers) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
}

// The first read of every connection makes it non-blocking, also when an
// earlier connection of the process was made so already: a write that the
// peer does not drain then returns part of its bytes instead of hanging.
TEST_F(ResourceFaults, EachNewConnectionIsMadeNonBlockingByItsFirstRead) {
    std::vector<uint8_t> big(32u << 20, 0x5A);
    for (bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst ? "closed, then connected" : "connected while held");
        LoopbackServer first, second;
        ASSERT_EQ(Zel_SocketConnect(kLoopback, first.port()), 0);
        ASSERT_TRUE(first.accept());
        uint8_t b[4];
        EXPECT_EQ(Zel_SocketRead(b, sizeof b, 0), -1);
        if (closeFirst) {
            EXPECT_EQ(Zel_SocketClose(), 0);
        }
        ASSERT_EQ(Zel_SocketConnect(kLoopback, second.port()), 0);
        ASSERT_TRUE(second.accept());
        EXPECT_EQ(Zel_SocketRead(b, sizeof b, 0), -1);
        const int32_t sent = Zel_SocketWrite(big.data(), static_cast<int32_t>(big.size()));
        EXPECT_GT(sent, 0);
        EXPECT_LT(sent, static_cast<int32_t>(big.size()));
        EXPECT_EQ(Zel_SocketClose(), 0);
    }
}

// The thread's current system call, from /proc (-1 when unknown).
long currentSyscall(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    in >> nr;
    return nr;
}

bool waitingInPoll(long tid) {
    const long nr = currentSyscall(tid);
#ifdef SYS_poll
    if (nr == SYS_poll) return true;
#endif
    return nr == SYS_ppoll || nr == SYS_select || nr == SYS_pselect6;
}

// The peer resets the connection while the library waits, without a time
// limit, for the rest of a message: the read must end (-1, or 0 for the
// end of the stream), later calls answer at once without SIGPIPE, and after
// a close the next connection works.
TEST_F(ResourceFaults, PeerResetWhileTheLibraryWaitsInARead) {
    std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end the test
    LoopbackServer server;
    ASSERT_EQ(Zel_SocketConnect(kLoopback, server.port()), 0);
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(server.send("head"));
    uint8_t buffer[64];
    ASSERT_EQ(Zel_SocketRead(buffer, sizeof buffer, 5000), 4);

    const long self = syscall(SYS_gettid);
    bool sawWait = false;
    std::thread peer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!waitingInPoll(self) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        sawWait = waitingInPoll(self);
        server.resetPeer();
    });
    const int32_t r = Zel_SocketRead(buffer, sizeof buffer, -1);
    peer.join();
    EXPECT_TRUE(sawWait) << "the read was not seen waiting before the reset";
    EXPECT_LE(r, 0);

    EXPECT_LE(Zel_SocketRead(buffer, sizeof buffer, 0), 0);
    const uint8_t data[32] = {};
    int32_t w = 0;
    for (int i = 0; i < 5 && w != -1; ++i) w = Zel_SocketWrite(data, sizeof data);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(Zel_SocketClose(), 0);

    ASSERT_EQ(Zel_SocketConnect(kLoopback, server.port()), 0);
    ASSERT_TRUE(server.accept());
    const uint8_t ping[4] = {'p', 'i', 'n', 'g'};
    EXPECT_EQ(Zel_SocketWrite(ping, 4), 4);
    EXPECT_EQ(server.receive(4), std::vector<uint8_t>(ping, ping + 4));
    ASSERT_TRUE(server.send("pong"));
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 5000), 4);
}

}  // namespace
