// File services by name on POSIX systems.
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "platform/posix/Posix.h"

namespace platform {

namespace {

// The existing file opened for reading and writing, or kNoDescriptor. Never creates,
// never becomes the controlling terminal, not inherited across exec.
constexpr int kNoDescriptor = -1;
int openForUpdate(const char *path) {
    if (path == nullptr) return kNoDescriptor;
    return posix::retryOnEintr([&] { return ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC); });
}

}  // namespace

std::FILE *openRegularFileForUpdate(const char *path) {
    if (path == nullptr) return nullptr;
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // The path may have been replaced since: the descriptor is checked
    // again, and O_NONBLOCK keeps a FIFO put there from holding the open.
    const int fd = posix::retryOnEintr([&] { return ::open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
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
    if (stream == nullptr) return kNoFileLength;
    struct stat st {};
    if (::fstat(::fileno(stream), &st) != 0) return kNoFileLength;
    return static_cast<int64_t>(st.st_size);
}

int64_t fileSizeForUpdate(const char *path) {
    const int fd = openForUpdate(path);
    if (fd < 0) return kNoFileLength;
    struct stat st {};
    const int rc = ::fstat(fd, &st);
    ::close(fd);
    if (rc != 0) return kNoFileLength;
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
    const int rc = posix::retryOnEintr([&] { return ::ftruncate(fd, static_cast<off_t>(length)); });
    ::close(fd);
    return rc == 0;
}

bool removeFile(const char *path) {
    if (path == nullptr) return false;
    return ::unlink(path) == 0;
}

}  // namespace platform
