#pragma once
// The few calls of the operating system that termsim makes itself, the same
// on Linux and Windows: the files of its work directory, the directory lock,
// where the program lies, whether it runs on a terminal. Paths are narrow
// strings; '/' separates folders on both systems.
#include <fcntl.h>

#include <string>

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

}  // namespace termsim::portable
