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
    return -1;
}

void attachFileSlot(int slot, std::FILE *stream) {
    if (slot < 0 || slot >= kFileSlots) return;
    const std::lock_guard<std::mutex> lock(g_fileTableLock);
    g_fileTable[slot].stream = stream;
    if (stream == nullptr) g_fileTable[slot].inUse = 0;
}

std::FILE *fileSlotStream(int slot) {
    if (slot < 0 || slot >= kFileSlots) return nullptr;
    const std::lock_guard<std::mutex> lock(g_fileTableLock);
    const FileSlot &s = g_fileTable[slot];
    return s.inUse != 0 ? s.stream : nullptr;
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

}  // namespace termsdk

namespace {

using termsdk::kFileSlots;

// The direction of the last transfer on each handle. An update stream must
// not switch between reading and writing without an intervening flush or
// seek (the C standard leaves it undefined and the Windows runtime requires
// the step); Zel_FileRead and Zel_FileWrite insert it.
enum class Transfer : uint8_t { None, Read, Write };
Transfer g_lastTransfer[kFileSlots]{};
// Handles opened in append mode: their writes go to the end of the file
// whatever the stream's position.
bool g_appends[kFileSlots]{};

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

// Opens the reserved slot on the stream (nullptr frees the reservation).
void takeSlot(int index, std::FILE *stream) {
    if (stream != nullptr) g_lastTransfer[index] = Transfer::None;
    termsdk::attachFileSlot(index, stream);
}

int whence(int32_t origin) {
    switch (origin) {
    case 1: return SEEK_CUR;
    case 2: return SEEK_END;
    default: return SEEK_SET;
    }
}

// Moves everything after the count bytes at offset down by count, through
// one chunk buffer. The slot is open on the file at entry and freed on
// every return. 0 when the whole tail has been moved and written out.
int32_t moveTail(int slot, std::FILE *f, int32_t offset, int32_t count) {
    const int64_t rangeEnd = static_cast<int64_t>(offset) + count;
    long length = -1;
    if (offset < 0 || count < 0 || std::fseek(f, 0, SEEK_END) != 0 || (length = std::ftell(f)) < 0 ||
        rangeEnd > length || std::fseek(f, static_cast<long>(rangeEnd), SEEK_SET) != 0) {
        Zel_FileClose(slot);
        return TERMSDK_E_FILE_CUT_RANGE;
    }

    unsigned char chunk[kMoveChunk];
    long writePos = offset;
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, f);
        const bool atEnd = std::feof(f) != 0;
        if (n < sizeof chunk && !atEnd) {
            // A read error: this chunk cannot be moved in full.
            Zel_FileClose(slot);
            return TERMSDK_E_FILE_CUT_WRITE;
        }
        if (std::fseek(f, writePos, SEEK_SET) != 0) {
            Zel_FileClose(slot);
            return TERMSDK_E_FILE_CUT_SEEK;
        }
        if (std::fwrite(chunk, 1, n, f) != n) {
            Zel_FileClose(slot);
            return TERMSDK_E_FILE_CUT_WRITE;
        }
        if (std::fseek(f, count, SEEK_CUR) != 0) {
            Zel_FileClose(slot);
            return TERMSDK_E_FILE_CUT_SKIP;
        }
        writePos += static_cast<long>(n);
        if (atEnd) break;
    }
    // The last chunk may still sit in the stream's buffer; the file must not
    // be shortened unless it has reached the file.
    if (std::fflush(f) != 0) {
        Zel_FileClose(slot);
        return TERMSDK_E_FILE_CUT_WRITE;
    }
    Zel_FileClose(slot);
    return 0;
}

}  // namespace

extern "C" {

TERMSDK_API int32_t TERMSDK_CALL Zel_FileOpen(const char *path, int32_t mode) {
    if (path == nullptr) return TERMSDK_E_FILE_NO_PATH;
    // The slot is reserved before the open, so a full table creates or
    // empties no file.
    const int slot = termsdk::acquireFileSlot();
    if (slot < 0) return TERMSDK_E_FILE_OPEN;
    const char *streamModeText = streamMode(mode);
    if (streamModeText == nullptr) {
        takeSlot(slot, nullptr);
        return TERMSDK_E_FILE_MODE;
    }
    std::FILE *stream = std::fopen(path, streamModeText);
    // The slot is still reserved, so no other thread reads this flag yet.
    g_appends[slot] = mode == TERMSDK_FILE_MODE_APPEND;
    takeSlot(slot, stream);
    if (stream == nullptr) return TERMSDK_E_FILE_OPEN;
    return slot;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_FileSeek(int32_t handle, int32_t offset, int32_t origin) {
    std::FILE *stream = streamOf(handle);
    if (stream == nullptr) return -1;
    g_lastTransfer[handle] = Transfer::None;
    return std::fseek(stream, offset, whence(origin)) == 0 ? offset : -1;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_FileRead(int32_t handle, void *buffer, int32_t length) {
    std::FILE *stream = streamOf(handle);
    if (stream == nullptr || buffer == nullptr || length <= 0) return 0;
    if (g_lastTransfer[handle] == Transfer::Write) std::fflush(stream);
    g_lastTransfer[handle] = Transfer::Read;
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(length), stream));
}

TERMSDK_API int32_t TERMSDK_CALL Zel_FileWrite(int32_t handle, const void *data, int32_t length) {
    std::FILE *stream = streamOf(handle);
    if (stream == nullptr || data == nullptr || length <= 0) return 0;
    // After a read that stopped short of the end, a write needs a seek to
    // the current position first; one that met the end may write at once
    // (and keeps the end-of-file indication that a seek would clear).
    if (g_lastTransfer[handle] == Transfer::Read && std::feof(stream) == 0) std::fseek(stream, 0, SEEK_CUR);
    g_lastTransfer[handle] = Transfer::Write;
    // Every write is flushed before it returns, so no output is pending at
    // its start and the count is what reached the system. When the system
    // refused part of it (a full disk, a file size limit), the runtime drops
    // what it could not write; the bytes that reached the file are then the
    // distance the position moved, or in append mode the growth of the file.
    const bool appends = g_appends[handle];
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
    if (stream == nullptr) return -1;
    const long pos = std::ftell(stream);
    if (pos < 0 || pos > std::numeric_limits<int32_t>::max()) return -1;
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
    if (size < 0 || size > std::numeric_limits<int32_t>::max()) return -1;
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
    const int slot = termsdk::acquireFileSlot();
    if (slot < 0) return TERMSDK_E_FILE_CUT_OPEN;
    // Only a regular file has an end that the move can reach: a device
    // such as /dev/zero never reports one, a FIFO has no positions.
    std::FILE *f = platform::openRegularFileForUpdate(path);
    if (f == nullptr) {
        takeSlot(slot, nullptr);
        return TERMSDK_E_FILE_CUT_OPEN;
    }
    // Every pass seeks, which empties a stream buffer: buffered, each 256-byte
    // read would fill (and throw away) a whole buffer. Unbuffered, a pass
    // reads and writes just its bytes.
    std::setvbuf(f, nullptr, _IONBF, 0);
    takeSlot(slot, f);

    const int32_t moved = moveTail(slot, f, offset, count);
    if (moved != 0) return moved;

    // The tail now ends count bytes early: cut the file there, by name.
    const int64_t size = platform::fileSizeForUpdate(path);
    if (size >= count) platform::setFileLength(path, size - count);
    return 0;
}

}  // extern "C"
