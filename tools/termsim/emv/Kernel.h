// The terminal's EMV kernel: one card transaction from application
// selection to the second GENERATE AC, over any card link. It knows
// nothing of the screen, the PIN pad or the host: the application gives it
// those through KernelUi. A generic kernel: contactless cards run the same
// flow over the PPSE, with no offline PIN and the contactless CVM limit.
//
// Choices of this implementation:
// - The application usage control is checked for goods and services
//   sales (9C 00), the only transaction type the terminal makes: the
//   application must be valid at terminals other than ATMs and, when the
//   card gives its issuer country code, for domestic or international
//   goods or services (either one: a sale is both). Other transaction
//   types check only the ATM bits.
// - The PSE directory (and each DDF's) is read from SFI 1 to 10; DDF
//   entries (9D) are followed to a depth of four directories, each one
//   once.
// - A blocked application (6283 at SELECT) leaves the candidate list; a
//   card whose every matching application is blocked ends as
//   NoApplication without stripe fallback, like a blocked card (6A81 at
//   any SELECT, which ends the session).
// - Fallback to the stripe is offered (KernelResult::fallbackAllowed) only
//   before an application is selected: a chip that answers nothing, 6F00
//   at a SELECT, or no application in common.
// - Offline enciphered PIN takes the ICC PIN encipherment key (9F2D, 9F2E,
//   9F2F) or, without it, the ICC public key. When neither can be
//   recovered or GET CHALLENGE fails, that CVM fails (TVR byte 1 "ICC data
//   missing" when the card has neither key) and the CVM list goes on.
// - Issuer scripts (71 before, 72 after the second GENERATE AC): a command
//   whose SW1 is not 90, 62 or 63 ends its script; a script that cannot
//   be parsed counts as failed with no sequence number. Each script's
//   result is 5 bytes in 9F5B.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Apdu.h"
#include "Params.h"
#include "Tlv.h"

namespace emv {

enum class Interface { Contact, Contactless };

// How a transaction ended.
enum class Outcome {
    Approved,          // TC from the card (online or offline)
    DeclinedByCard,    // AAC from the card
    DeclinedByIssuer,  // the issuer declined (the card then gave its AAC)
    Cancelled,         // the cardholder cancelled (or a prompt timed out)
    CardError,         // the chip could not be used: the terminal may fall back to the stripe
    NoApplication,     // no application of the card is accepted: fall back too
    KeyError,          // the PIN pad has no PIN key
};

const char *outcomeName(Outcome o);

// The stage a transaction reached (where it ended, when it failed).
enum class Stage {
    Selection,       // application selection: no application selected yet
    Initiation,      // GET PROCESSING OPTIONS
    Records,         // READ RECORD
    Authentication,  // offline data authentication
    Verification,    // cardholder verification
    Risk,            // restrictions, risk management, action analysis
    FirstAc,         // the first GENERATE AC
    Online,          // the online authorisation
    SecondAc,        // issuer authentication, scripts, the second GENERATE AC
    Done,
};
const char *stageName(Stage s);

struct Candidate {
    Bytes aid;
    std::string label;
    uint8_t priority = 0;  // 87: low nibble, 0 = none
    bool needsConfirmation = false;
};

// The online authorisation as the kernel sees it.
struct OnlineRequest {
    std::string pan, expiry;  // digits; expiry YYMM
    Bytes iccData;            // the field-55 TLV list
    bool hasPinBlock = false;
    std::array<uint8_t, 8> pinBlock{};
};
struct OnlineReply {
    bool answered = false;
    std::string code;      // 2 characters, the host's response code
    std::string authCode;  // 6 characters
    Bytes iccData;         // TLV list: 8A, 91 (and scripts)
};

enum class PinStatus { Entered, Bypassed, Cancelled, NoKey };

class KernelUi {
public:
    virtual ~KernelUi() = default;
    // Index of the application the cardholder picks, or -1 (cancelled).
    virtual int chooseApplication(const std::vector<Candidate> &candidates) = 0;
    // Online PIN: an enciphered PIN block for pan.
    virtual PinStatus onlinePin(const std::string &pan, std::array<uint8_t, 8> &block) = 0;
    // Offline plaintext PIN for VERIFY (demo only: a real PIN pad never
    // hands the plain PIN to the application). triesLeft < 0: unknown.
    virtual PinStatus offlinePin(int triesLeft, std::string &pin) = 0;
    virtual void message(const std::string &text) = 0;
    virtual OnlineReply goOnline(const OnlineRequest &request) = 0;
    // True when the terminal is to stop (a signal): checked after the
    // online reply, the sale ends there without the second GENERATE AC.
    virtual bool stopRequested() { return false; }
};

struct TransactionInput {
    uint64_t amount = 0;       // minor units
    uint64_t amountOther = 0;  // cashback
    uint8_t type = 0x00;       // 9C: goods and services
    std::string date;          // YYYYMMDD (the terminal's)
    std::string time;          // HHMMSS
};

struct KernelResult {
    Outcome outcome = Outcome::CardError;
    std::string reason;  // what ended it, for the screen and the log
    bool online = false;
    bool approvedOnline = false;
    std::string aid, label, pan, expiry, panSequence;
    // "ONLINE PIN", "OFFLINE PIN", "ENCIPHERED PIN" (either with
    // "+SIGNATURE"), "SIGNATURE", "NO CVM", "FAILED", "NONE"
    std::string cvm;
    bool signatureRequired = false;
    std::string oda;  // "CDA", "DDA", "SDA" or "NONE"
    Bytes tvr = Bytes(5, 0), tsi = Bytes(2, 0), cvmResult{0x3F, 0x00, 0x00};
    Bytes atc, ac;
    uint8_t cid = 0;
    std::string hostCode, authCode;
    Stage stage = Stage::Selection;  // where it ended
    // The chip failed before an application was selected (a mute chip,
    // 6F00 at SELECT, no application in common): the stripe may be used.
    bool fallbackAllowed = false;
    // The issuer approved online. With any outcome but Approved the
    // terminal declined an authorised sale, which must be reversed.
    bool hostApproved = false;
    Bytes scriptResults;             // 9F5B: 5 bytes per issuer script
    std::string cryptogram() const;  // "TC", "ARQC", "AAC"
};

class Kernel {
public:
    Kernel(CardLink &link, Interface iface, const TerminalParams &params, KernelUi &ui);
    KernelResult run(const TransactionInput &input);

    // The data the card gave and the terminal set, for tests and traces.
    const std::map<Tag, Bytes> &cardData() const { return card_; }
    const std::map<Tag, Bytes> &terminalData() const { return term_; }
    // Every command sent, in order.
    const std::vector<Bytes> &commands() const { return commands_; }

private:
    class Recorder;
    Response send(const Bytes &cmd);
    bool selectApplication(std::vector<Candidate> &candidates, std::string &why, bool &cancelled);
    std::vector<Candidate> candidatesFromPse(bool &pseWorked);
    // Reads one directory's records (SFI 1 to 10) into out, queueing the
    // DDFs it names; false when the directory is broken.
    bool readDirectory(uint8_t sfi, std::vector<Candidate> &out, std::vector<Bytes> &ddfs);
    // Notes what a SELECT's status says about the card.
    void noteSelect(const Response &r);
    std::vector<Candidate> candidatesFromList();
    bool acceptedAid(const Bytes &aid, const SupportedAid **match) const;
    bool initiate(std::string &why, bool &retrySelection);
    bool readRecords(std::string &why);
    void offlineDataAuthentication();
    bool recoverIssuerKey(Bytes &modulus, Bytes &exponent);
    bool recoverCertifiedKey(const Bytes &cert, const Bytes &keyExponent, const Bytes &remainder,
                             const Bytes &signedStatic, const Bytes &issuerModulus, const Bytes &issuerExponent,
                             Bytes &modulus);
    bool recoverIccKey(const Bytes &issuerModulus, const Bytes &issuerExponent, Bytes &modulus, Bytes &exponent);
    bool joinModulus(const Bytes &recovered, size_t lengthAt, const Bytes &remainder, Bytes &modulus);
    bool verifySda(const Bytes &issuerModulus, const Bytes &issuerExponent);
    bool verifyDda(const Bytes &iccModulus, const Bytes &iccExponent);
    bool verifyCdaSignature(const Bytes &sdad, uint8_t cid, const Bytes &txnData, Bytes &ac);
    // The key offline enciphered PIN goes under: the ICC PIN encipherment
    // key, else the ICC key.
    bool pinEnciphermentKey(Bytes &modulus, Bytes &exponent);
    // One offline PIN CVM (plaintext or enciphered): the VERIFY tries.
    // false: the sale ends (cancelled).
    bool offlinePin(bool enciphered, KernelResult &r, bool &ok);
    void processingRestrictions();
    // false: the sale ends (cancelled or no key).
    bool cardholderVerification(KernelResult &r);
    void terminalRiskManagement();
    uint8_t terminalActionAnalysis() const;
    enum class Tac { Default, Denial, Online };
    // The selected application's action code, or the terminal's.
    const Bytes &tac(Tac which) const;
    bool generateAc(uint8_t p1, const Bytes &cdolData, const Bytes &priorCdolData, std::string &why, uint8_t &cid);
    // Sends the issuer scripts of one kind (71 or 72) of the reply.
    void runScripts(const std::vector<Tlv> &reply, Tag kind);
    Bytes buildIccData() const;
    // After an ARQC: the online authorisation and the second GENERATE AC.
    KernelResult complete(KernelResult &r, const Bytes &cdol1Data);
    // Copies what the sale gave into r and ends it with o.
    KernelResult finish(KernelResult &r, Outcome o, const std::string &why);
    bool recordDate(Tag tag, int &yyyymmdd) const;
    Bytes value(Tag tag) const;
    bool has(Tag tag) const;
    void setTvr(int byte, uint8_t bits) { tvr()[static_cast<size_t>(byte - 1)] |= bits; }
    void setTsi(int byte, uint8_t bits) { term_[0x9B][static_cast<size_t>(byte - 1)] |= bits; }
    Bytes &tvr() { return term_[0x95]; }
    uint64_t amount() const { return input_.amount; }

    CardLink &link_;
    Interface iface_;
    const TerminalParams &params_;
    KernelUi &ui_;
    TransactionInput input_;
    std::map<Tag, Bytes> card_;
    std::map<Tag, Bytes> term_;
    std::vector<Bytes> commands_;
    Bytes staticData_;            // the records that offline data authentication signs
    bool staticDataBad_ = false;  // a signed record was not a 70 template
    Bytes pdolData_;
    Bytes iccModulus_, iccExponent_;
    std::string odaMethod_ = "NONE";
    bool cdaPending_ = false;
    bool cdaFailed_ = false;
    const SupportedAid *selectedAid_ = nullptr;
    Stage stage_ = Stage::Selection;
    bool answered_ = false;      // the card answered a command
    bool cardBlocked_ = false;   // 6A81 at a SELECT
    bool selectFailed_ = false;  // 6F00 at a SELECT
    bool appBlocked_ = false;    // 6283 at a SELECT of a matching application
    Bytes issuerModulus_, issuerExponent_;
    bool pinBlockReady_ = false;
    std::array<uint8_t, 8> pinBlock_{};
};

// Digits of a BCD value, stopping at the first F nibble.
std::string bcdDigits(const Bytes &bcd);
// An amount in minor units as the 6-byte BCD of 9F02.
Bytes amountBcd(uint64_t amount);
uint64_t bcdToNumber(const Bytes &bcd);

}  // namespace emv
