// File services beyond <cstdio> streams: operations on a file by its name
// that need the system's file descriptors or directory entries. Paths are
// zero-terminated texts used as given (relative to the current directory).
// Each backend implements these in its own Files.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform {

// The length functions' answer when the length cannot be had.
inline constexpr int64_t kNoFileLength = -1;

// Opens the existing file for reading and writing at descriptor level,
// takes its length and closes it again. kNoFileLength when it cannot be opened that
// way (absent, a directory, not writable, locked).
int64_t fileSizeForUpdate(const char *path);

// Opens the existing regular file at path (a symbolic link to one
// included) as a binary update stream ("rb+"), never creating it. nullptr
// when it is absent, cannot be opened for update, or is anything but a
// regular file: a device, a FIFO or a directory is refused before it is
// opened, so nothing waits on it and no device sees an open.
std::FILE *openRegularFileForUpdate(const char *path);

// The length of the open stream's file as the system has it (output still
// pending in the stream is not counted); kNoFileLength on failure.
int64_t streamFileLength(std::FILE *stream);

// True when the path names an existing file or directory; no access right
// is tested.
bool pathExists(const char *path);

// Opens the existing file for reading and writing (never creating it) and
// sets its length, cutting off what lies beyond or extending it with zero
// bytes. False when the file cannot be opened or its length set.
bool setFileLength(const char *path, int64_t length);

// Deletes the file the path names; a directory is left alone. False when
// nothing was removed.
bool removeFile(const char *path);

}  // namespace platform
