// Cardholder data in the card traces of the transaction log.
//
// The contactless traces ("dataIn:", "receive data: ", "c_apdu_cmd:",
// "r_apdu_cmd:") show what passed between the application and the card in
// hexadecimal. The log outlives every sale, so the card data in them is
// masked: each hidden hex digit becomes '*', so a line keeps its place,
// its label and its length, and only what it shows changes.
//
// The rules, applied to a command or response APDU (a reader link's frame
// is unwrapped to its APDU first; the frame's own bytes are shown):
//  - BER-TLV objects 56 (track 1), 57 (track 2 equivalent), 5A (PAN),
//    5F20 (cardholder name), 5F24 (expiry date), 9F0B (cardholder name
//    extended), 9F1F (track 1 discretionary data), 9F20 (track 2
//    discretionary data) and 9F6B (track 2 data), at any depth of
//    constructed objects: their values are hidden, tag and length shown.
//    For 5A, 57 and 9F6B the PAN's last four digits (before the D separator
//    of track 2, or the F pad of the PAN) stay visible when the PAN has more
//    than four digits; a value whose PAN part is not decimal digits ended
//    that way is hidden whole.
//  - A command that carries a PIN has everything after its Lc byte hidden:
//    VERIFY (INS 20, and 21 with BER-TLV data), CHANGE REFERENCE DATA
//    (24, 25) and RESET RETRY COUNTER (2C, 2D). Other command data is shown, with the objects above hidden
//    when it parses whole as BER-TLV.
//  - Response data (all but the last two bytes, the status word) that does
//    not parse whole as BER-TLV is hidden whole and only the status word is
//    shown. A response that is cut (only its first part is at hand, as when
//    its length passes what the trace shows) or not trusted (the exchange
//    failed) counts as not parsing and has no status word to show: it is
//    hidden whole.
// BER-TLV here: tags of up to three bytes, definite lengths of up to three
// length bytes, 00 and FF padding bytes between objects, constructed
// objects nested at most 16 deep; anything else does not parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace termsdk::tracemask {

enum class Trace : uint8_t {
    Command,     // a command APDU
    Response,    // a response APDU: data, then SW1 SW2
    XolRequest,  // the Xol reader's APDU request frame (wrapXolApdu's layout)
    XolReply,    // the Xol reader's reply frame: 2 bytes, length, status, card response
};

// The one masking function: writes the hex text of the first out.size() / 2
// bytes of `bytes` into out (two upper-case characters per byte, no
// terminator), with the cardholder data hidden as '*'. The rules look at
// all of `bytes` however little of it out takes. `incomplete`: for a
// response or a reply frame, the bytes are cut or come from an exchange
// that failed (hidden whole, see above); ignored for the other kinds.
void maskTrace(Trace kind, std::span<const uint8_t> bytes, bool incomplete, std::span<char> out);

// Writes the line of logHex(label, bytes, count) (the same label, cut at
// the same length) with its hex text from maskTrace.
void logMaskedTrace(const char *label, Trace kind, const uint8_t *bytes, int32_t count, bool incomplete);

}  // namespace termsdk::tracemask
