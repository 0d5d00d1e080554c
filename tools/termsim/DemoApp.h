// The demo payment application. It uses only the exported interface of
// termsdk, the way a payment application on a terminal would.
#pragma once

#include <cstdint>
#include <string>

namespace termsim {

class Terminal;

enum class Backend { Contact, Contactless, Xol, Stripe, Pcsc };

const char *backendName(Backend b);

struct AppOptions {
    Backend backend = Backend::Contact;
    std::string keyFile;             // the demo key file
    std::string acquirerAddress = "127.0.0.1";
    int acquirerPort = 0;
    int timeoutSec = 60;             // every dialog's time-out
    bool corruptMac = false;         // send a wrong MAC (to see the acquirer decline)
    bool saleOnly = false;           // run one sale and end (the scripted demo)
};

// What the application learned from the card.
struct CardData {
    std::string pan;
    std::string expiry;  // YYMM
    std::string name;
    char entryMode = 'C';
};

// Reading a card through the library for the selected back end; the
// simulator supplies it (it knows which virtual devices are attached).
class CardReader {
public:
    virtual ~CardReader() = default;
    // Prepares the back end (transmit functions, reader names, ports).
    virtual void select(Backend b) = 0;
    // Polls once for a card; true and the data when one was read.
    virtual bool poll(Backend b, CardData &out, std::string &error) = 0;
    // Why the selected back end cannot read a card (for example "no PC/SC
    // reader found"), or "" when it can.
    virtual std::string problem(Backend b) = 0;
    // Powers the card down at the end of the card's part of a sale; the
    // card is then taken out (the next sale asks for a card again).
    virtual void finish(Backend b) = 0;
};

class DemoApp {
public:
    DemoApp(Terminal &terminal, CardReader &reader, const AppOptions &options);
    // The main menu until Exit. The outcome of every sale (an ExitStatus)
    // goes to the terminal's exit status, which run returns.
    int run();
    // Replaces the stored keys with those of the key file; false on failure.
    bool loadKeys(std::string &error);

private:
    // One sale; returns its outcome as an ExitStatus.
    int sale();
    // A sale that ends without an answer: the reason in the status line and
    // in a message box; returns status.
    int endSale(const std::string &why, int status);
    void keyLoading();
    void readerSettings();
    // Selects options_.backend and tells it, with any problem, in the status line.
    void selectReader();

    Terminal &terminal_;
    CardReader &reader_;
    AppOptions options_;
};

}  // namespace termsim
