// The stripe reader's reply pieces over any bytes: the payload length, the
// status decoding into a data buffer of any size, and the track split.
#include <cstring>
#include <string>
#include <vector>

#include "FrameChecks.h"
#include "internal/MagsFrames.h"

using namespace termsdk::mags;
using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const int32_t len = replyLength(data[0], data[1]);
    const uint32_t raw = (static_cast<uint32_t>(data[0]) << 8) | data[1];
    check(raw > kMaxPayload ? len == TERMSDK_E_MAGS_REPLY : len == static_cast<int32_t>(raw), "reply length", len);

    // The rest as a payload, decoded into a data buffer of a size from the
    // third byte (0 means no buffer); guard bytes after it must stay put.
    const fuzzsupport::ExactBytes payload(data + 3, size - 3);
    const size_t dataSize = data[2] % 64;
    fuzzsupport::GuardedOut out(dataSize);
    const Status s = decodeStatus(payload.span(), out.span());
    out.checkGuard(false);
    if (payload.span().size() < kStatusWidth) {
        check(s.code == TERMSDK_E_MAGS_SHORT && s.dataLength == 0, "short payload", s.code);
    } else {
        check(dataSize == 0 ? s.dataLength == 0 : s.dataLength < dataSize, "status data fills the buffer",
              static_cast<long long>(s.dataLength));
        check(s.dataLength <= payload.span().size() - kStatusWidth, "status data beyond the payload");
        check(s.code >= -99999 && s.code <= 99999, "status code beyond five characters", s.code);
    }

    // The same bytes as track text.
    const auto *text = reinterpret_cast<const char *>(payload.span().data());
    const Tracks t = splitTracks({text, payload.span().size()});
    check(t.count <= 3, "track count");
    const size_t textLen = strnlen(text, payload.span().size());
    for (size_t i = 0; i < t.count; ++i) {
        const std::string_view f = t.field[i];
        check(!f.empty(), "empty track");
        check(f.data() >= text && f.data() + f.size() <= text + textLen, "track outside the text");
        check(f.find(';') == std::string_view::npos, "track holds a separator");
    }
    return 0;
}
