// The card model's BER-TLV and DOL parsers over any bytes: whatever parses
// encodes back to objects that parse to the same tags and values.
#include <vector>

#include "FrameChecks.h"
#include "Tlv.h"

using fuzzsupport::check;

namespace {

void compare(const std::vector<emvcard::Tlv> &a, const std::vector<emvcard::Tlv> &b, int depth) {
    check(a.size() == b.size(), "object count after re-encoding", static_cast<long long>(a.size()));
    for (size_t i = 0; i < a.size(); ++i) {
        check(a[i].tag == b[i].tag, "tag after re-encoding", a[i].tag);
        check(a[i].value == b[i].value, "value after re-encoding", a[i].tag);
        check(!a[i].constructed() || depth > 0 || a[i].children.empty(), "children beyond the depth");
        compare(a[i].children, b[i].children, depth - 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const fuzzsupport::ExactBytes input(data, size);
    std::vector<emvcard::Tlv> objects;
    if (emvcard::parseTlv(input.span(), objects, 6)) {
        emvcard::Bytes again;
        for (const emvcard::Tlv &t : objects) emvcard::append(again, emvcard::encodeTlv(t));
        check(again.size() <= size + 4 * objects.size() + 1, "re-encoding grew", static_cast<long long>(again.size()));
        std::vector<emvcard::Tlv> reparsed;
        check(emvcard::parseTlv(again, reparsed, 6), "re-encoded objects do not parse");
        compare(objects, reparsed, 6);
    }
    std::vector<emvcard::DolEntry> dol;
    if (emvcard::parseDol(input.span(), dol)) check(dol.size() <= size, "more DOL entries than bytes");
    const std::string digits = emvcard::unpackDigits(input.span());
    check(digits.size() <= 2 * size, "more digits than nibbles");
    return 0;
}
