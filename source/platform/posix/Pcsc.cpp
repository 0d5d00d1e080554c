// PC/SC through pcsc-lite. pcsc-lite has only the narrow reader list and
// status calls, so both list queries use SCardListReaders.
#include <winscard.h>

#include "platform/Pcsc.h"

namespace platform::pcsc {
namespace {

uint32_t code(LONG rc) { return static_cast<uint32_t>(rc); }

SCARDCONTEXT toContext(Context c) { return static_cast<SCARDCONTEXT>(c); }
SCARDHANDLE toHandle(Handle h) { return static_cast<SCARDHANDLE>(h); }

uint32_t establishContext(uint32_t scope, Context *context) {
    SCARDCONTEXT c = 0;
    const LONG rc = SCardEstablishContext(scope, nullptr, nullptr, &c);
    if (context != nullptr) *context = static_cast<Context>(c);
    return code(rc);
}

// pcsc-lite's SCardIsValidContext looks only at the client's own table of
// contexts: a context whose pcscd has gone (stopped, restarted) still passes
// it while every call on it fails with SCARD_E_NO_SERVICE. So ask the service
// too, with the cheapest call there is.
uint32_t isValidContext(Context context) {
    const LONG rc = SCardIsValidContext(toContext(context));
    if (rc != SCARD_S_SUCCESS) return code(rc);
    DWORD n = 0;
    const LONG asked = SCardListReaders(toContext(context), nullptr, nullptr, &n);
    if (asked == SCARD_E_NO_SERVICE || asked == SCARD_E_SERVICE_STOPPED || asked == SCARD_F_COMM_ERROR ||
        asked == SCARD_E_INVALID_HANDLE)
        return code(asked);
    return code(SCARD_S_SUCCESS);
}

uint32_t releaseContext(Context context) { return code(SCardReleaseContext(toContext(context))); }

uint32_t listReadersSize(Context context, uint32_t *size) {
    DWORD n = 0;
    const LONG rc = SCardListReaders(toContext(context), nullptr, nullptr, &n);
    if (size != nullptr) *size = static_cast<uint32_t>(n);
    return code(rc);
}

uint32_t listReaders(Context context, char *buffer, uint32_t *size) {
    DWORD n = size != nullptr ? *size : 0;
    const LONG rc = SCardListReaders(toContext(context), nullptr, buffer, &n);
    if (size != nullptr) *size = static_cast<uint32_t>(n);
    return code(rc);
}

uint32_t connect(Context context, const char *reader, uint32_t shareMode, uint32_t preferredProtocols,
                 Handle *card, uint32_t *activeProtocol) {
    SCARDHANDLE h = 0;
    DWORD active = 0;
    const LONG rc = SCardConnect(toContext(context), reader, shareMode, preferredProtocols, &h, &active);
    if (card != nullptr) *card = static_cast<Handle>(h);
    if (activeProtocol != nullptr) *activeProtocol = static_cast<uint32_t>(active);
    return code(rc);
}

uint32_t status(Handle card, uint32_t *state, uint32_t *protocol, uint8_t *atr, uint32_t *atrLength) {
    DWORD nameLength = 0;
    DWORD st = 0;
    DWORD proto = 0;
    DWORD atrLen = atrLength != nullptr ? *atrLength : 0;
    const LONG rc = SCardStatus(toHandle(card), nullptr, &nameLength, &st, &proto, atr, &atrLen);
    // pcsc-lite keeps an event counter in the upper bits of the state.
    if (state != nullptr) *state = static_cast<uint32_t>(st & 0xFFFF);
    if (protocol != nullptr) *protocol = static_cast<uint32_t>(proto);
    if (atrLength != nullptr) *atrLength = static_cast<uint32_t>(atrLen);
    return code(rc);
}

uint32_t transmit(Handle card, ProtocolRecord sendRecord, const uint8_t *command, uint32_t commandLength,
                  uint8_t *response, uint32_t *responseLength) {
    const SCARD_IO_REQUEST *pci = nullptr;
    if (sendRecord == ProtocolRecord::t0) pci = SCARD_PCI_T0;
    if (sendRecord == ProtocolRecord::t1) pci = SCARD_PCI_T1;
    DWORD n = responseLength != nullptr ? *responseLength : 0;
    const LONG rc = SCardTransmit(toHandle(card), pci, command, commandLength, nullptr, response, &n);
    if (responseLength != nullptr) *responseLength = static_cast<uint32_t>(n);
    return code(rc);
}

uint32_t disconnect(Handle card, uint32_t disposition) { return code(SCardDisconnect(toHandle(card), disposition)); }

constexpr Api kPcscLite{establishContext, isValidContext, releaseContext, listReadersSize, listReaders,
                        connect,          status,         transmit,       disconnect};

}  // namespace

namespace os {
const Api &api() { return kPcscLite; }
}  // namespace os

}  // namespace platform::pcsc
