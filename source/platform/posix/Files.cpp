// File services by name on POSIX systems.
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace platform {

namespace {

// The existing file opened for reading and writing, or -1. Never creates,
// never becomes the controlling terminal, not inherited across exec.
int openForUpdate(const char *path) {
    if (path == nullptr) return -1;
    int fd;
    do {
        fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

std::FILE *openRegularFileForUpdate(const char *path) {
    if (path == nullptr) return nullptr;
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // The path may have been replaced since: the descriptor is checked
    // again, and O_NONBLOCK keeps a FIFO put there from holding the open.
    int fd;
    do {
        fd = ::open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE *f = ::fdopen(fd, "rb+");
    if (f == nullptr) ::close(fd);
    return f;
}

int64_t streamFileLength(std::FILE *stream) {
    if (stream == nullptr) return -1;
    struct stat st {};
    if (::fstat(::fileno(stream), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t fileSizeForUpdate(const char *path) {
    const int fd = openForUpdate(path);
    if (fd < 0) return -1;
    struct stat st {};
    const int rc = ::fstat(fd, &st);
    ::close(fd);
    if (rc != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool pathExists(const char *path) {
    if (path == nullptr) return false;
    struct stat st {};
    return ::stat(path, &st) == 0;
}

bool setFileLength(const char *path, int64_t length) {
    if (length < 0 || length > std::numeric_limits<off_t>::max()) return false;
    const int fd = openForUpdate(path);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

bool removeFile(const char *path) {
    if (path == nullptr) return false;
    return ::unlink(path) == 0;
}

}  // namespace platform
