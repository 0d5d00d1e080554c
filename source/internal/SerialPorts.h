// The serial port operations behind the serial exports, shared with the
// magnetic stripe reader (which drives port 0 through them).
#pragma once

#include <cstdint>

namespace termsdk {

constexpr int kSerialPorts = 10;

// Opens port 0 to 9 with the line settings: 0 opened, -1 the port cannot be
// opened or its settings cannot be read (it stays open then, so that
// ComClose closes it), 255 the settings were refused (the port is closed
// again). An open port is closed first and opened afresh.
int32_t ComOpen(int32_t port, int32_t baudRate, int32_t parity, int32_t dataBits, int32_t stopBits);
// Purges the port, then writes all `length` bytes within `seconds`: 0, or -1.
int32_t ComWrite(int32_t port, const uint8_t *data, int32_t length, int32_t seconds);
// Reads exactly `count` bytes, waiting at most `milliseconds` in each pass:
// count, or -1.
int32_t ComRead(int32_t port, uint8_t *buffer, int32_t count, int32_t milliseconds);
// 1 closed, 0 the system did not close it, -1 not open.
int32_t ComClose(int32_t port);

// True when the port is open with exactly these settings and its device has
// not hung up, so that it can be used as it is.
bool comReusable(int32_t port, int32_t baudRate, int32_t parity, int32_t dataBits, int32_t stopBits);
// True when the port is open and its device hung up (seen by a transfer, or
// now).
bool comHungUp(int32_t port);

}  // namespace termsdk
