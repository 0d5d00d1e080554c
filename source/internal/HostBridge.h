// The host's callback table as the dialogs, editors and PIN entry use it.
//
// Each helper calls the host function when it is installed and otherwise
// does nothing and returns 0 (a key poll then reads as "no key"). Dialogs
// that cannot work without the keypad test hasKeypad() first.
#pragma once

#include <cstdint>

#include "termsdk.h"

namespace termsdk::host {

const HostCallbacks &table();

// True when both isKeyPressed and popKey are installed.
bool hasKeypad();
// True when displayText is installed.
bool hasDisplay();

const char *getStringById(int32_t id);  // "" when missing; never null
int32_t isKeyPressed();
int32_t popKey();  // the full value the host returned (callers take the low 8 bits)
int32_t clearScreen();
int32_t clearLines(int32_t first, int32_t last);
int32_t displayText(const char *text, uint16_t line, int32_t align, uint8_t highlight);

}  // namespace termsdk::host
