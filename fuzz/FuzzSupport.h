// Shared pieces of the fuzz targets: a private working directory for the
// log, a findings check, and key scripts for the fake host read from the
// fuzzer's bytes.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FakeHost.h"

namespace fuzzsupport {

// Every target shares one LLVMFuzzerInitialize, defined in FuzzSupport.cpp
// (a target defines only LLVMFuzzerTestOneInput): it calls this, which
// makes every path argument absolute, adds an artifact prefix at the
// original directory when none is given, then moves into a fresh temporary
// directory, so the library's "transaction.log" never lands beside the
// caller's files.
void enterPrivateDirectory(int *argc, char ***argv);

// Called at the start of each input: installs the virtual clock and
// removes the log the last input left.
void startInput();

// A broken property is a finding: print it and abort, so libFuzzer saves
// the input.
[[noreturn]] void fail(const char *what, long long detail = 0);
inline void check(bool ok, const char *what, long long detail = 0) {
    if (!ok) fail(what, detail);
}

// A gtest failure raised by the fake host (the key script ran out: a
// dialog did not end on KEY_CANCEL) is a finding too.
void checkHostQuiet();

// Fills the host's script from the remaining bytes: keys (mostly the keypad's
// own codes, sometimes any 16-bit code), idles of up to 2 s and clock jumps
// of any 32-bit size, then a final KEY_CANCEL that every dialog and editor
// must end on.
void scriptKeys(FuzzedDataProvider &in, testsupport::FakeHost &host, size_t maxEntries = 64);

// A text of up to maxLen bytes without zeros.
std::string text(FuzzedDataProvider &in, size_t maxLen);

}  // namespace fuzzsupport
