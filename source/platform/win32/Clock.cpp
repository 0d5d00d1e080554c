// Tick count and sleep on Windows.
#include <windows.h>

#include "platform/Platform.h"

namespace platform::os {

uint32_t tickMs() { return static_cast<uint32_t>(GetTickCount()); }

// Sleep takes 0xFFFFFFFF as INFINITE; the count is a duration here, so the
// longest sleep is one millisecond short of the 2^32 - 1 that POSIX sleeps.
void sleepMs(uint32_t ms) { Sleep(static_cast<DWORD>(ms == INFINITE ? INFINITE - 1 : ms)); }

}  // namespace platform::os
