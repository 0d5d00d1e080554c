// dispMenu over menus of any shape (item array allocated to its exact
// count) driven by a key script from the fuzzer's bytes.
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "termsdk.h"

using fuzzsupport::check;
using testsupport::FakeHost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    FuzzedDataProvider in(data, size);
    FakeHost host;

    const int32_t itemCount = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-3, 24)
                                               : in.ConsumeIntegralInRange<int32_t>(0, 3);
    const int32_t hasTitle = in.ConsumeIntegralInRange<int32_t>(-1, 2);
    const uint16_t timeoutSec = in.ConsumeBool() ? in.ConsumeIntegral<uint16_t>() : 0;
    const size_t n = itemCount > 0 ? static_cast<size_t>(itemCount) : 0;
    std::unique_ptr<MenuItem[]> items(new MenuItem[n]);
    for (size_t i = 0; i < n; ++i) {
        const int32_t id = in.ConsumeIntegralInRange<int32_t>(0, 30);
        host.setString(id, fuzzsupport::text(in, 40));
        items[i] = MenuItem{id, in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegralInRange<int32_t>(-1, 3), 0xA5A5A5A5u,
                            in.ConsumeIntegral<int32_t>()};
    }
    const int32_t titleHighlight = n > 0 ? items[0].highlight : 0;
    fuzzsupport::scriptKeys(in, host);

    MenuRecord menu{hasTitle, items.get(), itemCount, timeoutSec};
    const int32_t r = dispMenu(&menu);
    fuzzsupport::checkHostQuiet();

    const int32_t entries = itemCount - (hasTitle == 1 ? 1 : 0);
    if (entries < 1) {
        check(r == TERMSDK_MENU_CANCEL, "empty menu result", r);
        check(host.events().empty(), "empty menu drew or read keys");
    } else {
        check((r >= 1 && r <= entries) || r == TERMSDK_MENU_CANCEL || (r == TERMSDK_MENU_TIMEOUT && timeoutSec != 0),
              "menu result", r);
    }
    for (size_t i = 0; i < n; ++i)
        check(items[i].extra == 0xA5A5A5A5u, "extra field written", static_cast<long long>(i));
    if (hasTitle == 1 && n > 0) check(items[0].highlight == titleHighlight, "title highlight written");
    for (const auto &e : host.events("displayText")) check(e.text.size() <= 19, "item text too long");
    return 0;
}
