// The key store leaves no clear key in memory that the C runtime hands out
// again after the call. A key file's stream buffer holds whole records:
// every record that a lookup reads past, not only the one it returns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Hex.h"
#include "TestEnv.h"
#include "internal/Des.h"
#include "termsdk.h"

using namespace testsupport;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocatorReusesMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAllocatorReusesMemory = false;
#else
constexpr bool kAllocatorReusesMemory = true;
#endif
#else
constexpr bool kAllocatorReusesMemory = true;
#endif

// Takes the blocks the allocator hands out next, of the sizes a stream
// buffer has, and tells whether any of them still holds the pattern.
bool freedMemoryHolds(const Bytes &pattern) {
    std::vector<void *> blocks;
    bool found = false;
    for (size_t size : {size_t{4096}, size_t{8192}, size_t{4096}, size_t{1024}, size_t{65536}}) {
        void *p = std::malloc(size);
        if (p == nullptr) continue;
        blocks.push_back(p);
        const auto *bytes = static_cast<const unsigned char *>(p);
        for (size_t i = 0; !found && i + pattern.size() <= size; ++i) {
            found = std::memcmp(bytes + i, pattern.data(), pattern.size()) == 0;
        }
    }
    for (void *p : blocks) std::free(p);
    return found;
}

class KeyStoreMemory : public LibraryTest {};

// Keys that appear nowhere else in the process (not as constants in the
// test's image either: they are built at run time).
Bytes distinctKey(uint8_t seed) {
    Bytes k(16);
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(size_t{seed} * 37 + i * 11 + 5);
    return k;
}

TEST_F(KeyStoreMemory, KeyFileBuffersAreWipedBeforeTheCallReturns) {
    if (!kAllocatorReusesMemory) GTEST_SKIP() << "this allocator never hands freed memory out again";
    // Several master keys in the file, then a working-key injection that
    // reads past all of them and writes a clear working key.
    std::vector<Bytes> masters;
    for (uint8_t i = 1; i <= 4; ++i) {
        masters.push_back(distinctKey(i));
        ASSERT_EQ(Zel_PciInjectTmk(i, masters.back().data(), 16), 0);
    }
    const Bytes enciphered = distinctKey(9);
    Bytes clearWorkingKey(16);
    ASSERT_EQ(termsdk::Des(enciphered.data(), 16, masters.back().data(), 16, clearWorkingKey.data(), 0, 1), 0);
    ASSERT_EQ(Zel_PciInjectPinWk(1, enciphered.data(), 16, 4), 0);

    bool found[5];
    for (size_t i = 0; i < masters.size(); ++i) found[i] = freedMemoryHolds(masters[i]);
    found[4] = freedMemoryHolds(clearWorkingKey);
    for (size_t i = 0; i < masters.size(); ++i) EXPECT_FALSE(found[i]) << "master key " << i + 1;
    EXPECT_FALSE(found[4]) << "clear working key";
    EXPECT_EQ(hex(readFile("pinwk.dat").substr(0, 16)), hex(clearWorkingKey));
}

}  // namespace
