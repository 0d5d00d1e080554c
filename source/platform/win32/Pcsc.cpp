// PC/SC through winscard. The size of the reader list comes from the
// wide-character query and the list itself from the narrow one; the card's
// status is read through the wide-character form without its reader name.
#include <windows.h>
#include <winscard.h>

#include "platform/PcscBackend.h"

namespace platform::pcsc {
namespace {

struct Winscard {
    static LONG listReadersSize(SCARDCONTEXT context, DWORD *length) {
        return SCardListReadersW(context, nullptr, nullptr, length);
    }
    static LONG listReaders(SCARDCONTEXT context, char *buffer, DWORD *length) {
        return SCardListReadersA(context, nullptr, buffer, length);
    }
    static LONG connect(SCARDCONTEXT context, const char *reader, DWORD shareMode, DWORD preferredProtocols,
                        SCARDHANDLE *card, DWORD *activeProtocol) {
        return SCardConnectA(context, reader, shareMode, preferredProtocols, card, activeProtocol);
    }
    static LONG status(SCARDHANDLE card, DWORD *nameLength, DWORD *state, DWORD *protocol, BYTE *atr,
                       DWORD *atrLength) {
        return SCardStatusW(card, nullptr, nameLength, state, protocol, atr, atrLength);
    }

    // winscard asks the service itself whether it still serves the context.
    static uint32_t isValidContext(Context context) {
        return backend::code(SCardIsValidContext(backend::toContext(context)));
    }
};

constexpr Api kWinscard = backend::makeApi<Winscard>();

}  // namespace

namespace os {
const Api &api() { return kWinscard; }
}  // namespace os

}  // namespace platform::pcsc
