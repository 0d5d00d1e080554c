// InputEchoText and InputEchoTextEX over any starting text, lengths and
// time-out, driven by a key script. The caller's buffer is allocated to
// exactly maxLen + 1 bytes.
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "termsdk.h"

using fuzzsupport::check;
using testsupport::FakeHost;

namespace {
size_t g_max = 0;
bool g_ex = false;
int32_t g_line = 0;

int32_t TERMSDK_CALL show(const char *text, int32_t line, int32_t align, int32_t, int32_t) {
    check(text != nullptr, "null text drawn");
    const size_t len = std::strlen(text);
    check(len <= g_max, "entry drawn too long", static_cast<long long>(len));
    check(align == ALIGN_CENTER || align == ALIGN_RIGHT, "alignment", align);
    if (g_ex && align == ALIGN_RIGHT && line != g_line) check(line == g_line - 1 && len <= 16, "upper line", line);
    if (!g_ex) check(line == g_line, "line", line);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    FuzzedDataProvider in(data, size);
    FakeHost host;
    g_ex = in.ConsumeBool();
    const bool wide = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const int32_t minLen = wide ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(0, 20);
    const int32_t maxLen = wide ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(0, 40);
    g_line = in.ConsumeIntegralInRange<int32_t>(-1, 8);
    const int32_t timeOut = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<int32_t>(-1, 20);
    g_max = static_cast<uint8_t>(static_cast<uint32_t>(maxLen) & 0xFF);
    const size_t min = static_cast<uint8_t>(static_cast<uint32_t>(minLen) & 0xFF);

    std::unique_ptr<char[]> buf(new char[g_max + 1]);
    const std::string initial = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, g_max + 1));
    std::memset(buf.get(), in.ConsumeBool() ? 0 : 'Q', g_max + 1);
    std::memcpy(buf.get(), initial.data(), initial.size());
    fuzzsupport::scriptKeys(in, host);

    const int32_t r = g_ex ? InputEchoTextEX(show, buf.get(), minLen, maxLen, g_line, timeOut)
                           : InputEchoText(show, buf.get(), minLen, maxLen, g_line, timeOut);
    fuzzsupport::checkHostQuiet();
    check(r == 0 || r == TERMSDK_E_INPUT_CANCEL || (r == TERMSDK_E_INPUT_TIMEOUT && timeOut > 0), "result", r);
    const size_t len = strnlen(buf.get(), g_max + 1);
    check(len <= g_max, "text not terminated within maxLen + 1", static_cast<long long>(len));
    if (r == 0) check(len >= min, "accepted below minLen", static_cast<long long>(len));
    return 0;
}
