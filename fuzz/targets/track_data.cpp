// compressTrackData over any track text in a buffer with exactly the one
// spare byte it may use; checks the rewritten track and the packed count.
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "termsdk.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    const std::string s(reinterpret_cast<const char *>(data), size);
    // A zero byte in the input ends the track, so the bytes after it play no part.
    const size_t len = std::strlen(s.c_str());
    const size_t padded = len + len % 2;
    // Half the padded length, with packing limited to the first 2046 characters: 5 characters pad
    // to 6 and give 3 bytes, while 3000 give 1023 rather than 1500.
    const size_t expected = (std::min<size_t>(padded, 2046) + 1) / 2;
    // Room for the text, one padding character and the terminator; an even length leaves the last
    // byte unused.
    std::unique_ptr<char[]> track(new char[len + 2]);
    std::memcpy(track.get(), s.c_str(), len + 1);
    std::unique_ptr<uint8_t[]> out(new uint8_t[expected + 1]);

    int32_t count = -1;
    check(compressTrackData(out.get(), &count, track.get()) == 0, "result");
    check(count == static_cast<int32_t>(expected), "count", count);
    check(std::strlen(track.get()) == padded, "track length");
    for (size_t i = 0; i < padded; ++i) {
        const char c = track[i];
        check(c != '=' && !(c >= 'a' && c <= 'z'), "track rewrite", static_cast<long long>(i));
        if (i < len) {
            const char was = s[i];
            const char want = was == '=' ? 'D' : (was >= 'a' && was <= 'z') ? static_cast<char>(was - 0x20) : was;
            check(c == want, "track character", static_cast<long long>(i));
        } else {
            // Reached only for an odd length, at i equal to len, where the added character stands.
            check(c == 'F', "odd padding");
        }
    }
    check(compressTrackData(nullptr, &count, track.get()) == -20, "null output");
    check(compressTrackData(out.get(), nullptr, track.get()) == -20, "null count");
    return 0;
}
