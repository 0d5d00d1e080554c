// The transaction log: one text file, opened and closed for every line.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "internal/Bytes.h"
#include "internal/Log.h"
#include "internal/ProcessState.h"
#include "platform/LogFile.h"
#include "termsdk.h"

namespace {
constexpr const char *kLogFile = "transaction.log";
constexpr size_t kHexLineSize = 4096;

// Set when a line may have been cut short (a write or the close failed, as
// on a full disk): the next line then starts with a line end of its own, so
// it does not run on from the cut one. One flag for the process, since the
// log may be written from any thread. Lines that end without a line end by
// design never set it.
std::atomic<bool> g_lineCut{false};

// The label, then two characters per byte (hex digits, or '*' when masked),
// built in kHexLineSize bytes: whole bytes only, and always room for the
// terminating zero.
void writeHexLine(const char *label, const uint8_t *bytes, int32_t count, bool masked) {
    char line[kHexLineSize];
    std::memset(line, 0, sizeof line);
    size_t len = termsdk::copyBounded(line, sizeof line, label);
    if (bytes != nullptr && count > 0) {
        const size_t room = (sizeof line - 1 - len) / 2;
        const size_t n = static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room;
        if (masked) {
            std::memset(line + len, '*', 2 * n);
        } else {
            termsdk::appendHex(line + len, bytes, n);
        }
        len += 2 * n;
    }
    line[len] = '\0';
    logInfo("%s\n", line);
}
}  // namespace

extern "C" {

TERMSDK_API void TERMSDK_CALL logInfo(const char *format, ...) {
    if (format == nullptr) return;
    std::FILE *f = platform::openLogFile(kLogFile);  // "a+"; created 0600 on POSIX
    if (f == nullptr) return;                        // the line is lost; the caller goes on
    const bool cut = g_lineCut.exchange(false);
    bool failed = cut && std::fputs("\n", f) == EOF;
    va_list args;
    va_start(args, format);
    if (std::vfprintf(f, format, args) < 0) failed = true;
    va_end(args);
    if (std::fclose(f) != 0) failed = true;
    if (failed) g_lineCut.store(true);
}

TERMSDK_API void TERMSDK_CALL logHex(const char *label, const uint8_t *bytes, int32_t count) {
    writeHexLine(label, bytes, count, false);
}

}  // extern "C"

namespace termsdk {

void logMaskedHex(const char *label, const uint8_t *bytes, int32_t count) { writeHexLine(label, bytes, count, true); }

namespace logfile {
void resetState() { g_lineCut.store(false); }
}  // namespace logfile

}  // namespace termsdk
