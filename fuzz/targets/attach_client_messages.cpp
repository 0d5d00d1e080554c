// termsim's decoder of what an attached application sends: any bytes, as
// a stream of frames, decoded and walked the way the server does.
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
        check(static_cast<size_t>(n) == TSP_HEADER_SIZE + f.length && f.length <= TSP_MAX_PAYLOAD, "frame length");
        tsp_client_msg m;
        const char *why = nullptr;
        if (tsp_decode_client(&f, &m, &why) == 0) {
            check(m.type == f.type, "type");
            if (m.type == TSP_DISPLAY) {
                uint16_t pos = 0, ops = 0;
                tsp_display_op op;
                int rc;
                while ((rc = tsp_next_op(m.ops, m.opsLength, &pos, &op)) == 1) {
                    ++ops;
                    check(op.text.length <= TSP_MAX_TEXT, "text length");
                    check(op.text.length == 0 || std::memchr(op.text.data, 0, op.text.length) == nullptr,
                          "NUL in text");
                }
                check(rc == 0 && ops == m.opCount, "display operations after a successful decode");
            }
            if (m.type == TSP_TRANSMIT) {
                check(m.capacity >= 1 && m.capacity <= TSP_MAX_LINK_BUFFER, "capacity");
                check(m.dataLength <= TSP_MAX_LINK_BUFFER, "request length");
                check(!m.shared || m.dataLength <= m.capacity, "shared request fits its buffer");
                check(m.data + m.dataLength <= f.payload + f.length, "request inside the frame");
            }
            if (m.type == TSP_OUTCOME) check(m.code >= 0 && m.code <= 255, "outcome");
        } else {
            check(why != nullptr && why[0] != '\0', "a refusal has its reason");
        }
        at += static_cast<size_t>(n);
    }
    return 0;
}
