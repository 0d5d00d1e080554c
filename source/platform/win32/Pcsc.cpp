// PC/SC through winscard. The size of the reader list comes from the
// wide-character query and the list itself from the narrow one; the card's
// status is read through the wide-character form without its reader name.
#include <windows.h>
#include <winscard.h>

#include "platform/PcscBackend.h"

namespace platform::pcsc {
namespace {

// winscard asks the service itself whether it still serves the context.
uint32_t isValidContext(Context context) { return backend::code(SCardIsValidContext(backend::toContext(context))); }

}  // namespace

const Api &os::api() {
    static constexpr Api kWinscard =
        backend::makeApi<SCardListReadersW, SCardListReadersA, SCardConnectA, SCardStatusW>(isValidContext);
    return kWinscard;
}

}  // namespace platform::pcsc
