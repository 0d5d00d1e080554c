// The demo acquirer host: a TCP server on 127.0.0.1 that checks the
// terminal's MAC and PIN block with the demo keys and answers approved or
// declined (see Message.h). For chip cards it acts as the issuer too: it
// derives the card's key from the issuer master key, the PAN and the PAN
// sequence number, verifies the ARQC and answers with the ARC and the
// ARPC.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DemoKeys.h"

namespace termsim {

class Acquirer {
public:
    // Derives the clear working keys from the key file's lines.
    explicit Acquirer(const std::vector<KeyLine> &keys);
    ~Acquirer();
    Acquirer(const Acquirer &) = delete;
    Acquirer &operator=(const Acquirer &) = delete;

    // The cardholders it knows: PAN -> PIN.
    void addCard(const std::string &pan, const std::string &pin) { cards_[pan] = pin; }
    // Cards the issuer declines ("05") although everything checks out.
    void declineCard(const std::string &pan) { declined_[pan] = true; }
    // The issuer master key for the application cryptograms of a PAN's
    // card (16 bytes).
    void setIssuerMasterKey(const std::string &pan, const std::vector<uint8_t> &key) { issuerKeys_[pan] = key; }
    // Reads the issuer's key file (a JSON list of { "pan", "imkAc",
    // "issuerResponse": "approve" | "decline" }); false with a reason.
    bool loadIssuerKeys(const std::string &path, std::string &error);

    // The issuer's decision on the ICC data of a request: the response code
    // ("00" when the ARQC verifies, "Q1" when it does not, "30" when data
    // is missing) and the ICC response data (8A, and 91 when the ARQC
    // verified). approve is the decision on everything else.
    std::string issuerDecision(const std::string &pan, const std::vector<uint8_t> &iccData, const std::string &approve,
                               std::vector<uint8_t> &iccResponse) const;

    // Listens on 127.0.0.1 (port 0 picks a free one); returns the port or -1.
    int start(uint16_t port = 0);
    void stop();

    // What the last request decided, for the simulator's status line.
    std::string lastDecision() const;

private:
    void serve();
    std::vector<uint8_t> handle(const std::vector<uint8_t> &body);

    std::vector<uint8_t> pinKey_, macKey_, dataKey_;
    std::map<std::string, std::string> cards_;
    std::map<std::string, bool> declined_;
    std::map<std::string, std::vector<uint8_t>> issuerKeys_;
    int listenFd_ = -1;
    std::atomic<bool> running_{false};
    std::thread thread_;
    mutable std::atomic<int> lastCode_{0};
    unsigned authCounter_ = 0;
};

}  // namespace termsim
