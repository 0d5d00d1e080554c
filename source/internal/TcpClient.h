// The TCP client's one socket, for the library's own checks: tests look at
// the options of the connected socket through it.
#pragma once

#include "platform/Socket.h"

namespace termsdk::tcpclient {

// The socket Zel_SocketConnect holds, or platform::kNoSocket.
platform::SocketHandle heldSocket();

}  // namespace termsdk::tcpclient
