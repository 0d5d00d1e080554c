// The demo messages' decoders over any bytes: authorisation requests and
// responses, reversals and their responses. What decodes encodes back to
// the same bytes, and every decoded field has its wire size.
#include <vector>

#include "FrameChecks.h"
#include "Message.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const fuzzsupport::ExactBytes input(data, size);
    const std::vector<uint8_t> body(input.span().begin(), input.span().end());
    if (const auto r = termsim::decodeRequest(body)) {
        check(termsim::encodeRequest(*r) == body, "a request re-encodes differently");
        check(r->stan.size() == 6 && r->amount.size() == 12, "request field sizes");
        check(termsim::isStan(r->stan), "a request's STAN is digits");
    }
    if (const auto r = termsim::decodeResponse(body)) {
        check(termsim::encodeResponse(*r) == body, "a response re-encodes differently");
        check(r->code.size() == 2 && r->authCode.size() == 6, "response field sizes");
    }
    if (const auto r = termsim::decodeReversal(body)) {
        check(termsim::encodeReversal(*r) == body, "a reversal re-encodes differently");
        check(r->reason.size() == 2 && r->authCode.size() == 6 && r->encCardData.size() % 8 == 0,
              "reversal field sizes");
    }
    if (const auto r = termsim::decodeReversalResponse(body))
        check(termsim::encodeReversalResponse(*r) == body, "a reversal response re-encodes differently");
    std::string pan, expiry;
    if (termsim::parseCardData(body, pan, expiry)) check(!pan.empty() && pan.size() < size, "card data PAN");
    return 0;
}
