// The transaction log on Windows: a new log takes the access of its
// directory, as the key files do.
#include "platform/LogFile.h"

namespace platform {

std::FILE *openLogFile(const char *path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    return std::fopen(path, "a+");
}

}  // namespace platform
