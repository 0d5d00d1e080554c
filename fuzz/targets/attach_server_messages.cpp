// The client's decoder of what termsim sends: any bytes, as a stream of
// frames.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "termsim_protocol.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t at = 0;
    while (at < size) {
        tsp_frame f;
        const int n = tsp_split(data + at, size - at, &f);
        if (n <= 0) break;
        tsp_server_msg m;
        const char *why = nullptr;
        if (tsp_decode_server(&f, &m, &why) == 0) {
            check(m.type == f.type, "type");
            if (m.type == TSP_KEY) check(m.key != 0, "key 0");
            if (m.type == TSP_REPLY) {
                check(m.dataLength <= TSP_MAX_LINK_BUFFER, "reply length");
                check(m.data + m.dataLength <= f.payload + f.length, "reply inside the frame");
            }
            if (m.type == TSP_WELCOME)
                check(m.host.length == 0 || std::memchr(m.host.data, 0, m.host.length) == nullptr, "NUL in host");
            check(m.text.length <= TSP_MAX_TEXT, "text length");
        } else {
            check(why != nullptr && why[0] != '\0', "a refusal has its reason");
        }
        at += static_cast<size_t>(n);
    }
    return 0;
}
