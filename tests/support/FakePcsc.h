// A scripted PC/SC service installed at the library's PC/SC seam, so a
// unit test can play a reader and a card the real service cannot produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Pcsc.h"

namespace testsupport {

// A scripted PC/SC service for the seam platform::pcsc::setApi: it answers as
// its fields tell and records every call. useFakePcsc installs it.
struct FakePcsc {
    struct Call {
        std::string fn;
        uint64_t target = 0;  // context or handle
        uint32_t arg = 0;     // disposition, protocols, buffer size, ...
    };
    std::vector<Call> calls;

    uint32_t establishRc = platform::pcsc::kSuccess;
    uint32_t validRc = platform::pcsc::kSuccess;
    uint64_t nextContext = 0xC0;
    uint32_t connectRc = platform::pcsc::kSuccess;
    // A restarted service: contexts below firstLiveContext are gone, and a
    // connect on one of them answers deadRc.
    uint64_t firstLiveContext = 0;
    uint32_t deadRc = platform::pcsc::kNoService;
    uint32_t activeProtocol = platform::pcsc::kProtocolT1;
    uint64_t nextHandle = 0x4A0;
    std::string connectedReader;
    uint32_t connectShare = 0;
    uint32_t statusRc = platform::pcsc::kSuccess;
    bool statusAtrWasClear = false;
    uint32_t transmitRc = platform::pcsc::kSuccess;
    std::vector<uint8_t> answer = {0x90, 0x00};
    uint32_t answerLength = 2;  // what the service leaves in the length
    std::vector<uint8_t> sent;
    platform::pcsc::ProtocolRecord sentRecord = platform::pcsc::ProtocolRecord::none;
    uint32_t disconnectRc = platform::pcsc::kSuccess;
    uint32_t sizeRc = platform::pcsc::kSuccess;
    uint32_t listRc = platform::pcsc::kSuccess;
    std::string list = std::string("Reader A") + '\0' + "Reader B" + '\0' + '\0';

    int count(const std::string &fn) const {
        int n = 0;
        for (const Call &c : calls) n += c.fn == fn ? 1 : 0;
        return n;
    }
    const Call *last(const std::string &fn) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->fn == fn) return &*it;
        return nullptr;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Call &c : calls) out.push_back(c.fn);
        return out;
    }
};

// Makes `fake` the one that answers and installs its table at the seam.
// nullptr forgets the fake without touching the seam: the library's reset
// has given the table back what was left open and removed it already.
void useFakePcsc(FakePcsc *fake);

}  // namespace testsupport
