// The TCP client socket service: one IPv4 stream connection at a time.
//
// The module decides what to do and when; these functions only wrap the
// operating system's calls, one each. A backend implements them in
// posix/Socket.cpp or win32/Socket.cpp. No OS type crosses this header: a
// socket is a SocketHandle, kNoSocket when there is none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Wide enough for a POSIX descriptor and for a Windows SOCKET.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Starts the system's socket service (version 1.1 where the system asks
// for one); true when it runs. Always true where nothing needs starting.
bool socketStartup();
// Stops the socket service again; one stop per successful or failed start.
void socketCleanup();

// A new IPv4 TCP stream socket, blocking, or kNoSocket.
SocketHandle socketOpen();
// Connects, blocking until connected or until the system gives up.
// `dottedIpv4` is dotted decimal text ("127.0.0.1"); text that does not
// convert fails without any packet being sent. false on failure.
bool socketConnect(SocketHandle s, const char *dottedIpv4, uint16_t port);
// Sends every write at once (TCP_NODELAY: no Nagle coalescing); false
// when the socket does not take the option.
bool socketSetNoDelay(SocketHandle s);
// Switches the socket to non-blocking mode for good; false on failure.
bool socketSetNonBlocking(SocketHandle s);
// Waits until the socket is readable (data, end of stream or an error
// waiting): kSocketReadable, kSocketWaitTimedOut, or kSocketWaitFailed. A
// time-out of 0 only looks; a negative one waits without limit. A backend
// that waits with select passes timeoutMs / 1000 seconds and
// (timeoutMs % 1000) * 1000 microseconds, the socket alone in the read set.
inline constexpr int kSocketReadable = 1;
inline constexpr int kSocketWaitTimedOut = 0;
inline constexpr int kSocketWaitFailed = -1;
int socketWaitReadable(SocketHandle s, int32_t timeoutMs);
// Receives once, at most `size` bytes: the count, 0 at end of stream,
// kSocketFailed on failure (also "nothing there yet" on a non-blocking socket).
inline constexpr int32_t kSocketFailed = -1;
int32_t socketRecv(SocketHandle s, void *buffer, int32_t size);
// Sends once: the count sent (perhaps fewer than asked), or kSocketFailed. Never
// raises a signal when the peer has gone.
int32_t socketSend(SocketHandle s, const void *data, int32_t length);
// Closes the socket; the outcome is not reported.
void socketClose(SocketHandle s);

}  // namespace platform
