// Tick count and sleep on Windows.
#include <windows.h>

#include "platform/Platform.h"

namespace platform::os {

uint32_t tickMs() { return static_cast<uint32_t>(GetTickCount()); }

void sleepMs(uint32_t ms) { Sleep(static_cast<DWORD>(ms)); }

}  // namespace platform::os
