// Opening the key files. They hold keys in clear, so a file that the
// library creates is readable and writable by its owner only; an existing
// file is opened as it is, its records and permissions untouched.
#pragma once

#include <cstdio>

namespace platform {

// Opens an existing key file for reading and writing ("rb+"), positioned at
// the start. With createIfAbsent, a file that does not exist yet is created
// empty with owner-only permissions first; an existing file is never
// truncated. nullptr when the file cannot be opened (or created).
std::FILE *openKeyFile(const char *path, bool createIfAbsent);

}  // namespace platform
