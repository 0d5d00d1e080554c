// wrapXolApdu over any APDU and output size: the request it writes is
// checked byte for byte against the documented shapes, and every APDU of a
// short ISO 7816-4 case that fits is wrapped.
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
    // The request an APDU of a short case needs (0: of no short case).
    size_t needed = 0;
    if (apdu.size() == 4) needed = 8;
    if (apdu.size() == 5) needed = 10;
    if (apdu.size() > 5 && apdu[4] != 0 && apdu.size() == 5u + apdu[4]) needed = 10u + apdu[4];
    if (apdu.size() > 5 && apdu[4] != 0 && apdu.size() == 6u + apdu[4]) needed = 12u + apdu[4];
    if (n < 0) {
        check(n == -1, "refusal code", n);
        check(needed == 0 || needed > outSize, "a short-case APDU that fits was refused");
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
        // Case 3 (5 + Lc bytes) or case 4 (6 + Lc bytes), Lc 1 to 255; the
        // length field counts the bytes after it.
        const size_t lc = apdu[4];
        check(lc != 0, "an extended length was wrapped");
        check(apdu.size() == 5 + lc || apdu.size() == 6 + lc, "an APDU of no short case was wrapped");
        const bool withLe = apdu.size() == 6 + lc;
        check(static_cast<size_t>(n) == 10 + lc + (withLe ? 2 : 0), "request length", n);
        check(((f[2] << 8) | f[3]) == n - 4, "length field");
        check(f[8] == 0 && f[9] == lc, "Lc");
        check(std::memcmp(f + 10, apdu.data() + 5, lc) == 0, "data bytes");
        if (withLe) check(f[10 + lc] == 0 && f[11 + lc] == apdu.back(), "Le");
    }
    return 0;
}
