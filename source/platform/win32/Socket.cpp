// The TCP client socket on Windows Sockets 1.1.
//
// Windows has no SIGPIPE: a send to a peer that has gone away fails with
// SOCKET_ERROR on its own.
#include <winsock2.h>

#include "platform/Socket.h"

namespace platform {

namespace {

SOCKET toSocket(SocketHandle s) { return static_cast<SOCKET>(s); }

bool valid(SocketHandle s) { return s != kNoSocket; }

}  // namespace

bool socketStartup() {
    WSADATA data{};
    return WSAStartup(0x0101, &data) == 0;
}

void socketCleanup() { (void)WSACleanup(); }

SocketHandle socketOpen() {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}

bool socketConnect(SocketHandle s, const char *dottedIpv4, uint16_t port) {
    if (!valid(s) || dottedIpv4 == nullptr) return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = inet_addr(dottedIpv4);
    // inet_addr gives INADDR_NONE (255.255.255.255) for text it cannot
    // convert; no connection is tried to it.
    if (peer.sin_addr.s_addr == INADDR_NONE) return false;
    return ::connect(toSocket(s), reinterpret_cast<const sockaddr *>(&peer), 16) != SOCKET_ERROR;
}

bool socketSetNoDelay(SocketHandle s) {
    if (!valid(s)) return false;
    const BOOL on = TRUE;
    return ::setsockopt(toSocket(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on) == 0;
}

bool socketSetNonBlocking(SocketHandle s) {
    if (!valid(s)) return false;
    u_long on = 1;
    return ioctlsocket(toSocket(s), FIONBIO, &on) == 0;
}

int socketWaitReadable(SocketHandle s, int32_t timeoutMs) {
    if (!valid(s)) return kSocketWaitFailed;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(toSocket(s), &readable);
    timeval wait{};
    timeval *limit = nullptr;
    if (timeoutMs >= 0) {
        wait.tv_sec = timeoutMs / 1000;
        wait.tv_usec = (timeoutMs % 1000) * 1000;
        limit = &wait;
    }
    // The first argument is ignored by Windows Sockets.
    const int r = ::select(0, &readable, nullptr, nullptr, limit);
    if (r == SOCKET_ERROR) return kSocketWaitFailed;
    return r > 0 ? kSocketReadable : kSocketWaitTimedOut;
}

int32_t socketRecv(SocketHandle s, void *buffer, int32_t size) {
    if (!valid(s) || buffer == nullptr || size < 0) return kSocketFailed;
    const int r = ::recv(toSocket(s), static_cast<char *>(buffer), size, 0);
    return r == SOCKET_ERROR ? kSocketFailed : r;
}

int32_t socketSend(SocketHandle s, const void *data, int32_t length) {
    if (!valid(s) || data == nullptr || length < 0) return kSocketFailed;
    const int r = ::send(toSocket(s), static_cast<const char *>(data), length, 0);
    return r == SOCKET_ERROR ? kSocketFailed : r;
}

void socketClose(SocketHandle s) {
    if (valid(s)) (void)::closesocket(toSocket(s));
}

}  // namespace platform
