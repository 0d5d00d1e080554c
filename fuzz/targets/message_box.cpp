// ShowMessageBox with any texts (some null) and wait, driven by a key
// script.
#include <string>

#include "FuzzSupport.h"
#include "termsdk.h"

using fuzzsupport::check;
using testsupport::FakeHost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    FuzzedDataProvider in(data, size);
    FakeHost host;
    std::string t[4];
    const char *p[4];
    for (int i = 0; i < 4; ++i) {
        t[i] = fuzzsupport::text(in, 80);
        p[i] = in.ConsumeIntegralInRange<int>(0, 9) == 0 ? nullptr : t[i].c_str();
    }
    const int32_t timeoutSec = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-2, 5)
                                                : in.ConsumeIntegral<int32_t>();
    fuzzsupport::scriptKeys(in, host, 24);
    const int32_t r = ShowMessageBox(p[0], p[1], p[2], p[3], timeoutSec);
    fuzzsupport::checkHostQuiet();
    check(r == 0 || r == 1, "message box result", r);
    if (timeoutSec <= 0) check(host.popKeyCount() == 0 && host.isKeyPressedCount() == 0, "read a key without a wait");
    return 0;
}
