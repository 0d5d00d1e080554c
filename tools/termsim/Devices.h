// The virtual devices attached to the simulated terminal, and card reading
// through the library for each back end: a contact card on the Kwt350 link
// or through PC/SC, a contactless card on the contactless module or the
// Xol link, a stripe card on a serial stripe reader behind a
// pseudo-terminal (port 0).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DemoApp.h"
#include "Events.h"

namespace termsim {

class Devices : public CardReader {
public:
    // The PAN of the default card (the card engine's "online-pin" profile).
    static constexpr const char *kDemoPan = "4000000000000002";

    Devices();
    ~Devices() override;

    // Creates the pseudo-terminal of the stripe reader and points
    // TERMSDK_COM0 at it; with a stripePort (a tty such as one end of a
    // socat pair that Wine maps to a COM port) the reader serves on that
    // tty instead, and TERMSDK_COM0 is left as it is.
    // On Windows the reader serves only on a given stripePort (one end of
    // a virtual COM pair); without one there is no stripe reader, and
    // stripeMissing() says so.
    bool start(std::string &error, const std::string &stripePort = "");
    // Why there is no stripe reader; empty when there is one.
    const std::string &stripeMissing() const;

    // The card that INSERT, TAP and SWIPE present: a card profile file of
    // the card engine (the default profile until one is loaded). The chip
    // readers get the card, the stripe reader tracks made from its first
    // application. False with the reason when the file is no profile.
    bool loadCard(const std::string &path, std::string &error);
    // The cardholders of the card: PAN and PIN of each application.
    std::vector<std::pair<std::string, std::string>> cardholders() const;
    // The card's issuer master keys (AC): PAN and key of each application
    // that has one, for a demo issuer without a key file.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> issuerMasterKeys() const;
    // The stripe card's tracks ("track1;track2;").
    void setStripeTracks(const std::string &tracks);

    // INSERT, TAP, SWIPE, REMOVE. A card is presented only to an attached
    // reader of its kind (INSERT: contact, TAP: contactless, SWIPE:
    // stripe; PC/SC reads a real reader); false when the event was ignored
    // for that reason. REMOVE always takes every card out.
    bool cardEvent(EventKind kind);

    void attach(const std::vector<Backend> &readers) override;
    const std::vector<Backend> &attached() const;
    bool poll(const std::vector<Backend> &readers, PresentedCard &out, std::string &error) override;
    emv::CardLink &link(Backend b) override;
    std::string problem(Backend b) override;
    // Powers the card down; the virtual cards then leave the readers, and
    // what the reader models recorded of the sale is dropped.
    void finish(Backend b) override;
    // Drops what the reader models recorded of a sale (an attached
    // application's sale has ended); the cards stay where they are.
    void forgetSale();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace termsim
