// The Kwt350 reader link: contact and contactless cards through the host's
// transmit function, one framed request at a time. The request frame and the
// reply share one 512-byte buffer; the link keeps no state besides the
// transmit function.
#include <algorithm>
#include <array>
#include <span>

#include "internal/Bits.h"
#include "internal/Bytes.h"
#include "internal/ProcessState.h"
#include "internal/ReaderFrames.h"
#include "internal/ReaderLinks.h"
#include "termsdk.h"

namespace termsdk::kwt350 {

namespace {

namespace fr = termsdk::frames;

ReaderTransmitFn g_transmit = nullptr;

using Buffer = std::array<uint8_t, fr::kKwtBufferSize>;

// Frames the command into buf and exchanges it. Returns true when the
// reply is in buf; otherwise result holds the operation's result: whenNoFn
// without a transmit function, the function's own value when it fails.
bool exchange(std::span<const uint8_t> command, Buffer &buf, int32_t whenNoFn, int32_t &result) {
    buf.fill(0);
    const size_t frameLength = fr::buildKwtFrame(command, buf);
    if (frameLength == 0) {
        result = fr::kRefused;
        return false;
    }
    ReaderTransmitFn fn = g_transmit;
    if (fn == nullptr) {
        result = whenNoFn;
        return false;
    }
    return links::transmitInPlace(fn, buf, frameLength, result);
}

int32_t simpleCommand(std::span<const uint8_t> command) {
    Buffer buf;
    int32_t result = 0;
    if (!exchange(command, buf, fr::kNoLink, result)) return result;
    return fr::parseKwtStatus(buf);
}

void setLength(int32_t *responseLength, int32_t value) {
    if (responseLength != nullptr) *responseLength = value;
}

// The APDU operations: prefix is "B2" or "P2" and its length bytes.
int32_t apduCommand(std::span<const uint8_t> prefix, const uint8_t *apdu, int32_t apduLength, uint8_t *response,
                    int32_t *responseLength, fr::ReplyView (*parse)(std::span<const uint8_t>)) {
    if (g_transmit == nullptr) return fr::kNoLink;
    constexpr size_t kMaxCommand = fr::kKwtBufferSize - fr::kKwtFrameOverhead;
    if (apduLength < 0 || (apduLength > 0 && apdu == nullptr) || response == nullptr ||
        static_cast<size_t>(apduLength) > kMaxCommand - prefix.size()) {
        setLength(responseLength, 0);
        return fr::kRefused;
    }
    std::array<uint8_t, kMaxCommand> command{};
    std::copy(prefix.begin(), prefix.end(), command.begin());
    if (apduLength > 0)
        copyBytesBounded(command.data() + prefix.size(), command.size() - prefix.size(), apdu,
                         static_cast<size_t>(apduLength));
    Buffer buf;
    int32_t result = 0;
    if (!exchange(std::span<const uint8_t>(command).first(prefix.size() + static_cast<size_t>(apduLength)), buf,
                  fr::kNoLink, result))
        return result;
    const fr::ReplyView view = parse(buf);
    if (view.kind != fr::ReplyView::Kind::Deliver) {
        setLength(responseLength, 0);
        return fr::kRefused;
    }
    copyBytesBounded(response, fr::kMaxDelivery, view.data.data(), view.data.size());
    setLength(responseLength, static_cast<int32_t>(view.data.size()));
    return 0;
}

constexpr uint8_t kCardPresent[] = {'C', '1'};
constexpr uint8_t kContactReset[] = {'B', '0', '1'};
constexpr uint8_t kContactPowerDown[] = {'B', '1'};
constexpr uint8_t kContactlessPoll[] = {'P', '0'};
constexpr uint8_t kContactlessPowerDown[] = {'P', '1'};

}  // namespace

int32_t cardPresent() {
    Buffer buf;
    int32_t result = 0;
    if (!exchange(kCardPresent, buf, fr::kNoCard, result)) return result;
    return fr::parseKwtPresence(buf);
}

int32_t contactReset() { return simpleCommand(kContactReset); }
int32_t contactPowerDown() { return simpleCommand(kContactPowerDown); }
int32_t contactlessPoll() { return simpleCommand(kContactlessPoll); }
int32_t contactlessPowerDown() { return simpleCommand(kContactlessPowerDown); }

int32_t contactApdu(const uint8_t *apdu, int32_t apduLength, uint8_t *response, int32_t *responseLength) {
    const uint8_t prefix[] = {'B', '2'};
    return apduCommand(prefix, apdu, apduLength, response, responseLength, fr::parseKwtContactApdu);
}

int32_t contactlessApdu(const uint8_t *apdu, int32_t apduLength, uint8_t *response, int32_t *responseLength) {
    uint8_t prefix[4] = {'P', '2', 0, 0};
    if (apduLength > 0) putBe16(prefix + 2, low16(apduLength));
    return apduCommand(prefix, apdu, apduLength, response, responseLength, fr::parseKwtContactlessApdu);
}

void resetState() { g_transmit = nullptr; }

}  // namespace termsdk::kwt350

extern "C" {

TERMSDK_API void TERMSDK_CALL InitKwt350SmartCardReaderModule(ReaderTransmitFn fn) { termsdk::kwt350::g_transmit = fn; }

}  // extern "C"
