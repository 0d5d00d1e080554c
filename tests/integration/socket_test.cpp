// The TCP client against loopback servers that each test starts itself.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "LoopbackServer.h"
#include "TestEnv.h"
#include "internal/TcpClient.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

constexpr const char *kLoopback = "127.0.0.1";

class Socket : public LibraryTest {
protected:
    void TearDown() override {
        Zel_SocketClose();
        LibraryTest::TearDown();
    }

    // Connects to the server and accepts the connection on its side.
    void connectTo(LoopbackServer &server) {
        ASSERT_EQ(Zel_SocketConnect(kLoopback, server.port()), 0);
        ASSERT_TRUE(server.accept());
    }
};

int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Socket, ConnectToAClosedPortFailsAndHoldsNoSocket) {
    ClosedPort closed;
    EXPECT_EQ(Zel_SocketConnect(kLoopback, closed.port()), -3);
    uint8_t buffer[8];
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 0), -1);
    const uint8_t byte = 0x55;
    EXPECT_EQ(Zel_SocketWrite(&byte, 1), -1);
}

// The library's reset closes the held socket: the server sees the end of
// the connection, and the calls that need a socket fail again.
TEST_F(Socket, TheResetClosesTheHeldSocket) {
    LoopbackServer server;
    connectTo(server);
    resetLibrary();
    VirtualClock::install();
    EXPECT_TRUE(server.peerClosed());
    uint8_t byte = 0;
    EXPECT_EQ(Zel_SocketRead(&byte, 1, 0), -1);
    EXPECT_EQ(Zel_SocketWrite(&byte, 1), -1);
}

TEST_F(Socket, FailedConnectsLeakNoDescriptor) {
    ClosedPort closed;
    const int before = openDescriptorCount();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Zel_SocketConnect(kLoopback, closed.port()), -3);
        EXPECT_EQ(Zel_SocketConnect("not an address", closed.port()), -3);
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

// Text that a lax converter would turn into 127.0.0.1 (or send to
// 255.255.255.255) must not reach the listening server: -3 and no connection.
TEST_F(Socket, TextThatIsNotADottedAddressSendsNothing) {
    LoopbackServer server;
    const char *const texts[] = {
        nullptr,
        "",
        "localhost",
        "127.1",
        "127.0.1",
        "2130706433",
        "0x7f.0.0.1",
        "0177.0.0.1",
        "127.0.0.01",
        "127.0.0.1.",
        "127.0.0.1 ",
        " 127.0.0.1",
        "127.0.0.1:80",
        "127.0.0.-1",
        "127.0.0.256",
        "127..0.1",
        "1.2.3.4.5",
        "127.0.0.1000",
        "127.0.0.\xEF\xBC\x91",
        "+127.0.0.1",
        "127.0.0.1\n",
        "::1",
        "127.000.0.1",
        "not an address",
    };
    const int before = openDescriptorCount();
    for (const char *text : texts) {
        EXPECT_EQ(Zel_SocketConnect(text, server.port()), -3) << (text != nullptr ? text : "(null)");
        EXPECT_FALSE(server.hasPendingConnection()) << (text != nullptr ? text : "(null)");
    }
    EXPECT_EQ(openDescriptorCount(), before);
    // The same server is reachable through a proper address.
    EXPECT_EQ(Zel_SocketConnect("127.0.0.1", server.port()), 0);
    EXPECT_TRUE(server.accept());
}

// Linux connects 0.0.0.0 to a listener on this machine, Windows refuses it:
// the library refuses it on both, before anything reaches the listener.
TEST_F(Socket, TheUnspecifiedAddressFailsWithNothingSent) {
    LoopbackServer server;
    const int before = openDescriptorCount();
    EXPECT_EQ(Zel_SocketConnect("0.0.0.0", server.port()), -3);
    EXPECT_FALSE(server.hasPendingConnection());
    EXPECT_EQ(openDescriptorCount(), before);
    uint8_t buffer[4];
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 0), -1) << "no socket is held";
    // Addresses next to it are ordinary addresses.
    EXPECT_EQ(Zel_SocketConnect("127.0.0.1", server.port()), 0);
    EXPECT_TRUE(server.accept());
}

// The option as the connected socket reports it: 1 set, 0 clear, -1 when it
// cannot be read.
int noDelayOf(platform::SocketHandle s) {
#ifdef _WIN32
    BOOL on = FALSE;
    int length = sizeof on;
    if (::getsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char *>(&on), &length) != 0)
        return -1;
#else
    int on = 0;
    socklen_t length = sizeof on;
    if (::getsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &on, &length) != 0) return -1;
#endif
    return on != 0 ? 1 : 0;
}

// A length and a body in two writes must not wait for the host's delayed
// acknowledgement: the connected socket has Nagle's algorithm off, also
// after a reconnect and after the first read.
TEST_F(Socket, TheConnectedSocketSendsEachWriteAtOnce) {
    EXPECT_EQ(termsdk::tcpclient::heldSocket(), platform::kNoSocket);
    LoopbackServer first;
    connectTo(first);
    ASSERT_NE(termsdk::tcpclient::heldSocket(), platform::kNoSocket);
    EXPECT_EQ(noDelayOf(termsdk::tcpclient::heldSocket()), 1);
    uint8_t buffer[4];
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(noDelayOf(termsdk::tcpclient::heldSocket()), 1);
    LoopbackServer second;
    connectTo(second);
    EXPECT_EQ(noDelayOf(termsdk::tcpclient::heldSocket()), 1);
    const uint8_t length[2] = {0x00, 0x03};
    const uint8_t body[3] = {0x01, 0x02, 0x03};
    EXPECT_EQ(Zel_SocketWrite(length, 2), 2);
    EXPECT_EQ(Zel_SocketWrite(body, 3), 3);
    EXPECT_EQ(second.receive(5), (std::vector<uint8_t>{0x00, 0x03, 0x01, 0x02, 0x03}));
    Zel_SocketClose();
    EXPECT_EQ(termsdk::tcpclient::heldSocket(), platform::kNoSocket);
}

TEST_F(Socket, OnlyTheLow16BitsOfThePortCount) {
    LoopbackServer server;
    EXPECT_EQ(Zel_SocketConnect(kLoopback, 0x30000 + server.port()), 0);
    EXPECT_TRUE(server.accept());
}

TEST_F(Socket, ReadReturnsWhatArrivedUpToTheSize) {
    LoopbackServer server;
    connectTo(server);
    std::vector<uint8_t> sent(30);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_TRUE(server.send(sent));

    uint8_t buffer[100] = {};
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 5000), 30);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 30), sent);
    EXPECT_EQ(buffer[30], 0);  // nothing written past what came
}

TEST_F(Socket, ReadNeverWritesPastItsSize) {
    LoopbackServer server;
    connectTo(server);
    ASSERT_TRUE(server.send("0123456789"));
    uint8_t buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Zel_SocketRead(buffer, 4, 5000), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 8), "0123####");
    // The rest stays for the next read.
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 5000), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 6), "456789");
}

TEST_F(Socket, ReadWithTimeOutZeroOnlyLooks) {
    LoopbackServer server;
    connectTo(server);
    uint8_t buffer[16];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 0), -1);
    EXPECT_LT(msSince(start), scaledMs(500));  // no wait at all
    // The socket is still usable after a look that found nothing.
    ASSERT_TRUE(server.send("ok"));
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 5000), 2);
}

TEST_F(Socket, ReadTimesOutAfterItsMilliseconds) {
    LoopbackServer server;
    connectTo(server);
    uint8_t buffer[16];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 1500), -1);
    // The wait covers the whole second and the 500 ms beyond it, and ends
    // soon after (a remainder waited in seconds would not).
    const int64_t waited = msSince(start);
    EXPECT_GE(waited, 1450);
    EXPECT_LT(waited, scaledMs(3000));
}

TEST_F(Socket, NegativeTimeOutWaitsForTheData) {
    LoopbackServer server;
    connectTo(server);
    ASSERT_TRUE(server.send("abc"));
    uint8_t buffer[16];
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, -1), 3);
    server.closePeer();
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, -1), 0);
}

TEST_F(Socket, ReadAfterThePeerClosedReturnsZeroAndKeepsTheSocket) {
    LoopbackServer server;
    connectTo(server);
    ASSERT_TRUE(server.send("last"));
    server.closePeer();
    uint8_t buffer[16];
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 5000), 4);  // what came before the end
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 5000), 0);
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 0), 0);  // still held until closed
    EXPECT_EQ(Zel_SocketClose(), 0);
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 0), -1);
}

TEST_F(Socket, ReadRejectsBadArgumentsWithoutConsumingData) {
    LoopbackServer server;
    connectTo(server);
    ASSERT_TRUE(server.send("xy"));
    uint8_t buffer[4];
    EXPECT_EQ(Zel_SocketRead(nullptr, 4, 100), -1);
    EXPECT_EQ(Zel_SocketRead(buffer, 0, 100), -1);
    EXPECT_EQ(Zel_SocketRead(buffer, -5, 100), -1);
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 5000), 2);
}

TEST_F(Socket, WriteTracesTheBytesAndSendsThem) {
    LoopbackServer server;
    connectTo(server);
    clearLog();
    const uint8_t data[] = {0x02, 0x00, 0x10};
    EXPECT_EQ(Zel_SocketWrite(data, 3), 3);
    EXPECT_EQ(readLog(), "socket write:020010\n");
    EXPECT_EQ(server.receive(3), std::vector<uint8_t>(data, data + 3));
}

TEST_F(Socket, WriteTraceComesAlsoWhenTheWriteFails) {
    const uint8_t data[] = {0xAB, 0x01};
    struct Case {
        const char *name;
        const uint8_t *data;
        int32_t length;
        const char *log;
    } cases[] = {
        {"no socket", data, 2, "socket write:AB01\n"},
        {"null data", nullptr, 2, "socket write:\n"},
        {"negative length", data, -1, "socket write:\n"},
    };
    for (const Case &c : cases) {
        clearLog();
        EXPECT_EQ(Zel_SocketWrite(c.data, c.length), -1) << c.name;
        EXPECT_EQ(readLog(), c.log) << c.name;
    }
}

TEST_F(Socket, NegativeLengthOnAConnectionSendsNothing) {
    LoopbackServer server;
    connectTo(server);
    const uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(Zel_SocketWrite(data, -3), -1);
    EXPECT_EQ(Zel_SocketWrite(data, 1), 1);
    EXPECT_EQ(server.receive(4, 300), std::vector<uint8_t>{1});
}

TEST_F(Socket, WritesAfterAReadDoNotBlock) {
    LoopbackServer server;
    connectTo(server);
    uint8_t buffer[4];
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 0), -1);  // makes the socket non-blocking
    // Far more than the socket buffers hold while the server reads nothing:
    // a blocking send would hang here; a non-blocking one sends part of it.
    std::vector<uint8_t> big(64u << 20, 0x5A);
    const int32_t sent = Zel_SocketWrite(big.data(), static_cast<int32_t>(big.size()));
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int32_t>(big.size()));
    // With the buffers full the next write sends little or nothing (-1), at once.
    EXPECT_LT(Zel_SocketWrite(big.data(), static_cast<int32_t>(big.size())), static_cast<int32_t>(big.size()));
}

TEST_F(Socket, CloseWithoutAConnectionReturnsZero) {
    EXPECT_EQ(Zel_SocketClose(), 0);
    EXPECT_EQ(Zel_SocketClose(), 0);
}

TEST_F(Socket, CloseEndsTheConnectionAndFreesTheDescriptor) {
    LoopbackServer server;
    const int before = openDescriptorCount();
    connectTo(server);
    EXPECT_EQ(openDescriptorCount(), before + 2);  // ours and the server's peer
    EXPECT_EQ(Zel_SocketClose(), 0);
    EXPECT_EQ(openDescriptorCount(), before + 1);
    EXPECT_TRUE(server.peerClosed());
    const uint8_t byte = 1;
    EXPECT_EQ(Zel_SocketWrite(&byte, 1), -1);
}

TEST_F(Socket, ConnectWhileHeldClosesTheOldSocket) {
    LoopbackServer first;
    LoopbackServer second;
    connectTo(first);
    const int held = openDescriptorCount();
    connectTo(second);
    EXPECT_TRUE(first.peerClosed());
    EXPECT_EQ(openDescriptorCount(), held + 1);  // only the second server's peer is new
    // The new connection is the one in use.
    const uint8_t byte = 0x42;
    EXPECT_EQ(Zel_SocketWrite(&byte, 1), 1);
    EXPECT_EQ(second.receive(1), std::vector<uint8_t>{0x42});
}

TEST_F(Socket, FailedConnectWhileHeldAlsoClosesTheOldSocket) {
    LoopbackServer server;
    ClosedPort closed;
    const int before = openDescriptorCount();
    connectTo(server);
    EXPECT_EQ(Zel_SocketConnect(kLoopback, closed.port()), -3);
    EXPECT_TRUE(server.peerClosed());
    uint8_t buffer[4];
    EXPECT_EQ(Zel_SocketRead(buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(openDescriptorCount(), before + 1);  // the server's peer only
}

TEST_F(Socket, WriteToAResetPeerFailsWithoutSigpipe) {
#ifdef SIGPIPE
    // The default action of SIGPIPE ends the process; the test dies if one comes.
    // (Windows has no such signal: there the write alone must fail.)
    std::signal(SIGPIPE, SIG_DFL);
#endif
    LoopbackServer server;
    connectTo(server);
    server.resetPeer();
    const uint8_t data[64] = {};
    int32_t result = 0;
    for (int i = 0; i < 50 && result != -1; ++i) result = Zel_SocketWrite(data, sizeof data);
    EXPECT_EQ(result, -1);
    // A write on the dead connection again: still only -1.
    EXPECT_EQ(Zel_SocketWrite(data, sizeof data), -1);
    uint8_t buffer[4];
    EXPECT_LE(Zel_SocketRead(buffer, sizeof buffer, 0), 0);
}

}  // namespace
