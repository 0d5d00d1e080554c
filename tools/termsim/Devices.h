// The virtual devices attached to the simulated terminal, and card reading
// through the library for each back end: a contact card on the Kwt350 link,
// a contactless card on the contactless module and on the Xol link, a
// stripe card on a serial stripe reader behind a pseudo-terminal (port 0),
// and PC/SC when a reader is present.
#pragma once

#include <memory>
#include <string>

#include "DemoApp.h"
#include "Events.h"

namespace termsim {

class Devices : public CardReader {
public:
    // The PAN of the virtual cards (and of the stripe card).
    static constexpr const char *kDemoPan = "4000000000000002";
    // The PAN of the PC/SC test card of this project.
    static constexpr const char *kPcscTestPan = "9999990000000011";

    Devices();
    ~Devices() override;

    // Creates the pseudo-terminal of the stripe reader and points
    // TERMSDK_COM0 at it.
    bool start(std::string &error);

    // INSERT, TAP, SWIPE, REMOVE. A card is presented only to a reader of
    // the selected back end (INSERT: contact, TAP: contactless or Xol,
    // SWIPE: stripe; PC/SC reads a real reader); false when the event was
    // ignored for that reason. REMOVE always takes every card out.
    bool cardEvent(EventKind kind);

    void select(Backend b) override;
    // The back end chosen by the last select.
    Backend backend() const;
    bool poll(Backend b, CardData &out, std::string &error) override;
    std::string problem(Backend b) override;
    // Powers the card down; the virtual cards then leave the readers.
    void finish(Backend b) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace termsim
