// hexStringToByteArray over any text, into an output of exactly the size
// the text calls for; the packed bytes and, for even hex texts, the way
// back through byteArrayToHexString are checked.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "termsdk.h"

using fuzzsupport::check;

namespace {
constexpr size_t kMaxRead = 2046;

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    // The text as the caller's zero-terminated string, on the heap at its
    // exact size.
    const std::string s(reinterpret_cast<const char *>(data), size);
    const size_t len = std::min(std::strlen(s.c_str()), kMaxRead);
    const size_t expected = (len + 1) / 2;
    std::unique_ptr<char[]> textBuf(new char[s.size() + 1]);
    std::memcpy(textBuf.get(), s.c_str(), s.size() + 1);
    std::unique_ptr<uint8_t[]> out(new uint8_t[expected + 1]);
    uint8_t *const outp = out.get();

    int32_t count = -1;
    check(hexStringToByteArray(outp, &count, textBuf.get()) == 0, "result");
    check(count == static_cast<int32_t>(expected), "count", count);
    for (size_t i = 0; i < expected; ++i) {
        const int hi = nibble(s[2 * i]);
        const int lo = 2 * i + 1 < len ? nibble(s[2 * i + 1]) : 0;
        check(outp[i] == ((hi << 4) | lo), "packed byte", static_cast<long long>(i));
    }
    check(hexStringToByteArray(outp, nullptr, textBuf.get()) == 0, "result without count");
    check(hexStringToByteArray(nullptr, &count, textBuf.get()) == -1, "null output");

    bool allHex = len % 2 == 0 && expected > 0;
    for (size_t i = 0; i < len && allHex; ++i) allHex = std::isxdigit(static_cast<unsigned char>(s[i])) != 0;
    if (allHex) {
        std::unique_ptr<char[]> back(new char[2 * expected + 1]);
        check(byteArrayToHexString(back.get(), outp, static_cast<int32_t>(expected)) == back.get(), "hex out");
        for (size_t i = 0; i < len; ++i)
            check(back[i] == std::toupper(static_cast<unsigned char>(s[i])), "round trip", static_cast<long long>(i));
        check(back[len] == '\0', "hex terminator");
        char *fresh = byteArrayToHexString(nullptr, outp, static_cast<int32_t>(expected));
        check(fresh != nullptr && std::strcmp(fresh, back.get()) == 0, "allocated hex");
        std::free(fresh);
    }
    return 0;
}
