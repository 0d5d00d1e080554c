// The demo payment application. It uses only the exported interface of
// termsdk, the way a payment application on a terminal would; its EMV side
// is in emv/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AppHost.h"
#include "emv/Apdu.h"
#include "emv/Kernel.h"
#include "emv/Params.h"

namespace termsim {

enum class Backend { Contact, Contactless, Xol, Stripe, Pcsc };

const char *backendName(Backend b);
// What a card on the back end is: contact chip, contactless chip, stripe.
bool isContact(Backend b);
bool isContactless(Backend b);

// How a sale ended: one value, for the status line and the process status.
enum class SaleOutcome {
    Approved,          // approved (online by the issuer, or offline by the card)
    DeclinedByIssuer,  // the acquirer or the issuer declined (wrong PIN, MAC, issuer)
    DeclinedByCard,    // the card declined (an AAC), offline or after the host
    FallbackToStripe,  // the chip failed and the stripe sale that followed was approved
    Cancelled,         // the cardholder or the operator cancelled
    TimedOut,          // a prompt timed out
    NoAnswer,          // the acquirer could not be reached
    CardError,         // the card could not be read (and no fallback followed)
    KeyError,          // a PIN-pad key is missing, a cipher failed or the answer's MAC did not verify
    DeviceError,       // a device of the terminal failed (the amount editor)
};
const char *saleOutcomeName(SaleOutcome o);
// The process status (an ExitStatus) of a scripted run whose last sale
// ended so: approved 0, declined by the acquirer or issuer 3, by the card 4,
// cancelled or timed out 5, no answer, card, key or device error 6,
// approved on the stripe after a chip failure 7.
int exitStatusOf(SaleOutcome o);

struct AppOptions {
    std::vector<Backend> readers{Backend::Contact, Backend::Contactless, Backend::Stripe};
    std::string keyFile;  // the demo key file
    std::string acquirerAddress = "127.0.0.1";
    int acquirerPort = 0;
    int timeoutSec = 60;            // every dialog's time-out
    bool corruptMac = false;        // send a wrong MAC (to see the acquirer decline)
    bool saleOnly = false;          // run one sale and end (the scripted demo)
    uint64_t logCap = 16ull << 20;  // transaction.log moves to transaction.log.1 at this size
    emv::TerminalParams params;     // the terminal's EMV parameters
};

// What the application learned from a stripe card.
struct CardData {
    std::string pan;
    std::string expiry;  // YYMM
    std::string name;
    std::string serviceCode;  // the 3 digits after the expiry on track 2
    char entryMode = 'S';
};

// A card that one of the readers found.
struct PresentedCard {
    Backend backend = Backend::Contact;
    CardData stripe;    // for Backend::Stripe
    bool mute = false;  // a contact card that gave no answer to reset
};

// The card readers through the library; the simulator supplies it (it
// knows which virtual devices are attached).
class CardReader {
public:
    virtual ~CardReader() = default;
    // Attaches the back ends (transmit functions, reader names, ports).
    virtual void attach(const std::vector<Backend> &readers) = 0;
    // Polls each attached reader once, in the order attached, switching
    // the device type for each; true and the card when one answered. The
    // device type then stays on the card's back end.
    virtual bool poll(const std::vector<Backend> &readers, PresentedCard &out, std::string &error) = 0;
    // The APDU link to the chip card that poll found on b.
    virtual emv::CardLink &link(Backend b) = 0;
    // Why a back end cannot read a card (for example "no PC/SC reader
    // found"), or "" when it can.
    virtual std::string problem(Backend b) = 0;
    // Powers the card down at the end of the card's part of a sale; the
    // card is then taken out (the next sale asks for a card again).
    virtual void finish(Backend b) = 0;
};

// SIGTERM and SIGINT. Outside a sale's online step they end termsim as
// before; from the moment the pending reversal is written until the sale
// ends they only set a flag: the sale ends as if the card had failed (an
// approval is voided and its reversal record kept), then termsim ends.
void installStopSignals();
bool stopSignalled();

class DemoApp : public emv::KernelUi {
public:
    DemoApp(AppHost &host, CardReader &reader, const AppOptions &options);
    // The main menu until Exit. The outcome of every sale (an ExitStatus)
    // goes to the host's outcome, and run returns the last one.
    int run();
    // Replaces the stored keys with those of the key file; false on failure.
    bool loadKeys(std::string &error);
    // One sale, from the amount to the receipt. An amount at or above the
    // parameter file's contactless transaction limit is not offered to the
    // contactless readers; with only those attached the sale ends at once
    // as Cancelled.
    SaleOutcome sale();
    // The outcome of the last sale (Cancelled before the first).
    SaleOutcome lastOutcome() const { return lastOutcome_; }

    // emv::KernelUi
    int chooseApplication(const std::vector<emv::Candidate> &candidates) override;
    emv::PinStatus onlinePin(const std::string &pan, std::array<uint8_t, 8> &block) override;
    emv::PinStatus offlinePin(int triesLeft, std::string &pin) override;
    void message(const std::string &text) override;
    emv::OnlineReply goOnline(const emv::OnlineRequest &request) override;
    bool stopRequested() override { return stopSignalled(); }

private:
    // A sale that ends without an answer: the reason in the status line and
    // in a message box.
    SaleOutcome endSale(const std::string &why, SaleOutcome outcome);
    // mute: the card gave no ATR (the kernel does not run).
    SaleOutcome chipSale(Backend b, bool mute = false);
    SaleOutcome stripeSale(const CardData &card, bool fallback);
    // Waits for a card on the readers given; false with the reason.
    bool waitForCard(const std::vector<Backend> &readers, const std::string &prompt, PresentedCard &card,
                     std::string &why, SaleOutcome &outcome);
    void keyLoading();
    void readerSettings();
    // Attaches options_.readers and tells it, with any problem, in the status line.
    void selectReaders();
    void printReceipt(const std::vector<std::pair<std::string, std::string>> &fields, const std::string &result,
                      const std::string &detail);
    // Sends the reversals of the records kept in the work directory; each
    // one the acquirer answers (reversed, or no such approval) is cleared.
    void sendPendingReversals();
    // The reversal record of the sale's authorisation: kept with the
    // reason when the terminal declines an approved sale, else cleared.
    void keepReversal(const std::string &reason);
    void clearReversal();
    // A terminal with a chip reader (contact or PC/SC) in its list.
    bool chipTerminal() const;

    // The outcome (an ExitStatus) to the host, and kept for run.
    void setExitStatus(int status);

    AppHost &host_;
    CardReader &reader_;
    int exitStatus_ = 0;
    AppOptions options_;
    std::string amountText_;  // "12.50"
    std::string amountDigits_;
    char entryMode_ = 'C';
    SaleOutcome lastOutcome_ = SaleOutcome::Cancelled;
    std::string lastDetail_;
    std::string pendingStan_;  // the STAN of this sale's reversal record
};

}  // namespace termsim
