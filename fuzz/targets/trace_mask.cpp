// The masking of the card traces over any bytes, of every kind, with every
// output size: the text keeps its length, shows each byte's own hex digits
// or '*', never shows what the rules always hide, and a shorter output is
// the longer one's beginning.
#include <cstring>
#include <memory>
#include <string>

#include "FrameChecks.h"
#include "internal/TraceMask.h"

using fuzzsupport::check;
using termsdk::tracemask::maskTrace;
using termsdk::tracemask::Trace;

namespace {

// out.size() characters of the masked text, in a heap block of exactly
// that size (an access past it is reported by ASan).
std::string masked(Trace kind, std::span<const uint8_t> bytes, bool incomplete, size_t chars) {
    std::unique_ptr<char[]> out(new char[chars == 0 ? 1 : chars]);
    std::memset(out.get(), '#', chars);
    maskTrace(kind, bytes, incomplete, std::span<char>(out.get(), chars));
    return std::string(out.get(), chars);
}

// VERIFY (20, 21), CHANGE REFERENCE DATA (24, 25), RESET RETRY COUNTER
// (2C, 2D): their data is a PIN or holds one.
bool carriesPin(uint8_t ins) {
    return ins == 0x20 || ins == 0x21 || ins == 0x24 || ins == 0x25 || ins == 0x2C || ins == 0x2D;
}

bool allHidden(const std::string &text, size_t fromChar) {
    for (size_t i = fromChar; i < text.size(); ++i)
        if (text[i] != '*') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const auto kind = static_cast<Trace>(data[0] % 4);
    const bool incomplete = (data[0] & 0x80) != 0;
    const fuzzsupport::ExactBytes input(data + 2, size - 2);
    const auto bytes = input.span();
    const std::string full = masked(kind, bytes, incomplete, 2 * bytes.size());

    static const char kHex[] = "0123456789ABCDEF";
    std::string raw;
    for (uint8_t b : bytes) {
        raw.push_back(kHex[b >> 4]);
        raw.push_back(kHex[b & 0x0F]);
    }
    for (size_t i = 0; i < raw.size(); ++i)
        check(full[i] == '*' || full[i] == raw[i], "not the byte's own digit", static_cast<long long>(i));
    // A shorter line shows the same beginning and writes nothing beyond it.
    const size_t shorter = data[1] % (raw.size() + 1);
    const std::string part = masked(kind, bytes, incomplete, shorter);
    check(part.compare(0, shorter & ~size_t{1}, full, 0, shorter & ~size_t{1}) == 0, "a shorter line differs");
    check((shorter & 1) == 0 || part.back() == '#', "an odd character written", static_cast<long long>(shorter));

    switch (kind) {
        case Trace::Command:
            check(full.compare(0, 8, raw, 0, 8) == 0, "the command header hidden");
            if (bytes.size() > 5 && carriesPin(bytes[1])) check(allHidden(full, 10), "PIN command data shown");
            break;
        case Trace::Response:
            if (incomplete || bytes.size() < 2) {
                check(allHidden(full, 0), "a cut or failed response shown");
            } else {
                check(full.compare(full.size() - 4, 4, raw, raw.size() - 4, 4) == 0, "the status word hidden");
            }
            break;
        case Trace::XolRequest:
            check(full.compare(0, 8, raw, 0, 8) == 0, "the frame's start hidden");
            // The data of a case-3 or case-4 frame (or of no shape at all).
            if (bytes.size() > 10 && carriesPin(bytes[5]))
                check(allHidden(full.substr(20, 2 * size_t{bytes[9]}), 0), "PIN command data shown");
            break;
        case Trace::XolReply:
            check(full.compare(0, 12, raw, 0, 12) == 0, "the link's bytes hidden");
            if (incomplete) check(allHidden(full, 12), "a cut or failed reply shown");
            break;
    }
    return 0;
}
