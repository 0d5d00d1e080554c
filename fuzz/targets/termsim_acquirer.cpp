// The demo acquirer's request handling over any message body: with the
// demo keys, a body whose MAC is made to verify (the first input byte says
// whether) reaches the PIN, card data and issuer checks. Every answer is a
// response of the message's kind with a MAC that verifies, and an approval
// only ever answers a request that decodes.
#include <vector>

#include "Acquirer.h"
#include "DemoCrypto.h"
#include "DemoKeys.h"
#include "FrameChecks.h"
#include "Message.h"

using fuzzsupport::check;

namespace {

std::vector<termsim::KeyLine> demoKeys() {
    const auto line = [](const char *kind, const char *hex) {
        termsim::KeyLine k;
        k.kind = kind;
        k.index = 1;
        for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
            k.bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
        return k;
    };
    return {line("TMK", "0123456789ABCDEFFEDCBA9876543210"), line("PINWK", "FD7AF640961CDB8B5CCFBE13B358FE6E"),
            line("MACWK", "1F0E1BFFA5BC7EB11A4D672DCA6CB335"), line("DESWK", "4230EF1CB26849551FD1B02B237AF9AE")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    if (size == 0) return 0;
    static const std::vector<termsim::KeyLine> keys = demoKeys();
    static const std::vector<uint8_t> mac = termsim::clearWorkingKey(keys, "MACWK");
    termsim::Acquirer acquirer(keys);
    acquirer.addCard("4000000000000002", "1234");
    acquirer.setIssuerMasterKey("4000000000000002", std::vector<uint8_t>(16, 0x11));
    const bool sign = (data[0] & 1) != 0;
    std::vector<uint8_t> body(data + 1, data + size);
    if (sign && body.size() >= 8) {
        const auto m = termsim::crypto::retailMac(mac, body.data(), body.size() - 8);
        std::copy(m.begin(), m.end(), body.end() - 8);
    }
    const bool reversal = termsim::messageType(body) == "0400";
    const std::vector<uint8_t> answer = acquirer.respond(body);
    if (reversal) {
        const auto r = termsim::decodeReversalResponse(answer);
        check(r.has_value(), "a reversal's answer does not decode");
        const auto m = termsim::reversalResponseMacData(*r);
        check(termsim::crypto::retailMac(mac, m.data(), m.size()) == r->mac, "a reversal answer's MAC");
        check(r->code != "00" || termsim::decodeReversal(body).has_value(), "reversed what does not decode");
    } else {
        const auto r = termsim::decodeResponse(answer);
        check(r.has_value(), "an answer does not decode");
        const auto m = termsim::responseMacData(*r);
        check(termsim::crypto::retailMac(mac, m.data(), m.size()) == r->mac, "an answer's MAC");
        check(r->code != "00" || termsim::decodeRequest(body).has_value(), "approved what does not decode");
    }
    return 0;
}
