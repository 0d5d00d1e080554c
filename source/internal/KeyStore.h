// The key store: four flat files of 26-byte KeyRecords, one per kind of
// key, in the current directory. Each operation opens its file, borrows a
// FileTable slot for it and closes the file and frees the slot before it
// returns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace termsdk {

// One record, stored in the files byte for byte.
struct KeyRecord {
    uint8_t keyBytes[24];  // the key from byte 0; zero after keyLength in every record the library writes
    uint8_t keyLength;     // 8, 16 or 24 in use; 0 marks a record that retrieval never returns
    uint8_t keyIndex;      // the low byte of the caller's index
};
static_assert(sizeof(KeyRecord) == 26, "a key record is 26 bytes with no padding");
static_assert(offsetof(KeyRecord, keyLength) == 24 && offsetof(KeyRecord, keyIndex) == 25, "key record layout");

constexpr const char *kTmkFile = "tmk.dat";
constexpr const char *kPinKeyFile = "pinwk.dat";
constexpr const char *kMacKeyFile = "macwk.dat";
constexpr const char *kDataKeyFile = "deswk.dat";

constexpr int kKeyStoreNotOpened = -300;
constexpr int kKeyStoreSeekFailed = -301;
constexpr int kKeyStoreShortWrite = -302;
constexpr int kKeyStoreShortRead = -303;
constexpr int kKeyStoreSearchFailed = -304;
constexpr int kKeyStoreNoSuchKey = -305;
constexpr int kKeyStoreNotFound = -306;  // internal to the store: the new record goes at the end
constexpr int kKeyStoreLocked = -307;    // another process held the file's lock for 2 s

// Stores the record under its keyIndex, replacing in place the first
// record with that index byte, or appending it. An absent file is created
// empty (owner-only); an existing one keeps its records. A file that ends in
// a fragment (bytes after its last whole record, left by an older failed
// write) has the fragment cut off first, so the new record is appended
// where a lookup finds it. A record written part-way at the end (a full
// disk, a file size limit) is cut off again: a failed store leaves the file
// its whole records. 0, -300 (not opened, not a regular file, no free
// FileTable slot, null argument), -301 (the file's length or the seek to its start failed), -302
// (not written whole), -304 (the records could not be read), -307 (another
// process held the file's lock for 2 s: nothing is written). The store holds
// the file's exclusive lock from before its search until after its write.
int appendOenKey(const char *fileName, const KeyRecord *record);

// Finds the first record with this index byte and a length other than 0,
// under the file's shared lock (lookups run side by side; a store waits),
// reading no byte beyond the file's length.
// 0 (record holds it), -300 (no name, no free slot, file absent or not a
// regular file), -301,
// -303 (a partial record or a read error), -305 (no such record), -307 (a
// store of another process held the file for 2 s). On every result but 0
// the buffer is wiped.
int retrieveOenKey(const char *fileName, uint8_t index, KeyRecord *record);

}  // namespace termsdk
