// The demo key file shipped with the simulator: the terminal injects these
// keys at first start, and the demo acquirer derives its copies from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace termsim {

struct KeyLine {
    std::string kind;  // "TMK", "PINWK", "MACWK", "DESWK"
    int index = 0;
    std::vector<uint8_t> bytes;  // clear for TMK, enciphered under the TMK otherwise
};

// Reads "KIND index HEX" lines ('#' starts a comment). Empty on error.
std::vector<KeyLine> readKeyFile(const std::string &path, std::string &error);

}  // namespace termsim
