// Opening the transaction log. The log holds traces of card sessions, so a
// log that the library creates is readable and writable by its owner only,
// as the key files are; an existing log is opened as it is, its lines and
// its permissions untouched.
#pragma once

#include <cstdio>

namespace platform {

// Opens the log for appending as a text stream (the mode "a+"), creating
// it when it does not exist: owner-only (0600) on POSIX; on Windows with
// the access of its directory. nullptr when it cannot be opened.
std::FILE *openLogFile(const char *path);

}  // namespace platform
