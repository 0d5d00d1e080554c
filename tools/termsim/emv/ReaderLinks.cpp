#include "ReaderLinks.h"

#include "termsdk.h"

namespace emv {

namespace {
// Larger than any response a link delivers (PC/SC: 256 bytes; the framed
// links: less than their frames).
constexpr int32_t kResponseRoom = 1024;

bool deliver(const uint8_t *buf, int32_t len, Bytes &response) {
    if (len < 2 || len > kResponseRoom) return false;
    response.assign(buf, buf + len);
    return true;
}
}  // namespace

bool ContactCardLink::transmit(const Bytes &command, Bytes &response) {
    uint8_t buf[kResponseRoom];
    int32_t len = 0;
    if (Zel_ICCardReaderTranceiveData(0, command.data(), static_cast<int32_t>(command.size()), buf, &len) != 0)
        return false;
    return deliver(buf, len, response);
}

bool ContactlessCardLink::transmit(const Bytes &command, Bytes &response) {
    uint8_t buf[kResponseRoom];
    int32_t len = 0;
    Zel_PICCardReaderTransceiveData(command.data(), static_cast<int32_t>(command.size()), buf, &len);
    return deliver(buf, len, response);
}

}  // namespace emv
