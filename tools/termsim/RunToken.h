// The run's token: fresh and random for each run of termsim. Whoever talks
// to this termsim (the browser front, an attached application) shows it.
#pragma once

#include <string>
#include <string_view>

namespace termsim {

// 32 lowercase hex digits (128 bits) from the system's random device.
std::string makeRunToken();

// Compares a presented token with the run's in a time that does not depend
// on where they differ.
bool tokenMatches(std::string_view presented, std::string_view expected);

}  // namespace termsim
