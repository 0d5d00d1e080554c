// The body of the PC/SC backend that pcsc-lite and winscard share.
//
// Both services declare the same winscard.h interface; they differ in the
// names of the calls that take text (pcsc-lite has only the narrow forms,
// under the plain names) and in what SCardIsValidContext checks. An OS
// backend (posix/Pcsc.cpp, win32/Pcsc.cpp) includes its winscard.h, then
// this file, and makes its table with
//
//   makeApi<ListReadersSize, ListReaders, Connect, Status>(isValidContext)
//
// naming the OS's call for the length of the reader list (in the
// characters of that query), for the narrow reader list, for the connect
// by a narrow reader name, and for the status without the reader's name
// (called with a null name buffer, whatever its character type), and its
// own context check. Everything else (the conversions between the table's
// fixed-width types and the OS's, the protocol records, the calls both
// name alike) is here once.
#pragma once

#include "platform/Pcsc.h"

namespace platform::pcsc::backend {

inline uint32_t code(LONG rc) { return static_cast<uint32_t>(rc); }

inline SCARDCONTEXT toContext(Context c) { return static_cast<SCARDCONTEXT>(c); }
inline SCARDHANDLE toHandle(Handle h) { return static_cast<SCARDHANDLE>(h); }

template <auto ListReadersSize, auto ListReaders, auto Connect, auto Status>
struct Body {
    static uint32_t establishContext(uint32_t scope, Context *context) {
        SCARDCONTEXT c = 0;
        const LONG rc = SCardEstablishContext(scope, nullptr, nullptr, &c);
        if (context != nullptr) *context = static_cast<Context>(c);
        return code(rc);
    }

    static uint32_t releaseContext(Context context) { return code(SCardReleaseContext(toContext(context))); }

    static uint32_t listReadersSize(Context context, uint32_t *size) {
        DWORD n = 0;
        const LONG rc = ListReadersSize(toContext(context), nullptr, nullptr, &n);
        if (size != nullptr) *size = static_cast<uint32_t>(n);
        return code(rc);
    }

    static uint32_t listReaders(Context context, char *buffer, uint32_t *size) {
        DWORD n = size != nullptr ? *size : 0;
        const LONG rc = ListReaders(toContext(context), nullptr, buffer, &n);
        if (size != nullptr) *size = static_cast<uint32_t>(n);
        return code(rc);
    }

    static uint32_t connect(Context context, const char *reader, uint32_t shareMode, uint32_t preferredProtocols,
                            Handle *card, uint32_t *activeProtocol) {
        SCARDHANDLE h = 0;
        DWORD active = 0;
        const LONG rc = Connect(toContext(context), reader, shareMode, preferredProtocols, &h, &active);
        if (card != nullptr) *card = static_cast<Handle>(h);
        if (activeProtocol != nullptr) *activeProtocol = static_cast<uint32_t>(active);
        return code(rc);
    }

    static uint32_t status(Handle card, uint32_t *state, uint32_t *protocol, uint8_t *atr, uint32_t *atrLength) {
        DWORD nameLength = 0;
        DWORD st = 0;
        DWORD proto = 0;
        DWORD atrLen = atrLength != nullptr ? *atrLength : 0;
        const LONG rc = Status(toHandle(card), nullptr, &nameLength, &st, &proto, atr, &atrLen);
        // pcsc-lite keeps an event counter in the upper bits of the state.
        if (state != nullptr) *state = static_cast<uint32_t>(st & 0xFFFF);
        if (protocol != nullptr) *protocol = static_cast<uint32_t>(proto);
        if (atrLength != nullptr) *atrLength = static_cast<uint32_t>(atrLen);
        return code(rc);
    }

    static uint32_t transmit(Handle card, ProtocolRecord sendRecord, const uint8_t *command, uint32_t commandLength,
                             uint8_t *response, uint32_t *responseLength) {
        const SCARD_IO_REQUEST *pci = nullptr;
        if (sendRecord == ProtocolRecord::t0) pci = SCARD_PCI_T0;
        if (sendRecord == ProtocolRecord::t1) pci = SCARD_PCI_T1;
        DWORD n = responseLength != nullptr ? *responseLength : 0;
        const LONG rc = SCardTransmit(toHandle(card), pci, command, commandLength, nullptr, response, &n);
        if (responseLength != nullptr) *responseLength = static_cast<uint32_t>(n);
        return code(rc);
    }

    static uint32_t disconnect(Handle card, uint32_t disposition) {
        return code(SCardDisconnect(toHandle(card), disposition));
    }
};

// The OS backend's table.
template <auto ListReadersSize, auto ListReaders, auto Connect, auto Status>
constexpr Api makeApi(uint32_t (*isValidContext)(Context context)) {
    using B = Body<ListReadersSize, ListReaders, Connect, Status>;
    return Api{
        .establishContext = B::establishContext,
        .isValidContext = isValidContext,
        .releaseContext = B::releaseContext,
        .listReadersSize = B::listReadersSize,
        .listReaders = B::listReaders,
        .connect = B::connect,
        .status = B::status,
        .transmit = B::transmit,
        .disconnect = B::disconnect,
    };
}

}  // namespace platform::pcsc::backend
