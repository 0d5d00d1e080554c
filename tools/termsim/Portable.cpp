#include "Portable.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace termsim::portable {

int syncFile(int fd) {
#ifdef _WIN32
    return _commit(fd);
#else
    return ::fsync(fd);
#endif
}

int truncateFile(int fd, long long size) {
#ifdef _WIN32
    return ::_chsize_s(fd, size) == 0 ? 0 : -1;
#else
    return ::ftruncate(fd, static_cast<off_t>(size));
#endif
}

void restrictToOwner(int fd) {
#ifdef _WIN32
    (void)fd;
#else
    (void)::fchmod(fd, 0600);
#endif
}

void syncCurrentDirectory() {
#ifndef _WIN32
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
#endif
}

bool isFile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isAbsolute(const std::string &path) {
    if (path.empty()) return false;
#ifdef _WIN32
    // C:\x, C:/x, \\server\share, \x (the current drive's root)
    if (path[0] == '/' || path[0] == '\\') return true;
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 && path[1] == ':' &&
           (path[2] == '/' || path[2] == '\\');
#else
    return path[0] == '/';
#endif
}

int makeDirectory(const std::string &path) {
#ifdef _WIN32
    const int r = ::_mkdir(path.c_str());
#else
    const int r = ::mkdir(path.c_str(), 0700);
#endif
    return r == 0 ? 0 : errno;
}

bool changeDirectory(const std::string &path) {
#ifdef _WIN32
    return ::_chdir(path.c_str()) == 0;
#else
    return ::chdir(path.c_str()) == 0;
#endif
}

std::string currentDirectory() {
    char cwd[4096];
#ifdef _WIN32
    if (::_getcwd(cwd, sizeof cwd) == nullptr) return {};
    std::string s(cwd);
    for (char &c : s)
        if (c == '\\') c = '/';
    return s;
#else
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
#endif
}

std::string homeDirectory() {
#ifdef _WIN32
    const char *home = std::getenv("USERPROFILE");
#else
    const char *home = std::getenv("HOME");
#endif
    std::string s = home != nullptr ? home : "";
#ifdef _WIN32
    for (char &c : s)
        if (c == '\\') c = '/';
#endif
    return s;
}

std::string executableDirectory() {
    char buf[4096];
#ifdef _WIN32
    const DWORD n = ::GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return ".";
    std::string p(buf, n);
    for (char &c : p)
        if (c == '\\') c = '/';
#else
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
#endif
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

bool stdioIsTerminal() {
#ifdef _WIN32
    return ::_isatty(0) != 0 && ::_isatty(1) != 0;
#else
    return ::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0;
#endif
}

void setEnvironment(const char *name, const std::string &value) {
#ifdef _WIN32
    ::_putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

int processId() {
#ifdef _WIN32
    return ::_getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

#ifdef _WIN32
// The file is opened without sharing for writing: a second opener fails
// with a sharing violation. Windows closes the handle when the process ends.
LockResult lockFile(const char *file, std::string &owner, std::string &error) {
    HANDLE h = ::CreateFileA(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
            HANDLE r = ::CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
            if (r != INVALID_HANDLE_VALUE) {
                char pid[32] = {};
                DWORD n = 0;
                if (::ReadFile(r, pid, sizeof pid - 1, &n, nullptr) != 0)
                    for (DWORD i = 0; i < n && std::isdigit(static_cast<unsigned char>(pid[i])) != 0; ++i)
                        owner.push_back(pid[i]);
                ::CloseHandle(r);
            }
            return LockResult::Busy;
        }
        error = "Windows error " + std::to_string(err);
        return LockResult::Failed;
    }
    const std::string pid = std::to_string(processId()) + "\n";
    DWORD written = 0;
    ::SetEndOfFile(h);
    (void)::WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    ::FlushFileBuffers(h);
    return LockResult::Locked;  // the handle stays open for the life of the process
}
#else
// An flock (released by the kernel when the process ends) on a file that
// holds the owner's pid. The descriptor stays open for the life of the
// process.
LockResult lockFile(const char *file, std::string &owner, std::string &error) {
    const int fd = ::open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return LockResult::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        char pid[32] = {};
        const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
        for (ssize_t i = 0; i < n && std::isdigit(static_cast<unsigned char>(pid[i])) != 0; ++i)
            owner.push_back(pid[i]);
        ::close(fd);
        if (err == EWOULDBLOCK) return LockResult::Busy;
        error = std::strerror(err);
        return LockResult::Failed;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds without the pid; only the message of a second
        // termsim would lack it.
    }
    return LockResult::Locked;
}
#endif

}  // namespace termsim::portable
