// The TCP client: one process-wide connection to the application's host.
//
// The library neither frames nor interprets the bytes; every write is
// traced in the transaction log. The operating system's calls sit behind
// platform/Socket.h; this file keeps the order of the steps and the codes.
#include <cstring>

#include "internal/Bits.h"
#include "internal/ProcessState.h"
#include "internal/TcpClient.h"
#include "platform/Socket.h"
#include "termsdk.h"

namespace {

// Zel_SocketRead and Zel_SocketWrite pass the system's failure on as it is.
static_assert(platform::kSocketFailed == TERMSDK_SOCKET_E_FAILED);

// The one socket, kNoSocket while none is held.
platform::SocketHandle g_socket = platform::kNoSocket;
// Set once the first read has made the held socket non-blocking: later
// reads skip the two descriptor-flag calls that would change nothing.
bool g_nonBlocking = false;

// Four decimal numbers 0 to 255 joined by dots and nothing else. Leading
// zeros are refused: some converters read "010" as octal 8, so such text
// could name two different hosts.
bool isDottedIpv4(const char *text) {
    if (text == nullptr) return false;
    const char *p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.') return false;
            ++p;
        }
        int value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            if (digits == 3) return false;
            if (digits == 1 && value == 0) return false;  // leading zero
            value = value * 10 + (*p - '0');
            ++digits;
            ++p;
        }
        if (digits == 0 || value > 255) return false;
    }
    return *p == '\0';
}

// An address a client can connect to. The unspecified address 0.0.0.0
// names no host: Linux would take it for this machine, Windows refuses it;
// here it fails alike everywhere, before anything is sent. (Leading zeros
// are refused, so "0.0.0.0" is its only dotted form.)
bool isConnectable(const char *text) { return isDottedIpv4(text) && std::strcmp(text, "0.0.0.0") != 0; }

// Closes the held socket and stops the socket service it was started with.
void releaseSocket() {
    platform::socketClose(g_socket);
    platform::socketCleanup();
    g_socket = platform::kNoSocket;
    g_nonBlocking = false;
}

}  // namespace

namespace termsdk::socket {
void resetState() {
    if (g_socket != platform::kNoSocket) releaseSocket();
    g_nonBlocking = false;
}
}  // namespace termsdk::socket

extern "C" {

TERMSDK_API int32_t TERMSDK_CALL Zel_SocketConnect(const char *address, int32_t port) {
    // One connection per process: a held socket is closed, not lost.
    if (g_socket != platform::kNoSocket) releaseSocket();

    if (!platform::socketStartup()) return TERMSDK_SOCKET_E_STARTUP;  // nothing was started, so nothing to stop

    const platform::SocketHandle s = platform::socketOpen();
    if (s == platform::kNoSocket) {
        platform::socketCleanup();
        return TERMSDK_SOCKET_E_SOCKET;
    }
    g_socket = s;
    g_nonBlocking = false;

    // Text that is not a dotted address is never sent anywhere.
    if (!isConnectable(address) || !platform::socketConnect(s, address, termsdk::low16(port))) {
        releaseSocket();
        return TERMSDK_SOCKET_E_CONNECT;
    }
    // Payment messages go out as a length and a body in two writes to a
    // host that reads the length first: with Nagle's algorithm the body
    // waits for the host's delayed acknowledgement (tens of milliseconds
    // per message). Each write is sent at once instead. A socket that does
    // not take the option still works, only slower.
    (void)platform::socketSetNoDelay(s);
    return 0;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_SocketRead(uint8_t *buffer, int32_t size, int32_t timeoutMs) {
    if (g_socket == platform::kNoSocket || buffer == nullptr || size < 1) return TERMSDK_SOCKET_E_FAILED;
    // From the first read on the socket stays non-blocking, also for writes.
    if (!g_nonBlocking) g_nonBlocking = platform::socketSetNonBlocking(g_socket);
    // A failed wait still tries the receive, which then reports the failure.
    if (platform::socketWaitReadable(g_socket, timeoutMs) == platform::kSocketWaitTimedOut)
        return TERMSDK_SOCKET_E_FAILED;
    return platform::socketRecv(g_socket, buffer, size);
}

TERMSDK_API int32_t TERMSDK_CALL Zel_SocketWrite(const uint8_t *data, int32_t length) {
    // The trace comes first, also when the send then fails.
    logHex("socket write:", data, data != nullptr ? length : 0);
    if (g_socket == platform::kNoSocket || data == nullptr || length < 0) return TERMSDK_SOCKET_E_FAILED;
    return platform::socketSend(g_socket, data, length);
}

TERMSDK_API int32_t TERMSDK_CALL Zel_SocketClose(void) {
    if (g_socket != platform::kNoSocket) releaseSocket();
    return 0;
}

}  // extern "C"

namespace termsdk::tcpclient {

platform::SocketHandle heldSocket() { return g_socket; }

}  // namespace termsdk::tcpclient
