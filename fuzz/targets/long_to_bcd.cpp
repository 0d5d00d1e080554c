// LongToBCD of any value into n bytes (exactly n allocated), read back
// with both BCD readers.
#include <climits>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "termsdk.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    FuzzedDataProvider in(data, size);
    const int32_t value = in.ConsumeIntegral<int32_t>();
    const int32_t n = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(1, 24) : in.ConsumeIntegral<int32_t>();
    if (n < 1) {
        uint8_t guard[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        check(LongToBCD(guard, value, n) == -1, "n below 1");
        check(guard[0] == 0xAA && guard[3] == 0xAA, "written for n below 1");
        return 0;
    }
    if (n > 4096) return 0;  // the output is the caller's n bytes; keep it small
    const size_t bytes = static_cast<size_t>(n);
    std::unique_ptr<uint8_t[]> out(new uint8_t[bytes]);
    check(LongToBCD(out.get(), value, n) == 0, "result");
    for (size_t i = 0; i < bytes; ++i)
        check((out[i] >> 4) <= 9 && (out[i] & 0x0F) <= 9, "nibble above 9", static_cast<long long>(i));

    // The lowest 2n digits of |value|, read back saturated to INT32_MAX.
    long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
    if (bytes < 9) {
        long long mod = 1;
        for (size_t i = 0; i < 2 * bytes; ++i) mod *= 10;
        magnitude %= mod;
    }
    const int32_t want = magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
    const uint8_t count = bytes > 255 ? 255 : static_cast<uint8_t>(bytes);
    if (bytes <= 255) {
        check(bcdNumericToLong(out.get(), count) == want, "bcdNumericToLong", want);
        check(byteArrayToLong(out.get(), count) == (count > 15 ? 0 : want), "byteArrayToLong", want);
    }
    check(LongToBCD(nullptr, value, n) == -1, "null output");
    return 0;
}
