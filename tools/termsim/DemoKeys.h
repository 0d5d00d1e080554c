// The demo key file shipped with the simulator: the terminal injects these
// keys at start when its stored keys are absent or differ, and the demo
// acquirer derives its copies from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace termsim {

struct KeyLine {
    std::string kind;  // "TMK", "PINWK", "MACWK", "DESWK"
    int index = 0;
    std::vector<uint8_t> bytes;  // clear for TMK, enciphered under TMK 1 otherwise
    int line = 0;                // where it stands in the file
};

// The index of every key the demo application uses.
constexpr int kDemoKeyIndex = 1;

// Reads "KIND INDEX HEX [# comment]" lines; blank lines and lines starting
// with '#' are skipped, a trailing CR is ignored (a file saved on Windows).
// KIND is TMK, PINWK, MACWK or DESWK; INDEX 0 to 255; HEX 8, 16 or 24 bytes
// (MACWK exactly 16: the X9.19 MAC takes a double-length key). Each kind
// must be there with index 1, and a kind and index only once. Empty on
// error, with error naming the file, and the line where a line is at fault
// ("FILE:LINE: ...", as compilers do).
std::vector<KeyLine> readKeyFile(const std::string &path, std::string &error);

// The clear working key of a kind (index 1, deciphered under TMK 1); empty
// when the key file has none or it cannot be deciphered. The caller wipes it.
std::vector<uint8_t> clearWorkingKey(const std::vector<KeyLine> &keys, const std::string &kind);

// Whether the stored working keys of index 1 ("pinwk.dat", "macwk.dat",
// "deswk.dat" in the current directory) are those of the key file. Each is
// compared by its check value, a fixed block ciphered through the library
// (a PIN block of PIN 0000, an X9.19 MAC, a data encipherment) against the
// same block ciphered here with the file's clear key; a missing key differs.
bool storedKeysMatch(const std::vector<KeyLine> &keys);

// Replaces the stored keys with those of the key file (the four key files
// are removed first, so no key of an earlier file survives). False, with
// error, when an injection fails.
bool storeKeys(const std::vector<KeyLine> &keys, std::string &error);

}  // namespace termsim
