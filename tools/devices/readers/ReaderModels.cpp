// The reader models (see ReaderModels.h).
#include "ReaderModels.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace readerdev {

namespace {

constexpr size_t kKwtCapacity = 512;
constexpr size_t kModuleSmallCapacity = 100;
constexpr size_t kModuleApduCapacity = 512;
constexpr size_t kXolCapacity = 320;

uint8_t xorOf(const uint8_t *p, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x = static_cast<uint8_t>(x ^ p[i]);
    return x;
}

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void putBe16(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>((v >> 8) & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

void pushBe16(Bytes &b, size_t v) {
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    b.push_back(static_cast<uint8_t>(v & 0xFF));
}

ApduObserver &apduObserver() {
    static ApduObserver observer;
    return observer;
}

Kwt350Model *g_kwt = nullptr;
PiccModuleModel *g_module = nullptr;
XolModel *g_xol = nullptr;

// Writes a reply frame into the link's buffer, cut short under
// Fault::Short, and reports its length. frame never exceeds capacity: the
// handlers answer with a refusal when a reply would not fit.
void emit(const ReaderModel &m, const Bytes &frame, uint8_t *reply, size_t capacity, int32_t *replyLength) {
    size_t n = std::min(frame.size(), capacity);
    if (m.fault == Fault::Short) n = std::min(n, m.shortLength);
    if (n != 0) std::memcpy(reply, frame.data(), n);
    if (replyLength != nullptr) *replyLength = static_cast<int32_t>(n);
}

// ------------------------------------------------------------ Kwt350 frames
void kwtReseal(Bytes &f) { f.back() = xorOf(f.data(), f.size() - 1); }

// The frames are laid out in a vector of their final size: appending to a
// five-byte vector made GCC 12 at -O3 warn about the reallocation's copy.
Bytes kwtFrame(uint8_t verdict, const Bytes &payload) {
    Bytes f(5 + payload.size() + 3);
    f[0] = 0x10;
    f[1] = 0x02;
    putBe16(f, 2, static_cast<uint32_t>(1 + payload.size()));
    f[4] = verdict;
    std::copy(payload.begin(), payload.end(), f.begin() + 5);
    f[5 + payload.size()] = 0x10;
    f[6 + payload.size()] = 0x03;
    kwtReseal(f);
    return f;
}

Bytes kwtPresence(bool present) {
    Bytes f{0x10, 0x02, 0x00, static_cast<uint8_t>(present ? '1' : '0'), 'P', 0x10, 0x03, 0};
    kwtReseal(f);
    return f;
}

// ------------------------------------------------------------ module frames
Bytes moduleFrame(const Bytes &data) {
    Bytes f(3 + data.size() + 2);
    f[0] = 0x02;
    putBe16(f, 1, static_cast<uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), f.begin() + 3);
    f[3 + data.size()] = 0x03;
    f.back() = xorOf(f.data(), f.size() - 1);
    return f;
}

Bytes moduleShort(uint8_t c0, uint8_t c1, uint8_t status) { return moduleFrame({c0, c1, 0x00, status}); }

// ------------------------------------------------------------ Xol replies
Bytes xolReply(uint8_t command, uint16_t sw, const Bytes &data) {
    Bytes f{0x02, command};
    pushBe16(f, 2 + data.size());
    pushBe16(f, sw);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

}  // namespace

// ------------------------------------------------------------ common

void setApduObserver(ApduObserver observer) { apduObserver() = std::move(observer); }

Bytes ReaderModel::exchange(const char *reader, std::span<const uint8_t> command) {
    Bytes response = card().transmit(command);
    if (const ApduObserver &observer = apduObserver()) observer(reader, command, response);
    return response;
}

void ReaderModel::record(const uint8_t *request, int32_t requestLength, const int32_t *replyLength) {
    if (request != nullptr && requestLength > 0) requests.emplace_back(request, request + requestLength);
    else requests.emplace_back();
    replyLengthsOnEntry.push_back(replyLength != nullptr ? *replyLength : -1);
}

void ReaderModel::badFrame(const std::string &why) {
    ++badFrames;
    lastError = why;
}

void ReaderModel::contractError(const std::string &why) {
    ++contractErrors;
    lastError = why;
}

bool ReaderModel::sharedBufferCall(const uint8_t *request, int32_t requestLength, const uint8_t *reply,
                                   const int32_t *replyLength) {
    if (request == nullptr || reply == nullptr || replyLength == nullptr) {
        contractError("null buffer or length");
        return false;
    }
    if (reply != request) contractError("reply buffer is not the request buffer");
    if (*replyLength != requestLength) contractError("length variable does not hold the frame length");
    return true;
}

// ------------------------------------------------------------ Kwt350

Kwt350Model::Kwt350Model() {
    failCode = 5;
    g_kwt = this;
}
Kwt350Model::~Kwt350Model() {
    if (g_kwt == this) g_kwt = nullptr;
}
Kwt350Model *Kwt350Model::current() { return g_kwt; }

ReaderTransmitFn Kwt350Model::transmitFn() {
    return [](uint8_t *request, int32_t requestLength, uint8_t *reply, int32_t *replyLength) -> int32_t {
        return g_kwt != nullptr ? g_kwt->handle(request, requestLength, reply, replyLength) : kNoDevice;
    };
}

int32_t Kwt350Model::handle(uint8_t *request, int32_t requestLength, uint8_t *reply, int32_t *replyLength) {
    record(request, requestLength, replyLength);
    if (fault == Fault::FailTransmit) return failCode;
    if (!sharedBufferCall(request, requestLength, reply, replyLength)) return kNoDevice;

    const Bytes req(request, request + std::max(requestLength, 0));
    const size_t len = req.size();
    const Bytes refusal = kwtFrame('N', {});
    auto answer = [&](const Bytes &frame) {
        emit(*this, frame.size() <= kKwtCapacity ? frame : refusal, reply, kKwtCapacity, replyLength);
        return 0;
    };
    if (len < 10 || len > kKwtCapacity) {
        badFrame("frame length");
        return answer(refusal);
    }
    if (req[0] != 0x10 || req[1] != 0x02 || req[4] != 0x43 || req[len - 3] != 0x10 || req[len - 2] != 0x03) {
        badFrame("frame bytes");
        return answer(refusal);
    }
    if (be16(&req[2]) != len - 7) {
        badFrame("length field");
        return answer(refusal);
    }
    if (xorOf(req.data(), len - 1) != req[len - 1]) {
        badFrame("check byte");
        return answer(refusal);
    }
    const Bytes cmd(req.begin() + 5, req.end() - 3);
    if (fault == Fault::Refuse) return answer(refusal);

    Bytes out;
    const char c0 = static_cast<char>(cmd[0]);
    const char c1 = static_cast<char>(cmd[1]);
    if (c0 == 'C' && c1 == '1' && cmd.size() == 2) {
        out = kwtPresence(contactPresent);
    } else if (c0 == 'B' && c1 == '0' && cmd.size() == 3 && cmd[2] == '1') {
        if (!contactPresent) return answer(refusal);
        contactPowered = true;
        contactlessPowered = false;
        const Bytes atr = card().powerOn(emvcard::Interface::Contact);
        if (atr.empty()) return answer(refusal);  // a card without contacts
        out = kwtFrame('P', atr);
    } else if (c0 == 'B' && c1 == '1' && cmd.size() == 2) {
        contactPowered = false;
        card().powerOff();
        out = kwtFrame('P', {});
    } else if (c0 == 'B' && c1 == '2') {
        if (!contactPowered || !contactPresent) return answer(refusal);
        out = kwtFrame('P', exchange("contact", std::span<const uint8_t>(cmd).subspan(2)));
        if (fault == Fault::Overflow) {
            putBe16(out, 2, overflowLength);
            kwtReseal(out);
        }
    } else if (c0 == 'P' && c1 == '0' && cmd.size() == 2) {
        if (!contactlessPresent) return answer(refusal);
        contactlessPowered = true;
        contactPowered = false;
        const Bytes info = card().powerOn(emvcard::Interface::Contactless);
        if (info.empty()) return answer(refusal);  // a contact-only card answers no field
        out = kwtFrame('P', info);
    } else if (c0 == 'P' && c1 == '1' && cmd.size() == 2) {
        contactlessPowered = false;
        card().powerOff();
        out = kwtFrame('P', {});
    } else if (c0 == 'P' && c1 == '2' && cmd.size() >= 4) {
        if (be16(&cmd[2]) != cmd.size() - 4) {
            badFrame("APDU length");
            return answer(refusal);
        }
        if (!contactlessPowered || !contactlessPresent) return answer(refusal);
        const Bytes response = exchange("kwt350-contactless", std::span<const uint8_t>(cmd).subspan(4));
        Bytes payload{0x00, 0x00};
        pushBe16(payload, fault == Fault::Overflow ? overflowLength : response.size());
        payload.insert(payload.end(), response.begin(), response.end());
        out = kwtFrame('P', payload);
    } else {
        badFrame("unknown command");
        return answer(refusal);
    }
    if (fault == Fault::Overflow && !(c0 == 'B' && c1 == '2') && !(c0 == 'P' && c1 == '2')) {
        putBe16(out, 2, overflowLength);
        kwtReseal(out);
    }
    return answer(out);
}

// ------------------------------------------------------------ module

PiccModuleModel::PiccModuleModel() {
    failCode = 9;
    g_module = this;
}
PiccModuleModel::~PiccModuleModel() {
    if (g_module == this) g_module = nullptr;
}
PiccModuleModel *PiccModuleModel::current() { return g_module; }

ReaderTransmitFn PiccModuleModel::transmitFn() {
    return [](uint8_t *request, int32_t requestLength, uint8_t *reply, int32_t *replyLength) -> int32_t {
        return g_module != nullptr ? g_module->handle(request, requestLength, reply, replyLength) : kNoDevice;
    };
}

int32_t PiccModuleModel::handle(uint8_t *request, int32_t requestLength, uint8_t *reply, int32_t *replyLength) {
    record(request, requestLength, replyLength);
    if (fault == Fault::FailTransmit) return failCode;
    if (!sharedBufferCall(request, requestLength, reply, replyLength)) return kNoDevice;

    const Bytes req(request, request + std::max(requestLength, 0));
    const size_t len = req.size();
    const bool apduFrame = len >= 5 && req[3] == '@' && req[4] == '1';
    const size_t capacity = apduFrame ? kModuleApduCapacity : kModuleSmallCapacity;
    auto answer = [&](const Bytes &frame) {
        emit(*this, frame.size() <= capacity ? frame : moduleShort(0, 0, 0xFE), reply, capacity, replyLength);
        return 0;
    };
    if (len < 7 || len > capacity) {
        badFrame("frame length");
        return answer(moduleShort(0, 0, 0xFF));
    }
    if (req[0] != 0x02 || req[len - 2] != 0x03 || be16(&req[1]) != len - 5) {
        badFrame("frame bytes");
        return answer(moduleShort(0, 0, 0xFF));
    }
    if (xorOf(req.data(), len - 1) != req[len - 1]) {
        badFrame("check byte");
        return answer(moduleShort(0, 0, 0xFF));
    }
    const Bytes data(req.begin() + 3, req.end() - 2);
    const uint8_t c0 = data[0];
    const uint8_t c1 = data[1];
    if (fault == Fault::Refuse) return answer(moduleShort(c0, c1, refuseStatus));

    Bytes out;
    if (c0 == '@' && c1 == '0' && data.size() == 2) {
        if (!cardPresent || !card().supports(emvcard::Interface::Contactless))
            return answer(moduleShort(c0, c1, noCardStatus));
        cardActive = true;
        const Bytes info = card().powerOn(emvcard::Interface::Contactless);
        Bytes body{c0, c1, static_cast<uint8_t>(info.size()), 0x00};
        body.insert(body.end(), info.begin(), info.end());
        out = moduleFrame(body);
        if (fault == Fault::Overflow) {
            out[5] = static_cast<uint8_t>(overflowLength & 0xFF);
            out.back() = xorOf(out.data(), out.size() - 1);
        }
    } else if (c0 == '@' && c1 == '1') {
        if (!cardActive || !cardPresent) return answer(moduleShort(c0, c1, notActiveStatus));
        Bytes body{c0, c1, 0x00};
        const Bytes response = exchange("contactless", std::span<const uint8_t>(data).subspan(2));
        body.insert(body.end(), response.begin(), response.end());
        out = moduleFrame(body);
    } else if (c0 == '@' && c1 == '3' && data.size() == 2) {
        cardActive = false;
        card().powerOff();
        out = moduleFrame({c0, c1, 0x00});
    } else if (c0 == 'A' && c1 == '0' && data.size() == 3 && data[2] == 0x01) {
        ++beeps;
        out = moduleFrame({c0, c1, 0x00});
    } else {
        badFrame("unknown command");
        return answer(moduleShort(c0, c1, 0xFF));
    }
    if (fault == Fault::Overflow && !(c0 == '@' && c1 == '0')) {
        putBe16(out, 1, overflowLength);
        out.back() = xorOf(out.data(), out.size() - 1);
    }
    return answer(out);
}

// ------------------------------------------------------------ Xol

XolModel::XolModel() {
    failCode = 7;
    g_xol = this;
}
XolModel::~XolModel() {
    if (g_xol == this) g_xol = nullptr;
}
XolModel *XolModel::current() { return g_xol; }

ReaderTransmitFn XolModel::transmitFn() {
    return [](uint8_t *request, int32_t requestLength, uint8_t *reply, int32_t *replyLength) -> int32_t {
        return g_xol != nullptr ? g_xol->handle(request, requestLength, reply, replyLength) : kNoDevice;
    };
}

int32_t XolModel::handle(uint8_t *request, int32_t requestLength, uint8_t *reply, int32_t *replyLength) {
    record(request, requestLength, replyLength);
    if (fault == Fault::FailTransmit) return failCode;
    if (request == nullptr || reply == nullptr || replyLength == nullptr || requestLength < 2) {
        contractError("null buffer, length or request");
        return kNoDevice;
    }
    const Bytes req(request, request + requestLength);
    const size_t len = req.size();
    const uint8_t command = req[1];
    const bool apdu = req[0] == 0x02 && command == 0x07;
    auto answer = [&](uint16_t sw, const Bytes &data) {
        Bytes out = xolReply(command, sw, data);
        if (out.size() > kXolCapacity) out = xolReply(command, 0x6700, {});
        if (fault == Fault::Overflow) putBe16(out, 2, overflowLength);
        emit(*this, out, reply, kXolCapacity, replyLength);
        return 0;
    };

    if (apdu) {
        if (reply != request) contractError("APDU reply buffer is not the request buffer");
        if (*replyLength != requestLength) contractError("length variable does not hold the request length");
    } else {
        if (reply == request) contractError("fixed command replied into its request");
        if (*replyLength != 0) contractError("length variable not 0 for a fixed command");
        if (std::any_of(reply, reply + kXolCapacity, [](uint8_t b) { return b != 0; }))
            contractError("reply buffer not cleared");
    }
    if (fault == Fault::Refuse) return answer(refuseStatus, {});

    if (!apdu) {
        const Bytes powerUp{0x02, 0x01, 0x00, 0x00}, poll{0x02, 0x05, 0x00, 0x01, 0x00},
            powerDown{0x02, 0x03, 0x00, 0x00}, beep{0x02, 0x0F, 0x00, 0x00};
        if (req == powerUp) {
            fieldOn = true;
            return answer(0x0000, {});
        }
        if (req == poll) {
            if (!fieldOn || !cardPresent || !card().supports(emvcard::Interface::Contactless))
                return answer(0x0DBA, {});
            cardActive = true;
            return answer(0x0000, card().powerOn(emvcard::Interface::Contactless));
        }
        if (req == powerDown) {
            fieldOn = false;
            cardActive = false;
            card().powerOff();
            return answer(0x0000, {});
        }
        if (req == beep) {
            ++beeps;
            return answer(0x0000, {});
        }
        badFrame("unknown fixed command");
        return answer(0x6D00, {});
    }

    // A wrapped APDU: 02 07 <length> CLA INS P1 P2, then nothing (case 1),
    // 00 Le (case 2), 00 Lc <data> (case 3) or 00 Lc <data> 00 Le (case 4);
    // the length field counts every byte from offset 4. Earlier library
    // versions sent a case-3 command with its last data byte repeated as
    // Le under a length field one short: that frame is taken as case 3.
    if (len < 8 || len > kXolCapacity) {
        badFrame("APDU request length");
        return answer(0x6700, {});
    }
    const size_t field = be16(&req[2]);
    const size_t lc = len >= 10 ? req[9] : 0;
    Bytes capdu(req.begin() + 4, req.begin() + 8);
    auto lcAndData = [&] {
        capdu.push_back(static_cast<uint8_t>(lc));
        capdu.insert(capdu.end(), req.begin() + 10, req.begin() + 10 + static_cast<std::ptrdiff_t>(lc));
    };
    const bool widened = len < 10 || req[8] == 0x00;
    const bool longForm = len >= 12 && len == 12 + lc && req[10 + lc] == 0x00;
    if (len == 8 && field == 4) {
        // case 1
    } else if (len == 10 && field == 6 && widened) {
        capdu.push_back(req[9]);
    } else if (lc != 0 && len == 10 + lc && field == len - 4 &&
               widened) {  // NOLINT(bugprone-branch-clone): case 3 and its earlier frame stay apart
        lcAndData();
    } else if (longForm && field == len - 4 && widened) {
        lcAndData();
        capdu.push_back(req[11 + lc]);
    } else if (longForm && lc != 0 && field == len - 5 && widened && req[11 + lc] == req[9 + lc]) {
        lcAndData();  // the earlier case-3 frame
    } else {
        badFrame("APDU request length or Lc/Le widening");
        return answer(0x6700, {});
    }
    if (!cardActive || !cardPresent) return answer(0x6F00, {});
    return answer(0x0000, exchange("xol", capdu));
}

}  // namespace readerdev
