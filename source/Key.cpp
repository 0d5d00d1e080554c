// The key store: KeyRecord files read and written through the FileTable.
#include <cstdio>
#include <cstring>

#include "internal/Bytes.h"
#include "internal/FileTable.h"
#include "internal/KeyStore.h"
#include "internal/Log.h"
#include "platform/KeyFiles.h"

namespace {
constexpr const char *kLogModule = "source\\Key";
constexpr size_t kRecordSize = sizeof(termsdk::KeyRecord);
constexpr size_t kStreamBufferSize = 32 * kRecordSize;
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

// The byte offset of the first whole record whose index byte equals the
// record's, kKeyStoreNotFound when the file holds none, kKeyStoreSeekFailed
// when the seek to the start fails. A file that ends in a partial record (or
// cannot be read) is not a plain sequence of records: a record appended
// behind the fragment could never be found again, so that is a failure
// (kKeyStoreShortRead) rather than "not found".
long findPosiction(std::FILE *f, const KeyRecord &record) {
    if (std::fseek(f, 0, SEEK_SET) != 0) return kKeyStoreSeekFailed;
    KeyRecord scratch{};
    WipeOnExit wipe(&scratch, sizeof scratch);
    for (;;) {
        const size_t got = std::fread(&scratch, 1, kRecordSize, f);
        if (got == kRecordSize) {
            if (scratch.keyIndex == record.keyIndex) {
                const long after = std::ftell(f);
                return after >= static_cast<long>(kRecordSize) ? after - static_cast<long>(kRecordSize)
                                                                : kKeyStoreSeekFailed;
            }
            continue;
        }
        if (got == 0 && std::ferror(f) == 0) return kKeyStoreNotFound;
        return kKeyStoreShortRead;
    }
}

}  // namespace

int appendOenKey(const char *fileName, const KeyRecord *record) {
    if (fileName == nullptr || record == nullptr) return kKeyStoreNotOpened;
    char streamBuffer[kStreamBufferSize];
    WipeOnExit wipeStreamBuffer(streamBuffer);
    // Declared after the buffer: the stream is closed before it is wiped.
    FileSlotGuard slot;
    if (!slot.reserved()) return kKeyStoreNotOpened;
    std::FILE *f = platform::openKeyFile(fileName, true);
    if (f == nullptr) return kKeyStoreNotOpened;
    useWipeableBuffer(f, streamBuffer);
    slot.attach(f);

    const long position = findPosiction(f, *record);
    int seekResult = 0;
    if (position == kKeyStoreNotFound) {
        seekResult = std::fseek(f, 0, SEEK_END);
    } else if (position >= 0) {
        seekResult = std::fseek(f, position, SEEK_SET);
    } else {
        TLOG("findPosiction  failed-[%d]\r\n\r\n", static_cast<int>(position));
        return kKeyStoreSearchFailed;
    }
    if (seekResult != 0) {
        TLOG("Zel_FileSeek    failed  [%d]!!!\r\n\r\n", seekResult);
        return kKeyStoreSeekFailed;
    }

    const size_t written = std::fwrite(record, 1, kRecordSize, f);
    // The close flushes the record; a failed flush is a record not written.
    const int closeResult = slot.close();
    if (written != kRecordSize || closeResult != 0) {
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
    char streamBuffer[kStreamBufferSize];
    WipeOnExit wipeStreamBuffer(streamBuffer);
    // Declared after the buffer: the stream is closed before it is wiped.
    FileSlotGuard slot;
    std::FILE *f = slot.reserved() ? platform::openKeyFile(fileName, false) : nullptr;
    if (f == nullptr) {
        TLOG("open file %s    failed-%d\r\n\r\n", fileName, -202);
        secureWipe(record, kRecordSize);
        return kKeyStoreNotOpened;
    }
    useWipeableBuffer(f, streamBuffer);
    slot.attach(f);

    const int seekResult = std::fseek(f, 0, SEEK_SET);
    if (seekResult != 0) {
        TLOG("seek file %s    failed-%d\r\n\r\n", fileName, seekResult);
        secureWipe(record, kRecordSize);
        return kKeyStoreSeekFailed;
    }

    for (;;) {
        std::memset(record, 0, kRecordSize);
        const size_t got = std::fread(record, 1, kRecordSize, f);
        if (got == 0 && std::ferror(f) == 0) {
                return kKeyStoreNoSuchKey;
        }
        if (got < kRecordSize) {
            TLOG("read file %s    failed-%d\r\n\r\n", fileName, static_cast<int>(got));
                secureWipe(record, kRecordSize);
            return kKeyStoreShortRead;
        }
        if (record->keyIndex == index && record->keyLength != 0) {
                return 0;
        }
    }
}

}  // namespace termsdk
