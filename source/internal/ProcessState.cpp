// The reset of the whole process-wide state, in the order ProcessState.h
// documents.
#include "internal/ProcessState.h"

#include "platform/Pcsc.h"
#include "platform/Platform.h"

namespace termsdk {

void resetProcessState() {
    host::resetState();
    timers::resetState();
    files::resetState();
    // Step 4, the key-file locks, has nothing left to release (see the
    // header).
    serialports::resetState();
    socket::resetState();
    cardfront::resetReaderChoice();
    cardfront::resetPcsc();
    kwt350::resetState();
    piccmodule::resetState();
    xol::resetState();
    receipt::resetState();
    logfile::resetState();
    platform::setOverrides(nullptr);
    platform::pcsc::setApi(nullptr);
    keyboard::resetState();
    des::resetState();
}

}  // namespace termsdk
