// termsim's process statuses. A scripted run (--script or --demo) ends with
// the outcome of its last sale, so a CI script can tell the outcomes apart;
// the table is printed by --help and documented in the README and the man
// page. Numbers are never reused: an outcome added later takes a free one.
#pragma once

namespace termsim {

enum ExitStatus : int {
    kExitApproved = 0,         // the last sale was approved (or the run made no sale)
    kExitCannotRun = 1,        // the work directory, its lock or the demo acquirer
    kExitUsage = 2,            // a wrong command line
    kExitDeclinedByHost = 3,   // declined by the acquirer or the issuer
    kExitDeclinedByCard = 4,   // declined by the card (offline decline of a chip card flow)
    kExitCancelled = 5,        // cancelled or timed out (amount, card, PIN)
    kExitDeviceOrKey = 6,      // a device or key error (key file, key store, reader, acquirer link)
    kExitStripeFallback = 7,   // the chip could not be used and the sale fell back to the stripe
    kExitExpectation = 8,      // a script's check (EXPECT...) was not met, or a replay differed
    kExitReceiptNotSaved = 9,  // a receipt or the sale's log line could not be written (a full disk)
};

}  // namespace termsim
