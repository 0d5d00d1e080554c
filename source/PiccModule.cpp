// The contactless module link: contactless cards and the beeper through the
// host's transmit function. Each request frame and its reply share one
// buffer (100 bytes for the poll, power down and beep, 512 for the APDU
// exchange); the link keeps no state besides the transmit function and
// writes nothing to the log.
#include <algorithm>
#include <array>
#include <span>

#include "internal/Bytes.h"
#include "internal/ProcessState.h"
#include "internal/ReaderFrames.h"
#include "internal/ReaderLinks.h"
#include "termsdk.h"

namespace termsdk::piccmodule {

namespace {

namespace fr = termsdk::frames;

ReaderTransmitFn g_transmit = nullptr;

// Frames data into buf and exchanges it. Returns true when the reply is in
// buf; otherwise result holds the operation's result (kRefused without a
// transmit function or when the frame does not fit, the function's own
// value when it fails).
bool exchange(std::span<const uint8_t> data, std::span<uint8_t> buf, int32_t &result) {
    std::fill(buf.begin(), buf.end(), uint8_t{0});
    const size_t frameLength = fr::buildModuleFrame(data, buf);
    ReaderTransmitFn fn = g_transmit;
    if (frameLength == 0 || fn == nullptr) {
        result = fr::kRefused;
        return false;
    }
    return links::transmitInPlace(fn, buf, frameLength, result);
}

int32_t simpleCommand(std::span<const uint8_t> data) {
    std::array<uint8_t, fr::kModuleSmallBufferSize> buf;
    int32_t result = 0;
    if (!exchange(data, buf, result)) return result;
    return fr::parseModuleStatus(buf).result;
}

constexpr uint8_t kPoll[] = {'@', '0'};
constexpr uint8_t kPowerDown[] = {'@', '3'};
constexpr uint8_t kBeep[] = {'A', '0', 0x01};

}  // namespace

int32_t poll(uint8_t *cardInfo, int32_t *cardInfoLength) {
    std::array<uint8_t, fr::kModuleSmallBufferSize> buf;
    int32_t result = 0;
    if (!exchange(kPoll, buf, result)) return result;
    return fr::handOver(fr::parseModulePoll(buf), cardInfo, cardInfoLength);
}

int32_t apdu(const uint8_t *apdu, int32_t apduLength, uint8_t *response, int32_t *responseLength) {
    if (g_transmit == nullptr) return fr::kRefused;
    if (apduLength < 0 || static_cast<size_t>(apduLength) > fr::kModuleMaxApdu || (apduLength > 0 && apdu == nullptr))
        return fr::kRefused;
    std::array<uint8_t, fr::kModuleStageSize> stage{};
    stage[0] = '@';
    stage[1] = '1';
    if (apduLength > 0) copyBytesBounded(stage.data() + 2, stage.size() - 2, apdu, static_cast<size_t>(apduLength));
    std::array<uint8_t, fr::kModuleApduBufferSize> buf;
    int32_t result = 0;
    if (!exchange(std::span<const uint8_t>(stage).first(2 + static_cast<size_t>(apduLength)), buf, result))
        return result;
    return fr::handOver(fr::parseModuleApdu(buf), response, responseLength);
}

int32_t powerDown() { return simpleCommand(kPowerDown); }
int32_t beep() { return simpleCommand(kBeep); }

void resetState() { g_transmit = nullptr; }

}  // namespace termsdk::piccmodule

extern "C" {

TERMSDK_API void TERMSDK_CALL InitPiccReaderModule(ReaderTransmitFn fn) { termsdk::piccmodule::g_transmit = fn; }

}  // extern "C"
