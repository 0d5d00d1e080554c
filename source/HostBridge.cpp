// The host's callback table and the display and keypad pass-throughs.
#include "internal/HostBridge.h"

#include <cstddef>

#include "internal/Bits.h"
#include "internal/ProcessState.h"
#include "platform/Platform.h"
#include "termsdk.h"

// The host fills this record itself and InitSystem copies it slot by slot,
// so its layout is ABI: ten function pointers in slot order, no padding.
namespace {
// Measured from a function pointer, so the checks below hold for any pointer width: with 8-byte
// pointers the record must be 80 bytes and displayText must sit at byte 72.
constexpr std::size_t kSlot = sizeof(void (*)(void));
}  // namespace
// The size check catches an added or dropped member; the offset checks catch two members changing
// places, which would leave the size at ten slots.
static_assert(sizeof(HostCallbacks) == 10 * kSlot, "HostCallbacks holds ten function pointers");
static_assert(offsetof(HostCallbacks, getStringById) == 0 * kSlot);
static_assert(offsetof(HostCallbacks, isKeyPressed) == 1 * kSlot);
static_assert(offsetof(HostCallbacks, popKey) == 2 * kSlot);
static_assert(offsetof(HostCallbacks, clearScreen) == 3 * kSlot);
static_assert(offsetof(HostCallbacks, locatePosition) == 4 * kSlot);
static_assert(offsetof(HostCallbacks, setTextMode) == 5 * kSlot);
static_assert(offsetof(HostCallbacks, showTextAtPosition) == 6 * kSlot);
static_assert(offsetof(HostCallbacks, clearLines) == 7 * kSlot);
static_assert(offsetof(HostCallbacks, reserved) == 8 * kSlot);
static_assert(offsetof(HostCallbacks, displayText) == 9 * kSlot);

namespace termsdk::host {

// Zero-initialised, so every callback is null until InitSystem has run. For that reason the
// wrappers test a pointer before they call through it and return 0 when it is null.
HostCallbacks g_host{};
// WaitKey restarts this timer on each call, so a count that other code keeps on timer 8 is lost.
constexpr uint8_t kWaitKeyTimer = 8;
constexpr uint32_t kWaitKeyPollMs = 100;

const HostCallbacks &table() { return g_host; }
void resetState() { g_host = HostCallbacks{}; }
bool hasKeypad() { return g_host.isKeyPressed != nullptr && g_host.popKey != nullptr; }
bool hasDisplay() { return g_host.displayText != nullptr; }

const char *getStringById(int32_t id) {
    if (g_host.getStringById == nullptr) return "";
    const char *s = g_host.getStringById(id);
    return s != nullptr ? s : "";
}
int32_t isKeyPressed() { return g_host.isKeyPressed != nullptr ? g_host.isKeyPressed() : 0; }
int32_t popKey() { return g_host.popKey != nullptr ? g_host.popKey() : 0; }
int32_t clearScreen() { return g_host.clearScreen != nullptr ? g_host.clearScreen() : 0; }
int32_t clearLines(int32_t first, int32_t last) {
    return g_host.clearLines != nullptr ? g_host.clearLines(first, last) : 0;
}
int32_t displayText(const char *text, uint16_t line, int32_t align, uint8_t highlight) {
    return g_host.displayText != nullptr ? g_host.displayText(text != nullptr ? text : "", line, align, highlight) : 0;
}

}  // namespace termsdk::host

using namespace termsdk;

extern "C" {

// Replaces the whole table at once; null empties it, which turns the pass-throughs into calls that
// return 0. The record is copied, so the host may discard its own afterwards, but the functions it
// points to must stay callable.
TERMSDK_API void TERMSDK_CALL InitSystem(const HostCallbacks *callbacks) {
    host::g_host = callbacks != nullptr ? *callbacks : HostCallbacks{};
}

TERMSDK_API int32_t TERMSDK_CALL Zel_KeypadKeypressed(void) { return host::isKeyPressed(); }
TERMSDK_API int32_t TERMSDK_CALL Zel_KeypadKeyPopKey(void) { return host::popKey(); }

TERMSDK_API int32_t TERMSDK_CALL Zel_ClearKeyBuf(void) {
    if (host::g_host.popKey == nullptr) return 0;
    for (;;) {
        const int32_t key = host::g_host.popKey();
        if (low8(key) != 0) return key;
    }
}

TERMSDK_API int32_t TERMSDK_CALL Zel_LcdClearScreen(void) { return host::clearScreen(); }

TERMSDK_API int32_t TERMSDK_CALL Zel_LcdLocatePosition(int32_t x, int32_t y) {
    return host::g_host.locatePosition != nullptr ? host::g_host.locatePosition(x, y) : 0;
}

// Unlike the displayText path, the text goes to the host unchanged, null included.
TERMSDK_API int32_t TERMSDK_CALL Zel_LcdShowTextAtPosition(const char *text, int32_t a, int32_t b, int32_t c) {
    return host::g_host.showTextAtPosition != nullptr ? host::g_host.showTextAtPosition(text, a, b, c) : 0;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_LcdeClearLines(int32_t firstLine, int32_t lastLine) {
    return host::clearLines(firstLine, lastLine);
}

TERMSDK_API int32_t TERMSDK_CALL Zel_LcdDispText(const char *text, int32_t line, int32_t align, int32_t highlight) {
    return host::displayText(text, low16(line), align, low8(highlight));
}

TERMSDK_API int32_t TERMSDK_CALL Zel_LcdDispTextEx(const char *text, int32_t line, int32_t align, int32_t highlight) {
    host::clearLines(line, line);
    return host::displayText(text, low16(line), align, low8(highlight));
}

TERMSDK_API int32_t TERMSDK_CALL dispString(const char *text, int32_t line, int32_t align, int32_t /*modeFlag*/,
                                            int32_t highlight) {
    return host::displayText(text, low16(line), align, low8(highlight));
}

TERMSDK_API int32_t TERMSDK_CALL dispStringEx(const char *text, int32_t line, int32_t align, int32_t /*modeFlag*/,
                                              int32_t highlight) {
    host::clearLines(line, line);
    return host::displayText(text, low16(line), align, low8(highlight));
}

TERMSDK_API int32_t TERMSDK_CALL dispStringByID(int32_t id, int32_t line, int32_t align, int32_t /*modeFlag*/,
                                                int32_t highlight) {
    const char *text = host::getStringById(id);
    return host::displayText(text, low16(line), align, low8(highlight));
}

TERMSDK_API int32_t TERMSDK_CALL printStringByID(int32_t id, int32_t second, int32_t third, int32_t modeFlag,
                                                 int32_t fifth) {
    if (host::g_host.setTextMode != nullptr) host::g_host.setTextMode(modeFlag != 0 ? 16 : 28);
    const char *text = host::getStringById(id);
    return host::g_host.showTextAtPosition != nullptr ? host::g_host.showTextAtPosition(text, second, third, fifth) : 0;
}

TERMSDK_API int32_t TERMSDK_CALL WaitKey(int32_t seconds) {
    Zel_TimerStart(host::kWaitKeyTimer, secondsToMs(seconds));
    for (;;) {
        if (Zel_TimerTimeOut(host::kWaitKeyTimer) != 0) return TERMSDK_E_TIMEOUT;
        platform::sleepMs(host::kWaitKeyPollMs);
        if (host::isKeyPressed() != 0) return low8(host::popKey());
    }
}

TERMSDK_API void TERMSDK_CALL DispRepain(void) {}

}  // extern "C"
