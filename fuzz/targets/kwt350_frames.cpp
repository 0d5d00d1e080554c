// The Kwt350 link's reply parsers over any reply, and its frame builder
// over any command and output size.
#include "FrameChecks.h"

using namespace termsdk::frames;
using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const fuzzsupport::ExactBytes reply(data, size);
    const auto r = reply.span();
    const int32_t present = parseKwtPresence(r);
    check(present == 0 || present == 1, "presence", present);
    const int32_t status = parseKwtStatus(r);
    check(status == 0 || status == -1, "status", status);
    const ReplyView contact = parseKwtContactApdu(r);
    fuzzsupport::checkView(contact, r, "contact APDU");
    if (contact.kind == ReplyView::Kind::Deliver) {
        // The response and its 3-byte trailer fit the reply.
        check(5 + contact.data.size() + 3 <= r.size(), "contact response without its trailer");
        check(contact.data.data() == r.data() + 5, "contact response start");
    }
    fuzzsupport::checkView(parseKwtContactlessApdu(r), r, "contactless APDU");

    // The same bytes as a command, into an output of a size taken from them.
    const size_t outSize = size == 0 ? 0 : (size_t{data[0]} * 3) % (kKwtBufferSize + 16);
    fuzzsupport::GuardedOut out(outSize);
    const size_t n = buildKwtFrame(r, out.span());
    if (n == 0) {
        out.checkGuard(true);
        check(r.size() + kKwtFrameOverhead > outSize || r.size() + 1 > 0xFFFF, "frame refused although it fits");
        return 0;
    }
    out.checkGuard(false);
    check(n == r.size() + kKwtFrameOverhead && n <= outSize, "frame length", static_cast<long long>(n));
    const uint8_t *f = out.data();
    check(f[0] == 0x10 && f[1] == 0x02 && f[4] == 0x43 && f[n - 3] == 0x10 && f[n - 2] == 0x03, "frame shape");
    check(((f[2] << 8) | f[3]) == static_cast<int>(r.size() + 1), "frame length field");
    check(r.empty() || std::memcmp(f + 5, r.data(), r.size()) == 0, "frame command bytes");
    uint8_t x = 0;
    for (size_t i = 0; i + 1 < n; ++i) x = static_cast<uint8_t>(x ^ f[i]);
    check(f[n - 1] == x, "frame check byte");
    return 0;
}
