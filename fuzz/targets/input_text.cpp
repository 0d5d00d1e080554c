// InputText in all five modes (and unknown ones) with any lengths, time-out
// and starting buffer, driven by a key script. The caller's buffer is
// allocated to exactly maxLen + 1 bytes.
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "termsdk.h"

using fuzzsupport::check;
using testsupport::FakeHost;

namespace {
int32_t g_type = 0;
size_t g_max = 0;
int32_t g_line = 0;

int32_t TERMSDK_CALL show(const char *text, int32_t line, int32_t align, int32_t modeFlag, int32_t highlight) {
    check(text != nullptr, "null text drawn");
    const size_t len = std::strlen(text);
    check(line == g_line && align == ALIGN_RIGHT && modeFlag == 1 && highlight == 0, "draw arguments");
    if (g_type == INPUT_AMOUNT) {
        check(len <= 13, "amount drawn too long", static_cast<long long>(len));
    } else {
        check(len <= g_max, "entry drawn too long", static_cast<long long>(len));
    }
    if (g_type == INPUT_PASSWORD)
        for (size_t i = 0; i < len; ++i) check(text[i] == '*', "password drawn in clear");
    return 0;
}

uint8_t low8(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    FuzzedDataProvider in(data, size);
    FakeHost host;

    const int32_t type = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? in.ConsumeIntegral<int32_t>()
                                                                    : in.ConsumeIntegralInRange<int32_t>(0, 4);
    const bool wide = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const int32_t minLen = wide ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(0, 20);
    const int32_t maxLen = wide ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(0, 40);
    const int32_t line = in.ConsumeIntegralInRange<int32_t>(-2, 9);
    const int32_t timeOut = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<int32_t>(-1, 20);
    const size_t max = low8(maxLen);
    const size_t min = low8(minLen);

    // The caller's buffer, possibly holding text (or no zero at all).
    std::unique_ptr<char[]> buf(new char[max + 1]);
    const std::string initial = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, max + 1));
    std::memset(buf.get(), in.ConsumeBool() ? 0 : '7', max + 1);
    std::memcpy(buf.get(), initial.data(), initial.size());
    fuzzsupport::scriptKeys(in, host);

    g_type = type;
    g_max = max;
    g_line = line;
    const int32_t r = InputText(show, buf.get(), type, minLen, maxLen, line, timeOut);
    fuzzsupport::checkHostQuiet();

    if (type < 0 || type > 4) {
        check(r == TERMSDK_E_INPUT_PARAM, "unknown type accepted", r);
        return 0;
    }
    check(r == 0 || r == TERMSDK_E_INPUT_CANCEL || (r == TERMSDK_E_INPUT_TIMEOUT && timeOut > 0), "result", r);
    const size_t len = strnlen(buf.get(), max + 1);
    check(len <= max, "text not terminated within maxLen + 1", static_cast<long long>(len));
    if (r == 0) check(len >= min, "accepted below minLen", static_cast<long long>(len));
    if (type == INPUT_NUMERIC)
        for (size_t i = 0; i < len; ++i) check(buf[i] >= '0' && buf[i] <= '9', "numeric entry holds a non-digit");
    if (type == INPUT_TEXT)
        for (size_t i = 0; i < len; ++i)
            check((buf[i] >= '0' && buf[i] <= '9') || (buf[i] >= 'A' && buf[i] <= 'Z') ||
                      (buf[i] >= 'a' && buf[i] <= 'z') || buf[i] == '.' || buf[i] == ',',
                  "text entry holds a character of no letter group", buf[i]);
    check(InputText(nullptr, buf.get(), type, minLen, maxLen, line, timeOut) == TERMSDK_E_INPUT_PARAM, "null display");
    return 0;
}
