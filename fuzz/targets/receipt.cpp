// printReceiptTemplate over items of any texts, offsets, alignments, gaps
// and margins, at any letters-per-line setting. The item table is allocated
// to its exact count; every line handed to the printer must fit the 49
// columns of the line buffer.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "termsdk.h"

using fuzzsupport::check;

namespace {
std::vector<uint8_t> g_attrs;
int32_t g_failAt = -1;
int32_t g_failValue = 0;
int32_t g_printed = 0;

int32_t TERMSDK_CALL print(int32_t attr, int32_t zero, int32_t twenty, const char *line) {
    check(line != nullptr, "null line");
    check(std::strlen(line) <= 49, "line longer than its buffer", static_cast<long long>(std::strlen(line)));
    check(zero == 0 && twenty == 20, "fixed print arguments");
    check(g_printed < static_cast<int32_t>(g_attrs.size()) && attr == g_attrs[static_cast<size_t>(g_printed)],
          "print attribute", attr);
    return g_printed++ == g_failAt ? g_failValue : 1;
}

int32_t field(FuzzedDataProvider &in) {
    return in.ConsumeIntegralInRange<int>(0, 4) == 0 ? in.ConsumeIntegral<int32_t>()
                                                     : in.ConsumeIntegralInRange<int32_t>(-5, 60);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    FuzzedDataProvider in(data, size);
    setLettersPerLine(in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(0, 60));
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, 6);
    std::vector<std::string> texts(2 * n);
    std::unique_ptr<ReceiptItem[]> items(new ReceiptItem[n]);
    g_attrs.clear();
    for (size_t i = 0; i < n; ++i) {
        texts[2 * i] = fuzzsupport::text(in, 70);
        texts[2 * i + 1] = fuzzsupport::text(in, 70);
        ReceiptItem &it = items[i];
        it.leftText = in.ConsumeIntegralInRange<int>(0, 4) == 0 ? nullptr : texts[2 * i].c_str();
        it.rightText = in.ConsumeIntegralInRange<int>(0, 2) == 0 ? nullptr : texts[2 * i + 1].c_str();
        it.leftOffset = field(in);
        it.leftAlign = in.ConsumeIntegralInRange<int32_t>(-1, 3);
        it.rightAlign = in.ConsumeIntegralInRange<int32_t>(-1, 3);
        it.rightGap = field(in);
        it.rightMargin = field(in);
        it.printAttr = in.ConsumeIntegral<uint8_t>();
        g_attrs.push_back(it.printAttr);
    }
    g_printed = 0;
    g_failAt = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 6) : -1;
    g_failValue = in.ConsumeIntegralInRange<int32_t>(-3, 3);
    if (g_failValue == 1) g_failValue = 0;

    ReceiptTemplate receipt{items.get(), static_cast<uint16_t>(n)};
    const int32_t r = printReceiptTemplate(&receipt, print);
    if (n == 0) {
        check(r == 0 && g_printed == 0, "empty receipt", r);
    } else if (g_failAt >= 0 && g_failAt < static_cast<int32_t>(n)) {
        check(r == g_failValue, "printer failure not passed on", r);
        check(g_printed == g_failAt + 1, "printed after a failure", g_printed);
        check(receipt.itemsLeft == n - static_cast<size_t>(g_failAt) - 1, "items left after a failure");
    } else {
        check(r == 1 && g_printed == static_cast<int32_t>(n) && receipt.itemsLeft == 0, "whole receipt", r);
    }
    return 0;
}
