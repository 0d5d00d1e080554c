// Opening, sizing and writing the key files. They hold keys in clear, so a
// file that the library creates is readable and writable by its owner only;
// an existing file is opened as it is, its records and permissions untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

// Opens an existing key file for reading and writing ("rb+"), positioned at
// the start. With createIfAbsent, a file that does not exist yet is created
// empty with owner-only permissions first; an existing file is never
// truncated. nullptr when the file cannot be opened (or created), and when
// the path names anything but a regular file (a symbolic link to a regular
// file is one): a FIFO or a device is refused without waiting on it.
std::FILE *openKeyFile(const char *path, bool createIfAbsent);

// Advisory locks on a whole key file, so that processes sharing one
// directory of key files do not interleave their stores: a store holds the
// exclusive lock for its whole read-modify-write, a lookup a shared one.
// POSIX: flock on the open file (other open files of the same file, in this
// process or another, conflict; it binds only programs that take it too).
// Windows: LockFileEx over every byte of the file (binding on every handle).
enum class KeyFileLock { Shared, Exclusive };

// Takes the lock if it is free now; false when another open file holds a
// conflicting one (or the lock cannot be taken at all). Never waits.
bool tryLockKeyFile(std::FILE *f, KeyFileLock kind);
// Gives the lock back (closing the file also does).
void unlockKeyFile(std::FILE *f);

// The length of the open key file in bytes, taken from the file itself
// (not from the stream, which must have no output pending); kNoKeyFileLength
// on failure.
inline constexpr int64_t kNoKeyFileLength = -1;
int64_t keyFileLength(std::FILE *f);

// Writes n bytes at offset straight to the file, past the stream and its
// buffer (the stream must have no output pending, and is only closed
// afterwards). Returns the number of bytes that reached the file: n, or
// fewer when the file system refused the rest (full, file size limit).
size_t writeKeyFileAt(std::FILE *f, int64_t offset, const void *data, size_t n);

// Sets the length of the open key file, cutting off what lies beyond.
bool setKeyFileLength(std::FILE *f, int64_t length);

}  // namespace platform
