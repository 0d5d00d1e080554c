// Checks shared by the reader-frame targets.
#pragma once

#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "FuzzSupport.h"
#include "internal/ReaderFrames.h"

namespace fuzzsupport {

// The fuzzer's bytes in a heap block of exactly their size, so a read past
// a reply is reported.
class ExactBytes {
public:
    ExactBytes(const uint8_t *data, size_t size) : size_(size), bytes_(new uint8_t[size == 0 ? 1 : size]) {
        if (size != 0) std::memcpy(bytes_.get(), data, size);
    }
    std::span<const uint8_t> span() const { return {bytes_.get(), size_}; }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
};

// A delivered view lies inside the reply and within what a caller's buffer
// holds; a refusal delivers nothing.
inline void checkView(const termsdk::frames::ReplyView &v, std::span<const uint8_t> reply, const char *what) {
    using Kind = termsdk::frames::ReplyView::Kind;
    check(v.data.size() <= termsdk::frames::kMaxDelivery, what, static_cast<long long>(v.data.size()));
    if (!v.data.empty())
        check(v.data.data() >= reply.data() && v.data.data() + v.data.size() <= reply.data() + reply.size(), what);
    if (v.kind == Kind::Deliver) check(v.result == 0, what, v.result);
    if (v.kind != Kind::Deliver) check(v.data.empty(), what);
}

// A builder's output span, with guard bytes after it that must stay put;
// when it refuses (0), the span itself must stay put too.
class GuardedOut {
public:
    explicit GuardedOut(size_t size) : size_(size), bytes_(size + kGuard, 0xC3) {}
    std::span<uint8_t> span() { return {bytes_.data(), size_}; }
    void checkGuard(bool untouched) const {
        for (size_t i = untouched ? 0 : size_; i < bytes_.size(); ++i)
            check(bytes_[i] == 0xC3, "builder wrote outside its frame", static_cast<long long>(i));
    }
    const uint8_t *data() const { return bytes_.data(); }

private:
    static constexpr size_t kGuard = 16;
    size_t size_;
    std::vector<uint8_t> bytes_;
};

}  // namespace fuzzsupport
