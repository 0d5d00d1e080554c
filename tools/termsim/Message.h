// The demo authorisation messages between the terminal and the demo
// acquirer. Every message on the wire is a 2-byte big-endian length and a
// body:
//
//   request (0200)
//   0        4  "0200"
//   4       12  amount, minor units, digits
//  16        1  entry mode: C contact chip (reader link), P contact chip
//               (PC/SC), L contactless chip, S stripe, F stripe after the
//               chip failed (fallback)
//  17        1  n: length of the card data
//  18        n  card data enciphered under the data key (3DES-ECB):
//               "PAN=<pan>;EXP=<yymm>;" zero-padded to a multiple of 8
//  18+n      1  p: length of the PIN block, 8 with an online PIN, else 0
//  19+n      p  PIN block, ISO 9564 format 0, enciphered under the PIN key
//  19+n+p    2  m: length of the ICC data, big-endian (0 for a stripe card)
//  21+n+p    m  ICC data: a BER-TLV list as in ISO 8583 field 55, every
//               object of the card's CDOL1 followed by 5F34, 9F33, 9F35,
//               84, 82, 95, 9F10, 9F26 (the ARQC), 9F27, 9F36, 9F37, 9F34
//  21+n+p+m  8  MAC (ANSI X9.19 under the MAC key) over all bytes before it
//
//   response (0210)
//   0        4  "0210"
//   4        2  response code
//   6        6  authorisation code (or blanks)
//  12        2  m: length of the ICC response data, big-endian
//  14        m  ICC response data (BER-TLV): 8A the authorisation response
//               code, 91 the issuer authentication data (ARPC, 8 bytes, and
//               the ARC, method 1); empty when the request had no ICC data
//  14+m      8  MAC (ANSI X9.19 under the MAC key) over all bytes before it
//
// Response codes: "00" approved, "05" do not honour (the issuer declines
// the card), "55" incorrect PIN, "14" unknown card, "A0" MAC check failed,
// "Q1" the card's cryptogram (ARQC) did not verify, "30" message format
// error.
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
    bool hasPinBlock = false;
    std::array<uint8_t, 8> pinBlock{};
    std::vector<uint8_t> iccData;  // at most 65535 bytes
    std::array<uint8_t, 8> mac{};
};

struct AuthResponse {
    std::string code;      // 2 characters
    std::string authCode;  // 6 characters
    std::vector<uint8_t> iccData;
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
