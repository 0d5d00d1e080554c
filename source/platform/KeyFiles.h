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
// truncated. nullptr when the file cannot be opened (or created).
std::FILE *openKeyFile(const char *path, bool createIfAbsent);

// The length of the open key file in bytes, taken from the file itself
// (not from the stream, which must have no output pending); -1 on failure.
int64_t keyFileLength(std::FILE *f);

// Writes n bytes at offset straight to the file, past the stream and its
// buffer (the stream must have no output pending, and is only closed
// afterwards). Returns the number of bytes that reached the file: n, or
// fewer when the file system refused the rest (full, file size limit).
size_t writeKeyFileAt(std::FILE *f, int64_t offset, const void *data, size_t n);

// Sets the length of the open key file, cutting off what lies beyond.
bool setKeyFileLength(std::FILE *f, int64_t length);

}  // namespace platform
