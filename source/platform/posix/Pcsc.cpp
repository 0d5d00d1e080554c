// PC/SC through pcsc-lite. pcsc-lite has only the narrow reader list and
// status calls, under the plain names, so both list queries use
// SCardListReaders.
#include <winscard.h>

#include "platform/PcscBackend.h"

namespace platform::pcsc {
namespace {

using backend::code;
using backend::toContext;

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

}  // namespace

const Api &os::api() {
    static constexpr Api kPcscLite = backend::makeApi<SCardListReaders, SCardListReaders, SCardConnect, SCardStatus>(
        isValidContext);
    return kPcscLite;
}

}  // namespace platform::pcsc
