// Key files on POSIX: created with mode 0600 (the process's umask can only
// take permissions away), opened without truncation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/KeyFiles.h"
#include "platform/posix/Posix.h"

namespace platform {

std::FILE *openKeyFile(const char *path, bool createIfAbsent) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    if (!createIfAbsent) return std::fopen(path, "rb+");

    // O_CREAT without O_TRUNC: an existing file keeps its records, an
    // absent one is created empty in the same step (no window in which a
    // second open could see it half-made).
    const int fd = posix::retryOnEintr([&] { return ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR); });
    if (fd < 0) return nullptr;
    std::FILE *f = ::fdopen(fd, "rb+");
    if (f == nullptr) ::close(fd);
    return f;
}

}  // namespace platform
