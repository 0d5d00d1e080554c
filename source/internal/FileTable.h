// The process-wide table of open files, shared by the file functions and
// the key store. A slot's index is the application's file handle.
//
// Any thread may take and free slots: a slot changes hands only through
// acquireFileSlot / attachFileSlot / releaseFileSlot, each of which holds the
// table's lock for a few instructions (never while a file is opened, read or
// written, and never while a host callback runs). A call that borrows a slot
// for its own work holds it through a FileSlotGuard, which frees it on every
// path.
#pragma once

#include <cstdint>
#include <cstdio>

namespace termsdk {

// The direction of a handle's last transfer. An update stream must not
// switch between reading and writing without an intervening flush or seek
// (the C standard leaves it undefined and the Windows runtime requires the
// step); Zel_FileRead and Zel_FileWrite insert it.
enum class Transfer : uint8_t { None, Read, Write };

struct FileSlot {
    std::FILE *stream;
    uint8_t inUse;
    // None from each open of the slot on; changed only by the thread that
    // holds the handle.
    Transfer lastTransfer;
    // Opened in append mode: every write goes to the end of the file,
    // whatever the stream's position.
    bool appends;
};

constexpr int kFileSlots = 256;

// acquireFileSlot's answer, and a guard's index, when no slot is held.
inline constexpr int kNoFileSlot = -1;

// The table itself (256 slots, all free at load). Reading or changing it
// directly bypasses the lock: for single-threaded tests only.
FileSlot *fileTable();

// Reserves the lowest free slot for the caller: it is in use from here on,
// but no handle reaches a stream through it until attachFileSlot gives it
// one. kNoFileSlot when all 256 are in use.
int acquireFileSlot();

// Ends the caller's reservation of the slot: with a stream, the slot is open
// on it (no transfer yet; appends tells an append-mode stream); with nullptr
// (the open failed), the slot is free again.
void attachFileSlot(int slot, std::FILE *stream, bool appends = false);

// The stream of an open slot; nullptr for an index outside the table, a
// free slot or a reservation without a stream yet.
std::FILE *fileSlotStream(int slot);

// The record of an open slot, for the thread that holds its handle; nullptr
// where fileSlotStream gives nullptr.
FileSlot *openFileSlot(int slot);

// Frees an open slot and hands its stream to the caller, who closes it;
// nullptr (and nothing changes) when the slot is not open.
std::FILE *releaseFileSlot(int slot);

// One slot borrowed for the length of a call: reserved at construction
// (reserved() is false when all 256 are in use), open once attach() gives
// it a stream, and freed when the guard goes, its stream closed, on every
// path out of the call. keep() ends the guard's hold instead: the open slot
// then belongs to the caller, as the application's handle.
class FileSlotGuard {
public:
    FileSlotGuard() : slot_(acquireFileSlot()) {}
    ~FileSlotGuard() { (void)close(); }
    FileSlotGuard(const FileSlotGuard &) = delete;
    FileSlotGuard &operator=(const FileSlotGuard &) = delete;

    bool reserved() const { return slot_ >= 0; }
    int index() const { return slot_; }
    // Opens the reserved slot on the stream (nullptr frees the reservation).
    void attach(std::FILE *stream, bool appends = false);
    // Frees the slot now and closes its stream: the result of fclose (0
    // when there was no stream). The guard holds nothing afterwards.
    int close();
    // The slot's index; the guard holds nothing afterwards.
    int keep();

private:
    int slot_;
    bool open_ = false;
};

}  // namespace termsdk
