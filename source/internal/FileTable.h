// The process-wide table of open files, shared by the file functions and
// the key store. A slot's index is the application's file handle.
//
// Any thread may take and free slots: a slot changes hands only through
// acquireFileSlot / attachFileSlot / releaseFileSlot, each of which holds the
// table's lock for a few instructions (never while a file is opened, read or
// written, and never while a host callback runs).
#pragma once

#include <cstdint>
#include <cstdio>

namespace termsdk {

struct FileSlot {
    std::FILE *stream;
    uint8_t inUse;
};

constexpr int kFileSlots = 256;

// The table itself (256 slots, all free at load). Reading or changing it
// directly bypasses the lock: for single-threaded tests only.
FileSlot *fileTable();

// Reserves the lowest free slot for the caller: it is in use from here on,
// but no handle reaches a stream through it until attachFileSlot gives it
// one. -1 when all 256 are in use.
int acquireFileSlot();

// Ends the caller's reservation of the slot: with a stream, the slot is open
// on it; with nullptr (the open failed), the slot is free again.
void attachFileSlot(int slot, std::FILE *stream);

// The stream of an open slot; nullptr for an index outside the table, a
// free slot or a reservation without a stream yet.
std::FILE *fileSlotStream(int slot);

// Frees an open slot and hands its stream to the caller, who closes it;
// nullptr (and nothing changes) when the slot is not open.
std::FILE *releaseFileSlot(int slot);

}  // namespace termsdk
