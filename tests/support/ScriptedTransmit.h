// A scripted reader transmit function for the link tests: it records every
// call (the request bytes, the lengths, whether the reply buffer is the
// request buffer, and optionally the reply buffer as it was handed over)
// and answers each call from a queue of scripted replies.
//
// Install ScriptedTransmit::fn with a link's Init function. Each call takes
// the next Reply: a non-zero rc is returned without touching the buffers;
// otherwise the reply bytes are written at the start of the reply buffer
// and, when replyLength is not kKeep, stored in the length variable. A call
// with no reply left fails the test and returns 99.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "termsdk.h"

namespace testsupport {

class ScriptedTransmit {
public:
    static constexpr int32_t kKeep = INT32_MIN;

    struct Reply {
        int32_t rc = 0;
        std::vector<uint8_t> bytes;
        int32_t replyLength = kKeep;
    };

    struct Call {
        std::vector<uint8_t> request;
        int32_t requestLength = 0;
        int32_t replyLengthOnEntry = 0;
        bool replyIsRequest = false;
        std::vector<uint8_t> replyOnEntry;  // the first inspectReply bytes of the reply buffer
    };

    static ScriptedTransmit &instance() {
        static ScriptedTransmit s;
        return s;
    }
    static void reset() { instance() = ScriptedTransmit(); }

    static void answer(std::vector<uint8_t> bytes, int32_t replyLength = kKeep) {
        instance().replies.push_back({0, std::move(bytes), replyLength});
    }
    static void fail(int32_t rc) { instance().replies.push_back({rc, {}, kKeep}); }
    static const std::vector<Call> &calls() { return instance().calls_; }

    static int32_t TERMSDK_CALL fn(uint8_t *request, int32_t requestLength, uint8_t *reply, int32_t *replyLength) {
        ScriptedTransmit &s = instance();
        Call c;
        c.requestLength = requestLength;
        if (request != nullptr && requestLength > 0) c.request.assign(request, request + requestLength);
        c.replyLengthOnEntry = replyLength != nullptr ? *replyLength : -1;
        c.replyIsRequest = reply == request;
        if (reply != nullptr) c.replyOnEntry.assign(reply, reply + s.inspectReply);
        s.calls_.push_back(std::move(c));
        if (s.replies.empty()) {
            ADD_FAILURE() << "transmit called with no scripted reply left";
            return 99;
        }
        Reply r = std::move(s.replies.front());
        s.replies.pop_front();
        if (r.rc != 0) return r.rc;
        if (!r.bytes.empty()) std::memcpy(reply, r.bytes.data(), r.bytes.size());
        if (r.replyLength != kKeep && replyLength != nullptr) *replyLength = r.replyLength;
        return 0;
    }

    std::deque<Reply> replies;
    size_t inspectReply = 0;

private:
    std::vector<Call> calls_;
};

// Bytes from a list, e.g. bytes({0x10, 0x02}).
inline std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// A heap buffer of exactly n bytes, filled with fill, so that AddressSanitizer
// sees any access past its end.
class ExactBuffer {
public:
    explicit ExactBuffer(size_t n, uint8_t fill = 0xEE) : n_(n), p_(new uint8_t[n]) { std::memset(p_, fill, n_); }
    ~ExactBuffer() { delete[] p_; }
    ExactBuffer(const ExactBuffer &) = delete;
    ExactBuffer &operator=(const ExactBuffer &) = delete;
    uint8_t *data() { return p_; }
    size_t size() const { return n_; }
    std::vector<uint8_t> first(size_t k) const { return std::vector<uint8_t>(p_, p_ + k); }
    bool allAre(uint8_t v) const {
        for (size_t i = 0; i < n_; ++i)
            if (p_[i] != v) return false;
        return true;
    }

private:
    size_t n_;
    uint8_t *p_;
};

}  // namespace testsupport
