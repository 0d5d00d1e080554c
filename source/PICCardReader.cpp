// The card reader front: the back-end choice, the reader name, the routing
// of every card call and the PC/SC path.
#include <cstdlib>
#include <cstring>

#include "internal/Bytes.h"
#include "internal/Log.h"
#include "internal/ReaderLinks.h"
#include "internal/TraceMask.h"
#include "platform/Pcsc.h"
#include "termsdk.h"

namespace {
constexpr const char *kLogModule = "source\\PICCardReader";

namespace pcsc = platform::pcsc;

constexpr uint8_t kKwt350 = READER_DEVICE_KWT350;
constexpr uint8_t kPiccModule = READER_DEVICE_PICC_MODULE;
constexpr uint8_t kXol = READER_DEVICE_XOL;

constexpr uint32_t kResponseSize = 256;  // the caller's response convention
constexpr uint32_t kAtrSize = 100;
// The transceive trace shows no more than the response convention holds.
constexpr int32_t kTraceMax = static_cast<int32_t>(kResponseSize);

uint8_t g_deviceType = READER_DEVICE_PCSC;
char g_readerName[READER_NAME_SIZE];

struct PcscState {
    bool haveContext = false;
    pcsc::Context context = 0;
    bool handleOpen = false;  // a presence check connected and nothing released it yet
    pcsc::Handle card = 0;
    pcsc::ProtocolRecord sendRecord = pcsc::ProtocolRecord::none;
};
PcscState g_pcsc;

// ------------------------------------------------------------ PC/SC path

int32_t pcscEstablish() {
    const pcsc::Api &api = pcsc::api();
    // Every context holds a connection to the service, which serves only so
    // many clients: keep the one we have while the service accepts it.
    if (g_pcsc.haveContext) {
        if (api.isValidContext(g_pcsc.context) == pcsc::kSuccess) return 0;
        // The service no longer serves it (it stopped or restarted): free
        // what the client side still holds for it, and its card handle
        // with it.
        api.releaseContext(g_pcsc.context);
        g_pcsc.haveContext = false;
        g_pcsc.handleOpen = false;
    }
    pcsc::Context context = 0;
    if (api.establishContext(pcsc::kScopeUser, &context) != pcsc::kSuccess) return -1;
    g_pcsc.context = context;
    g_pcsc.haveContext = true;
    return 0;
}

int32_t pcscPresence() {
    const pcsc::Api &api = pcsc::api();
    if (g_pcsc.handleOpen) {
        // Leave the card as it is: an application that re-polls in the
        // middle of a transaction must not see its card reset.
        api.disconnect(g_pcsc.card, pcsc::kLeaveCard);
        g_pcsc.handleOpen = false;
    }
    pcsc::Handle card = 0;
    uint32_t active = 0;
    if (api.connect(g_pcsc.context, g_readerName, pcsc::kShareShared, pcsc::kProtocolT0 | pcsc::kProtocolT1, &card,
                    &active) != pcsc::kSuccess)
        return 0;
    g_pcsc.card = card;
    g_pcsc.handleOpen = true;
    if (active == pcsc::kProtocolT0) {
        g_pcsc.sendRecord = pcsc::ProtocolRecord::t0;
        return 1;
    }
    if (active == pcsc::kProtocolT1) {
        g_pcsc.sendRecord = pcsc::ProtocolRecord::t1;
        return 1;
    }
    return 0;
}

int32_t pcscStatus() {
    uint8_t atr[kAtrSize];
    std::memset(atr, 0, sizeof atr);
    uint32_t atrLength = kAtrSize;
    uint32_t state = 0;
    uint32_t protocol = 0;
    const uint32_t rc = pcsc::api().status(g_pcsc.card, &state, &protocol, atr, &atrLength);
    return rc == pcsc::kSuccess ? 0 : -1;
}

int32_t pcscTransmit(const uint8_t *apdu, int32_t apduLength, uint8_t *response, int32_t *responseLength) {
    // A negative length would reach the service as a huge unsigned count.
    if (apduLength < 0) return -1;
    uint32_t length = kResponseSize;
    const uint32_t rc = pcsc::api().transmit(g_pcsc.card, g_pcsc.sendRecord, apdu, static_cast<uint32_t>(apduLength),
                                             response, &length);
    if (length > kResponseSize) length = kResponseSize;  // never report more than the buffer holds
    // A failed transmit delivers no response. The service may leave the
    // length as it was handed over (256) when it fails early, and the
    // caller of the contactless transceive, which always returns 0, would
    // take that for a 256-byte answer.
    if (rc != pcsc::kSuccess) length = 0;
    *responseLength = static_cast<int32_t>(length);
    return rc == pcsc::kSuccess ? 0 : -1;
}

uint32_t pcscDisconnect() {
    const uint32_t rc = pcsc::api().disconnect(g_pcsc.card, pcsc::kEjectCard);
    if (rc == pcsc::kSuccess) g_pcsc.handleOpen = false;
    return rc;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------ settings

TERMSDK_API void TERMSDK_CALL Zel_ICCardReaderSetDeviceType(int32_t type) {
    g_deviceType = static_cast<uint8_t>(type & 0xFF);
}

TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderGetDeviceType(void) { return g_deviceType; }

TERMSDK_API void TERMSDK_CALL Zel_ICCardReaderSetDevice(const char *name) {
    std::memset(g_readerName, 0, sizeof g_readerName);
    termsdk::copyBounded(g_readerName, sizeof g_readerName, name);
}

TERMSDK_API char *TERMSDK_CALL Zel_ICCardReaderGetDevice(void) { return g_readerName; }

// ------------------------------------------------------------ contact cards

TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderPowerup(void) {
    if (g_deviceType == kKwt350) return 0;
    return pcscEstablish();
}

TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderIsCardInserted(void) {
    if (g_deviceType == kKwt350) return termsdk::kwt350::cardPresent();
    return pcscPresence();
}

TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderReset(void) {
    if (g_deviceType == kKwt350) return termsdk::kwt350::contactReset();
    return pcscStatus();
}

TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderTranceiveData(int32_t /*unused*/, const uint8_t *apdu,
                                                               int32_t apduLength, uint8_t *response,
                                                               int32_t *responseLength) {
    if (g_deviceType == kKwt350) return termsdk::kwt350::contactApdu(apdu, apduLength, response, responseLength);
    return pcscTransmit(apdu, apduLength, response, responseLength);
}

TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderPowerdown(void) {
    if (g_deviceType == kKwt350) return termsdk::kwt350::contactPowerDown();
    pcscDisconnect();
    return 0;
}

// ------------------------------------------------------------ contactless cards

TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderPowerup(void) {
    switch (g_deviceType) {
    case kKwt350:
    case kPiccModule:
        return 0;
    case kXol:
        return termsdk::xol::powerUp();
    default:
        return pcscEstablish();
    }
}

TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderIsCardNearField(uint8_t *cardInfo, int32_t *cardInfoLength) {
    switch (g_deviceType) {
    case kKwt350:
        return termsdk::kwt350::contactlessPoll();
    case kPiccModule:
        return termsdk::piccmodule::poll(cardInfo, cardInfoLength);
    case kXol:
        return termsdk::xol::poll(cardInfo, cardInfoLength);
    default:
        return pcscPresence();
    }
}

TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderTransceiveData(const uint8_t *apdu, int32_t apduLength,
                                                                 uint8_t *response, int32_t *responseLength) {
    namespace tm = termsdk::tracemask;
    // Both traces hide the cardholder data (PAN, track data, name, expiry,
    // a PIN) and keep their length.
    tm::logMaskedTrace("dataIn:", tm::Trace::Command, apdu, apduLength, false);
    // The back end writes its length here; if it returns without doing so
    // the trace shows 0 and the caller's variable keeps its value.
    constexpr int32_t kUnset = INT32_MIN;
    int32_t length = kUnset;
    int32_t status;
    switch (g_deviceType) {
    case kKwt350:
        status = termsdk::kwt350::contactlessApdu(apdu, apduLength, response, &length);
        break;
    case kPiccModule:
        status = termsdk::piccmodule::apdu(apdu, apduLength, response, &length);
        break;
    case kXol:
        status = termsdk::xol::apdu(apdu, apduLength, response, &length);
        break;
    default:
        status = pcscTransmit(apdu, apduLength, response, &length);
        break;
    }
    int32_t traced = 0;
    if (length != kUnset) {
        *responseLength = length;
        traced = length;
    }
    TLOG_AT(100, "PICCTransceive ret:%d,return Len:%d\r\n", status, traced);
    // A reply longer than the trace shows is cut, and one from a failed
    // exchange is not trusted: either is hidden whole.
    tm::logMaskedTrace("receive data: ", tm::Trace::Response, response, traced < kTraceMax ? traced : kTraceMax,
                       traced > kTraceMax || status != 0);
    return 0;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderPowerdown(void) {
    switch (g_deviceType) {
    case kKwt350:
        return termsdk::kwt350::contactlessPowerDown();
    case kPiccModule:
        return termsdk::piccmodule::powerDown();
    case kXol:
        return termsdk::xol::powerDown();
    default:
        pcscDisconnect();
        return 0;
    }
}

TERMSDK_API int32_t TERMSDK_CALL Zel_Beep(void) {
    if (g_deviceType == kXol) return termsdk::xol::beep();
    return termsdk::piccmodule::beep();
}

// ------------------------------------------------------------ PC/SC exports

TERMSDK_API int32_t TERMSDK_CALL InitSmartCardDevice(void) { return pcscEstablish(); }

TERMSDK_API char *TERMSDK_CALL ListSmartCardReaderList(void) {
    const pcsc::Api &api = pcsc::api();
    uint32_t size = 0;
    if (api.listReadersSize(g_pcsc.context, &size) != pcsc::kSuccess) return nullptr;
    char *list = static_cast<char *>(std::malloc(size == 0 ? 1 : size));
    if (list == nullptr) return nullptr;
    if (api.listReaders(g_pcsc.context, list, &size) != pcsc::kSuccess) {
        std::free(list);
        return nullptr;
    }
    return list;
}

TERMSDK_API int32_t TERMSDK_CALL SmartCardReset(void) { return pcscStatus(); }

TERMSDK_API int32_t TERMSDK_CALL SmrtCardTramsit(const uint8_t *apdu, int32_t apduLength, uint8_t *response,
                                                 int32_t *responseLength) {
    return pcscTransmit(apdu, apduLength, response, responseLength);
}

TERMSDK_API int32_t TERMSDK_CALL SmartCardDisconnect(void) { return static_cast<int32_t>(pcscDisconnect()); }

}  // extern "C"
