#pragma once
// The few calls of the operating system that termsim makes itself, the same
// on Linux and Windows: the files of its work directory, the directory lock,
// where the program lies, whether it runs on a terminal. Paths are narrow
// strings; '/' separates folders on both systems.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace termsim::portable {

// Added to the flags of every open(): children never inherit the
// descriptor, and on Windows the file is binary (no CRLF translation).
#ifdef _WIN32
inline constexpr int kOpenPrivate = O_BINARY | O_NOINHERIT;
#else
inline constexpr int kOpenPrivate = O_CLOEXEC;
#endif

// fsync(); _commit() on Windows. 0 on success.
int syncFile(int fd);
// ftruncate(). 0 on success.
int truncateFile(int fd, long long size);
// Makes a file the owner's alone (0600). Windows keeps the folder's rights.
void restrictToOwner(int fd);
// Makes a rename or removal in the current directory durable (POSIX; a
// no-op on Windows, whose file system does not need it).
void syncCurrentDirectory();

bool isFile(const std::string &path);
bool isDirectory(const std::string &path);
bool isAbsolute(const std::string &path);
// mkdir(path, 0700). 0 on success, else errno's value.
int makeDirectory(const std::string &path);
bool changeDirectory(const std::string &path);
std::string currentDirectory();
// HOME; USERPROFILE on Windows. Empty when not set.
std::string homeDirectory();
// The folder of the running program, with '/' separators; "." when unknown.
std::string executableDirectory();
// Standard input and output are both a terminal (a console on Windows).
bool stdioIsTerminal();
void setEnvironment(const char *name, const std::string &value);
int processId();

// The lock of a work directory: held from a successful acquire() until the
// process ends, however it ends.
enum class LockResult { Locked, Busy, Failed };
// Locks `file` (made when missing) in the current directory. Busy: another
// process holds it; `owner` is its pid when it wrote one. Failed: `error`
// says why.
LockResult lockFile(const char *file, std::string &owner, std::string &error);

// `n` bytes from the operating system's random source (/dev/urandom;
// BCryptGenRandom on Windows). False when it failed.
bool randomBytes(uint8_t *out, size_t n);

// Writes `content` to `file` in the current directory so that only the user
// can read it. On Linux the file is opened with O_NOFOLLOW and mode 0600. On
// Windows an old file (or link) of that name is removed, the file is created
// new (CREATE_NEW fails on any name that is there, so no link is followed)
// with a protected access list that grants the file's owner alone, and no
// other handle may open it while it is written. False with `error` set when
// it failed.
bool writePrivateFile(const char *file, const std::string &content, std::string &error);

// Stops a socket or other handle of this process from being inherited by a
// child (FD_CLOEXEC; HANDLE_FLAG_INHERIT off on Windows).
void noInherit(intptr_t handle);

// The program as an absolute path: a name with a folder in it is taken as
// it is, a bare name is looked up in PATH (with ".exe" added on Windows when
// it has no extension). Empty when there is no such program.
std::string resolveProgram(const std::string &program);

// A child process: started by startProcess(), ended by the system.
struct ChildProcess {
    intptr_t handle = -1;  // the pid on Linux, the process handle on Windows
    bool started() const { return handle != -1; }
};
// Starts argv[0] (an absolute path) with `argv`, in the current directory and
// with this process's environment. Its standard input reads nothing; with
// `outputToLog` its output and errors are appended to app.log, otherwise
// they are this process's.
bool startProcess(const std::vector<std::string> &argv, bool outputToLog, ChildProcess &child, std::string &error);

}  // namespace termsim::portable
