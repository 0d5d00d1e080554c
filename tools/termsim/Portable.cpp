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
// After windows.h.
#include <bcrypt.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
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

bool randomBytes(uint8_t *out, size_t n) {
#ifdef _WIN32
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = read(fd, out, n) == static_cast<ssize_t>(n);
    close(fd);
    return ok;
#endif
}

bool writePrivateFile(const char *file, const std::string &content, std::string &error) {
#ifdef _WIN32
    // Protected (no inherited entries), full access for this user alone.
    std::string user = "OW";  // the owner's rights, when the user's SID is unknown
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        alignas(TOKEN_USER) unsigned char info[256];
        DWORD size = 0;
        char *sid = nullptr;
        if (GetTokenInformation(token, TokenUser, info, sizeof info, &size) &&
            ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(info)->User.Sid, &sid)) {
            user = sid;
            LocalFree(sid);
        }
        CloseHandle(token);
    }
    const std::string sddl = "D:P(A;;FA;;;" + user + ")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        error = std::string("cannot write ") + file + ": no access list (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = sd;
    sa.bInheritHandle = FALSE;
    DeleteFileA(file);  // a link is removed itself, never its target
    const HANDLE h = CreateFileA(file, GENERIC_WRITE, 0, &sa, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const DWORD createError = GetLastError();
    LocalFree(sd);
    if (h == INVALID_HANDLE_VALUE) {
        error = std::string("cannot write ") + file + " (error " + std::to_string(createError) + ")";
        return false;
    }
    DWORD done = 0;
    const bool written = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr) &&
                         done == content.size();
    CloseHandle(h);
    if (!written) error = std::string("cannot write ") + file;
    return written;
#else
    const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || fchmod(fd, 0600) != 0) {
        if (fd >= 0) close(fd);
        error = std::string("cannot write ") + file + ": " + std::strerror(errno);
        return false;
    }
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!written) error = std::string("cannot write ") + file;
    return written;
#endif
}

void noInherit(intptr_t handle) {
#ifdef _WIN32
    SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
#else
    ::fcntl(static_cast<int>(handle), F_SETFD, FD_CLOEXEC);
#endif
}

#ifdef _WIN32
std::string resolveProgram(const std::string &program) {
    auto absolute = [](const std::string &p) -> std::string {
        char buf[MAX_PATH * 2];
        const DWORD n = GetFullPathNameA(p.c_str(), sizeof buf, buf, nullptr);
        if (n == 0 || n >= sizeof buf) return "";
        return std::string(buf, n);
    };
    auto withExe = [](const std::string &p) {
        const size_t slash = p.find_last_of("/\\");
        const size_t dot = p.rfind('.');
        return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? p : p + ".exe";
    };
    if (program.empty()) return "";
    if (program.find_first_of("/\\:") != std::string::npos) {
        for (const std::string &c : {program, withExe(program)})
            if (isFile(c)) return absolute(c);
        return "";
    }
    const char *path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "";
    size_t at = 0;
    while (at <= dirs.size()) {
        const size_t semi = dirs.find(';', at);
        std::string dir = dirs.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
        // An empty entry is the current directory (inserted in place, as on
        // POSIX: the assignment trips GCC 12's -Wrestrict at -O3).
        if (dir.empty()) dir.push_back('.');
        for (const std::string &c : {dir + "/" + program, dir + "/" + withExe(program)})
            if (isFile(c)) return absolute(c);
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    return "";
}

namespace {
std::wstring wide(const std::string &s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// One argument as the C runtime's parser reads it back.
void appendQuoted(std::wstring &line, const std::wstring &arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}
}  // namespace

bool startProcess(const std::vector<std::string> &argv, bool outputToLog, ChildProcess &child, std::string &error) {
    if (argv.empty()) {
        error = "cannot start the program: no program";
        return false;
    }
    std::wstring line;
    for (const std::string &a : argv) appendQuoted(line, wide(a));
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    const HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE log = INVALID_HANDLE_VALUE;
    if (outputToLog) {
        // The screen is termsim's: the program's output goes to a file.
        log = CreateFileW(L"app.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null;
    si.hStdOutput = log != INVALID_HANDLE_VALUE ? log : GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = log != INVALID_HANDLE_VALUE ? log : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    const std::wstring application = wide(argv.front());
    const std::wstring directory = wide(currentDirectory());
    const BOOL ok = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   directory.empty() ? nullptr : directory.c_str(), &si, &pi);
    const DWORD startError = GetLastError();
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
    if (!ok) {
        error = "cannot start the program: " + argv.front() + " (error " + std::to_string(startError) + ")";
        return false;
    }
    CloseHandle(pi.hThread);
    child.handle = reinterpret_cast<intptr_t>(pi.hProcess);
    return true;
}
#else
std::string resolveProgram(const std::string &program) {
    auto executable = [](const std::string &p) {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
    };
    auto absolute = [](const std::string &p) -> std::string {
        char *r = realpath(p.c_str(), nullptr);
        if (r == nullptr) return "";
        std::string out(r);
        std::free(r);
        return out;
    };
    if (program.empty()) return "";
    if (program.find('/') != std::string::npos) return executable(program) ? absolute(program) : "";
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        const size_t colon = dirs.find(':', at);
        std::string candidate = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        // An empty entry is the current directory. Inserted in place: an
        // assignment here trips GCC 12's -Wrestrict false positive at -O3.
        if (candidate.empty()) candidate.push_back('.');
        candidate.append("/").append(program);
        if (executable(candidate)) return absolute(candidate);
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return "";
}

bool startProcess(const std::vector<std::string> &args, bool outputToLog, ChildProcess &child, std::string &error) {
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("cannot start the program: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        if (outputToLog) {
            // The screen is termsim's: the program's output goes to a file.
            const int log = open("app.log", O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) {
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
            }
        }
        const long maxFd = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (maxFd > 0 && maxFd < 65536 ? maxFd : 1024); ++fd) ::close(fd);
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv.data());
        std::fprintf(stderr, "termsim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        std::_Exit(127);
    }
    child.handle = pid;
    return true;
}
#endif

}  // namespace termsim::portable
