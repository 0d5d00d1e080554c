// wrapXolApdu over any APDU and output size: the request it writes is
// checked byte for byte against the documented shapes.
#include "FrameChecks.h"

using namespace termsdk::frames;
using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t outSize = (size_t{data[0]} * 5) % (kXolBufferSize + 32);
    const fuzzsupport::ExactBytes apduBytes(data + 1, size - 1);
    const auto apdu = apduBytes.span();
    fuzzsupport::GuardedOut out(outSize);
    const int32_t n = wrapXolApdu(apdu, out.span());
    if (n < 0) {
        check(n == -1, "refusal code", n);
        out.checkGuard(true);
        return 0;
    }
    out.checkGuard(false);
    check(static_cast<size_t>(n) <= outSize, "request longer than its buffer", n);
    const uint8_t *f = out.data();
    check(apdu.size() >= 4, "an APDU below 4 bytes was wrapped");
    check(f[0] == 0x02 && f[1] == 0x07, "request start");
    check(std::memcmp(f + 4, apdu.data(), 4) == 0, "APDU header");
    if (apdu.size() == 4) {
        check(n == 8 && f[3] == 4, "header-only request", n);
    } else if (apdu.size() == 5) {
        check(n == 10 && f[3] == 6 && f[8] == 0 && f[9] == apdu[4], "header and Le request", n);
    } else {
        const size_t lc = apdu[4];
        check(5 + lc <= apdu.size(), "Lc beyond the APDU was wrapped");
        check(((f[2] << 8) | f[3]) == static_cast<int>(apdu.size() + 2), "length field");
        check(static_cast<size_t>(n) == 4 + 4 + 2 + lc + 2, "request length", n);
        check(f[8] == 0 && f[9] == lc, "Lc");
        check(lc == 0 || std::memcmp(f + 10, apdu.data() + 5, lc) == 0, "data bytes");
        check(f[10 + lc] == 0 && f[11 + lc] == apdu.back(), "Le");
    }
    return 0;
}
