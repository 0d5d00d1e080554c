// A TCP server on 127.0.0.1 for socket tests, driven from the test's own
// thread: the library's blocking connect completes against the listen
// backlog, and the test then accepts and talks to the peer. Every wait has a
// deadline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class LoopbackServer {
public:
    LoopbackServer();  // listens on 127.0.0.1 at a free port
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    uint16_t port() const { return port_; }

    // True when a connection waits in the backlog (looks, never waits).
    bool hasPendingConnection() const;
    // Accepts one connection, waiting at most timeoutMs; false when none came.
    bool accept(int timeoutMs = 5000);
    // Sends all bytes to the accepted peer.
    bool send(const std::vector<uint8_t> &bytes);
    bool send(const std::string &text) { return send(std::vector<uint8_t>(text.begin(), text.end())); }
    // Receives until `count` bytes came, the peer closed or timeoutMs passed.
    std::vector<uint8_t> receive(size_t count, int timeoutMs = 5000);
    // True when the peer's side reached end of stream within timeoutMs.
    bool peerClosed(int timeoutMs = 5000);
    // Closes the accepted connection normally (FIN) or with a reset (RST).
    void closePeer();
    void resetPeer();

private:
    int listenFd_ = -1;
    int peerFd_ = -1;
    uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens: bound but never listening, so
// no other process can take it while the object lives; connects are refused.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The number of descriptors the process has open (from /proc/self/fd).
int openDescriptorCount();

}  // namespace testsupport
