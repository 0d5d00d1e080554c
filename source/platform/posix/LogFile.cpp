// The transaction log on POSIX: created with mode 0600 (the process's umask
// can only take permissions away), always appended to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LogFile.h"
#include "platform/posix/Posix.h"

namespace platform {

std::FILE *openLogFile(const char *path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    const int fd = posix::retryOnEintr(
        [&] { return ::open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR); });
    if (fd < 0) return nullptr;
    std::FILE *f = ::fdopen(fd, "a+");
    if (f == nullptr) ::close(fd);
    return f;
}

}  // namespace platform
