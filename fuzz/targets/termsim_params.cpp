// The terminal parameter loader over any text: a file that loads has its
// fields in their sizes and ranges; one that is refused says why.
#include <string>

#include "FrameChecks.h"
#include "emv/Params.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string error;
    const auto p = emv::parseParams(std::string(reinterpret_cast<const char *>(data), size), error);
    if (!p) {
        check(!error.empty(), "a refused parameter file says why");
        return 0;
    }
    check(!p->aids.empty(), "no AIDs");
    for (const auto &a : p->aids) {
        check(a.aid.size() >= 5 && a.aid.size() <= 16, "AID length", static_cast<long long>(a.aid.size()));
        check(a.tacDefault.empty() || a.tacDefault.size() == 5, "TAC length");
    }
    check(p->capabilities.size() == 3 && p->countryCode.size() == 2 && p->currencyCode.size() == 2, "field sizes");
    check(p->randomTargetPercent <= p->randomMaxPercent && p->randomMaxPercent <= 99, "random selection");
    check(p->currencyExponent <= 15, "currency exponent");
    for (const auto &k : p->caKeys) check(k.rid.size() == 5 && !k.modulus.empty() && !k.exponent.empty(), "CA key");
    return 0;
}
