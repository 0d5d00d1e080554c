// The key store: KeyRecord files read and written through the FileTable.
#include <cstdio>
#include <cstring>
#include <limits>

#include "internal/Bytes.h"
#include "internal/FileTable.h"
#include "internal/KeyStore.h"
#include "internal/Log.h"
#include "platform/KeyFiles.h"
#include "platform/Platform.h"

namespace {
constexpr const char *kLogModule = "source\\Key";
constexpr size_t kRecordSize = sizeof(termsdk::KeyRecord);
constexpr size_t kStreamBufferSize = 32 * kRecordSize;
// How long a store or lookup waits for another process's lock on a key
// file, and the step in which it looks again.
constexpr uint32_t kLockWaitMs = 2000;
constexpr uint32_t kLockPollMs = 10;
}  // namespace

namespace termsdk {

namespace {

// A key file's stream buffers whole records, clear keys included. Left to
// the runtime, that buffer is freed at the close with the keys still in it;
// here it is the caller's own buffer, which the caller wipes once the
// stream is closed. Must be called before the first read or write.
void useWipeableBuffer(std::FILE *f, char (&buffer)[kStreamBufferSize]) {
    if (std::setvbuf(f, buffer, _IOFBF, sizeof buffer) != 0) std::setvbuf(f, nullptr, _IONBF, 0);
}

// Opens the slot reserved with acquireFileSlot on the stream; nullptr frees
// the reservation.
void takeSlot(int slot, std::FILE *f) { attachFileSlot(slot, f); }

// Closes the slot's stream and frees the slot; the result of fclose.
int releaseSlot(int slot) {
    std::FILE *f = releaseFileSlot(slot);
    return f != nullptr ? std::fclose(f) : 0;
}

// Takes the key file's lock, waiting for another process's conflicting lock
// to go for at most kLockWaitMs (on the platform's clock).
bool lockKeyFile(std::FILE *f, platform::KeyFileLock kind) {
    const uint32_t start = platform::tickMs();
    for (;;) {
        if (platform::tryLockKeyFile(f, kind)) return true;
        const uint32_t waited = platform::tickMs() - start;
        if (waited >= kLockWaitMs) return false;
        const uint32_t left = kLockWaitMs - waited;
        platform::sleepMs(left < kLockPollMs ? left : kLockPollMs);
    }
}

// Gives the lock back and closes the slot's stream; the result of fclose.
int unlockAndRelease(int slot, std::FILE *f) {
    platform::unlockKeyFile(f);
    return releaseSlot(slot);
}

// The byte offset of the first record within the first `whole` bytes whose
// index byte equals the record's, kKeyStoreNotFound when none has it,
// kKeyStoreSeekFailed when the seek to the start fails and
// kKeyStoreShortRead when the file cannot be read that far. The search
// never reads beyond `whole`, the length of the file's whole records.
long findPosiction(std::FILE *f, const KeyRecord &record, int64_t whole) {
    if (std::fseek(f, 0, SEEK_SET) != 0) return kKeyStoreSeekFailed;
    KeyRecord scratch{};
    WipeOnExit wipe(&scratch, sizeof scratch);
    for (int64_t offset = 0; offset + static_cast<int64_t>(kRecordSize) <= whole;
         offset += static_cast<int64_t>(kRecordSize)) {
        if (std::fread(&scratch, 1, kRecordSize, f) != kRecordSize) return kKeyStoreShortRead;
        if (scratch.keyIndex == record.keyIndex) return static_cast<long>(offset);
    }
    return kKeyStoreNotFound;
}

}  // namespace

int appendOenKey(const char *fileName, const KeyRecord *record) {
    if (fileName == nullptr || record == nullptr) return kKeyStoreNotOpened;
    const int slot = acquireFileSlot();
    if (slot < 0) return kKeyStoreNotOpened;
    char streamBuffer[kStreamBufferSize];
    WipeOnExit wipeStreamBuffer(streamBuffer);
    std::FILE *f = platform::openKeyFile(fileName, true);
    if (f == nullptr) {
        takeSlot(slot, nullptr);
        return kKeyStoreNotOpened;
    }
    useWipeableBuffer(f, streamBuffer);
    takeSlot(slot, f);
    // One store at a time: another process's store must not slip in between
    // this one's search and its write, nor a lookup read a half-made file.
    if (!lockKeyFile(f, platform::KeyFileLock::Exclusive)) {
        TLOG("lock file %s    failed-%d\r\n\r\n", fileName, kKeyStoreLocked);
        releaseSlot(slot);
        return kKeyStoreLocked;
    }

    // The library writes whole records only; bytes after the last whole
    // record are a fragment that an older, failed write left behind.
    const int64_t length = platform::keyFileLength(f);
    if (length < 0 || length > std::numeric_limits<long>::max()) {
        TLOG("Zel_FileSeek    failed  [%d]!!!\r\n\r\n", -1);
        unlockAndRelease(slot, f);
        return kKeyStoreSeekFailed;
    }
    const int64_t whole = length - length % static_cast<int64_t>(kRecordSize);

    const long position = findPosiction(f, *record, whole);
    if (position < 0 && position != kKeyStoreNotFound) {
        TLOG("findPosiction  failed-[%d]\r\n\r\n", static_cast<int>(position));
        unlockAndRelease(slot, f);
        return kKeyStoreSearchFailed;
    }
    // A record behind a fragment could never be found again: the fragment
    // is cut off first, so that the file is a plain sequence of records.
    if (whole != length && !platform::setKeyFileLength(f, whole)) {
        TLOG("right here!!!\r\n\r\n\r\n");
        unlockAndRelease(slot, f);
        return kKeyStoreShortWrite;
    }

    // The record goes straight to the file, so that a failure is known at
    // once and nothing of it is left in a stream buffer to be written later.
    const bool appending = position == kKeyStoreNotFound;
    const int64_t target = appending ? whole : position;
    const size_t written = platform::writeKeyFileAt(f, target, record, kRecordSize);
    if (written != kRecordSize) {
        // A part-written record at the end (a full disk, a file size limit)
        // would hold part of the key in clear and stop every later store of
        // a new index: the file is cut back to its records.
        if (appending) platform::setKeyFileLength(f, whole);
        unlockAndRelease(slot, f);
        TLOG("right here!!!\r\n\r\n\r\n");
        return kKeyStoreShortWrite;
    }
    if (unlockAndRelease(slot, f) != 0) {
        TLOG("right here!!!\r\n\r\n\r\n");
        return kKeyStoreShortWrite;
    }
    return 0;
}

int retrieveOenKey(const char *fileName, uint8_t index, KeyRecord *record) {
    if (fileName == nullptr) {
        TLOG("open file %s    failed-%d\r\n\r\n", "(null)", -200);
        if (record != nullptr) secureWipe(record, kRecordSize);
        return kKeyStoreNotOpened;
    }
    if (record == nullptr) return kKeyStoreNotOpened;
    const int slot = acquireFileSlot();
    char streamBuffer[kStreamBufferSize];
    WipeOnExit wipeStreamBuffer(streamBuffer);
    std::FILE *f = slot >= 0 ? platform::openKeyFile(fileName, false) : nullptr;
    if (f == nullptr) {
        if (slot >= 0) takeSlot(slot, nullptr);
        TLOG("open file %s    failed-%d\r\n\r\n", fileName, -202);
        secureWipe(record, kRecordSize);
        return kKeyStoreNotOpened;
    }
    useWipeableBuffer(f, streamBuffer);
    takeSlot(slot, f);
    // Readers share the file; a store in progress holds it alone.
    if (!lockKeyFile(f, platform::KeyFileLock::Shared)) {
        TLOG("lock file %s    failed-%d\r\n\r\n", fileName, kKeyStoreLocked);
        releaseSlot(slot);
        secureWipe(record, kRecordSize);
        return kKeyStoreLocked;
    }

    // The search ends at the file's length: it reads no byte beyond it.
    const int64_t length = platform::keyFileLength(f);
    const int seekResult = length < 0 ? -1 : std::fseek(f, 0, SEEK_SET);
    if (seekResult != 0) {
        TLOG("seek file %s    failed-%d\r\n\r\n", fileName, seekResult);
        unlockAndRelease(slot, f);
        secureWipe(record, kRecordSize);
        return kKeyStoreSeekFailed;
    }

    for (int64_t offset = 0;; offset += static_cast<int64_t>(kRecordSize)) {
        std::memset(record, 0, kRecordSize);
        const int64_t left = length - offset;
        if (left <= 0) {
            unlockAndRelease(slot, f);
            return kKeyStoreNoSuchKey;
        }
        const size_t want = left < static_cast<int64_t>(kRecordSize) ? static_cast<size_t>(left) : kRecordSize;
        const size_t got = std::fread(record, 1, want, f);
        if (got < kRecordSize) {
            // A fragment at the end of the file, or a read that failed.
            TLOG("read file %s    failed-%d\r\n\r\n", fileName, static_cast<int>(got));
            unlockAndRelease(slot, f);
            secureWipe(record, kRecordSize);
            return kKeyStoreShortRead;
        }
        if (record->keyIndex == index && record->keyLength != 0) {
            unlockAndRelease(slot, f);
            return 0;
        }
    }
}

}  // namespace termsdk
