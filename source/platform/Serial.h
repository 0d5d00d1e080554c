// Serial communication devices: one internal interface that every backend
// (posix/Serial.cpp, win32/Serial.cpp) implements.
//
// The port module (wincomm.cpp) owns the table of open ports, the order of
// the steps of an open, the purge before every write, the loop over write
// passes and the loop over read passes with their results and log lines.
// A backend provides only the single steps below, with these semantics on
// every system:
//
//  - open(port): the device of COM number `port`, opened for reading and
//    writing, exclusively (a second open of the same device through this
//    library, from this process or another, fails while it is open; so does
//    any open by a program that the system's exclusive modes keep out), never
//    becoming the process's controlling terminal and never waiting for a
//    carrier. A device that another program already holds in exclusive
//    mode is refused, and its mode is left as it was.
//  - configure(): reads the current settings (Unreadable when it cannot),
//    then applies the line settings in raw binary mode with parity checking
//    on, no hardware or software flow control and no modem-control hang-up
//    on close (Refused when the device or the backend does not take them).
//  - write(): one write pass; returns when every byte has been handed to the
//    device and has left the driver's output queue, or when the time-out
//    has passed, whichever comes first (a Failed status when the bytes were
//    handed over but are not all sent by then). A finished write so leaves
//    nothing for the next purge to discard.
//  - readPass(): one read pass; returns at once with the bytes already
//    waiting (at most n), else with the first bytes that arrive within the
//    time-out, else with a count of 0 when the time-out passes. A time-out
//    of 0 only looks at what is waiting.
//  - purge(): aborts what is pending and discards both the unread input and
//    the unsent output (bytes still in the driver's output queue; never
//    bytes the driver has already passed on).
//  - hungUp(): whether the device has hung up (the far end of the line went
//    away), without waiting.
//
// How the steps map onto the Windows communications functions (the shape the
// Win32 backend follows, and the one the POSIX backend imitates):
//  - open: CreateFileW("\\.\COM<n>", GENERIC_READ | GENERIC_WRITE, no
//    sharing, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL), then SetupComm(8024,
//    8024) with its result ignored. (The bare "COM<n>" names only COM1 to
//    COM9; the \\.\ form reaches COM0 as well.)
//  - configure: GetCommState (DCBlength 28) fails -> Unreadable; the DCB as
//    the driver reported it with BaudRate, ByteSize, Parity, StopBits
//    (ONESTOPBIT or TWOSTOPBITS), fBinary 1, fParity 1, fOutxCtsFlow 0,
//    fOutxDsrFlow 0; SetCommState fails, or the framing (ByteSize, Parity,
//    StopBits) does not read back as set -> Refused. A rate of 0 or below,
//    data bits outside 5 to 8 and parity codes above 4 are Refused before
//    SetCommState.
//  - purge: PurgeComm(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR |
//    PURGE_RXCLEAR) while ClearCommError reports unsent output; with the
//    output queue empty, PURGE_RXABORT | PURGE_RXCLEAR alone (Wine on a
//    pseudo-terminal would otherwise clear bytes already passed on).
//  - write: COMMTIMEOUTS with WriteTotalTimeoutMultiplier MAXDWORD and
//    WriteTotalTimeoutConstant = timeoutMs (the other fields 0), then one
//    WriteFile; a failure with ERROR_IO_INCOMPLETE counts as success. Once
//    every byte is handed over, ClearCommError's output count is watched
//    until it is 0 (Failed when the time-out passes first).
//  - readPass: COMMTIMEOUTS with ReadIntervalTimeout MAXDWORD,
//    ReadTotalTimeoutMultiplier MAXDWORD, ReadTotalTimeoutConstant =
//    timeoutMs (the write fields 0); for a time-out of 0, ReadIntervalTimeout
//    MAXDWORD with both totals 0 (the other form would wait for a byte
//    without limit). ClearCommError, whose queue count only caps the
//    request at the bytes already waiting (so that they come back at once
//    even where a driver would wait out the constant for more), then one
//    ReadFile; a failure with ERROR_IO_INCOMPLETE counts as
//    success; errors that mean the device is gone (an adapter unplugged:
//    ERROR_DEVICE_REMOVED, ERROR_BAD_COMMAND) read as HungUp.
//  - close: CloseHandle.
//
// The waits are the system's own (the device driver's time-outs or a
// poll), measured on the system's monotonic clock; they do not go through
// platform::sleepMs, so a virtual clock installed by a test neither
// shortens nor drives them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::serial {

// A system handle of an open port. kInvalidHandle (all bits set) marks a
// port that is not open.
using Handle = intptr_t;
inline constexpr Handle kInvalidHandle = -1;

struct LineSettings {
    int32_t baudRate;  // bits per second, as the caller gave it
    uint8_t dataBits;  // 5 to 8
    uint8_t parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    bool twoStopBits;  // false: one stop bit
};

enum class ConfigureResult {
    Applied,     // the device runs with the settings asked for
    Unreadable,  // the current settings could not be read; nothing changed
    Refused,     // the settings were not taken (or did not read back as asked)
};

enum class IoStatus {
    Ok,      // the pass ended normally (see count)
    Failed,  // the system reported an error
    HungUp,  // the device hung up; the handle is of no further use
};

struct Transfer {
    IoStatus status;
    size_t count;  // bytes moved by this pass, also when it failed
};

// The device for COM number `port` (0 to 9 in practice), or kInvalidHandle
// when it cannot be opened (absent, in use, no permission).
Handle open(int port);

ConfigureResult configure(Handle h, const LineSettings &settings);

// Discards unread input and unsent output; false when the system refused.
bool purge(Handle h);

Transfer write(Handle h, const uint8_t *data, size_t n, uint32_t timeoutMs);

Transfer readPass(Handle h, uint8_t *buffer, size_t n, uint32_t timeoutMs);

bool hungUp(Handle h);

// Releases the handle; false when the system did not close it.
bool close(Handle h);

}  // namespace platform::serial
