#include "DemoApp.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "DemoKeys.h"
#include "ExitStatus.h"
#include "Message.h"
#include "Records.h"
#include "Reversals.h"
#include "termsdk.h"

namespace termsim {

namespace {

// String ids of the host's table.
enum StringId : int32_t {
    kMainTitle = 1,
    kMenuSale,
    kMenuKeys,
    kMenuReader,
    kMenuExit,
    kReaderTitle = 10,
    kReaderContact,
    kReaderContactless,
    kReaderXol,
    kReaderStripe,
    kReaderPcsc,
    kReaderAll,
    kAppTitle = 20,
    kAppFirst = 21,  // the application choice: 21 and up
};

constexpr int kKeyIndex = 1;
constexpr uint8_t kCardTimer = 5;  // an application timer slot
constexpr int kMacType = 2;        // ANSI X9.19
constexpr int kAmountLine = 4;     // the amount entry's display line
constexpr size_t kMaxApplications = 6;

std::string formatAmount(const std::string &digits) {
    std::string d = digits;
    while (d.size() < 3) d.insert(d.begin(), '0');
    return d.substr(0, d.size() - 2) + "." + d.substr(d.size() - 2);
}

std::string maskPan(const std::string &pan) {
    if (pan.size() <= 4) return pan;
    return std::string(pan.size() - 4, '*') + pan.substr(pan.size() - 4);
}

void screen(const char *title, const std::vector<std::pair<int, std::string>> &lines) {
    Zel_LcdClearScreen();
    Zel_LcdDispText(title, 0, ALIGN_CENTER, 1);
    for (const auto &l : lines) Zel_LcdDispText(l.second.c_str(), l.first, ALIGN_CENTER, 0);
}

// PIN entry callbacks: a prompt and stars for the digits held.
int32_t TERMSDK_CALL pinPrompt(void) {
    Zel_LcdDispText("ENTER PIN", 4, ALIGN_CENTER, 0);
    return 0;
}
int32_t TERMSDK_CALL pinEcho(int32_t digits) {
    static int32_t shown = -1;
    if (digits == shown) return 0;
    shown = digits;
    char stars[16] = {};
    for (int32_t i = 0; i < digits && i < 12; ++i) stars[i] = '*';
    Zel_LcdDispTextEx(stars, 6, ALIGN_CENTER, 0);
    return 0;
}

// What the sale shows when the PIN entry did not give a PIN block.
std::string pinFailure(int32_t rc) {
    switch (rc) {
        case TERMSDK_E_PCI_PIN_CANCELLED: return "PIN cancelled";  // KEY_CANCEL or the time-out
        case TERMSDK_E_PCI_PIN_EMPTY: return "No PIN entered";
        case TERMSDK_E_PCI_NO_PIN_KEY: return "No PIN key";
        default: return "PIN error " + std::to_string(rc);
    }
}

// The outcome of a PIN entry that gave no PIN block.
SaleOutcome pinOutcome(int32_t rc) {
    switch (rc) {
        case TERMSDK_E_PCI_PIN_CANCELLED:
        case TERMSDK_E_PCI_PIN_EMPTY: return SaleOutcome::Cancelled;
        default: return SaleOutcome::KeyError;  // no PIN key, or the library refused the PAN
    }
}

bool writeAll(const std::vector<uint8_t> &bytes) {
    return Zel_SocketWrite(bytes.data(), static_cast<int32_t>(bytes.size())) == static_cast<int32_t>(bytes.size());
}

bool readExact(uint8_t *p, int32_t n, int32_t timeoutMs) {
    while (n > 0) {
        const int32_t got = Zel_SocketRead(p, n, timeoutMs);
        if (got <= 0) return false;
        p += got;
        n -= got;
    }
    return true;
}

// The card prompt for the readers attached: "INSERT, TAP OR SWIPE" for
// all three kinds.
std::string cardPrompt(const std::vector<Backend> &readers) {
    bool contact = false, contactless = false, stripe = false;
    for (Backend b : readers) {
        contact = contact || isContact(b);
        contactless = contactless || isContactless(b);
        stripe = stripe || b == Backend::Stripe;
    }
    std::vector<std::string> words;
    if (contact) words.push_back("INSERT");
    if (contactless) words.push_back("TAP");
    if (stripe) words.push_back("SWIPE");
    if (words.size() == 1) return words[0] + " CARD";
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? " OR " : ", ";
        text += words[i];
    }
    return text;
}

// The response to a sale's online request: the approval or the reason.
std::string hostDetail(const std::string &code) {
    if (code == "55") return "Incorrect PIN";
    if (code == "A0") return "MAC check failed";
    if (code == "05") return "Declined by issuer";
    if (code == "Q1") return "Card authentication failed";
    if (code == "Q2") return "Cryptogram replayed";
    if (code == "14") return "Unknown card";
    return "Code " + code;
}

// The stop signals: only a flag while a sale is online (guarded).
volatile std::sig_atomic_t g_stopGuarded = 0;
volatile std::sig_atomic_t g_stopSignalled = 0;

extern "C" void onStopSignal(int sig) {
    if (g_stopGuarded != 0) {
        g_stopSignalled = 1;
        return;
    }
    // Not in a sale's online step: the default action, as without a handler.
#ifdef _WIN32
    std::signal(sig, SIG_DFL);
#else
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
#endif
    raise(sig);
}

// The ATC (9F36) of an authorisation's ICC data.
std::optional<uint16_t> atcOf(const emv::Bytes &iccData) {
    auto t = emv::find(iccData, 0x9F36);
    if (!t || t->value.size() != 2) return std::nullopt;
    return static_cast<uint16_t>((t->value[0] << 8) | t->value[1]);
}

}  // namespace

void installStopSignals() {
#ifdef _WIN32
    // Ctrl+C and Ctrl+Break reach the C runtime as SIGINT (and SIGBREAK).
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGBREAK, onStopSignal);
    return;
#else
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait for the host ends early
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
#endif
}

bool stopSignalled() { return g_stopSignalled != 0; }

const char *backendName(Backend b) {
    switch (b) {
        case Backend::Contact: return "contact card (Kwt350 link)";
        case Backend::Contactless: return "contactless card (module link)";
        case Backend::Xol: return "contactless card (Xol link)";
        case Backend::Stripe: return "stripe card (serial reader)";
        case Backend::Pcsc: return "contact card (PC/SC)";
    }
    return "?";
}

bool isContact(Backend b) { return b == Backend::Contact || b == Backend::Pcsc; }
bool isContactless(Backend b) { return b == Backend::Contactless || b == Backend::Xol; }

const char *saleOutcomeName(SaleOutcome o) {
    switch (o) {
        case SaleOutcome::Approved: return "approved";
        case SaleOutcome::DeclinedByIssuer: return "declined by the issuer";
        case SaleOutcome::DeclinedByCard: return "declined by the card";
        case SaleOutcome::FallbackToStripe: return "approved on the stripe after a chip failure";
        case SaleOutcome::Cancelled: return "cancelled";
        case SaleOutcome::TimedOut: return "timed out";
        case SaleOutcome::NoAnswer: return "no answer from the acquirer";
        case SaleOutcome::CardError: return "card error";
        case SaleOutcome::KeyError: return "key error";
        case SaleOutcome::DeviceError: return "device error";
    }
    return "?";
}

int exitStatusOf(SaleOutcome o) {
    switch (o) {
        case SaleOutcome::Approved: return kExitApproved;
        case SaleOutcome::DeclinedByIssuer: return kExitDeclinedByHost;
        case SaleOutcome::DeclinedByCard: return kExitDeclinedByCard;
        case SaleOutcome::FallbackToStripe: return kExitStripeFallback;
        case SaleOutcome::Cancelled:
        case SaleOutcome::TimedOut: return kExitCancelled;
        case SaleOutcome::NoAnswer:
        case SaleOutcome::CardError:
        case SaleOutcome::KeyError:
        case SaleOutcome::DeviceError: return kExitDeviceOrKey;
    }
    return kExitDeviceOrKey;
}

DemoApp::DemoApp(AppHost &host, CardReader &reader, const AppOptions &options)
    : host_(host), reader_(reader), options_(options) {
    host_.setString(kMainTitle, "MAIN MENU");
    host_.setString(kMenuSale, "1.Sale");
    host_.setString(kMenuKeys, "2.Key loading");
    host_.setString(kMenuReader, "3.Reader settings");
    host_.setString(kMenuExit, "4.Exit");
    host_.setString(kReaderTitle, "CARD READER");
    host_.setString(kAppTitle, "SELECT APPLICATION");
}

int DemoApp::run() {
    selectReaders();
    sendPendingReversals();  // those an earlier run left
    for (;;) {
        MenuItem items[] = {
            {kMainTitle, 0, ALIGN_CENTER, 0, 1}, {kMenuSale, 2, ALIGN_LEFT, 0, 0}, {kMenuKeys, 3, ALIGN_LEFT, 0, 0},
            {kMenuReader, 4, ALIGN_LEFT, 0, 0},  {kMenuExit, 5, ALIGN_LEFT, 0, 0},
        };
        MenuRecord menu{1, items, 5, 0};
        switch (dispMenu(&menu)) {
            case 1:
                // A script that ends before the sale has an outcome leaves
                // it unfinished, which counts as cancelled.
                setExitStatus(kExitCancelled);
                setExitStatus(exitStatusOf(sale()));
                g_stopGuarded = 0;
                capLog("transaction.log", options_.logCap);
                if (stopSignalled()) return exitStatus_;
                break;
            case 2: keyLoading(); break;
            case 3: readerSettings(); break;
            case 4:
            case TERMSDK_MENU_CANCEL: return exitStatus_;
            default: break;
        }
    }
}

bool DemoApp::loadKeys(std::string &error) {
    // Replace the stored keys with those of the key file.
    const std::vector<KeyLine> keys = readKeyFile(options_.keyFile, error);
    return !keys.empty() && storeKeys(keys, error);
}

void DemoApp::keyLoading() {
    std::string error;
    const bool ok = loadKeys(error);
    if (!ok) setExitStatus(kExitDeviceOrKey);
    ShowMessageBox("KEY LOADING", ok ? "Demo keys loaded" : error.c_str(), "", "OK", options_.timeoutSec);
}

void DemoApp::readerSettings() {
    // One reader alone, or every kind at once; the choice in use is starred.
    static const char *const kNames[] = {"1.Contact", "2.Contactless", "3.Xol contactless",
                                         "4.Stripe",  "5.PC/SC",       "6.All readers"};
    static const Backend kByPick[] = {Backend::Contact, Backend::Contactless, Backend::Xol, Backend::Stripe,
                                      Backend::Pcsc};
    const std::vector<Backend> all{Backend::Contact, Backend::Contactless, Backend::Stripe};
    for (int i = 0; i < 6; ++i) {
        const bool inUse = i < 5 ? options_.readers == std::vector<Backend>{kByPick[i]} : options_.readers == all;
        host_.setString(kReaderContact + i, std::string(kNames[i]) + (inUse ? " *" : ""));
    }
    MenuItem items[] = {
        {kReaderTitle, 0, ALIGN_CENTER, 0, 1},     {kReaderContact, 1, ALIGN_LEFT, 0, 0},
        {kReaderContactless, 2, ALIGN_LEFT, 0, 0}, {kReaderXol, 3, ALIGN_LEFT, 0, 0},
        {kReaderStripe, 4, ALIGN_LEFT, 0, 0},      {kReaderPcsc, 5, ALIGN_LEFT, 0, 0},
        {kReaderAll, 6, ALIGN_LEFT, 0, 0},
    };
    MenuRecord menu{1, items, 7, static_cast<uint16_t>(options_.timeoutSec)};
    const int32_t pick = dispMenu(&menu);
    if (pick >= 1 && pick <= 5) {
        options_.readers = {kByPick[pick - 1]};
        selectReaders();
    } else if (pick == 6) {
        options_.readers = all;
        selectReaders();
    }
}

void DemoApp::selectReaders() {
    reader_.attach(options_.readers);
    std::string text = "reader: ";
    for (size_t i = 0; i < options_.readers.size(); ++i) {
        const Backend b = options_.readers[i];
        const std::string problem = reader_.problem(b);
        text += (i > 0 ? ", " : "") + std::string(backendName(b)) + (problem.empty() ? "" : " - " + problem);
    }
    host_.status(text);
}

void DemoApp::setExitStatus(int status) {
    exitStatus_ = status;
    host_.outcome(status);
}

SaleOutcome DemoApp::endSale(const std::string &why, SaleOutcome outcome) {
    setExitStatus(exitStatusOf(outcome));  // also when a script ends at the message box
    host_.status("sale ended: " + why);
    if (!stopSignalled()) ShowMessageBox("SALE", why.c_str(), "", "OK", options_.timeoutSec);
    lastOutcome_ = outcome;
    return outcome;
}

bool DemoApp::waitForCard(const std::vector<Backend> &readers, const std::string &prompt, PresentedCard &card,
                          std::string &why, SaleOutcome &outcome) {
    screen("SALE", {{2, amountText_}, {4, prompt}});
    Zel_TimerStart(kCardTimer, static_cast<uint32_t>(options_.timeoutSec) * 1000u);
    for (;;) {
        std::string error;
        if (reader_.poll(readers, card, error)) return true;
        if (!error.empty()) {
            why = error;
            outcome = SaleOutcome::CardError;
            return false;
        }
        if (Zel_TimerTimeOut(kCardTimer) != 0) {
            why = "Timed out";
            outcome = SaleOutcome::TimedOut;
            return false;
        }
        if (Zel_KeypadKeypressed() != 0) {
            // A card event queued before the key is looked at first.
            if (reader_.poll(readers, card, error)) return true;
            if (Zel_KeypadKeyPopKey() == KEY_CANCEL) {
                why = "Cancelled";
                outcome = SaleOutcome::Cancelled;
                return false;
            }
        }
    }
}

bool DemoApp::chipTerminal() const {
    return std::any_of(options_.readers.begin(), options_.readers.end(), [](Backend b) { return isContact(b); });
}

void DemoApp::clearReversal() {
    if (!pendingStan_.empty()) clearPendingReversal(pendingStan_);
    pendingStan_.clear();
}

void DemoApp::keepReversal(const std::string &reason) {
    if (pendingStan_.empty()) return;
    for (ReversalRequest r : pendingReversals()) {
        if (r.stan != pendingStan_) continue;
        r.reason = reason;
        savePendingReversal(r);
    }
    host_.status("reversal of STAN " + pendingStan_ + " kept: sent before the next sale");
    pendingStan_.clear();
}

void DemoApp::sendPendingReversals() {
    for (ReversalRequest r : pendingReversals()) {
        const std::vector<uint8_t> macData = reversalMacData(r);
        int32_t macLen = 0;
        if (Zel_PciGenMac(r.mac.data(), &macLen, kKeyIndex, macData.data(), static_cast<int32_t>(macData.size()),
                          kMacType) != 0) {
            host_.status("reversal of STAN " + r.stan + ": key error, kept");
            continue;
        }
        if (Zel_SocketConnect(options_.acquirerAddress.c_str(), options_.acquirerPort) != 0) {
            host_.status("reversal of STAN " + r.stan + ": host unreachable, kept");
            return;
        }
        std::optional<ReversalResponse> resp;
        uint8_t hdr[2];
        if (writeAll(frame(encodeReversal(r))) && readExact(hdr, 2, 10000)) {
            std::vector<uint8_t> body((static_cast<size_t>(hdr[0]) << 8) | hdr[1]);
            if (!body.empty() && readExact(body.data(), static_cast<int32_t>(body.size()), 10000))
                resp = decodeReversalResponse(body);
        }
        Zel_SocketClose();
        bool macOk = false;
        if (resp) {
            const std::vector<uint8_t> respMac = reversalResponseMacData(*resp);
            uint8_t expected[8] = {};
            macOk = Zel_PciGenMac(expected, &macLen, kKeyIndex, respMac.data(), static_cast<int32_t>(respMac.size()),
                                  kMacType) == 0 &&
                    std::memcmp(expected, resp->mac.data(), 8) == 0;
        }
        if (!resp || !macOk || resp->stan != r.stan || (resp->code != "00" && resp->code != "25")) {
            host_.status("reversal of STAN " + r.stan + ": " +
                         (!resp    ? std::string("no answer")
                          : !macOk ? "MAC error"
                                   : "code " + resp->code) +
                         ", kept");
            continue;
        }
        clearPendingReversal(r.stan);
        host_.status("reversal of STAN " + r.stan + ": " +
                     (resp->code == "00" ? "reversed" : "no such approval at the host"));
    }
}

SaleOutcome DemoApp::sale() {
    pendingStan_.clear();
    sendPendingReversals();  // before anything new goes to the host
    // 1. Amount: the editor draws the amount after each key, on the line
    // where 0.00 stands until the first digit.
    screen("SALE", {{2, "AMOUNT"}});
    Zel_LcdDispText("0.00", kAmountLine, ALIGN_RIGHT, 0);
    char digits[16] = {};
    int32_t rc = InputText(dispString, digits, INPUT_AMOUNT, 1, 10, kAmountLine, options_.timeoutSec);
    if (rc != 0) {
        if (rc == TERMSDK_E_INPUT_TIMEOUT) return endSale("Timed out", SaleOutcome::TimedOut);
        if (rc == TERMSDK_E_INPUT_CANCEL) return endSale("Cancelled", SaleOutcome::Cancelled);
        return endSale("Input error " + std::to_string(rc), SaleOutcome::DeviceError);
    }
    amountDigits_ = digits;
    amountText_ = formatAmount(digits);

    // 2. Card: whichever reader gets one. Above the contactless
    // transaction limit the contactless readers are not offered; a
    // terminal with nothing else ends the sale there (Cancelled: nothing
    // was asked of a card or the host).
    std::vector<Backend> readers;
    const uint64_t limit = options_.params.contactlessTransactionLimit;
    // The limit itself is over it: a tap is for amounts below the limit.
    const bool overLimit = limit != 0 && std::strtoull(amountDigits_.c_str(), nullptr, 10) >= limit;
    for (Backend b : options_.readers)
        if (!(overLimit && isContactless(b))) readers.push_back(b);
    if (readers.empty()) return endSale("Over the tap limit", SaleOutcome::Cancelled);
    if (overLimit && readers.size() != options_.readers.size())
        host_.status("amount over the contactless limit: no tap");
    PresentedCard card;
    std::string why;
    SaleOutcome outcome = SaleOutcome::Cancelled;
    if (!waitForCard(readers, cardPrompt(readers), card, why, outcome)) {
        for (Backend b : options_.readers) reader_.finish(b);
        return endSale(why, outcome);
    }
    if (card.backend == Backend::Stripe) {
        // A chip card (service code 2xx or 6xx) swiped at a chip terminal:
        // the chip is asked for; the stripe stays for the chip's fallback.
        const char sc = card.stripe.serviceCode.empty() ? '0' : card.stripe.serviceCode[0];
        if ((sc == '2' || sc == '6') && chipTerminal()) {
            reader_.finish(Backend::Stripe);
            host_.status("chip card swiped: use the chip");
            std::vector<Backend> chip;
            for (Backend b : options_.readers)
                if (isContact(b)) chip.push_back(b);
            PresentedCard inserted;
            if (!waitForCard(chip, "USE CHIP", inserted, why, outcome)) {
                for (Backend b : options_.readers) reader_.finish(b);
                return endSale(why, outcome);
            }
            return chipSale(inserted.backend, inserted.mute);
        }
        return stripeSale(card.stripe, false);
    }
    return chipSale(card.backend, card.mute);
}

SaleOutcome DemoApp::chipSale(Backend b, bool mute) {
    entryMode_ = b == Backend::Pcsc ? 'P' : isContactless(b) ? 'L' : 'C';
    host_.status(std::string("card on the ") + backendName(b));
    screen("SALE", {{2, amountText_}, {4, "PLEASE WAIT"}});
    emv::TransactionInput in;
    in.amount = std::strtoull(amountDigits_.c_str(), nullptr, 10);
    char date[9] = {}, time[7] = {};
    Zel_SystemGetDate(date);
    Zel_SystemGetTime(time);
    in.date = date;
    in.time = time;
    emv::Kernel kernel(reader_.link(b), isContactless(b) ? emv::Interface::Contactless : emv::Interface::Contact,
                       options_.params, *this);
    lastDetail_.clear();
    emv::KernelResult r;
    if (mute) {
        r.reason = "No answer to reset";
        r.fallbackAllowed = true;  // a chip that cannot start: the stripe may stand in
    } else {
        r = kernel.run(in);
    }
    reader_.finish(b);

    // The stripe stands in only for a chip that failed before an
    // application was selected; later a card error ends the sale.
    const bool fallbackAllowed = isContact(b) && r.fallbackAllowed;
    if (!fallbackAllowed && r.outcome != emv::Outcome::Approved && r.outcome != emv::Outcome::Cancelled)
        host_.status(std::string("chip: ended at ") + emv::stageName(r.stage) + ": " + r.reason);
    if (fallbackAllowed &&
        std::find(options_.readers.begin(), options_.readers.end(), Backend::Stripe) != options_.readers.end()) {
        host_.status("chip: " + r.reason + "; fallback to the stripe");
        PresentedCard swiped;
        std::string why;
        SaleOutcome outcome = SaleOutcome::Cancelled;
        if (!waitForCard({Backend::Stripe}, "CHIP ERROR - SWIPE", swiped, why, outcome)) {
            reader_.finish(Backend::Stripe);
            return endSale(why, outcome);
        }
        return stripeSale(swiped.stripe, true);
    }
    // An approval the terminal could not complete (the card failed,
    // refused or left before the second GENERATE AC, or termsim was
    // stopped) is declined here; its reversal record stays for the host.
    const bool voided = r.hostApproved && r.outcome != emv::Outcome::Approved;
    if (voided) {
        const std::string reason = stopSignalled() ? "03" : r.reason == "Card removed" ? "02" : "01";
        keepReversal(reason);
    } else if (r.outcome == emv::Outcome::Approved) {
        clearReversal();
    }
    switch (voided ? emv::Outcome::DeclinedByCard : r.outcome) {
        case emv::Outcome::Cancelled: return endSale(r.reason.empty() ? "Cancelled" : r.reason, SaleOutcome::Cancelled);
        case emv::Outcome::KeyError: return endSale(r.reason, SaleOutcome::KeyError);
        case emv::Outcome::CardError: return endSale("Card error: " + r.reason, SaleOutcome::CardError);
        case emv::Outcome::NoApplication: return endSale("Card not accepted", SaleOutcome::CardError);
        default: break;
    }
    std::string result, detail;
    SaleOutcome outcome;
    if (r.outcome == emv::Outcome::Approved) {
        result = "APPROVED";
        outcome = SaleOutcome::Approved;
        detail = r.approvedOnline ? "AUTH " + r.authCode : "Approved offline";
    } else if (r.outcome == emv::Outcome::DeclinedByIssuer) {
        result = "DECLINED";
        outcome = SaleOutcome::DeclinedByIssuer;
        detail = lastDetail_.empty() ? hostDetail(r.hostCode) : lastDetail_;
    } else if (voided) {
        result = "VOIDED";
        outcome = SaleOutcome::DeclinedByCard;
        detail = "SALE VOIDED - " + r.reason;
    } else {
        result = "DECLINED";
        outcome = lastDetail_.empty() ? SaleOutcome::DeclinedByCard : SaleOutcome::DeclinedByIssuer;
        detail = lastDetail_.empty() ? (r.online ? "Declined by card" : "Declined offline by card") : lastDetail_;
        if (!lastDetail_.empty() && r.reason == "No answer from host") outcome = SaleOutcome::NoAnswer;
    }
    // An answer whose MAC does not verify, or a request that could not be
    // built, is a key fault whatever the card made of it.
    if (outcome != SaleOutcome::Approved && (lastDetail_ == "Host MAC error" || lastDetail_.rfind("Key error", 0) == 0))
        outcome = SaleOutcome::KeyError;
    // The outcome is known now, also to a script that ends at the message box.
    setExitStatus(exitStatusOf(outcome));
    host_.status("emv: " + result + " (" + detail + ") " + r.cryptogram() + " TVR " + emv::hex(r.tvr) + " TSI " +
                 emv::hex(r.tsi) + " CVM " + emv::hex(r.cvmResult) + " " + r.cvm + " ODA " + r.oda);
    if (!stopSignalled()) ShowMessageBox(result.c_str(), detail.c_str(), "", "OK", options_.timeoutSec);
    const std::string entry = entryMode_ == 'L' ? "CONTACTLESS" : "CHIP";
    std::vector<std::pair<std::string, std::string>> fields{
        {"CARD", maskPan(r.pan)},
        {"AID", r.aid},
        {"APP", r.label},
        {"ENTRY", entry},
        {"CVM", r.cvm},
        {"TVR", emv::hex(r.tvr)},
        {"TSI", emv::hex(r.tsi)},
        {"ATC", emv::hex(r.atc)},
        {r.cryptogram(), emv::hex(r.ac)},
        {"AMOUNT", amountText_},
        {"RESULT", result},
        {"RESPONSE CODE", lastDetail_ == "Host MAC error" ? "MAC ERROR"
                          : r.hostCode.empty()            ? "--"
                                                          : r.hostCode},
    };
    if (r.signatureRequired && outcome == SaleOutcome::Approved) detail += " - SIGN BELOW";
    printReceipt(fields, result, detail);
    lastOutcome_ = outcome;
    return outcome;
}

SaleOutcome DemoApp::stripeSale(const CardData &card, bool fallback) {
    entryMode_ = fallback ? 'F' : 'S';
    host_.status("card " + maskPan(card.pan) + " read");
    // PIN: the amount where it stood, the prompt and the stars below it.
    screen("SALE", {{2, amountText_}});
    std::array<uint8_t, 8> pinBlock{};
    pinEcho(-1);
    int32_t pinLen = 0;
    const int32_t rc = Zel_PciGenPinBlockEx(pinBlock.data(), &pinLen, kKeyIndex, card.pan.c_str(), pinPrompt, pinEcho,
                                            0, options_.timeoutSec);
    reader_.finish(Backend::Stripe);
    if (rc != 0) return endSale(pinFailure(rc), pinOutcome(rc));
    emv::OnlineRequest req;
    req.pan = card.pan;
    req.expiry = card.expiry;
    req.hasPinBlock = true;
    req.pinBlock = pinBlock;
    std::fill(pinBlock.begin(), pinBlock.end(), 0);
    lastDetail_.clear();
    const emv::OnlineReply reply = goOnline(req);
    std::fill(req.pinBlock.begin(), req.pinBlock.end(), 0);
    std::string result = "NO ANSWER", detail = lastDetail_;
    SaleOutcome outcome = SaleOutcome::NoAnswer;
    if (reply.answered && lastDetail_.empty()) {
        if (reply.code == "00") {
            result = "APPROVED";
            detail = "AUTH " + reply.authCode;
            outcome = fallback ? SaleOutcome::FallbackToStripe : SaleOutcome::Approved;
            clearReversal();
        } else {
            result = "DECLINED";
            detail = hostDetail(reply.code);
            outcome = SaleOutcome::DeclinedByIssuer;
        }
    } else if (!lastDetail_.empty() && reply.answered) {
        // An answer whose MAC does not verify ("Host MAC error").
        result = "DECLINED";
        outcome = SaleOutcome::KeyError;
    } else if (lastDetail_.rfind("Key error", 0) == 0) {
        outcome = SaleOutcome::KeyError;  // the request could not be built
    }
    setExitStatus(exitStatusOf(outcome));
    host_.status("acquirer: " + result + (detail.empty() ? "" : " (" + detail + ")"));
    if (!stopSignalled()) ShowMessageBox(result.c_str(), detail.c_str(), "", "OK", options_.timeoutSec);
    printReceipt({{"CARD", maskPan(card.pan)},
                  {"ENTRY", fallback ? "FALLBACK STRIPE" : "STRIPE"},
                  {"CVM", "ONLINE PIN"},
                  {"AMOUNT", amountText_},
                  {"RESULT", result},
                  {"RESPONSE CODE", lastDetail_ == "Host MAC error" ? "MAC ERROR"
                                    : reply.answered                ? reply.code
                                                                    : "--"}},
                 result, detail);
    lastOutcome_ = outcome;
    return outcome;
}

void DemoApp::printReceipt(const std::vector<std::pair<std::string, std::string>> &fields, const std::string &result,
                           const std::string &detail) {
    char date[9] = {}, time[7] = {};
    Zel_SystemGetDate(date);
    Zel_SystemGetTime(time);
    const std::string when = std::string(date, 4) + "-" + std::string(date + 4, 2) + "-" + std::string(date + 6, 2) +
                             " " + std::string(time, 2) + ":" + std::string(time + 2, 2);
    std::vector<ReceiptItem> items;
    items.push_back({"TERMSIM DEMO SHOP", nullptr, 0, 1, 0, 0, 0, 0});
    items.push_back({when.c_str(), nullptr, 0, 1, 0, 0, 0, 0});
    items.push_back({"SALE", nullptr, 0, 0, 0, 0, 0, 0});
    for (const auto &f : fields) items.push_back({f.first.c_str(), f.second.c_str(), 0, 0, 2, 0, 0, 0});
    items.push_back({detail.empty() ? " " : detail.c_str(), nullptr, 0, 1, 0, 0, 0, 0});
    ReceiptTemplate receipt{items.data(), static_cast<uint16_t>(items.size())};
    host_.beginReceipt();
    printReceiptTemplate(&receipt, host_.printer());
    std::string error;
    // The sale's line in the log, as the receipt, must be kept: a terminal
    // that cannot keep its records stops.
    if (!host_.endReceipt(error) ||
        !appendRecord("transaction.log", "termsim: sale " + result + " " + detail + "\n", error)) {
        host_.status("RECEIPT NOT SAVED: " + error);
        setExitStatus(kExitReceiptNotSaved);  // also when the script ends at the message
        ShowMessageBox("RECEIPT NOT SAVED", "Free disk space", "", "OK", options_.timeoutSec);
        host_.finish(kExitReceiptNotSaved);
    }
}

// ------------------------------------------------------------ KernelUi

int DemoApp::chooseApplication(const std::vector<emv::Candidate> &candidates) {
    std::vector<MenuItem> items{{kAppTitle, 0, ALIGN_CENTER, 0, 1}};
    const size_t n = std::min(candidates.size(), kMaxApplications);
    for (size_t i = 0; i < n; ++i) {
        const std::string label = candidates[i].label.empty() ? emv::hex(candidates[i].aid) : candidates[i].label;
        host_.setString(kAppFirst + static_cast<int32_t>(i), std::to_string(i + 1) + "." + label);
        items.push_back({kAppFirst + static_cast<int32_t>(i), static_cast<uint16_t>(i + 1), ALIGN_LEFT, 0, 0});
    }
    MenuRecord menu{1, items.data(), static_cast<int32_t>(items.size()), static_cast<uint16_t>(options_.timeoutSec)};
    const int32_t pick = dispMenu(&menu);
    return pick >= 1 && static_cast<size_t>(pick) <= n ? pick - 1 : -1;
}

emv::PinStatus DemoApp::onlinePin(const std::string &pan, std::array<uint8_t, 8> &block) {
    screen("SALE", {{2, amountText_}});
    pinEcho(-1);
    int32_t pinLen = 0;
    const int32_t rc = Zel_PciGenPinBlockEx(block.data(), &pinLen, kKeyIndex, pan.c_str(), pinPrompt, pinEcho, 0,
                                            options_.timeoutSec);
    switch (rc) {
        case 0: return emv::PinStatus::Entered;
        case TERMSDK_E_PCI_PIN_EMPTY: return emv::PinStatus::Bypassed;
        case TERMSDK_E_PCI_NO_PIN_KEY: return emv::PinStatus::NoKey;
        default: return emv::PinStatus::Cancelled;
    }
}

emv::PinStatus DemoApp::offlinePin(int triesLeft, std::string &pin) {
    // Demo only: the plain PIN passes through the application to the card.
    // A PIN pad keeps it inside; the library's password editor stands in.
    screen("SALE", {{1, amountText_}, {3, "ENTER PIN (OFFLINE)"}});
    if (triesLeft > 0 && triesLeft < 3)
        Zel_LcdDispText(("TRIES LEFT " + std::to_string(triesLeft)).c_str(), 2, ALIGN_CENTER, 0);
    char buf[16] = {};
    const int32_t rc = InputText(dispString, buf, INPUT_PASSWORD, 4, 12, 5, options_.timeoutSec);
    pin.assign(buf, std::strlen(buf));
    std::memset(buf, 0, sizeof buf);
    if (rc == 0 && pin.size() >= 4) return emv::PinStatus::Entered;
    std::fill(pin.begin(), pin.end(), '\0');
    pin.clear();
    return rc == 0 ? emv::PinStatus::Bypassed : emv::PinStatus::Cancelled;
}

void DemoApp::message(const std::string &text) {
    screen("SALE", {{2, amountText_}, {4, text}});
    host_.settle();
}

emv::OnlineReply DemoApp::goOnline(const emv::OnlineRequest &request) {
    emv::OnlineReply out;
    AuthRequest req;
    req.stan = nextStan("stan.txt");
    char amount12[13];
    std::snprintf(amount12, sizeof amount12, "%012llu", std::strtoull(amountDigits_.c_str(), nullptr, 10));
    req.amount = amount12;
    req.entryMode = entryMode_;
    std::vector<uint8_t> clear = cardDataBlock(request.pan, request.expiry);
    req.encCardData.resize(clear.size());
    int32_t rc = Zel_PciDes(req.encCardData.data(), kKeyIndex, clear.data(), static_cast<int32_t>(clear.size()), 1);
    std::memset(clear.data(), 0, clear.size());
    req.hasPinBlock = request.hasPinBlock;
    req.pinBlock = request.pinBlock;
    req.iccData = request.iccData;
    const std::vector<uint8_t> macData = requestMacData(req);
    int32_t macLen = 0;
    if (rc == 0)
        rc = Zel_PciGenMac(req.mac.data(), &macLen, kKeyIndex, macData.data(), static_cast<int32_t>(macData.size()),
                           kMacType);
    if (rc != 0) {
        std::fill(req.pinBlock.begin(), req.pinBlock.end(), 0);
        lastDetail_ = "Key error " + std::to_string(rc);
        return out;  // not sent: the card is told the host could not be reached
    }
    if (options_.corruptMac) req.mac[0] ^= 0x01;
    // The reversal that would cancel this authorisation, on disk before
    // the request leaves; the stop signals only set a flag from here on.
    ReversalRequest reversal;
    reversal.stan = req.stan;
    reversal.amount = req.amount;
    reversal.entryMode = req.entryMode;
    reversal.atc = atcOf(request.iccData);
    reversal.encCardData = req.encCardData;
    g_stopGuarded = 1;
    if (!savePendingReversal(reversal)) {
        std::fill(req.pinBlock.begin(), req.pinBlock.end(), 0);
        lastDetail_ = "Reversal record not saved";
        return out;  // not sent: an approval could not be reversed
    }
    pendingStan_ = req.stan;
    std::vector<uint8_t> wire = frame(encodeRequest(req));
    std::fill(req.pinBlock.begin(), req.pinBlock.end(), 0);
    if (Zel_SocketConnect(options_.acquirerAddress.c_str(), options_.acquirerPort) != 0) {
        lastDetail_ = "Host unreachable";
        return out;
    }
    uint8_t hdr[2];
    std::vector<uint8_t> body;
    AuthResponse resp;
    bool answered = false;
    const bool sent = writeAll(wire);
    std::fill(wire.begin(), wire.end(), 0);
    if (sent && readExact(hdr, 2, 10000)) {
        body.resize((static_cast<size_t>(hdr[0]) << 8) | hdr[1]);
        if (!body.empty() && readExact(body.data(), static_cast<int32_t>(body.size()), 10000)) {
            if (auto r = decodeResponse(body)) {
                resp = *r;
                answered = true;
            }
        }
    }
    Zel_SocketClose();
    // What happened to the card while the host was asked.
    host_.takeEvents();
    if (!answered) {
        lastDetail_ = "No answer";
        return out;  // the record stays: the host may have approved
    }
    const std::vector<uint8_t> respMac = responseMacData(resp);
    uint8_t expected[8] = {};
    Zel_PciGenMac(expected, &macLen, kKeyIndex, respMac.data(), static_cast<int32_t>(respMac.size()), kMacType);
    out.answered = true;
    if (std::memcmp(expected, resp.mac.data(), 8) != 0) {
        // A response that fails its MAC is no approval: the card hears a decline.
        lastDetail_ = "Host MAC error";
        out.code = "A0";
        return out;
    }
    out.code = resp.code;
    out.authCode = resp.authCode;
    out.iccData = resp.iccData;
    if (resp.code != "00") {
        clearReversal();  // declined by the host: nothing to reverse
    } else {
        reversal.authCode = resp.authCode;
        reversal.authCode.resize(6, ' ');
        savePendingReversal(reversal);
    }
    host_.status("acquirer: response code " + resp.code);
    return out;
}

}  // namespace termsim
