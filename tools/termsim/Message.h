// The demo authorisation messages between the terminal and the demo
// acquirer. Every message on the wire is a 2-byte big-endian length and a
// body:
//
//   request (0200)
//   0        4  "0200"
//   4        6  STAN: the terminal's system trace audit number, digits
//  10       12  amount, minor units, digits
//  22        1  entry mode: C contact chip (reader link), P contact chip
//               (PC/SC), L contactless chip, S stripe, F stripe after the
//               chip failed (fallback)
//  23        1  n: length of the card data
//  24        n  card data enciphered under the data key (3DES-ECB):
//               "PAN=<pan>;EXP=<yymm>;" zero-padded to a multiple of 8
//  24+n      1  p: length of the PIN block, 8 with an online PIN, else 0
//  25+n      p  PIN block, ISO 9564 format 0, enciphered under the PIN key
//  25+n+p    2  m: length of the ICC data, big-endian (0 for a stripe card)
//  27+n+p    m  ICC data: a BER-TLV list as in ISO 8583 field 55, every
//               object of the card's CDOL1 followed by 5F34, 9F33, 9F35,
//               84, 82, 95, 9F10, 9F26 (the ARQC), 9F27, 9F36, 9F37, 9F34
//  27+n+p+m  8  MAC (ANSI X9.19 under the MAC key) over all bytes before it
//
//   response (0210)
//   0        4  "0210"
//   4        6  STAN of the request
//  10        2  response code
//  12        6  authorisation code (or blanks)
//  18        2  m: length of the ICC response data, big-endian
//  20        m  ICC response data (BER-TLV): 8A the authorisation response
//               code, 91 the issuer authentication data (ARPC, 8 bytes, and
//               the ARC, method 1), and issuer scripts (71, 72); empty when
//               the request had no ICC data
//  20+m      8  MAC (ANSI X9.19 under the MAC key) over all bytes before it
//
// Response codes: "00" approved, "05" do not honour (the issuer declines
// the card, or a decline rule of the issuer's key file matched), "55"
// incorrect PIN, "14" unknown card, "A0" MAC check failed, "Q1" the card's
// cryptogram (ARQC) did not verify, "Q2" the card's ATC is not above the
// last one the issuer saw for the PAN (a replayed cryptogram), "30"
// message format error.
//
// A reversal cancels an approval the terminal could not complete (the card
// refused the second GENERATE AC or was removed, the terminal was stopped).
// It names its authorisation by the STAN and the card's ATC (9F36 of the
// authorisation's ICC data; none for a stripe card):
//
//   reversal (0400)
//   0        4  "0400"
//   4        6  STAN of the authorisation it reverses
//  10       12  amount of the authorisation
//  22        1  entry mode of the authorisation
//  23        2  reason, digits: "01" the card failed or refused the
//               completion, "02" the card was removed, "03" the terminal
//               was stopped before the sale completed, "04" other
//  25        1  a: length of the ATC, 2 (chip) or 0 (stripe)
//  26        a  ATC, big-endian
//  26+a      6  authorisation code of the approval (blanks when the
//               terminal never saw the answer)
//  32+a      1  n: length of the card data
//  33+a      n  card data, enciphered as in the request
//  33+a+n    8  MAC (ANSI X9.19 under the MAC key) over all bytes before it
//
//   reversal response (0410)
//   0        4  "0410"
//   4        6  STAN of the reversal
//  10        2  response code: "00" reversed (also for a reversal sent
//               again: the approval is reversed once), "25" no approval
//               with that STAN and ATC, "A0" MAC check failed, "30"
//               message format error
//  12        8  MAC (ANSI X9.19 under the MAC key) over all bytes before it
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace termsim {

struct AuthRequest {
    std::string stan = "000000";  // 6 digits
    std::string amount;           // 12 digits
    char entryMode = 'C';
    std::vector<uint8_t> encCardData;  // a multiple of 8, at most 248 bytes
    bool hasPinBlock = false;
    std::array<uint8_t, 8> pinBlock{};
    std::vector<uint8_t> iccData;  // at most 65535 bytes
    std::array<uint8_t, 8> mac{};
};

struct AuthResponse {
    std::string stan = "000000";  // 6 digits
    std::string code;             // 2 characters
    std::string authCode;         // 6 characters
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

struct ReversalRequest {
    std::string stan = "000000";  // the authorisation's, 6 digits
    std::string amount;           // 12 digits
    char entryMode = 'C';
    std::string reason = "04";         // 2 digits, see above
    std::optional<uint16_t> atc;       // none for a stripe card
    std::string authCode = "      ";   // 6 characters
    std::vector<uint8_t> encCardData;  // a multiple of 8, at most 248 bytes
    std::array<uint8_t, 8> mac{};
};

struct ReversalResponse {
    std::string stan = "000000";
    std::string code;  // 2 characters
    std::array<uint8_t, 8> mac{};
};

std::vector<uint8_t> reversalMacData(const ReversalRequest &r);
std::vector<uint8_t> encodeReversal(const ReversalRequest &r);
std::optional<ReversalRequest> decodeReversal(const std::vector<uint8_t> &body);

std::vector<uint8_t> reversalResponseMacData(const ReversalResponse &r);
std::vector<uint8_t> encodeReversalResponse(const ReversalResponse &r);
std::optional<ReversalResponse> decodeReversalResponse(const std::vector<uint8_t> &body);

// The message type of a body ("0200", "0400", ...), empty when it has none.
std::string messageType(const std::vector<uint8_t> &body);

// A STAN of 6 digits; values wrap after 999999 to 000001.
bool isStan(const std::string &s);
// The next STAN of the terminal, kept in a file (the work directory's
// "stan.txt"): read, counted on, written whole (mode 0600, synced) before
// it is used, so a STAN is never used twice, across runs too. "000000"
// when the file cannot be written.
std::string nextStan(const std::string &path);

// Frames a body with its 2-byte length.
std::vector<uint8_t> frame(const std::vector<uint8_t> &body);

// "PAN=...;EXP=...;" padded with zeros to a multiple of 8, and back.
std::vector<uint8_t> cardDataBlock(const std::string &pan, const std::string &expiry);
bool parseCardData(const std::vector<uint8_t> &clear, std::string &pan, std::string &expiry);

}  // namespace termsim
