// Helpers for the keypad editor tests: a caller buffer of exactly the size
// the editors may use, the log without its source line numbers, an
// allocator that watches the editors' working buffers, and the check that
// an editor's working buffer is wiped however its entry ends.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DisplayRecorder.h"
#include "FakeHost.h"
#include "internal/WorkingBuffer.h"
#include "termsdk.h"

namespace testsupport {

// A heap buffer of exactly maxLen + 1 bytes, so AddressSanitizer reports a
// write or read one byte past it.
class CallerBuffer {
public:
    explicit CallerBuffer(size_t maxLen, const std::string &initial = {}, char fill = '\0')
        : size_(maxLen + 1), data_(static_cast<char *>(std::malloc(size_))) {
        std::memset(data_, fill, size_);
        std::memcpy(data_, initial.data(), initial.size() < size_ ? initial.size() : size_);
    }
    ~CallerBuffer() { std::free(data_); }
    CallerBuffer(const CallerBuffer &) = delete;
    CallerBuffer &operator=(const CallerBuffer &) = delete;
    char *data() { return data_; }
    size_t size() const { return size_; }
    // The text up to the first zero (the whole buffer when it holds none).
    std::string text() const { return std::string(data_, strnlen(data_, size_)); }
    std::string bytes() const { return std::string(data_, size_); }

private:
    size_t size_;
    char *data_;
};

// "SDK debug info[source\Keyboard:inputAmount:123] " -> "...:inputAmount:#] ".
inline std::string withoutLineNumbers(const std::string &log) {
    static const std::regex kLine(R"((SDK debug info\[[^:\]]*:[^:\]]*:)[0-9]+\])");
    return std::regex_replace(log, kLine, "$1#]");
}

// Allocator for the editors' working buffers: counts allocations and
// releases, can refuse, and records each buffer's bytes as they were when
// released (the pool memory stays valid, so nothing is read after free).
class WatchedAllocator {
public:
    explicit WatchedAllocator(bool refuse = false) {
        self() = this;
        refuse_ = refuse;
        const termsdk::keyboard::WorkingBufferAllocator a{allocate, release};
        termsdk::keyboard::setWorkingBufferAllocator(&a);
    }
    ~WatchedAllocator() {
        termsdk::keyboard::setWorkingBufferAllocator(nullptr);
        self() = nullptr;
    }
    WatchedAllocator(const WatchedAllocator &) = delete;
    WatchedAllocator &operator=(const WatchedAllocator &) = delete;

    int allocations() const { return allocations_; }
    int releases() const { return releases_; }
    const std::vector<size_t> &sizes() const { return sizes_; }
    // The bytes of each released buffer at the moment of its release.
    const std::vector<std::string> &released() const { return released_; }

private:
    struct Block {
        size_t size;
        std::unique_ptr<char[]> bytes;
    };
    static WatchedAllocator *&self() {
        static WatchedAllocator *s = nullptr;
        return s;
    }
    static void *allocate(size_t size) {
        WatchedAllocator &w = *self();
        if (w.refuse_) return nullptr;
        ++w.allocations_;
        w.sizes_.push_back(size);
        // Filled with a pattern, so a buffer used without zeroing shows.
        w.blocks_.push_back(Block{size, std::make_unique<char[]>(size)});
        std::memset(w.blocks_.back().bytes.get(), 0x5A, size);
        return w.blocks_.back().bytes.get();
    }
    static void release(void *p) {
        WatchedAllocator &w = *self();
        for (const auto &b : w.blocks_) {
            if (b.bytes.get() == p) {
                ++w.releases_;
                w.released_.emplace_back(b.bytes.get(), b.size);
                return;
            }
        }
        ADD_FAILURE() << "released a buffer that was not allocated here";
    }

    bool refuse_ = false;
    int allocations_ = 0;
    int releases_ = 0;
    std::vector<size_t> sizes_;
    std::vector<Block> blocks_;
    std::vector<std::string> released_;
};

// Runs an entry once for each way it can end after two digits: Enter, Cancel
// and the time-out (no key within the 1-second limit). Each run has its own
// host, display and watched allocator; entry(shown, timeOut) makes the call
// and returns its result. The editor must have taken one working buffer of
// workingSize bytes and released it all zeros.
template <class Entry>
void expectWorkingBufferWipedOnEveryEnd(size_t workingSize, Entry entry) {
    struct End {
        const char *name;
        std::vector<int> keys;
        int32_t timeOut;
        int32_t result;
    };
    const End ends[] = {
        {"enter", {'1', '2', '3', KEY_ENTER}, 0, 0},
        {"cancel", {'1', '2', KEY_CANCEL}, 0, -111},
        {"time-out", {'1', '2'}, 1, -110},
    };
    for (const auto &e : ends) {
        SCOPED_TRACE(e.name);
        WatchedAllocator allocator;
        FakeHost host;
        host.setIdleWhenDone(true);
        DisplayRecorder shown;
        for (int k : e.keys) host.key(k);
        EXPECT_EQ(entry(shown, e.timeOut), e.result);
        EXPECT_EQ(allocator.sizes(), std::vector<size_t>{workingSize});
        ASSERT_EQ(allocator.releases(), 1);
        EXPECT_EQ(allocator.released()[0], std::string(workingSize, '\0'));
    }
}

}  // namespace testsupport
