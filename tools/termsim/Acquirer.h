// The demo acquirer host: a TCP server on 127.0.0.1 that checks the
// terminal's MAC and PIN block with the demo keys and answers approved or
// declined (see Message.h). For chip cards it acts as the issuer too: it
// derives the card's key from the issuer master key, the PAN and the PAN
// sequence number, verifies the ARQC and answers with the ARC and the
// ARPC.
//
// It serves several connections at once and drops one that sends nothing
// (no whole message) within a second, so an idle client cannot hold up a
// sale.
//
// The record: with a record file set, the acquirer appends one line per
// authorisation and per reversal, each written whole:
//   AUTH stan=000007 atc=0011 code=00 amount=000000001250
//   REVERSAL stan=000007 atc=0011 reason=01 result=reversed
// atc is "-" for a stripe card; result is "reversed" (the first reversal
// of an approval), "repeated" (that approval was reversed already) or
// "unknown" (no approval with that STAN and ATC). termsim keeps it in its
// work directory as "acquirer.txt" (mode 0600), and reads the earlier lines
// back at start, so a reversal sent at the next start still finds its
// approval. A test sees from it that every failed approval was reversed
// exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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
    void addCard(const std::string &pan, const std::string &pin);
    // Cards the issuer declines ("05") although everything checks out.
    void declineCard(const std::string &pan);
    // The issuer master key for the application cryptograms of a PAN's
    // card (16 bytes).
    void setIssuerMasterKey(const std::string &pan, const std::vector<uint8_t> &key);
    // Reads the issuer's key file; false with a reason, naming the field.
    // An object { "keys": [...], "declineRules": [...] } (or the bare list
    // of keys), each key
    //   { "pan", "imkAc", "issuerResponse": "approve" | "decline",
    //     "imkSmi", "imkSmc", "issuerScript": { "template": "71" | "72",
    //     "commands": [...] } }
    // (the last three optional; the other fields of the card side's list,
    // "profile", "aid", "psn", are not the issuer's concern), and each
    // decline rule { "reason": TEXT, "tvr": 5 bytes of hex }: the issuer
    // declines ("05") a cryptogram whose TVR has any bit of a rule's mask
    // set, as real issuers decline an expired card or a failed offline
    // data authentication. Script commands: "applicationBlock",
    // "applicationUnblock", "pinUnblock", "pinChange:NNNN" (a new PIN of 4
    // to 12 digits), "putData:TAG=HEX" (9F14 or 9F23, one byte).
    bool loadIssuerKeys(const std::string &path, std::string &error);

    // The issuer's decision on the ICC data of a request: the response code
    // ("00" when the ARQC verifies, "Q1" when it does not, "Q2" when the
    // ATC is not above the last one seen for the PAN, "05" when a decline
    // rule matches the TVR, "30" when data is missing) and the ICC response
    // data (8A; when the ARQC verified 91 and the card's issuer script, 71
    // or 72, with secure messaging). approve is the decision on everything
    // else. A verified ARQC's ATC becomes the PAN's last ATC for the run.
    std::string issuerDecision(const std::string &pan, const std::vector<uint8_t> &iccData, const std::string &approve,
                               std::vector<uint8_t> &iccResponse);

    // Appends the record of authorisations and reversals to path (created
    // 0600) after reading back the approvals and reversals it holds; false
    // with a reason when it cannot be opened.
    bool setRecordFile(const std::string &path, std::string &error);

    // The answer to one message body (an authorisation or a reversal; any
    // other body gets a format error answer). Safe from any thread.
    std::vector<uint8_t> respond(const std::vector<uint8_t> &body);

    // Listens on 127.0.0.1 (port 0 picks a free one); returns the port or -1.
    int start(uint16_t port = 0);
    void stop();

    // What the last request decided, for the simulator's status line.
    std::string lastDecision() const;

private:
    std::vector<uint8_t> authorise(const std::vector<uint8_t> &body);
    std::vector<uint8_t> reverse(const std::vector<uint8_t> &body);
    void record(const std::string &line);

    struct Server;
    std::unique_ptr<Server> server_;
    std::mutex mutex_;  // everything below
    std::vector<uint8_t> pinKey_, macKey_, dataKey_;
    std::map<std::string, std::string> cards_;
    std::map<std::string, bool> declined_;
    std::map<std::string, std::vector<uint8_t>> issuerKeys_;
    struct Scripting {
        std::vector<uint8_t> imkSmi, imkSmc;
        uint8_t templateTag = 0x72;
        std::vector<std::string> commands;
    };
    std::map<std::string, Scripting> scripting_;                              // by PAN
    std::vector<std::pair<std::string, std::vector<uint8_t>>> declineRules_;  // reason, TVR mask
    std::map<std::string, uint16_t> lastAtc_;                                 // PAN -> last verified ATC
    // Approvals by "STAN/ATC" (ATC "-" for a stripe card), and those reversed.
    std::set<std::string> approved_, reversed_;
    int recordFd_ = -1;
    std::atomic<int> lastCode_{0};
    unsigned authCounter_ = 0;
};

}  // namespace termsim
