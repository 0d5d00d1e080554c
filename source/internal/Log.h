// The library's one way to write a diagnostic line.
//
// TLOG("fmt", ...) writes "SDK debug info[<module>:<function>:<line>] fmt"
// through logInfo, where <module> is the kLogModule of the including file
// (for example "source\\Display"), <function> is the enclosing function's
// name and <line> is this source line. TLOG_AT(line, "fmt", ...) passes the
// line number explicitly, for the lines whose numbers are part of the log's
// fixed format. TLOG_IN(function, line, "fmt", ...) also names the function,
// for lines written on behalf of another function.
//
// Each module defines, before including this header or at least before the
// first use:   namespace { constexpr const char *kLogModule = "source\\X"; }
#pragma once

#include "termsdk.h"

#define TERMSDK_LOG_PREFIX "SDK debug info[%s:%s:%d] "

#define TLOG(fmt, ...) ::logInfo(TERMSDK_LOG_PREFIX fmt, kLogModule, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define TLOG_AT(line, fmt, ...) \
    ::logInfo(TERMSDK_LOG_PREFIX fmt, kLogModule, __func__, static_cast<int>(line) __VA_OPT__(, ) __VA_ARGS__)
#define TLOG_IN(function, line, fmt, ...) \
    ::logInfo(TERMSDK_LOG_PREFIX fmt, kLogModule, function, static_cast<int>(line) __VA_OPT__(, ) __VA_ARGS__)

namespace termsdk {

// Writes a hex line of logHex's shape ("label" and two characters per byte,
// cut where logHex cuts) with every hex digit shown as '*': the line tells
// that the call ran and how many bytes it took, never what they were.
void logMaskedHex(const char *label, const uint8_t *bytes, int32_t count);

}  // namespace termsdk
