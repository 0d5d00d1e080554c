#include "Records.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Portable.h"

namespace termsim {

bool appendRecord(const std::string &path, const std::string &text, std::string &error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | portable::kOpenPrivate, 0600);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0;
    const ssize_t n = ::write(fd, text.data(), text.size());
    const int writeErrno = errno;
    bool ok = n == static_cast<ssize_t>(text.size());
    if (!ok) {
        error = "cannot write " + path + ": " +
                (n < 0 ? std::string(std::strerror(writeErrno)) : std::string("the file system is full"));
        // Cut back what part of the record did reach the file.
        if (n > 0 && sized && portable::truncateFile(fd, st.st_size) != 0) error += " (and a part of the record stays)";
    }
    if (::close(fd) != 0 && ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

bool capLog(const std::string &path, uint64_t cap) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) < cap) return false;
    return std::rename(path.c_str(), (path + ".1").c_str()) == 0;
}

bool parseByteSize(const std::string &text, uint64_t &out) {
    if (text.empty() || text.size() > 16) return false;
    uint64_t v = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (i == 0) return false;
    int shift = 0;
    if (i + 1 == text.size()) {
        switch (text[i]) {
            case 'K':
            case 'k': shift = 10; break;
            case 'M':
            case 'm': shift = 20; break;
            case 'G':
            case 'g': shift = 30; break;
            default: return false;
        }
    } else if (i != text.size()) {
        return false;
    }
    if (v > (1ull << 40) >> shift) return false;
    v <<= shift;
    if (v < 4096) return false;
    out = v;
    return true;
}

}  // namespace termsim
