// The card reader front: the back-end choice, the reader name, the routing
// of every card call and the PC/SC path.
#include <cstdlib>
#include <cstring>

#include "internal/Bits.h"
#include "internal/Bytes.h"
#include "internal/Log.h"
#include "internal/ProcessState.h"
#include "internal/ReaderLinks.h"
#include "internal/TraceMask.h"
#include "platform/Pcsc.h"
#include "termsdk.h"

namespace {
constexpr const char *kLogModule = "source\\PICCardReader";

namespace pcsc = platform::pcsc;

constexpr uint32_t kResponseSize = 256;  // the caller's response convention
constexpr uint32_t kAtrSize = 100;
// The transceive trace shows no more than the response convention holds.
constexpr int32_t kTraceMax = static_cast<int32_t>(kResponseSize);

uint8_t g_deviceType = READER_DEVICE_PCSC;
char g_readerName[READER_NAME_SIZE];

struct PcscState {
    bool haveContext = false;
    pcsc::Context context = 0;
    // The service lost the context (it stopped or restarted): set by a
    // presence check or a transmit that met one of lostService's codes,
    // cleared when a new context is made.
    bool contextLost = false;
    bool handleOpen = false;  // a presence check connected and nothing released it yet
    pcsc::Handle card = 0;
    pcsc::ProtocolRecord sendRecord = pcsc::ProtocolRecord::none;
};
PcscState g_pcsc;

// ------------------------------------------------------------ PC/SC path

bool lostService(uint32_t rc) {
    return rc == pcsc::kNoService || rc == pcsc::kServiceStopped || rc == pcsc::kInvalidHandle;
}

// Replaces the context: frees what the client side still holds for the
// old one (its card handle with it), then makes a new one. True when the
// new context is there; otherwise the context stays lost, for the next
// call to try again.
bool renewContext() {
    const pcsc::Api &api = pcsc::api();
    if (g_pcsc.haveContext) api.releaseContext(g_pcsc.context);
    g_pcsc.haveContext = false;
    g_pcsc.handleOpen = false;
    pcsc::Context context = 0;
    if (api.establishContext(pcsc::kScopeUser, &context) != pcsc::kSuccess) return false;
    g_pcsc.context = context;
    g_pcsc.haveContext = true;
    g_pcsc.contextLost = false;
    return true;
}

int32_t pcscEstablish() {
    // Every context holds a connection to the service, which serves only so
    // many clients: keep the one we have while the service accepts it.
    if (g_pcsc.haveContext && !g_pcsc.contextLost && pcsc::api().isValidContext(g_pcsc.context) == pcsc::kSuccess)
        return 0;
    // None yet, or the service no longer serves it (it stopped or
    // restarted).
    return renewContext() ? 0 : TERMSDK_E_READER;
}

uint32_t connectCard(pcsc::Handle &card, uint32_t &active) {
    return pcsc::api().connect(g_pcsc.context, g_readerName, pcsc::kShareShared, pcsc::kProtocolT0 | pcsc::kProtocolT1,
                               &card, &active);
}

int32_t pcscPresence() {
    const pcsc::Api &api = pcsc::api();
    // A context the service lost is replaced before anything is asked of
    // it; while no new one can be made, there is no card.
    if (g_pcsc.contextLost && !renewContext()) return 0;
    if (g_pcsc.handleOpen) {
        // Leave the card as it is: an application that re-polls in the
        // middle of a transaction must not see its card reset.
        api.disconnect(g_pcsc.card, pcsc::kLeaveCard);
        g_pcsc.handleOpen = false;
    }
    pcsc::Handle card = 0;
    uint32_t active = 0;
    uint32_t rc = connectCard(card, active);
    // The service restarted under the context it made: a new context, and
    // one more connect. The context is never asked about before a poll,
    // which would cost a round trip to the service every time.
    if (rc != pcsc::kSuccess && g_pcsc.haveContext && lostService(rc)) {
        g_pcsc.contextLost = true;
        if (!renewContext()) return 0;
        rc = connectCard(card, active);
    }
    if (rc != pcsc::kSuccess) return 0;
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
    return rc == pcsc::kSuccess ? 0 : TERMSDK_E_READER;
}

int32_t pcscTransmit(const uint8_t *apdu, int32_t apduLength, uint8_t *response, int32_t *responseLength) {
    // A negative length would reach the service as a huge unsigned count.
    if (apduLength < 0) return TERMSDK_E_READER;
    uint32_t length = kResponseSize;
    const uint32_t rc = pcsc::api().transmit(g_pcsc.card, g_pcsc.sendRecord, apdu, static_cast<uint32_t>(apduLength),
                                             response, &length);
    if (length > kResponseSize) length = kResponseSize;  // never report more than the buffer holds
    // A failed transmit delivers no response. The service may leave the
    // length as it was handed over (256) when it fails early, and the
    // caller of the contactless transceive, which always returns 0, would
    // take that for a 256-byte answer.
    if (rc != pcsc::kSuccess) length = 0;
    // The card handle died with the service: the next presence check makes
    // a new context. The command is not sent again; whether the card acted
    // on it is unknown (a GENERATE AC must not run twice).
    if (rc != pcsc::kSuccess && g_pcsc.haveContext && lostService(rc)) {
        g_pcsc.contextLost = true;
        g_pcsc.handleOpen = false;
    }
    *responseLength = static_cast<int32_t>(length);
    return rc == pcsc::kSuccess ? 0 : TERMSDK_E_READER;
}

uint32_t pcscDisconnect() {
    const uint32_t rc = pcsc::api().disconnect(g_pcsc.card, pcsc::kEjectCard);
    if (rc == pcsc::kSuccess) g_pcsc.handleOpen = false;
    return rc;
}

// ------------------------------------------------------------ routing

// The cells of the routing table that are no single call of a back end.
int32_t nothingSent() { return 0; }
int32_t pcscPowerDown() {
    pcscDisconnect();
    return 0;  // whatever the service said
}
int32_t pcscPoll(uint8_t * /*cardInfo*/, int32_t * /*cardInfoLength*/) { return pcscPresence(); }
int32_t kwt350Poll(uint8_t * /*cardInfo*/, int32_t * /*cardInfoLength*/) { return termsdk::kwt350::contactlessPoll(); }

using ApduFn = int32_t (*)(const uint8_t *apdu, int32_t apduLength, uint8_t *response, int32_t *responseLength);

// Where the contact card calls go.
struct ContactCalls {
    int32_t (*powerUp)();
    int32_t (*presence)();
    int32_t (*reset)();
    ApduFn apdu;
    int32_t (*powerDown)();
};

// Where the contactless card calls go.
struct ContactlessCalls {
    int32_t (*powerUp)();
    int32_t (*poll)(uint8_t *cardInfo, int32_t *cardInfoLength);
    ApduFn apdu;
    int32_t (*powerDown)();
};

namespace kwt = termsdk::kwt350;
namespace module = termsdk::piccmodule;
namespace xol = termsdk::xol;

// The cells of the routing table, a back end a row.
constexpr ContactCalls kPcscContact{.powerUp = pcscEstablish,
                                    .presence = pcscPresence,
                                    .reset = pcscStatus,
                                    .apdu = pcscTransmit,
                                    .powerDown = pcscPowerDown};
constexpr ContactCalls kKwt350Contact{.powerUp = nothingSent,
                                      .presence = kwt::cardPresent,
                                      .reset = kwt::contactReset,
                                      .apdu = kwt::contactApdu,
                                      .powerDown = kwt::contactPowerDown};

constexpr ContactlessCalls kPcscContactless{
    .powerUp = pcscEstablish, .poll = pcscPoll, .apdu = pcscTransmit, .powerDown = pcscPowerDown};
constexpr ContactlessCalls kKwt350Contactless{
    .powerUp = nothingSent, .poll = kwt350Poll, .apdu = kwt::contactlessApdu, .powerDown = kwt::contactlessPowerDown};
constexpr ContactlessCalls kModuleContactless{
    .powerUp = nothingSent, .poll = module::poll, .apdu = module::apdu, .powerDown = module::powerDown};
constexpr ContactlessCalls kXolContactless{
    .powerUp = xol::powerUp, .poll = xol::poll, .apdu = xol::apdu, .powerDown = xol::powerDown};

// One back end: where each card call goes.
struct BackEnd {
    const ContactCalls *contact;
    const ContactlessCalls *contactless;
    int32_t (*beep)();
};

// One row per ReaderDeviceType. The contact calls know only the Kwt350
// reader as a link (the other two take contact cards through PC/SC); the
// beeper is the contactless module's for every type but the Xol reader.
constexpr BackEnd kBackEnds[] = {
    // READER_DEVICE_PCSC, and any type without a row of its own
    {.contact = &kPcscContact, .contactless = &kPcscContactless, .beep = module::beep},
    // READER_DEVICE_KWT350
    {.contact = &kKwt350Contact, .contactless = &kKwt350Contactless, .beep = module::beep},
    // READER_DEVICE_PICC_MODULE
    {.contact = &kPcscContact, .contactless = &kModuleContactless, .beep = module::beep},
    // READER_DEVICE_XOL
    {.contact = &kPcscContact, .contactless = &kXolContactless, .beep = xol::beep},
};
static_assert(READER_DEVICE_PCSC == 0 && READER_DEVICE_KWT350 == 1 && READER_DEVICE_PICC_MODULE == 2 &&
                  READER_DEVICE_XOL == 3,
              "the rows of kBackEnds follow the device types");

// The row of the stored type, read afresh by every call.
const BackEnd &backEnd() {
    const uint8_t type = g_deviceType;
    return type < sizeof kBackEnds / sizeof kBackEnds[0] ? kBackEnds[type] : kBackEnds[READER_DEVICE_PCSC];
}

}  // namespace

namespace termsdk::cardfront {

void resetReaderChoice() {
    g_deviceType = READER_DEVICE_PCSC;
    std::memset(g_readerName, 0, sizeof g_readerName);
}

// The card stays as it is (like a new presence check leaves it); the
// handle and the context go back to the table in use, whatever the
// service answers.
void resetPcsc() {
    const pcsc::Api &api = pcsc::api();
    if (g_pcsc.handleOpen) api.disconnect(g_pcsc.card, pcsc::kLeaveCard);
    if (g_pcsc.haveContext) api.releaseContext(g_pcsc.context);
    g_pcsc = PcscState{};
}

}  // namespace termsdk::cardfront

extern "C" {

// ------------------------------------------------------------ settings

TERMSDK_API void TERMSDK_CALL Zel_ICCardReaderSetDeviceType(int32_t type) { g_deviceType = termsdk::low8(type); }

TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderGetDeviceType(void) { return g_deviceType; }

TERMSDK_API void TERMSDK_CALL Zel_ICCardReaderSetDevice(const char *name) {
    std::memset(g_readerName, 0, sizeof g_readerName);
    termsdk::copyBounded(g_readerName, sizeof g_readerName, name);
}

TERMSDK_API char *TERMSDK_CALL Zel_ICCardReaderGetDevice(void) { return g_readerName; }

// ------------------------------------------------------------ contact cards

TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderPowerup(void) { return backEnd().contact->powerUp(); }

TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderIsCardInserted(void) { return backEnd().contact->presence(); }

TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderReset(void) { return backEnd().contact->reset(); }

TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderTranceiveData(int32_t /*unused*/, const uint8_t *apdu,
                                                               int32_t apduLength, uint8_t *response,
                                                               int32_t *responseLength) {
    return backEnd().contact->apdu(apdu, apduLength, response, responseLength);
}

TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderPowerdown(void) { return backEnd().contact->powerDown(); }

// ------------------------------------------------------------ contactless cards

TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderPowerup(void) { return backEnd().contactless->powerUp(); }

TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderIsCardNearField(uint8_t *cardInfo, int32_t *cardInfoLength) {
    return backEnd().contactless->poll(cardInfo, cardInfoLength);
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
    const int32_t status = backEnd().contactless->apdu(apdu, apduLength, response, &length);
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

TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderPowerdown(void) { return backEnd().contactless->powerDown(); }

TERMSDK_API int32_t TERMSDK_CALL Zel_Beep(void) { return backEnd().beep(); }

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
