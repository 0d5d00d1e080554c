// File storage: the FileTable and the file functions.
//
// Handles are slots of the process-wide FileTable; the key store borrows
// slots of the same table. Streams are the C runtime's buffered streams;
// operations by name that need file descriptors go through platform/Files.h.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>

#include "internal/FileTable.h"
#include "internal/ProcessState.h"
#include "platform/Files.h"
#include "termsdk.h"

namespace termsdk {

namespace {
FileSlot g_fileTable[kFileSlots];
std::mutex g_fileTableLock;
}  // namespace

FileSlot *fileTable() { return g_fileTable; }

int acquireFileSlot() {
    const std::lock_guard<std::mutex> lock(g_fileTableLock);
    for (int i = 0; i < kFileSlots; ++i) {
        if (g_fileTable[i].inUse == 0) {
            g_fileTable[i].inUse = 1;
            g_fileTable[i].stream = nullptr;
            return i;
        }
    }
    return kNoFileSlot;
}

void attachFileSlot(int slot, std::FILE *stream, bool appends) {
    if (slot < 0 || slot >= kFileSlots) return;
    const std::lock_guard<std::mutex> lock(g_fileTableLock);
    FileSlot &s = g_fileTable[slot];
    s.stream = stream;
    s.lastTransfer = Transfer::None;
    s.appends = stream != nullptr && appends;
    if (stream == nullptr) s.inUse = 0;
}

std::FILE *fileSlotStream(int slot) {
    if (slot < 0 || slot >= kFileSlots) return nullptr;
    const std::lock_guard<std::mutex> lock(g_fileTableLock);
    const FileSlot &s = g_fileTable[slot];
    return s.inUse != 0 ? s.stream : nullptr;
}

FileSlot *openFileSlot(int slot) {
    if (slot < 0 || slot >= kFileSlots) return nullptr;
    const std::lock_guard<std::mutex> lock(g_fileTableLock);
    FileSlot &s = g_fileTable[slot];
    return s.inUse != 0 && s.stream != nullptr ? &s : nullptr;
}

std::FILE *releaseFileSlot(int slot) {
    if (slot < 0 || slot >= kFileSlots) return nullptr;
    const std::lock_guard<std::mutex> lock(g_fileTableLock);
    FileSlot &s = g_fileTable[slot];
    if (s.inUse == 0 || s.stream == nullptr) return nullptr;
    std::FILE *stream = s.stream;
    s.stream = nullptr;
    s.inUse = 0;
    return stream;
}

void FileSlotGuard::attach(std::FILE *stream, bool appends) {
    if (slot_ < 0) return;
    attachFileSlot(slot_, stream, appends);
    open_ = stream != nullptr;
    if (!open_) slot_ = kNoFileSlot;
}

int FileSlotGuard::close() {
    if (slot_ < 0) return 0;
    int rc = 0;
    if (open_) {
        std::FILE *stream = releaseFileSlot(slot_);
        if (stream != nullptr) rc = std::fclose(stream);
    } else {
        attachFileSlot(slot_, nullptr);
    }
    slot_ = kNoFileSlot;
    open_ = false;
    return rc;
}

int FileSlotGuard::keep() {
    const int slot = slot_;
    slot_ = kNoFileSlot;
    open_ = false;
    return slot;
}

namespace files {

// Closes the streams of the open slots (a stream pointer left in a free
// slot is not the table's and stays open) and frees every slot.
void resetState() {
    std::FILE *open[kFileSlots] = {};
    {
        const std::lock_guard<std::mutex> lock(g_fileTableLock);
        for (int i = 0; i < kFileSlots; ++i) {
            if (g_fileTable[i].inUse != 0) open[i] = g_fileTable[i].stream;
            g_fileTable[i] = FileSlot{};
        }
    }
    for (std::FILE *stream : open)
        if (stream != nullptr) std::fclose(stream);
}

}  // namespace files

}  // namespace termsdk

namespace {

using termsdk::Transfer;

constexpr size_t kMoveChunk = 256;  // bytes moved per pass of Zel_FileTruncateEx

const char *streamMode(int32_t mode) {
    switch (mode) {
        case TERMSDK_FILE_MODE_READ: return "rb";
        case TERMSDK_FILE_MODE_WRITE: return "wb";
        case TERMSDK_FILE_MODE_UPDATE: return "rb+";
        case TERMSDK_FILE_MODE_APPEND: return "ab+";
        case TERMSDK_FILE_MODE_CREATE:
        case TERMSDK_FILE_MODE_CREATE_ALT: return "wb+";
        default: return nullptr;
    }
}

// The stream of an open handle; nullptr for a handle outside the table or
// a free slot, which therefore never reaches a stream.
std::FILE *streamOf(int32_t handle) { return termsdk::fileSlotStream(handle); }

int whence(int32_t origin) {
    switch (origin) {
        case 1: return SEEK_CUR;
        case 2: return SEEK_END;
        default: return SEEK_SET;
    }
}

// Moves everything after the count bytes at offset down by count, through
// one chunk buffer. 0 when the whole tail has been moved and written out.
int32_t moveTail(std::FILE *f, int32_t offset, int32_t count) {
    const int64_t rangeEnd = static_cast<int64_t>(offset) + count;
    long length = -1;
    if (offset < 0 || count < 0 || std::fseek(f, 0, SEEK_END) != 0 || (length = std::ftell(f)) < 0 ||
        rangeEnd > length || std::fseek(f, static_cast<long>(rangeEnd), SEEK_SET) != 0) {
        return TERMSDK_E_FILE_CUT_RANGE;
    }

    unsigned char chunk[kMoveChunk];
    long writePos = offset;
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, f);
        const bool atEnd = std::feof(f) != 0;
        // A read error: this chunk cannot be moved in full.
        if (n < sizeof chunk && !atEnd) return TERMSDK_E_FILE_CUT_WRITE;
        if (std::fseek(f, writePos, SEEK_SET) != 0) return TERMSDK_E_FILE_CUT_SEEK;
        if (std::fwrite(chunk, 1, n, f) != n) return TERMSDK_E_FILE_CUT_WRITE;
        if (std::fseek(f, count, SEEK_CUR) != 0) return TERMSDK_E_FILE_CUT_SKIP;
        writePos += static_cast<long>(n);
        if (atEnd) break;
    }
    // The last chunk may still sit in the stream's buffer; the file must not
    // be shortened unless it has reached the file.
    if (std::fflush(f) != 0) return TERMSDK_E_FILE_CUT_WRITE;
    return 0;
}

}  // namespace

extern "C" {

TERMSDK_API int32_t TERMSDK_CALL Zel_FileOpen(const char *path, int32_t mode) {
    if (path == nullptr) return TERMSDK_E_FILE_NO_PATH;
    // The slot is reserved before the open, so a full table creates or
    // empties no file.
    termsdk::FileSlotGuard slot;
    if (!slot.reserved()) return TERMSDK_E_FILE_OPEN;
    const char *streamModeText = streamMode(mode);
    if (streamModeText == nullptr) return TERMSDK_E_FILE_MODE;
    std::FILE *stream = std::fopen(path, streamModeText);
    if (stream == nullptr) return TERMSDK_E_FILE_OPEN;
    slot.attach(stream, mode == TERMSDK_FILE_MODE_APPEND);
    return slot.keep();
}

TERMSDK_API int32_t TERMSDK_CALL Zel_FileSeek(int32_t handle, int32_t offset, int32_t origin) {
    termsdk::FileSlot *slot = termsdk::openFileSlot(handle);
    if (slot == nullptr) return TERMSDK_E_FILE;
    slot->lastTransfer = Transfer::None;
    return std::fseek(slot->stream, offset, whence(origin)) == 0 ? offset : TERMSDK_E_FILE;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_FileRead(int32_t handle, void *buffer, int32_t length) {
    termsdk::FileSlot *slot = termsdk::openFileSlot(handle);
    if (slot == nullptr || buffer == nullptr || length <= 0) return 0;
    if (slot->lastTransfer == Transfer::Write) std::fflush(slot->stream);
    slot->lastTransfer = Transfer::Read;
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(length), slot->stream));
}

TERMSDK_API int32_t TERMSDK_CALL Zel_FileWrite(int32_t handle, const void *data, int32_t length) {
    termsdk::FileSlot *slot = termsdk::openFileSlot(handle);
    if (slot == nullptr || data == nullptr || length <= 0) return 0;
    std::FILE *stream = slot->stream;
    // After a read that stopped short of the end, a write needs a seek to
    // the current position first; one that met the end may write at once
    // (and keeps the end-of-file indication that a seek would clear).
    if (slot->lastTransfer == Transfer::Read && std::feof(stream) == 0) std::fseek(stream, 0, SEEK_CUR);
    slot->lastTransfer = Transfer::Write;
    // Every write is flushed before it returns, so no output is pending at
    // its start and the count is what reached the system. When the system
    // refused part of it (a full disk, a file size limit), the runtime drops
    // what it could not write; the bytes that reached the file are then the
    // distance the position moved, or in append mode the growth of the file.
    const bool appends = slot->appends;
    const int64_t start = appends ? platform::streamFileLength(stream) : std::ftell(stream);
    const size_t n = static_cast<size_t>(length);
    const size_t accepted = std::fwrite(data, 1, n, stream);
    if (std::fflush(stream) == 0 && accepted == n) return length;
    if (start < 0) return 0;
    const int64_t end = appends ? platform::streamFileLength(stream) : std::ftell(stream);
    if (end < start) return 0;
    return end - start < length ? static_cast<int32_t>(end - start) : length;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_FileEof(int32_t handle) {
    std::FILE *stream = streamOf(handle);
    if (stream == nullptr) return 0;
    return std::feof(stream) != 0 ? 1 : 0;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_FileCurrentPosiction(int32_t handle) {
    std::FILE *stream = streamOf(handle);
    if (stream == nullptr) return TERMSDK_E_FILE;
    const long pos = std::ftell(stream);
    if (pos < 0 || pos > std::numeric_limits<int32_t>::max()) return TERMSDK_E_FILE;
    return static_cast<int32_t>(pos);
}

TERMSDK_API int32_t TERMSDK_CALL Zel_FileClose(int32_t handle) {
    // The slot's transfer direction is reset by the next open of the slot
    // (here another thread may already own it once it is released).
    std::FILE *stream = termsdk::releaseFileSlot(handle);
    if (stream == nullptr) return 0;
    std::fclose(stream);
    return 0;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_FileSize(const char *path) {
    const int64_t size = platform::fileSizeForUpdate(path);
    if (size < 0 || size > std::numeric_limits<int32_t>::max()) return TERMSDK_E_FILE;
    return static_cast<int32_t>(size);
}

TERMSDK_API int32_t TERMSDK_CALL Zel_FileExist(const char *path) { return platform::pathExists(path) ? 1 : 0; }

TERMSDK_API int32_t TERMSDK_CALL Zel_FileRemove(const char *path) {
    platform::removeFile(path);
    return 0;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_FileTruncate(const char *path, int32_t size) {
    if (path != nullptr && size >= 0) platform::setFileLength(path, size);
    return 0;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_FileTruncateEx(const char *path, int32_t offset, int32_t count) {
    if (path == nullptr) return TERMSDK_E_FILE_CUT_OPEN;
    termsdk::FileSlotGuard slot;
    if (!slot.reserved()) return TERMSDK_E_FILE_CUT_OPEN;
    // Only a regular file has an end that the move can reach: a device
    // such as /dev/zero never reports one, a FIFO has no positions.
    std::FILE *f = platform::openRegularFileForUpdate(path);
    if (f == nullptr) return TERMSDK_E_FILE_CUT_OPEN;
    // Every pass seeks, which empties a stream buffer: buffered, each 256-byte
    // read would fill (and throw away) a whole buffer. Unbuffered, a pass
    // reads and writes just its bytes.
    std::setvbuf(f, nullptr, _IONBF, 0);
    slot.attach(f);

    // The file is closed before it is cut by name, whatever the move gave.
    const int32_t moved = moveTail(f, offset, count);
    slot.close();
    if (moved != 0) return moved;

    // The tail now ends count bytes early: cut the file there, by name.
    const int64_t size = platform::fileSizeForUpdate(path);
    if (size >= count) platform::setFileLength(path, size - count);
    return 0;
}

}  // extern "C"
