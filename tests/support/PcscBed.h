// The test side of the PC/SC bed (scripts/pcsc-bed.sh): orders to the
// virtual card through its control socket, and waits on the reader through
// pcscd's own status-change call, each with a deadline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcscbed {

constexpr const char *kReader = "Virtual PCD 00 00";
constexpr const char *kSecondReader = "Virtual PCD 00 01";
constexpr const char *kAtrT0 = "3B00";
constexpr const char *kAtrT1 = "3B800181";
constexpr uint32_t kDeadlineMs = 15000;

// The control socket of the virtual card (TERMSDK_VCARD_CONTROL).
std::string controlPath();
// Sends one command line; true when the card answered "ok ...".
bool command(const std::string &line, std::string *answer = nullptr);

// Removes the card and waits until pcscd reports the reader empty.
bool removeCard();
// Removes any card, inserts one with the ATR (hex) and waits until pcscd
// reports it present with that ATR.
bool insertCard(const std::string &atrHex);

// The reader's state bits and ATR as pcscd reports them now.
struct ReaderState {
    uint32_t state = 0;
    std::vector<uint8_t> atr;
};
bool readerState(const char *reader, ReaderState &out);

}  // namespace pcscbed
