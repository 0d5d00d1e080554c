// The BCD and binary readers over any bytes, each given exactly count
// bytes, against a plain digit walk.
#include <climits>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "termsdk.h"

using fuzzsupport::check;

namespace {
int32_t digitWalk(const uint8_t *b, size_t n) {
    long long v = 0;
    for (size_t i = 0; i < 2 * n; ++i) {
        const int d = i % 2 == 0 ? b[i / 2] >> 4 : b[i / 2] & 0x0F;
        if (d > 9) break;
        v = v * 10 + d;
        if (v > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(v);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    const size_t n = std::min<size_t>(size, 255);
    // Exactly count bytes: a read past them is a heap overflow.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n == 0 ? 1 : n]);
    if (n > 0) std::memcpy(bytes.get(), data, n);
    const uint8_t count = static_cast<uint8_t>(n);
    const int32_t want = digitWalk(bytes.get(), n);
    check(bcdNumericToLong(bytes.get(), count) == want, "bcdNumericToLong", want);
    check(byteArrayToLong(bytes.get(), count) == (n > 15 ? 0 : want), "byteArrayToLong", want);
    uint32_t be = 0;
    for (size_t i = 0; i < n; ++i) be = (be << 8) | bytes[i];
    check(byteArrayToInt(bytes.get(), count) == be, "byteArrayToInt", be);
    check(bcdNumericToLong(nullptr, count) == 0 && byteArrayToInt(nullptr, count) == 0, "null bytes");
    return 0;
}
