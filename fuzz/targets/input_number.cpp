// InputNumber with any lengths and time-out, driven by a key script.
#include <climits>
#include <cstring>

#include "FuzzSupport.h"
#include "termsdk.h"

using fuzzsupport::check;
using testsupport::FakeHost;

namespace {
size_t g_max = 0;
std::string g_lastDraw;

int32_t TERMSDK_CALL show(const char *text, int32_t, int32_t align, int32_t, int32_t) {
    check(text != nullptr, "null text drawn");
    const size_t len = std::strlen(text);
    check(len <= g_max, "entry drawn too long", static_cast<long long>(len));
    for (size_t i = 0; i < len; ++i) check(text[i] >= '0' && text[i] <= '9', "non-digit drawn");
    check(align == ALIGN_RIGHT, "alignment");
    g_lastDraw = text;
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    FuzzedDataProvider in(data, size);
    FakeHost host;
    const bool wide = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const int32_t minLen = wide ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(0, 12);
    const int32_t maxLen = wide ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(0, 24);
    const int32_t timeOut = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<int32_t>(-1, 20);
    g_max = static_cast<uint8_t>(static_cast<uint32_t>(maxLen) & 0xFF);
    g_lastDraw.clear();
    fuzzsupport::scriptKeys(in, host);

    int32_t value = -12345;
    const int32_t r = InputNumber(show, &value, minLen, maxLen, 3, timeOut);
    fuzzsupport::checkHostQuiet();
    check(r == 0 || r == TERMSDK_E_INPUT_CANCEL || (r == TERMSDK_E_INPUT_TIMEOUT && timeOut > 0), "result", r);
    if (r != 0) {
        check(value == -12345, "value written on failure", value);
        return 0;
    }
    check(value >= 0, "negative value", value);
    // The value is the last drawn digits, saturated.
    long long want = 0;
    for (char c : g_lastDraw) want = std::min<long long>(want * 10 + (c - '0'), INT32_MAX);
    check(value == want, "value differs from the digits drawn", value);
    return 0;
}
