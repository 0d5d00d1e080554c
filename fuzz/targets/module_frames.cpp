// The contactless module link's reply parsers over any reply, and its
// frame builder over any data and output size.
#include "FrameChecks.h"

using namespace termsdk::frames;
using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const fuzzsupport::ExactBytes reply(data, size);
    const auto r = reply.span();
    const ReplyView status = parseModuleStatus(r);
    fuzzsupport::checkView(status, r, "status");
    if (status.kind == ReplyView::Kind::Status)
        check(status.result >= 0 && status.result <= 255, "status byte", status.result);
    const ReplyView poll = parseModulePoll(r);
    fuzzsupport::checkView(poll, r, "poll");
    // A poll delivers as many bytes as reply byte 5 counts, from byte 7.
    if (poll.kind == ReplyView::Kind::Deliver)
        check(poll.data.size() == r[5] && (poll.data.empty() || poll.data.data() == r.data() + 7), "poll bytes");
    fuzzsupport::checkView(parseModuleApdu(r), r, "APDU");

    const size_t outSize = size == 0 ? 0 : (size_t{data[size - 1]} * 3) % (kModuleApduBufferSize + 16);
    fuzzsupport::GuardedOut out(outSize);
    const size_t n = buildModuleFrame(r, out.span());
    if (n == 0) {
        out.checkGuard(true);
        check(r.size() + kModuleFrameOverhead > outSize || r.size() > 0xFFFF, "frame refused although it fits");
        return 0;
    }
    out.checkGuard(false);
    check(n == r.size() + kModuleFrameOverhead, "frame length", static_cast<long long>(n));
    const uint8_t *f = out.data();
    check(f[0] == 0x02 && ((f[1] << 8) | f[2]) == static_cast<int>(r.size()) && f[n - 2] == 0x03, "frame shape");
    uint8_t x = 0;
    for (size_t i = 0; i + 1 < n; ++i) x = static_cast<uint8_t>(x ^ f[i]);
    check(f[n - 1] == x, "frame check byte");
    return 0;
}
