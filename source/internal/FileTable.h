// The process-wide table of open files, shared by the file functions and
// the key store. A slot's index is the application's file handle.
#pragma once

#include <cstdint>
#include <cstdio>

namespace termsdk {

struct FileSlot {
    std::FILE *stream;
    uint8_t inUse;
};

constexpr int kFileSlots = 256;

// The table itself (256 slots, all free at load).
FileSlot *fileTable();

// The lowest slot whose in-use flag is 0, or -1 when all 256 are in use.
int findFreeFileSlot();

}  // namespace termsdk
