// Key files on POSIX: created with mode 0600 (the process's umask can only
// take permissions away), opened without truncation.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "platform/KeyFiles.h"
#include "platform/posix/Posix.h"

namespace platform {

std::FILE *openKeyFile(const char *path, bool createIfAbsent) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    // O_CREAT without O_TRUNC: an existing file keeps its records, an
    // absent one is created empty in the same step (no window in which a
    // second open could see it half-made). O_NONBLOCK: the open of a FIFO or
    // a device must not wait for a peer before it can be refused below.
    // An existing path that is no regular file is refused before it is
    // opened (no device sees an open); the descriptor is checked again below.
    struct stat st {};
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
    const int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (createIfAbsent ? O_CREAT : 0);
    const int fd = posix::retryOnEintr([&] { return ::open(path, flags, S_IRUSR | S_IWUSR); });
    if (fd < 0) return nullptr;
    // Only a regular file (a symbolic link to one included) is a key file:
    // a FIFO or a device such as /dev/zero has no end a search could reach.
    const int fdFlags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fdFlags < 0 ||
        ::fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE *f = ::fdopen(fd, "rb+");
    if (f == nullptr) ::close(fd);
    return f;
}

bool tryLockKeyFile(std::FILE *f, KeyFileLock kind) {
    if (f == nullptr) return false;
    const int operation = (kind == KeyFileLock::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    return posix::retryOnEintr([&] { return ::flock(::fileno(f), operation); }) == 0;
}

void unlockKeyFile(std::FILE *f) {
    if (f != nullptr) ::flock(::fileno(f), LOCK_UN);
}

int64_t keyFileLength(std::FILE *f) {
    if (f == nullptr) return kNoKeyFileLength;
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return kNoKeyFileLength;
    return static_cast<int64_t>(st.st_size);
}

size_t writeKeyFileAt(std::FILE *f, int64_t offset, const void *data, size_t n) {
    if (f == nullptr || data == nullptr || offset < 0 || offset > std::numeric_limits<off_t>::max()) return 0;
    const int fd = ::fileno(f);
    const auto *bytes = static_cast<const unsigned char *>(data);
    size_t done = 0;
    while (done < n) {
        const off_t at = static_cast<off_t>(offset) + static_cast<off_t>(done);
        const ssize_t w = posix::retryOnEintr([&] { return ::pwrite(fd, bytes + done, n - done, at); });
        if (w <= 0) break;  // full, over the file size limit, or an I/O error
        done += static_cast<size_t>(w);
    }
    return done;
}

bool setKeyFileLength(std::FILE *f, int64_t length) {
    if (f == nullptr || length < 0 || length > std::numeric_limits<off_t>::max()) return false;
    return posix::retryOnEintr([&] { return ::ftruncate(::fileno(f), static_cast<off_t>(length)); }) == 0;
}

}  // namespace platform
