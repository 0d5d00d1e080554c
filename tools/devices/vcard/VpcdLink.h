// The card side of the vpcd virtual reader: a TCP client that serves one
// virtual EMV card (emvcard::Card) to the reader driver. Each message is a 2-byte big-endian
// length and a payload; a 1-byte payload is a control (0 power off, 1 power
// on, 2 reset, 4 send the ATR), any other payload a command APDU that the
// card answers with its response APDU. While the connection is open the
// reader sees a card; closing it removes the card.
#pragma once

#include <cstdint>
#include <string>

#include "Card.h"

namespace vcard {

using Bytes = emvcard::Bytes;

class VpcdLink {
public:
    VpcdLink() = default;
    ~VpcdLink();
    VpcdLink(const VpcdLink &) = delete;
    VpcdLink &operator=(const VpcdLink &) = delete;

    // Connects to the driver (TCP_NODELAY set; TCP_QUICKACK set at connect
    // and again after every receive), retrying until deadlineMs
    // have passed while the driver is not listening yet. False with a
    // message in error when it could not.
    bool connect(const std::string &host, uint16_t port, uint32_t deadlineMs, std::string &error);
    void close();
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Reads and answers one message. False when the driver closed the
    // connection or sent something malformed (the link is then closed).
    bool serveOne(emvcard::Card &card);

private:
    bool readExact(uint8_t *p, size_t n);
    bool writeMessage(const Bytes &payload);
    int fd_ = -1;
};

}  // namespace vcard
