// Frame builders and reply parsers of the reader links (see
// internal/ReaderFrames.h). No state, no I/O.
#include "internal/ReaderFrames.h"

#include "internal/Bytes.h"
#include "termsdk.h"

namespace termsdk::frames {

namespace {

uint8_t xorOf(std::span<const uint8_t> bytes) {
    uint8_t x = 0;
    for (uint8_t b : bytes) x = static_cast<uint8_t>(x ^ b);
    return x;
}

uint32_t be16At(std::span<const uint8_t> bytes, size_t offset) { return getBe16(bytes.data() + offset); }

ReplyView deliver(std::span<const uint8_t> reply, size_t offset, size_t length) {
    return {ReplyView::Kind::Deliver, 0, reply.subspan(offset, length)};
}

ReplyView status(int32_t value) { return {ReplyView::Kind::Status, value, {}}; }

ReplyView refused(int32_t value = kRefused) { return {ReplyView::Kind::Refused, value, {}}; }

// offset + length within a span of `size` bytes, without overflow.
bool fits(size_t offset, size_t length, size_t size) { return offset <= size && length <= size - offset; }

}  // namespace

int32_t handOver(const ReplyView &view, uint8_t *out, int32_t *outLength) {
    if (view.kind != ReplyView::Kind::Deliver) return view.result;
    if (out == nullptr || outLength == nullptr) return kRefused;
    copyBytesBounded(out, kMaxDelivery, view.data.data(), view.data.size());
    *outLength = static_cast<int32_t>(view.data.size());
    return 0;
}

// ---------------------------------------------------------------- Kwt350

size_t buildKwtFrame(std::span<const uint8_t> command, std::span<uint8_t> out) {
    const size_t n = command.size();
    if (n > out.size() || out.size() - n < kKwtFrameOverhead || n + 1 > 0xFFFF) return 0;
    out[0] = 0x10;
    out[1] = 0x02;
    putBe16(&out[2], static_cast<uint32_t>(n + 1));
    out[4] = 0x43;
    for (size_t i = 0; i < n; ++i) out[5 + i] = command[i];
    out[5 + n] = 0x10;
    out[6 + n] = 0x03;
    out[7 + n] = xorOf(out.first(7 + n));
    return n + kKwtFrameOverhead;
}

int32_t parseKwtPresence(std::span<const uint8_t> reply) {
    if (reply.size() < 5 || reply[4] != kKwtAccepted) return kNoCard;
    return reply[3] == 0x31 ? kCardPresent : kNoCard;
}

int32_t parseKwtStatus(std::span<const uint8_t> reply) {
    return reply.size() >= 5 && reply[4] == kKwtAccepted ? 0 : kRefused;
}

ReplyView parseKwtContactApdu(std::span<const uint8_t> reply) {
    if (reply.size() < 5 || reply[4] != kKwtAccepted) return refused();
    const uint32_t field = be16At(reply, 2);
    if (field == 0) return refused();
    const size_t n = field - 1;
    if (n > kMaxDelivery || !fits(5, n + 3, reply.size())) return refused();
    return deliver(reply, 5, n);
}

ReplyView parseKwtContactlessApdu(std::span<const uint8_t> reply) {
    if (reply.size() < 9 || reply[4] != kKwtAccepted) return refused();
    const size_t n = be16At(reply, 7);
    if (n > kMaxDelivery || !fits(9, n, reply.size())) return refused();
    return deliver(reply, 9, n);
}

// ---------------------------------------------------------------- module

size_t buildModuleFrame(std::span<const uint8_t> data, std::span<uint8_t> out) {
    const size_t n = data.size();
    if (n > out.size() || out.size() - n < kModuleFrameOverhead || n > 0xFFFF) return 0;
    out[0] = 0x02;
    putBe16(&out[1], static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) out[3 + i] = data[i];
    out[3 + n] = 0x03;
    out[4 + n] = xorOf(out.first(4 + n));
    return n + kModuleFrameOverhead;
}

namespace {
// L of a module reply; false when the reply cannot hold it.
bool moduleLength(std::span<const uint8_t> reply, uint32_t &l) {
    if (reply.size() < 3) return false;
    l = be16At(reply, 1);
    return true;
}
}  // namespace

ReplyView parseModuleStatus(std::span<const uint8_t> reply) {
    uint32_t l = 0;
    if (!moduleLength(reply, l)) return refused();
    if (l == 4) return reply.size() > 6 ? status(reply[6]) : refused();
    return deliver(reply, 0, 0);
}

ReplyView parseModulePoll(std::span<const uint8_t> reply) {
    ReplyView v = parseModuleStatus(reply);
    if (v.kind != ReplyView::Kind::Deliver) return v;
    if (reply.size() < 6) return refused();
    const size_t n = reply[5];
    if (n > kMaxDelivery || !fits(7, n, reply.size())) return refused();
    return deliver(reply, 7, n);
}

ReplyView parseModuleApdu(std::span<const uint8_t> reply) {
    ReplyView v = parseModuleStatus(reply);
    if (v.kind != ReplyView::Kind::Deliver) return v;
    const uint32_t l = be16At(reply, 1);
    if (l < 3) return refused();
    const size_t n = l - 3;
    if (n > kMaxDelivery || !fits(6, n, reply.size())) return refused();
    return deliver(reply, 6, n);
}

// ---------------------------------------------------------------- Xol

int32_t wrapXolApdu(std::span<const uint8_t> apdu, std::span<uint8_t> out) {
    const size_t len = apdu.size();
    if (len < 4) return kRefused;
    // The APDU's case, short form: header alone (1), header and Le (2),
    // header, Lc and data (3), header, Lc, data and Le (4). Lc is 1 to 255;
    // a byte 4 of 00 before more bytes opens an extended length.
    size_t lc = 0;
    bool withLe = len == 5;
    if (len > 5) {
        lc = apdu[4];
        if (lc == 0) return kRefused;  // extended length
        if (len == 5 + lc) {
            withLe = false;  // case 3
        } else if (len == 6 + lc) {
            withLe = true;  // case 4
        } else {
            return kRefused;  // Lc runs past the APDU, or bytes trail after Le
        }
    }
    const size_t requestLength = 8 + (lc != 0 ? 2 + lc : 0) + (withLe ? 2 : 0);
    if (requestLength > out.size()) return kRefused;
    out[0] = 0x02;
    out[1] = 0x07;
    // The length field counts every byte that follows it.
    putBe16(&out[2], static_cast<uint32_t>(requestLength - 4));
    for (size_t i = 0; i < 4; ++i) out[4 + i] = apdu[i];
    size_t at = 8;
    if (lc != 0) {
        out[at++] = 0x00;
        out[at++] = static_cast<uint8_t>(lc);
        for (size_t i = 0; i < lc; ++i) out[at++] = apdu[5 + i];
    }
    if (withLe) {
        out[at++] = 0x00;
        out[at++] = apdu[len - 1];
    }
    return static_cast<int32_t>(requestLength);
}

int32_t xolStatusResult(uint16_t statusWord, bool poll) {
    if (poll && statusWord == 0x0DBA) return 225;
    return static_cast<int16_t>(statusWord);
}

int32_t parseXolStatusByte(std::span<const uint8_t> reply) { return reply.size() > 4 ? reply[4] : kRefused; }

ReplyView parseXolPoll(std::span<const uint8_t> reply) {
    if (reply.size() < 6) return refused();
    const auto sw = static_cast<uint16_t>(be16At(reply, 4));
    if (sw != 0) return status(xolStatusResult(sw, true));
    const size_t n = be16At(reply, 2);
    if (n > kMaxDelivery || !fits(4, n, reply.size())) return refused();
    return deliver(reply, 4, n);
}

ReplyView parseXolApdu(std::span<const uint8_t> reply) {
    if (reply.size() < 6) return refused();
    const auto sw = static_cast<uint16_t>(be16At(reply, 4));
    if (sw != 0) return status(xolStatusResult(sw, false));
    const uint32_t field = be16At(reply, 2);
    if (field < 2) return refused();
    const size_t n = field - 2;
    if (n > kMaxDelivery || !fits(6, n, reply.size())) return refused();
    return deliver(reply, 6, n);
}

}  // namespace termsdk::frames
