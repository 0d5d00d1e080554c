#include "FakePcsc.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

namespace pcsc = platform::pcsc;

FakePcsc *g_fake = nullptr;

const pcsc::Api kFakeApi{
    [](uint32_t scope, pcsc::Context *c) {
        g_fake->calls.push_back({"establish", 0, scope});
        if (g_fake->establishRc == pcsc::kSuccess) *c = g_fake->nextContext++;
        return g_fake->establishRc;
    },
    [](pcsc::Context c) {
        g_fake->calls.push_back({"isValid", c, 0});
        return g_fake->validRc;
    },
    [](pcsc::Context c) {
        g_fake->calls.push_back({"release", c, 0});
        return g_fake->validRc;
    },
    [](pcsc::Context c, uint32_t *size) {
        g_fake->calls.push_back({"listSize", c, 0});
        *size = static_cast<uint32_t>(g_fake->list.size());
        return g_fake->sizeRc;
    },
    [](pcsc::Context c, char *buffer, uint32_t *size) {
        g_fake->calls.push_back({"list", c, *size});
        if (g_fake->listRc != pcsc::kSuccess) return g_fake->listRc;
        if (*size < g_fake->list.size()) return 0x80100008u;  // insufficient buffer
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the list carries its own zeros
        std::memcpy(buffer, g_fake->list.data(), g_fake->list.size());
        *size = static_cast<uint32_t>(g_fake->list.size());
        return pcsc::kSuccess;
    },
    [](pcsc::Context c, const char *reader, uint32_t share, uint32_t protocols, pcsc::Handle *h, uint32_t *active) {
        g_fake->calls.push_back({"connect", c, protocols});
        g_fake->connectedReader = reader;
        g_fake->connectShare = share;
        if (c < g_fake->firstLiveContext) return g_fake->deadRc;
        if (g_fake->connectRc != pcsc::kSuccess) return g_fake->connectRc;
        *h = g_fake->nextHandle++;
        *active = g_fake->activeProtocol;
        return pcsc::kSuccess;
    },
    [](pcsc::Handle h, uint32_t *, uint32_t *, uint8_t *atr, uint32_t *atrLength) {
        g_fake->calls.push_back({"status", h, *atrLength});
        g_fake->statusAtrWasClear = true;
        for (uint32_t i = 0; i < *atrLength; ++i) g_fake->statusAtrWasClear &= atr[i] == 0;
        return g_fake->statusRc;
    },
    [](pcsc::Handle h, pcsc::ProtocolRecord record, const uint8_t *cmd, uint32_t n, uint8_t *rsp, uint32_t *rspLength) {
        g_fake->calls.push_back({"transmit", h, *rspLength});
        g_fake->sent.assign(cmd, cmd + n);
        g_fake->sentRecord = record;
        std::memcpy(rsp, g_fake->answer.data(), std::min<size_t>(g_fake->answer.size(), *rspLength));
        *rspLength = g_fake->answerLength;
        return g_fake->transmitRc;
    },
    [](pcsc::Handle h, uint32_t disposition) {
        g_fake->calls.push_back({"disconnect", h, disposition});
        return g_fake->disconnectRc;
    },
};

}  // namespace

void useFakePcsc(FakePcsc *fake) {
    g_fake = fake;
    if (fake != nullptr) pcsc::setApi(&kFakeApi);
}

}  // namespace testsupport
