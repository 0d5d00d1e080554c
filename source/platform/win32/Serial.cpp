// Serial ports on Windows: the communications functions of the kernel.
//
// Port n is the device \\.\COM<n>. The bare "COM<n>" is a DOS device name
// only for COM1 to COM9; the \\.\ form reaches every port, COM0 and COM10
// upwards included.
#include <windows.h>

#include <cstdio>

#include "platform/Serial.h"

namespace platform::serial {

namespace {

// Driver queue sizes asked for at every open.
constexpr DWORD kQueueBytes = 8024;

// The settings record the drivers expect: its length field says 28.
static_assert(sizeof(DCB) == 28, "DCB of the 32-bit comm API");

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

HANDLE toHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }

bool valid(Handle h) { return h != kInvalidHandle && h != 0; }

// A failed transfer: the device went away (an adapter unplugged), or
// another failure.
IoStatus failureStatus(DWORD error) {
    switch (error) {
        case ERROR_DEVICE_REMOVED:
        case ERROR_BAD_COMMAND: return IoStatus::HungUp;
        default: return IoStatus::Failed;
    }
}

}  // namespace

Handle open(int port) {
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", port);
    wchar_t wide[32];
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, static_cast<int>(sizeof wide / sizeof wide[0])) == 0) {
        return kInvalidHandle;
    }
    const HANDLE h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
    (void)SetupComm(h, kQueueBytes, kQueueBytes);
    return reinterpret_cast<Handle>(h);
}

ConfigureResult configure(Handle h, const LineSettings &s) {
    if (!valid(h)) return ConfigureResult::Unreadable;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(toHandle(h), &dcb)) return ConfigureResult::Unreadable;
    // A rate of 0 drops the line on some drivers and a negative one is no
    // rate at all; sizes and parity codes outside the DCB's ranges are left
    // to no driver's interpretation.
    if (s.baudRate <= 0 || s.dataBits < 5 || s.dataBits > 8 || s.parity > 4) return ConfigureResult::Refused;
    dcb.BaudRate = static_cast<DWORD>(s.baudRate);
    dcb.ByteSize = s.dataBits;
    dcb.Parity = s.parity;
    dcb.StopBits = s.twoStopBits ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    if (!SetCommState(toHandle(h), &dcb)) return ConfigureResult::Refused;
    // A driver may take the call yet keep another framing (a pseudo-terminal
    // behind Wine keeps 8 data bits and no parity): read the framing back.
    // The rate is not compared; a driver may run at the nearest rate it has.
    DCB back{};
    back.DCBlength = sizeof back;
    if (!GetCommState(toHandle(h), &back) || back.ByteSize != dcb.ByteSize || back.Parity != dcb.Parity ||
        back.StopBits != dcb.StopBits) {
        return ConfigureResult::Refused;
    }
    return ConfigureResult::Applied;
}

// All four flags while the driver still holds unsent output. With its output
// queue empty the transmit flags have nothing of this write to discard on a
// serial driver, but a driver that hands output on at once (Wine's on a
// pseudo-terminal) would clear what the far end has not read yet: then only
// the receive side is purged.
bool purge(Handle h) {
    if (!valid(h)) return false;
    DWORD errors = 0;
    COMSTAT stat{};
    const bool unsent = !ClearCommError(toHandle(h), &errors, &stat) || stat.cbOutQue > 0;
    return PurgeComm(toHandle(h), unsent ? kPurgeAll : (PURGE_RXABORT | PURGE_RXCLEAR)) != 0;
}

Transfer write(Handle h, const uint8_t *data, size_t n, uint32_t timeoutMs) {
    if (!valid(h)) return {IoStatus::Failed, 0};
    COMMTIMEOUTS t{};
    t.WriteTotalTimeoutMultiplier = MAXDWORD;
    t.WriteTotalTimeoutConstant = timeoutMs;
    if (!SetCommTimeouts(toHandle(h), &t)) return {IoStatus::Failed, 0};
    if (n == 0) return {IoStatus::Ok, 0};
    const DWORD start = GetTickCount();
    const DWORD ask = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(toHandle(h), data, ask, &written, nullptr)) {
        const DWORD error = GetLastError();
        // ERROR_IO_INCOMPLETE: the bytes counted so far went out, go on.
        if (error != ERROR_IO_INCOMPLETE) return {failureStatus(error), written};
    }
    if (written < ask) return {IoStatus::Ok, written};  // the time-out passed
    // Handed over is not yet sent: wait, within the same time-out, until the
    // driver's output queue is empty, so that the purge before the next
    // write finds nothing of these bytes to discard.
    for (;;) {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(toHandle(h), &errors, &stat) || stat.cbOutQue == 0) return {IoStatus::Ok, written};
        if (GetTickCount() - start >= timeoutMs) return {IoStatus::Failed, written};
        Sleep(1);
    }
}

uint32_t clockMs() { return static_cast<uint32_t>(GetTickCount()); }

Transfer readPass(Handle h, uint8_t *buffer, size_t n, uint32_t timeoutMs) {
    if (!valid(h)) return {IoStatus::Failed, 0};
    // MAXDWORD, MAXDWORD, constant: back at once with what is waiting, else
    // with the first bytes to arrive, else empty after the constant. That
    // combination waits without limit for a constant of 0, so a time-out of
    // 0 uses the plain poll (interval MAXDWORD, both totals 0) instead.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    if (timeoutMs > 0) {
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        // MAXDWORD itself is outside the combination (a plain total).
        t.ReadTotalTimeoutConstant = timeoutMs < MAXDWORD ? timeoutMs : MAXDWORD - 1;
    }
    if (!SetCommTimeouts(toHandle(h), &t)) return {IoStatus::Failed, 0};
    if (n == 0) return {IoStatus::Ok, 0};
    DWORD errors = 0;
    COMSTAT stat{};
    DWORD ask = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
    // Bytes already waiting are taken at once. Some drivers (Wine's among
    // them) keep waiting out the constant for the rest of a larger request.
    if (ClearCommError(toHandle(h), &errors, &stat) && stat.cbInQue > 0 && stat.cbInQue < ask) ask = stat.cbInQue;
    DWORD got = 0;
    if (!ReadFile(toHandle(h), buffer, ask, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_INCOMPLETE) return {failureStatus(error), got};
    }
    return {IoStatus::Ok, got};
}

// The comm API reports no hang-up without a transfer; a line that went away
// shows in the next read or write.
bool hungUp(Handle) { return false; }

bool close(Handle h) { return valid(h) && CloseHandle(toHandle(h)) != 0; }

}  // namespace platform::serial
