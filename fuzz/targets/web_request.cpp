// termsim's browser front over any bytes: a request parses and passes the
// checks or is refused with a status of the front (never a crash); no
// request passes without the run's token and a local Host; a page's
// message decodes to one key, card event or profile name or is refused;
// every message to the page is JSON whatever bytes the LCD or the printer
// holds.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "WebRequest.h"

using fuzzsupport::check;
namespace web = termsim::web;

namespace {
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr std::uint16_t kPort = 8080;

void request(std::string_view bytes) {
    const web::Verdict v = web::handleRaw(bytes, kPort, kToken);
    const unsigned s = v.status;
    check(s == 200 || s == 400 || s == 403 || s == 404 || s == 405, "status of a request", s);
    if (s != 200) {
        check(!v.reason.empty(), "a refusal without a reason");
        return;
    }
    check(bytes.find(std::string("token=") + std::string(kToken)) != std::string_view::npos,
          "passed without the token");
    check(bytes.find("127.0.0.1:8080") != std::string_view::npos ||
              bytes.find("localhost:8080") != std::string_view::npos,
          "passed without a local Host");
}

void message(std::string_view bytes) {
    const auto in = web::decodeInput(bytes);
    if (!in) return;
    check(bytes.size() <= web::kMessageLimit, "an oversized message accepted");
    if (in->kind == web::Input::Kind::Profile) {
        check(web::isProfileName(in->profile), "a profile name outside the rule");
        check(bytes == "profile " + in->profile, "the profile is not the message's");
        return;
    }
    const bool key = in->event.kind == termsim::EventKind::Key;
    check(bytes.substr(0, key ? 4 : 5) == (key ? "key " : "card "), "an event of the other verb");
    check(in->event.kind != termsim::EventKind::Wait, "a WAIT from the page");
}

void encoders(std::string_view bytes) {
    termsim::LcdLine lines[termsim::kLcdLines];
    for (size_t i = 0; i < bytes.size(); ++i) lines[i % termsim::kLcdLines].text.push_back(bytes[i]);
    lines[0].align = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % 3;
    const std::string text(bytes);
    for (const std::string &m : {web::encodeScreen(lines, 16), web::encodePrinted(text), web::encodeStatus(text)}) {
        const auto j = nlohmann::json::parse(m, nullptr, false);
        check(!j.is_discarded(), "a message to the page that is no JSON");
    }
    const auto j = nlohmann::json::parse(web::encodeScreen(lines, 0), nullptr, false);
    check(j["lines"].size() == termsim::kLcdLines, "the screen without its 8 lines");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: request(bytes); break;
        case 1: message(bytes); break;
        default: encoders(bytes); break;
    }
    return 0;
}
