// The terminal's EMV parameters, read from the terminal parameter file
// (JSON): the applications it accepts, its action codes and limits, its
// capabilities and the certification authority public keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Tlv.h"

namespace emv {

struct SupportedAid {
    Bytes aid;
    bool partialMatch = true;  // the card's AID may be longer (ASI "partial")
    Bytes appVersion;          // 9F09; empty: not checked
    // The application's own terminal action codes; empty: the terminal's.
    Bytes tacDefault, tacDenial, tacOnline;
};

struct CaPublicKey {
    Bytes rid;  // 5 bytes
    uint8_t index = 0;
    Bytes modulus;
    Bytes exponent;
};

struct TerminalParams {
    std::vector<SupportedAid> aids;
    Bytes tacDefault = Bytes(5, 0), tacDenial = Bytes(5, 0), tacOnline = Bytes(5, 0);
    uint64_t floorLimit = 0;  // minor units
    uint64_t randomThreshold = 0;
    int randomTargetPercent = 0;
    int randomMaxPercent = 0;
    Bytes capabilities{0xE0, 0xF8, 0xC8};                        // 9F33
    uint8_t terminalType = 0x22;                                 // 9F35: attended, online with offline capability
    Bytes additionalCapabilities{0x60, 0x00, 0xF0, 0xA0, 0x01};  // 9F40
    Bytes countryCode{0x08, 0x26};                               // 9F1A
    Bytes currencyCode{0x08, 0x26};                              // 5F2A
    uint8_t currencyExponent = 2;
    uint64_t contactlessCvmLimit = 0;
    uint64_t contactlessFloorLimit = 0;
    uint64_t contactlessTransactionLimit = 0;  // 0: none
    Bytes ttq{0x36, 0x00, 0x40, 0x00};         // 9F66 for PDOLs that ask for it
    Bytes defaultDdol{0x9F, 0x37, 0x04};
    Bytes defaultTdol;

    const CaPublicKey *caKey(const Bytes &rid, uint8_t index) const;
    std::vector<CaPublicKey> caKeys;
};

// The parameters of a terminal that has no parameter file: the demo AID
// A0 00 00 09 99 10 10 (partial match), action codes that send every
// transaction with a TVR bit set online, floor limit 0, no random
// selection, a contactless CVM limit of 50.00 and no CA keys (offline data
// authentication then fails, as it would on such a terminal).
TerminalParams defaultParams();

// Reads the parameter file; nullopt with a reason on error.
std::optional<TerminalParams> loadParams(const std::string &path, std::string &error);
std::optional<TerminalParams> parseParams(const std::string &json, std::string &error);

}  // namespace emv
