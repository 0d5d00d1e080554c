#include "RunToken.h"

#include <random>

namespace termsim {

std::string makeRunToken() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device rd;
    std::string out;
    for (int i = 0; i < 4; ++i) {
        const unsigned v = rd();
        for (int s = 28; s >= 0; s -= 4) out.push_back(kHex[(v >> s) & 0xF]);
    }
    return out;
}

bool tokenMatches(std::string_view presented, std::string_view expected) {
    if (presented.size() != expected.size() || expected.empty()) return false;
    unsigned diff = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned>(static_cast<unsigned char>(presented[i]) ^
                                      static_cast<unsigned char>(expected[i]));
    return diff == 0;
}

}  // namespace termsim
