// File services by name on Windows, through the CRT's low-level files
// (binary mode, never inherited by child processes).
#include "platform/Files.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace platform {

namespace {

constexpr int kNoDescriptor = -1;

// The existing file opened for reading and writing, or kNoDescriptor. Never
// creates.
int openForUpdate(const char *path) {
    if (path == nullptr) return kNoDescriptor;
    int fd = kNoDescriptor;
    if (_sopen_s(&fd, path, _O_RDWR | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) != 0) return kNoDescriptor;
    return fd;
}

bool isRegular(const struct _stat64 &st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }

}  // namespace

std::FILE *openRegularFileForUpdate(const char *path) {
    if (path == nullptr) return nullptr;
    struct _stat64 st {};
    if (_stat64(path, &st) != 0 || !isRegular(st)) return nullptr;
    const int fd = openForUpdate(path);
    if (fd < 0) return nullptr;
    if (_fstat64(fd, &st) != 0 || !isRegular(st)) {
        _close(fd);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, "rb+");
    if (f == nullptr) _close(fd);
    return f;
}

int64_t streamFileLength(std::FILE *stream) {
    if (stream == nullptr) return kNoFileLength;
    return _filelengthi64(_fileno(stream));
}

int64_t fileSizeForUpdate(const char *path) {
    const int fd = openForUpdate(path);
    if (fd < 0) return kNoFileLength;
    const int64_t size = _filelengthi64(fd);
    _close(fd);
    return size;
}

bool pathExists(const char *path) {
    if (path == nullptr) return false;
    struct _stat64 st {};
    return _stat64(path, &st) == 0;
}

bool setFileLength(const char *path, int64_t length) {
    if (length < 0) return false;
    const int fd = openForUpdate(path);
    if (fd < 0) return false;
    const errno_t rc = _chsize_s(fd, length);
    _close(fd);
    return rc == 0;
}

bool removeFile(const char *path) {
    if (path == nullptr) return false;
    // _unlink refuses directories, as the POSIX unlink does.
    return _unlink(path) == 0;
}

}  // namespace platform
