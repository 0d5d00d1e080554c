// The terminal's pending reversals: before an authorisation request goes
// to the host, the reversal that would cancel it is written to the work
// directory as "reversal-<STAN>.pending" (mode 0600, written whole beside
// it, synced, then moved in place). The record stays until the sale
// completes approved or the host declines it; a record that stays (the
// terminal declined an approved sale, the host's answer never came or
// failed its MAC, termsim was stopped or killed) is sent as a reversal
// before the next sale and at the next start.
#pragma once

#include <string>
#include <vector>

#include "Message.h"

namespace termsim {

// Writes (or replaces) the record of r.stan; false when it cannot be
// written whole.
bool savePendingReversal(const ReversalRequest &r);
// Removes the record of stan (and syncs the directory).
void clearPendingReversal(const std::string &stan);
// The records in the work directory, oldest STAN first. A record that
// cannot be read is left where it is and not returned.
std::vector<ReversalRequest> pendingReversals();

}  // namespace termsim
