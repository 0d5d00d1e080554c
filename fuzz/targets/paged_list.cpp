// DispMultiPage and DispMultiPageStr over lists of any length (ids and
// 50-byte slots allocated to their exact count) driven by a key script.
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "termsdk.h"

using fuzzsupport::check;
using testsupport::FakeHost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    FuzzedDataProvider in(data, size);
    FakeHost host;

    const bool texts = in.ConsumeBool();
    const int8_t count = in.ConsumeIntegral<int8_t>();
    const int8_t perPage = in.ConsumeBool() ? in.ConsumeIntegralInRange<int8_t>(1, 10) : in.ConsumeIntegral<int8_t>();
    const int32_t titleId = in.ConsumeBool() ? -1 : 900;
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    std::unique_ptr<int32_t[]> ids(new int32_t[n]);
    std::unique_ptr<char[][50]> slots(new char[n][50]);
    for (size_t i = 0; i < n; ++i) {
        ids[i] = static_cast<int32_t>(i % 8);
        // Slots may be full to their last byte with no zero.
        const std::string t = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 50));
        std::memset(slots[i], 0, 50);
        std::memcpy(slots[i], t.data(), t.size());
    }
    for (int32_t id = 0; id < 8; ++id) host.setString(id, fuzzsupport::text(in, 70));
    if (perPage >= 1) fuzzsupport::scriptKeys(in, host);

    const int32_t r = texts ? DispMultiPageStr(titleId, slots.get(), count, perPage)
                            : DispMultiPage(titleId, ids.get(), count, perPage);
    fuzzsupport::checkHostQuiet();
    if (perPage < 1) {
        check(r == TERMSDK_LIST_CANCEL && host.events().empty(), "list without rows", r);
        return 0;
    }
    const int32_t lastPage = n == 0 ? 0 : (static_cast<int32_t>(n) - 1) / perPage;
    check(r == TERMSDK_LIST_CANCEL || (r >= 1 && r <= lastPage * perPage + 9), "list result", r);
    for (const auto &e : host.events("displayText")) {
        check(e.text.size() <= 49, "row too long", static_cast<long long>(e.text.size()));
        check(e.a <= perPage, "row below the page", e.a);
    }
    return 0;
}
