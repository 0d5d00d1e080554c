// The Xol link's reply parsers over any reply.
#include "FrameChecks.h"

using namespace termsdk::frames;
using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const fuzzsupport::ExactBytes reply(data, size);
    const auto r = reply.span();
    const int32_t b = parseXolStatusByte(r);
    // The result -1 is accepted only for a reply under 5 bytes; a longer one must yield a byte
    // value, 0 to 255.
    check(b >= -1 && b <= 255 && (b != -1 || r.size() < 5), "status byte", b);
    const ReplyView poll = parseXolPoll(r);
    fuzzsupport::checkView(poll, r, "poll");
    if (poll.kind == ReplyView::Kind::Status) check(poll.result != 0, "poll status 0 reported as a failure");
    const ReplyView apdu = parseXolApdu(r);
    fuzzsupport::checkView(apdu, r, "APDU");
    if (apdu.kind == ReplyView::Kind::Status) check(apdu.result != 0, "APDU status 0 reported as a failure");
    if (size >= 2) {
        const uint16_t sw = static_cast<uint16_t>((data[0] << 8) | data[1]);
        // The parity of the input size picks the flag, so both settings get tried.
        const int32_t s = xolStatusResult(sw, size % 2 == 0);
        // The rule runs one way: a nonzero word must not come out as 0, which callers read as
        // success.
        check(sw == 0 || s != 0, "a status word other than 0 maps to 0", sw);
    }
    return 0;
}
