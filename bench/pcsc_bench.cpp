// Zel_ICCardReaderTranceiveData on the PC/SC path against SCardTransmit on
// a connection of our own to the same virtual card, on the library's own
// PC/SC context, timed call by call: the two take turns on one connection
// to the service, so each meets it in the same state. Needs the PC/SC bed
// (scripts/bench.sh starts it and sets TERMSDK_VCARD_CONTROL).
#include <winscard.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Harness.h"
#include "PcscBed.h"
#include "platform/Pcsc.h"
#include "termsdk.h"

namespace {

namespace pcsc = platform::pcsc;

// The context the library makes at its power-up, caught on its way through
// the service table; the raw connection is made on it.
pcsc::Api g_catching{};
pcsc::Context g_libraryContext = 0;
bool g_caught = false;
uint32_t catchContext(uint32_t scope, pcsc::Context *context) {
    const uint32_t rc = pcsc::os::api().establishContext(scope, context);
    if (rc == pcsc::kSuccess && context != nullptr) {
        g_libraryContext = *context;
        g_caught = true;
    }
    return rc;
}

const uint8_t kSelect[] = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00, 0x09, 0x99, 0x10, 0x10, 0x00};
SCARDHANDLE g_card = 0;
DWORD g_protocol = 0;
uint8_t g_libReply[300], g_rawReply[300];
int32_t g_libLength = 0;
DWORD g_rawLength = 0;

bool setUp(std::string &why) {
    if (std::getenv("TERMSDK_VCARD_CONTROL") == nullptr) return why = "no PC/SC bed (run scripts/bench.sh)", false;
    if (!pcscbed::command("ping")) return why = "the PC/SC bed does not answer", false;
    if (!pcscbed::insertCard(pcscbed::kAtrT1)) return why = "no card in the virtual reader", false;
    Zel_ICCardReaderSetDeviceType(READER_DEVICE_PCSC);
    Zel_ICCardReaderSetDevice(pcscbed::kReader);
    g_catching = pcsc::os::api();
    g_catching.establishContext = catchContext;
    g_caught = false;
    pcsc::setApi(&g_catching);
    const int32_t powerUp = Zel_ICCardReaderPowerup();
    pcsc::setApi(nullptr);
    if (powerUp != 0) return why = "power-up failed", false;
    if (!g_caught) return why = "the library made no context of its own", false;
    // The presence check connects the library's card handle.
    if (Zel_ICCardReaderIsCardInserted() != 1) return why = "the library sees no card", false;
    if (SCardConnect(static_cast<SCARDCONTEXT>(g_libraryContext), pcscbed::kReader, SCARD_SHARE_SHARED,
                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &g_card, &g_protocol) != SCARD_S_SUCCESS)
        return why = "raw connect failed", false;
    return true;
}

void library() {
    g_libLength = 0;
    Zel_ICCardReaderTranceiveData(0, kSelect, sizeof kSelect, g_libReply, &g_libLength);
}

void raw() {
    g_rawLength = sizeof g_rawReply;
    SCardTransmit(g_card, g_protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0, kSelect, sizeof kSelect,
                  nullptr, g_rawReply, &g_rawLength);
}

bool check(std::string &why) {
    library();
    raw();
    if (g_libLength <= 0 || static_cast<DWORD>(g_libLength) != g_rawLength ||
        std::memcmp(g_libReply, g_rawReply, g_rawLength) != 0)
        return why = "the replies differ", false;
    return true;
}

void tearDown() {
    SCardDisconnect(g_card, SCARD_LEAVE_CARD);
    Zel_ICCardReaderPowerdown();  // the context stays the library's
}

bench::Case pcscCase() {
    bench::Case c{"Zel_ICCardReaderTranceiveData, PC/SC, SELECT",
                  "SCardTransmit of the same APDU to the same virtual card, on the library's context",
                  1.05,
                  setUp,
                  library,
                  raw,
                  check,
                  tearDown};
    c.callByCall = true;
    return c;
}

const bench::Register reg{pcscCase()};

}  // namespace
