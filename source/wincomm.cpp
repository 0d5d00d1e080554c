// Serial ports: the SerialPortTable of ten ports, indexed by COM number, and
// the open, write, read and close operations over the platform's serial
// service.
#include <cstdint>

#include "internal/Bits.h"
#include "internal/Log.h"
#include "internal/ProcessState.h"
#include "internal/SerialPorts.h"
#include "platform/Serial.h"
#include "termsdk.h"

namespace {

constexpr const char *kLogModule = "source\\wincomm";

namespace serial = platform::serial;

struct SerialPortEntry {
    serial::Handle handle = serial::kInvalidHandle;
    bool configured = false;  // the line settings below are in effect
    serial::LineSettings settings{};
    bool hungUp = false;  // a transfer saw the device hang up
};

// All entries invalid at load; nothing is closed at unload (serialports::
// resetState closes them all).
SerialPortEntry SerialPortTable[termsdk::kSerialPorts];

bool inRange(int32_t port) { return port >= 0 && port < termsdk::kSerialPorts; }

serial::LineSettings lineSettings(int32_t baudRate, int32_t parity, int32_t dataBits, int32_t stopBits) {
    // Only the low 8 bits of parity and data bits count; any stop-bit value
    // other than 1 means two.
    return serial::LineSettings{baudRate, termsdk::low8(dataBits), termsdk::low8(parity), stopBits != 1};
}

bool sameSettings(const serial::LineSettings &a, const serial::LineSettings &b) {
    return a.baudRate == b.baudRate && a.dataBits == b.dataBits && a.parity == b.parity &&
           a.twoStopBits == b.twoStopBits;
}

void forget(SerialPortEntry &e) {
    e.handle = serial::kInvalidHandle;
    e.configured = false;
    e.hungUp = false;
}

bool closeEntry(SerialPortEntry &e) {
    (void)serial::purge(e.handle);
    const bool closed = serial::close(e.handle);
    forget(e);
    return closed;
}

}  // namespace

namespace termsdk {

int32_t ComOpen(int32_t port, int32_t baudRate, int32_t parity, int32_t dataBits, int32_t stopBits) {
    if (!inRange(port)) return TERMSDK_E_SERIAL;
    SerialPortEntry &e = SerialPortTable[port];
    // A port that is still open is closed first: its handle is not lost, and
    // the device is free for the new open.
    if (e.handle != serial::kInvalidHandle) (void)closeEntry(e);
    e.handle = serial::open(port);
    if (e.handle == serial::kInvalidHandle) return TERMSDK_E_SERIAL;
    const serial::LineSettings wanted = lineSettings(baudRate, parity, dataBits, stopBits);
    switch (serial::configure(e.handle, wanted)) {
        case serial::ConfigureResult::Unreadable: return TERMSDK_E_SERIAL;  // stays open and recorded, for ComClose
        case serial::ConfigureResult::Refused:
            (void)serial::close(e.handle);
            forget(e);
            return TERMSDK_E_SERIAL_SETTINGS;
        case serial::ConfigureResult::Applied: break;
    }
    e.configured = true;
    e.settings = wanted;
    (void)serial::purge(e.handle);
    return 0;
}

int32_t ComWrite(int32_t port, const uint8_t *data, int32_t length, int32_t seconds) {
    if (!inRange(port) || length < 0) return TERMSDK_E_SERIAL;
    SerialPortEntry &e = SerialPortTable[port];
    if (e.handle == serial::kInvalidHandle) return TERMSDK_E_SERIAL;
    if (data == nullptr && length > 0) return TERMSDK_E_SERIAL;
    // Whatever arrived before the write is of no use to its answer.
    (void)serial::purge(e.handle);
    const uint32_t budget = termsdk::secondsToMs(seconds);
    // The budget runs on the serial service's own clock, the one its waits
    // use: the bytes meet a real device, whose time does not stand still
    // when a test replaces the library's clock.
    const uint32_t start = serial::clockMs();
    const size_t total = static_cast<size_t>(length);
    size_t written = 0;
    while (written < total) {
        const uint32_t elapsed = serial::clockMs() - start;
        const uint32_t left = elapsed >= budget ? 0 : budget - elapsed;
        const serial::Transfer t = serial::write(e.handle, data + written, total - written, left);
        written += t.count;
        if (t.status == serial::IoStatus::HungUp) e.hungUp = true;
        if (t.status != serial::IoStatus::Ok) return TERMSDK_E_SERIAL;
        // A pass without progress, or a time-out that ran out with bytes
        // left, ends the write: the time-out bounds the whole write.
        if (t.count == 0) return TERMSDK_E_SERIAL;
        if (written < total && serial::clockMs() - start >= budget) return TERMSDK_E_SERIAL;
    }
    return 0;
}

int32_t ComRead(int32_t port, uint8_t *buffer, int32_t count, int32_t milliseconds) {
    if (!inRange(port) || count < 0) return TERMSDK_E_SERIAL;
    SerialPortEntry &e = SerialPortTable[port];
    if (e.handle == serial::kInvalidHandle || (buffer == nullptr && count > 0)) {
        TLOG_AT(143, "ERROR_IO_INCOMPLETE!!!!!!\r\n");
        return TERMSDK_E_SERIAL;
    }
    if (count == 0) return 0;
    const uint32_t perPass = static_cast<uint32_t>(milliseconds);
    const size_t wanted = static_cast<size_t>(count);
    size_t got = 0;
    while (got < wanted) {
        const serial::Transfer t = serial::readPass(e.handle, buffer + got, wanted - got, perPass);
        got += t.count;
        if (t.status != serial::IoStatus::Ok) {
            if (t.status == serial::IoStatus::HungUp) e.hungUp = true;
            TLOG_AT(143, "ERROR_IO_INCOMPLETE!!!!!!\r\n");
            return TERMSDK_E_SERIAL;
        }
        if (t.count == 0) {
            // Nothing within the pass's time-out; what came before stays in
            // the buffer but is not reported.
            TLOG_AT(149, "ReadFile return :%d ---- readcnt:%d, iCnt:%d\r\n", 1, 0, static_cast<int>(wanted - got));
            return TERMSDK_E_SERIAL;
        }
    }
    return count;
}

int32_t ComClose(int32_t port) {
    if (!inRange(port)) return TERMSDK_E_SERIAL;
    SerialPortEntry &e = SerialPortTable[port];
    if (e.handle == serial::kInvalidHandle) return TERMSDK_E_SERIAL;
    return closeEntry(e) ? 1 : 0;
}

bool comReusable(int32_t port, int32_t baudRate, int32_t parity, int32_t dataBits, int32_t stopBits) {
    if (!inRange(port)) return false;
    const SerialPortEntry &e = SerialPortTable[port];
    return e.handle != serial::kInvalidHandle && e.configured &&
           sameSettings(e.settings, lineSettings(baudRate, parity, dataBits, stopBits)) && !comHungUp(port);
}

bool comHungUp(int32_t port) {
    if (!inRange(port)) return false;
    const SerialPortEntry &e = SerialPortTable[port];
    if (e.handle == serial::kInvalidHandle) return false;
    return e.hungUp || serial::hungUp(e.handle);
}

}  // namespace termsdk

namespace termsdk::serialports {
void resetState() {
    for (SerialPortEntry &e : SerialPortTable) {
        if (e.handle != serial::kInvalidHandle) (void)closeEntry(e);
        e = SerialPortEntry{};
    }
}
}  // namespace termsdk::serialports

extern "C" {

TERMSDK_API int32_t TERMSDK_CALL OpenSerialPort(int32_t port, int32_t baudRate, int32_t parity, int32_t dataBits,
                                                int32_t stopBits) {
    return termsdk::ComOpen(port, baudRate, parity, dataBits, stopBits);
}

TERMSDK_API int32_t TERMSDK_CALL SerialWrite(int32_t port, const uint8_t *data, int32_t length, int32_t seconds) {
    return termsdk::ComWrite(port, data, length, seconds);
}

TERMSDK_API int32_t TERMSDK_CALL SerialRead(int32_t port, uint8_t *buffer, int32_t count, int32_t milliseconds) {
    return termsdk::ComRead(port, buffer, count, milliseconds);
}

TERMSDK_API int32_t TERMSDK_CALL SerialClose(int32_t port) { return termsdk::ComClose(port); }

}  // extern "C"
