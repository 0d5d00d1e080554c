// Key files on Windows: created without truncation in one step, opened in
// binary mode. Other opens of the file are not locked out (as on POSIX),
// and its access is that of the directory (Windows has no owner-only mode
// bits for a plain CRT open), so the key files belong in a directory of the
// user's.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include "platform/KeyFiles.h"

namespace platform {

std::FILE *openKeyFile(const char *path, bool createIfAbsent) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    if (!createIfAbsent) return std::fopen(path, "rb+");
    // O_CREAT without O_TRUNC: an existing file keeps its records.
    int fd = -1;
    if (_sopen_s(&fd, path, _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) {
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, "rb+");
    if (f == nullptr) _close(fd);
    return f;
}

}  // namespace platform
