// Key files on Windows: created without truncation in one step, opened in
// binary mode. The open takes no share lock (other opens of the file are
// not refused while the library has it open, as on POSIX); the key store
// locks the file's bytes with LockFileEx for each store and lookup instead.
// Its access is that of the directory (Windows has no owner-only mode bits
// for a plain CRT open), so the key files belong in a directory of the
// user's.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <climits>

#include "platform/KeyFiles.h"

namespace platform {

std::FILE *openKeyFile(const char *path, bool createIfAbsent) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    // _O_CREAT without _O_TRUNC: an existing file keeps its records.
    const int flags = _O_RDWR | _O_BINARY | _O_NOINHERIT | (createIfAbsent ? _O_CREAT : 0);
    int fd = -1;
    if (_sopen_s(&fd, path, flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) return nullptr;
    // Only a regular file is a key file: a device (NUL, CON) or a pipe has
    // no end a search could reach.
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        _close(fd);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, "rb+");
    if (f == nullptr) _close(fd);
    return f;
}

namespace {
HANDLE handleOf(std::FILE *f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))); }
}  // namespace

// The lock covers every byte a key file can have (a range may lie beyond
// the end of the file), so records appended under it are covered too.
bool tryLockKeyFile(std::FILE *f, KeyFileLock kind) {
    if (f == nullptr) return false;
    const HANDLE h = handleOf(f);
    if (h == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == KeyFileLock::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

void unlockKeyFile(std::FILE *f) {
    if (f == nullptr) return;
    const HANDLE h = handleOf(f);
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at);
}

int64_t keyFileLength(std::FILE *f) {
    if (f == nullptr) return kNoKeyFileLength;
    return _filelengthi64(_fileno(f));
}

size_t writeKeyFileAt(std::FILE *f, int64_t offset, const void *data, size_t n) {
    if (f == nullptr || data == nullptr || offset < 0) return 0;
    const int fd = _fileno(f);
    if (_lseeki64(fd, offset, SEEK_SET) != offset) return 0;
    const auto *bytes = static_cast<const unsigned char *>(data);
    size_t done = 0;
    while (done < n) {
        const size_t left = n - done;
        const unsigned int chunk = left > static_cast<size_t>(INT_MAX) ? static_cast<unsigned int>(INT_MAX)
                                                                       : static_cast<unsigned int>(left);
        const int w = _write(fd, bytes + done, chunk);
        if (w <= 0) break;  // the disk is full or the write failed
        done += static_cast<size_t>(w);
    }
    return done;
}

bool setKeyFileLength(std::FILE *f, int64_t length) {
    if (f == nullptr || length < 0) return false;
    return _chsize_s(_fileno(f), length) == 0;
}

}  // namespace platform
