// The demo authorisation messages between the terminal and the demo
// acquirer. Every message on the wire is a 2-byte big-endian length and a
// body:
//
//   request  (0200)                      response (0210)
//   0   4  "0200"                        0   4  "0210"
//   4  12  amount, minor units, digits   4   2  response code
//  16   1  entry mode: C contact chip,   6   6  authorisation code (or blanks)
//          L contactless, S stripe,     12   8  MAC over bytes 0 to 11
//          P PC/SC chip
//  17   1  n: length of the card data
//  18   n  card data enciphered under the data key (3DES-ECB):
//          "PAN=<pan>;EXP=<yymm>;" zero-padded to a multiple of 8
// 18+n  8  PIN block, ISO 9564 format 0, enciphered under the PIN key
// 26+n  8  MAC (ANSI X9.19 under the MAC key) over bytes 0 to 25+n
//
// Response codes: "00" approved, "55" incorrect PIN, "14" unknown card,
// "A0" MAC check failed, "30" message format error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace termsim {

struct AuthRequest {
    std::string amount;  // 12 digits
    char entryMode = 'C';
    std::vector<uint8_t> encCardData;  // a multiple of 8, at most 248 bytes
    std::array<uint8_t, 8> pinBlock{};
    std::array<uint8_t, 8> mac{};
};

struct AuthResponse {
    std::string code;      // 2 characters
    std::string authCode;  // 6 characters
    std::array<uint8_t, 8> mac{};
};

// The body without its MAC (what the MAC covers), and the full body.
std::vector<uint8_t> requestMacData(const AuthRequest &r);
std::vector<uint8_t> encodeRequest(const AuthRequest &r);
std::optional<AuthRequest> decodeRequest(const std::vector<uint8_t> &body);

std::vector<uint8_t> responseMacData(const AuthResponse &r);
std::vector<uint8_t> encodeResponse(const AuthResponse &r);
std::optional<AuthResponse> decodeResponse(const std::vector<uint8_t> &body);

// Frames a body with its 2-byte length.
std::vector<uint8_t> frame(const std::vector<uint8_t> &body);

// "PAN=...;EXP=...;" padded with zeros to a multiple of 8, and back.
std::vector<uint8_t> cardDataBlock(const std::string &pan, const std::string &expiry);
bool parseCardData(const std::vector<uint8_t> &clear, std::string &pan, std::string &expiry);

}  // namespace termsim
