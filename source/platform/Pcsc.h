// The PC/SC smart-card service behind a table of function pointers.
//
// The card reader front calls the service only through api(). The OS
// backend (posix/Pcsc.cpp: pcsc-lite; win32: winscard) fills the table;
// a test can install its own table to play a reader that the real service
// cannot produce (an odd protocol, a failing call).
//
// Every function returns the service's result code as a 32-bit value
// (kSuccess when the call worked; the service's error codes, such as
// 0x80100003 for an invalid handle, otherwise). Contexts and card handles
// travel as 64-bit integers, wide enough for either OS's handle types.
#pragma once

#include <cstdint>

namespace platform::pcsc {

using Context = uint64_t;
using Handle = uint64_t;

constexpr uint32_t kSuccess = 0;
// The codes of a service that is gone or no longer knows the caller's
// context or handle (it stopped, or restarted: its handles died with it).
constexpr uint32_t kInvalidHandle = 0x80100003u;
constexpr uint32_t kNoService = 0x8010001Du;
constexpr uint32_t kServiceStopped = 0x8010001Eu;

constexpr uint32_t kScopeUser = 0;
constexpr uint32_t kShareShared = 2;
constexpr uint32_t kProtocolT0 = 1;
constexpr uint32_t kProtocolT1 = 2;
constexpr uint32_t kLeaveCard = 0;
constexpr uint32_t kEjectCard = 3;

// The send protocol record handed to a transmit: the platform's T=0 or T=1
// record, or none (a null record).
enum class ProtocolRecord : uint8_t { none = 0, t0 = 1, t1 = 2 };

struct Api {
    uint32_t (*establishContext)(uint32_t scope, Context *context);
    // kSuccess while the service still serves the context.
    uint32_t (*isValidContext)(Context context);
    uint32_t (*releaseContext)(Context context);
    // The size of the reader list, from the query the OS uses to learn it
    // (the wide-character form where the OS has one).
    uint32_t (*listReadersSize)(Context context, uint32_t *size);
    // The narrow reader list into buffer; size holds the buffer's size on
    // entry and the length of the list on return.
    uint32_t (*listReaders)(Context context, char *buffer, uint32_t *size);
    uint32_t (*connect)(Context context, const char *reader, uint32_t shareMode, uint32_t preferredProtocols,
                        Handle *card, uint32_t *activeProtocol);
    // Status without the reader's name. state is masked to the state bits
    // (0xFFFF); atrLength holds the ATR buffer's size on entry.
    uint32_t (*status)(Handle card, uint32_t *state, uint32_t *protocol, uint8_t *atr, uint32_t *atrLength);
    // responseLength holds the response buffer's size on entry and the
    // length the service left on return.
    uint32_t (*transmit)(Handle card, ProtocolRecord sendRecord, const uint8_t *command, uint32_t commandLength,
                         uint8_t *response, uint32_t *responseLength);
    uint32_t (*disconnect)(Handle card, uint32_t disposition);
};

// The table in use: the installed one, or the OS backend's.
const Api &api();
// Installs a replacement (copied); nullptr restores the OS backend.
void setApi(const Api *replacement);

namespace os {
// The OS backend's table.
const Api &api();
}  // namespace os

}  // namespace platform::pcsc
