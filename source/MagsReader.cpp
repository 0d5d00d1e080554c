// Magnetic stripe reader on serial port 0: one request and one reply per
// operation. The frames are built and read by internal/MagsFrames.h; this
// file adds the port I/O.
#include <cstring>
#include <span>

#include "internal/MagsFrames.h"
#include "internal/SerialPorts.h"
#include "termsdk.h"

namespace {

using namespace termsdk::mags;

constexpr int32_t kPort = 0;
constexpr int32_t kBaudRate = 128000;
constexpr int32_t kParity = 0;
constexpr int32_t kDataBits = 8;
constexpr int32_t kStopBits = 1;

constexpr int32_t kWriteSeconds = 60;
constexpr int32_t kStartWaitMs = 90;
constexpr int32_t kLengthWaitMs = 60;
constexpr int32_t kPayloadWaitMs = 90;
constexpr int32_t kEndWaitMs = 1;

bool readAll(uint8_t *at, int32_t count, int32_t milliseconds) {
    return termsdk::ComRead(kPort, at, count, milliseconds) == count;
}

// Steps of one exchange after the port is open; the payload length or a
// negative code.
int32_t requestAndReply(Command command, uint8_t (&buffer)[kBufferSize]) {
    const auto request = buildRequest(command);
    std::memcpy(buffer, request.data(), request.size());
    if (termsdk::ComWrite(kPort, buffer, static_cast<int32_t>(request.size()), kWriteSeconds) != 0)
        return TERMSDK_E_MAGS_WRITE;
    if (!readAll(buffer, 1, kStartWaitMs) || buffer[0] != kStartByte) return TERMSDK_E_MAGS_REPLY;
    if (!readAll(buffer, 2, kLengthWaitMs)) return TERMSDK_E_MAGS_REPLY;
    // A length beyond the buffer is refused before anything more is read;
    // the rest of such a reply is purged by the next write.
    const int32_t length = replyLength(buffer[0], buffer[1]);
    if (length < 0) return length;
    if (!readAll(buffer, length, kPayloadWaitMs)) return TERMSDK_E_MAGS_REPLY;
    if (!readAll(buffer + length, 1, kEndWaitMs)) return TERMSDK_E_MAGS_REPLY;
    return length;
}

// One exchange: the payload length (the payload is at the start of
// buffer), or -201 to -203.
int32_t exchange(Command command, uint8_t (&buffer)[kBufferSize]) {
    std::memset(buffer, 0, sizeof buffer);
    // Port 0 left open by an earlier exchange is used as it is, unless its
    // device hung up or it runs with other settings; ComOpen then closes it
    // and opens the device afresh.
    if (!termsdk::comReusable(kPort, kBaudRate, kParity, kDataBits, kStopBits) &&
        termsdk::ComOpen(kPort, kBaudRate, kParity, kDataBits, kStopBits) != 0) {
        return TERMSDK_E_MAGS_OPEN;
    }
    const int32_t result = requestAndReply(command, buffer);
    // A device that hung up is of no further use: close it, so that the next
    // exchange opens the port again (the device may be back by then).
    if (result < 0 && termsdk::comHungUp(kPort)) (void)termsdk::ComClose(kPort);
    return result;
}

std::span<const uint8_t> payloadOf(const uint8_t (&buffer)[kBufferSize], int32_t length) {
    return std::span<const uint8_t>(buffer, static_cast<size_t>(length));
}

int32_t statusOnly(Command command) {
    uint8_t buffer[kBufferSize];
    const int32_t length = exchange(command, buffer);
    if (length < 0) return length;
    return decodeStatus(payloadOf(buffer, length), {}).code;
}

void copyField(char *to, std::string_view field) {
    if (to == nullptr) return;
    std::memcpy(to, field.data(), field.size());
    to[field.size()] = '\0';
}

}  // namespace

extern "C" {

TERMSDK_API int32_t TERMSDK_CALL Zel_MagsReaderPowerup(void) { return statusOnly(Command::PowerUp); }

TERMSDK_API int32_t TERMSDK_CALL Zel_MagsReaderCheckSwipeEvent(void) {
    uint8_t buffer[kBufferSize];
    const int32_t length = exchange(Command::SwipeQuery, buffer);
    // Exchange failures read as 0; -204 (a reply without a whole status)
    // comes through.
    if (length < 0) return 0;
    return decodeStatus(payloadOf(buffer, length), {}).code;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_MagsReaderGetTrackData(char *track1, char *track2, char *track3) {
    uint8_t buffer[kBufferSize];
    const int32_t length = exchange(Command::TrackData, buffer);
    if (length < 0) return length;
    uint8_t text[kBufferSize];
    std::memset(text, 0, sizeof text);
    const Status status = decodeStatus(payloadOf(buffer, length), text);
    if (status.code != 0) return status.code;
    const Tracks tracks = splitTracks(std::span<const char>(reinterpret_cast<const char *>(text), sizeof text));
    char *const out[3] = {track1, track2, track3};
    for (size_t i = 0; i < tracks.count; ++i) copyField(out[i], tracks.field[i]);
    return 0;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_MagsReaderPowerdown(void) { return statusOnly(Command::PowerDown); }

}  // extern "C"
