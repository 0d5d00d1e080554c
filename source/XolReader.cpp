// The Xol contactless reader link: contactless cards and the beeper through
// the host's transmit function. Fixed commands go out from their own bytes
// and come back in a separate cleared 320-byte reply buffer; an APDU is
// wrapped into one 320-byte buffer that also takes the reply. The APDU
// exchange traces its request, its reply and its failures in the log.
#include <algorithm>
#include <array>
#include <span>

#include "internal/Bytes.h"
#include "internal/ProcessState.h"
#include "internal/ReaderFrames.h"
#include "internal/ReaderLinks.h"
#include "internal/TraceMask.h"
#include "termsdk.h"

namespace termsdk::xol {

namespace {

namespace fr = termsdk::frames;

ReaderTransmitFn g_transmit = nullptr;

using Buffer = std::array<uint8_t, fr::kXolBufferSize>;

// Sends a fixed command with a cleared reply buffer and a length of 0.
// Returns true when the reply is in reply; otherwise result holds the
// operation's result (kRefused without a transmit function, the function's own
// value when it fails).
template <size_t N>
bool fixedCommand(const std::array<uint8_t, N> &command, Buffer &reply, int32_t &result) {
    reply.fill(0);
    ReaderTransmitFn fn = g_transmit;
    if (fn == nullptr) {
        result = fr::kRefused;
        return false;
    }
    std::array<uint8_t, N> request = command;
    int32_t length = 0;
    const int32_t rc = fn(request.data(), static_cast<int32_t>(N), reply.data(), &length);
    if (rc != 0) {
        result = rc;
        return false;
    }
    return true;
}

constexpr std::array<uint8_t, 4> kPowerUp = {0x02, 0x01, 0x00, 0x00};
constexpr std::array<uint8_t, 5> kPoll = {0x02, 0x05, 0x00, 0x01, 0x00};
constexpr std::array<uint8_t, 4> kPowerDown = {0x02, 0x03, 0x00, 0x00};
constexpr std::array<uint8_t, 4> kBeep = {0x02, 0x0F, 0x00, 0x00};

int32_t statusByteCommand(const std::array<uint8_t, 4> &command) {
    Buffer reply;
    int32_t result = 0;
    if (!fixedCommand(command, reply, result)) return result;
    return fr::parseXolStatusByte(reply);
}

}  // namespace

int32_t powerUp() { return statusByteCommand(kPowerUp); }
int32_t powerDown() { return statusByteCommand(kPowerDown); }

int32_t beep() {
    Buffer reply;
    int32_t result = 0;
    if (!fixedCommand(kBeep, reply, result)) return result;
    return 0;
}

int32_t poll(uint8_t *cardInfo, int32_t *cardInfoLength) {
    Buffer reply;
    int32_t result = 0;
    if (!fixedCommand(kPoll, reply, result)) return result;
    return fr::handOver(fr::parseXolPoll(reply), cardInfo, cardInfoLength);
}

int32_t apdu(const uint8_t *apdu, int32_t apduLength, uint8_t *response, int32_t *responseLength) {
    ReaderTransmitFn fn = g_transmit;
    if (fn == nullptr || apduLength < 0 || (apduLength > 0 && apdu == nullptr)) return fr::kRefused;
    Buffer buf{};
    const int32_t requestLength = fr::wrapXolApdu(std::span<const uint8_t>(apdu, static_cast<size_t>(apduLength)), buf);
    if (requestLength < 0) return fr::kRefused;
    // The traces show the frames with the APDU's cardholder data hidden.
    namespace tm = termsdk::tracemask;
    tm::logMaskedTrace("c_apdu_cmd:", tm::Trace::XolRequest, buf.data(), requestLength, false);
    int32_t length = requestLength;
    const int32_t rc = fn(buf.data(), requestLength, buf.data(), &length);
    // The trace shows what the function says it left, within the buffer. A
    // reply longer than the buffer is cut, and after a failed exchange the
    // buffer may still hold the request: either way the card's part is
    // hidden whole.
    const auto size = static_cast<int32_t>(buf.size());
    tm::logMaskedTrace("r_apdu_cmd:", tm::Trace::XolReply, buf.data(), std::clamp<int32_t>(length, 0, size),
                       length > size || rc != 0);
    if (rc != 0) {
        logInfo("tixol_transmit:%d", rc);
        return rc;
    }
    const fr::ReplyView view = fr::parseXolApdu(buf);
    if (view.kind == fr::ReplyView::Kind::Status) {
        logInfo("picc return:%d", view.result);
        return view.result;
    }
    if (view.kind != fr::ReplyView::Kind::Deliver || response == nullptr || responseLength == nullptr)
        return fr::kRefused;
    copyBytesBounded(response, fr::kMaxDelivery, view.data.data(), view.data.size());
    *responseLength = static_cast<int32_t>(view.data.size());
    return 0;
}

void resetState() { g_transmit = nullptr; }

}  // namespace termsdk::xol

extern "C" {

TERMSDK_API void TERMSDK_CALL InitXolPiccReaderModule(ReaderTransmitFn fn) { termsdk::xol::g_transmit = fn; }

}  // extern "C"
