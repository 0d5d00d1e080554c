#include "Devices.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Portable.h"
#include "Profile.h"
#ifndef _WIN32
#include "PseudoTerminal.h"
#endif
#include "ReaderModels.h"
#include "StripeDevice.h"
#include "emv/ReaderLinks.h"
#include "termsdk.h"

namespace termsim {

namespace {

// The magnetic stripe of a chip card: track 1 and track 2 with the first
// application's PAN, name, expiry (YYMM) and service code.
std::string stripeTracks(const emvcard::Profile &p) {
    if (p.applications.empty()) return "";
    const emvcard::Application &a = p.applications.front();
    const std::string yymm = a.expiry.substr(0, 4);
    return "B" + a.pan + "^" + a.name + "^" + yymm + a.serviceCode + ";" + a.pan + "=" + yymm + a.serviceCode +
           "0000000000000;";
}

}  // namespace

struct Devices::Impl {
    readerdev::Kwt350Model kwt;
    readerdev::PiccModuleModel module;
    readerdev::XolModel xol;
#ifdef _WIN32
    HANDLE portHandle = INVALID_HANDLE_VALUE;  // --stripe-port: the COM port the reader serves on
#else
    std::unique_ptr<stripedev::PseudoTerminal> pty;
#endif
    std::string stripeMissing;  // why there is no stripe reader (empty: there is one)
    std::unique_ptr<stripedev::StripeDevice> stripe;
    std::vector<Backend> attached{Backend::Contact, Backend::Contactless, Backend::Stripe};
    emvcard::Profile profile = emvcard::defaultProfile();
    std::string tracks = stripeTracks(profile);
    int portFd = -1;  // --stripe-port: the tty the reader serves on
    bool stripePowered = false;
    bool pcscReady = false;
    emv::ContactCardLink contactLink;
    // The PC/SC card's link: a failed exchange (the card left, or pcscd
    // restarted under the card handle) has the next poll prepare the
    // reader again (a new context, the reader list afresh).
    struct PcscLink : emv::CardLink {
        explicit PcscLink(Impl &d) : devices(d) {}
        bool transmit(const emv::Bytes &command, emv::Bytes &response) override {
            const bool ok = devices.contactLink.transmit(command, response);
            if (!ok) devices.pcscReady = false;
            return ok;
        }
        Impl &devices;
    } pcscLink{*this};
    emv::ContactlessCardLink contactlessLink;
    // The presented card: one object that every in-process reader sees, as
    // a real card is one chip whichever reader it is shown to.
    std::shared_ptr<emvcard::Card> card = std::make_shared<emvcard::Card>();

    Impl() {
        for (readerdev::ReaderModel *m : models()) m->shareCard(card);
    }
    std::array<readerdev::ReaderModel *, 3> models() { return {&kwt, &module, &xol}; }

    bool has(Backend b) const { return std::find(attached.begin(), attached.end(), b) != attached.end(); }
    bool hasContact() const { return has(Backend::Contact) || has(Backend::Pcsc); }
    bool hasContactless() const { return has(Backend::Contactless) || has(Backend::Xol); }

    void preparePcsc() {
        Zel_ICCardReaderSetDeviceType(READER_DEVICE_PCSC);
        pcscReady = false;
        if (Zel_ICCardReaderPowerup() != 0) return;
        char *list = ListSmartCardReaderList();
        if (list != nullptr && list[0] != '\0') {
            Zel_ICCardReaderSetDevice(list);  // the first reader
            pcscReady = true;
        }
        std::free(list);
    }

    // One poll of one back end; the device type is set for it first.
    bool pollOne(Backend b, PresentedCard &out, std::string &error) {
        out.backend = b;
        out.mute = false;
        switch (b) {
            case Backend::Contact:
                Zel_ICCardReaderSetDeviceType(READER_DEVICE_KWT350);
                if (Zel_ICCardReaderIsCardInserted() != 1) return false;
                // A card without an answer to reset is a card all the same:
                // the sale hears of it (and may take the stripe).
                out.mute = Zel_ICCardReaderReset() != 0;
                return true;
            case Backend::Pcsc:
                if (!pcscReady) preparePcsc();  // a reader may have been attached since
                if (!pcscReady) {
                    error = "No PC/SC reader";
                    return false;
                }
                Zel_ICCardReaderSetDeviceType(READER_DEVICE_PCSC);
                return Zel_ICCardReaderIsCardInserted() == 1;
            case Backend::Contactless: {
                Zel_ICCardReaderSetDeviceType(READER_DEVICE_PICC_MODULE);
                uint8_t info[64];
                int32_t infoLen = 0;
                return Zel_PICCardReaderIsCardNearField(info, &infoLen) == 0;
            }
            case Backend::Xol: {
                Zel_ICCardReaderSetDeviceType(READER_DEVICE_XOL);
                if (Zel_PICCardReaderPowerup() != 0) {
                    error = "Reader error";
                    return false;
                }
                uint8_t info[64];
                int32_t infoLen = 0;
                return Zel_PICCardReaderIsCardNearField(info, &infoLen) == 0;
            }
            case Backend::Stripe:
                if (!stripe) {
                    error = "No stripe reader";
                    return false;
                }
                return readStripe(out.stripe, error);
        }
        return false;
    }

    bool readStripe(CardData &out, std::string &error) {
        if (!stripePowered) {
            const int32_t rc = Zel_MagsReaderPowerup();
            if (rc != 0) {
                error = "Stripe reader error " + std::to_string(rc);
                return false;
            }
            stripePowered = true;
        }
        // The reader's status 0 means a card was swiped; an exchange that
        // failed reads as 0 too, so only the track data tells.
        if (Zel_MagsReaderCheckSwipeEvent() != 0) return false;
        char t1[512] = {}, t2[512] = {}, t3[512] = {};
        if (Zel_MagsReaderGetTrackData(t1, t2, t3) != 0 || t2[0] == '\0') return false;
        const std::string track2 = t2;
        const auto sep = track2.find('=');
        if (sep == std::string::npos || sep + 5 > track2.size()) {
            error = "Bad track 2";
            return false;
        }
        out.pan = track2.substr(0, sep);
        out.expiry = track2.substr(sep + 1, 4);
        out.serviceCode = track2.size() >= sep + 8 ? track2.substr(sep + 5, 3) : "";
        out.entryMode = 'S';
        return true;
    }

    void removeAll() {
        kwt.contactPresent = false;
        kwt.contactlessPresent = false;
        module.cardPresent = false;
        xol.cardPresent = false;
    }

    // The models keep every frame of the link for tests; a simulator that
    // runs for days keeps none past the sale.
    void dropRecords() {
        for (readerdev::ReaderModel *m : models()) {
            m->requests.clear();
            m->requests.shrink_to_fit();
            m->replyLengthsOnEntry.clear();
            m->replyLengthsOnEntry.shrink_to_fit();
        }
    }
};

Devices::Devices() : impl_(std::make_unique<Impl>()) { impl_->removeAll(); }

Devices::~Devices() {
    if (impl_->stripe) impl_->stripe->stop();
#ifdef _WIN32
    if (impl_->portHandle != INVALID_HANDLE_VALUE) CloseHandle(impl_->portHandle);
#else
    if (impl_->portFd >= 0) close(impl_->portFd);
#endif
}

const std::string &Devices::stripeMissing() const { return impl_->stripeMissing; }

void Devices::forgetSale() { impl_->dropRecords(); }

#ifdef _WIN32
// Windows has no pseudo-terminals: the reader serves on one end of a
// virtual COM pair (the other end is the library's COM0), given with
// --stripe-port. Without one termsim runs without a stripe reader.
bool Devices::start(std::string &error, const std::string &stripePort) {
    if (stripePort.empty()) {
        impl_->stripeMissing =
            "no stripe reader: on Windows it needs a virtual COM pair whose one end is COM0; give the other end "
            "with --stripe-port COMn";
        return true;
    }
    const std::string name = stripePort.rfind("\\\\.\\", 0) == 0 ? stripePort : "\\\\.\\" + stripePort;
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open the stripe port " + stripePort + ": Windows error " + std::to_string(GetLastError());
        return false;
    }
    impl_->portHandle = h;
    impl_->stripe = std::make_unique<stripedev::StripeDevice>(reinterpret_cast<std::intptr_t>(h));
    if (!impl_->stripe->start()) {
        error = "cannot start the simulated stripe reader on " + stripePort;
        return false;
    }
    return true;
}
#else
bool Devices::start(std::string &error, const std::string &stripePort) {
    if (!stripePort.empty()) {
        const int fd = open(stripePort.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot open the stripe port " + stripePort + ": " + std::strerror(errno);
            return false;
        }
        termios tio{};
        if (tcgetattr(fd, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd, TCSANOW, &tio);
        }
        impl_->portFd = fd;
        impl_->stripe = std::make_unique<stripedev::StripeDevice>(fd);
        if (!impl_->stripe->start()) {
            error = "cannot start the simulated stripe reader on " + stripePort;
            return false;
        }
        return true;
    }
    impl_->pty = std::make_unique<stripedev::PseudoTerminal>();
    if (!impl_->pty->ok()) {
        error = "cannot create the stripe reader's pseudo-terminal";
        return false;
    }
    impl_->stripe = std::make_unique<stripedev::StripeDevice>(impl_->pty->master());
    if (!impl_->stripe->start()) {
        error = "cannot start the simulated stripe reader";
        return false;
    }
    portable::setEnvironment("TERMSDK_COM0", impl_->pty->slavePath());
    return true;
}
#endif

bool Devices::loadCard(const std::string &path, std::string &error) {
    std::optional<emvcard::Profile> p = emvcard::loadProfileFile(path, error);
    if (!p) return false;
    if (p->applications.empty()) {
        error = path + ": the card has no application";
        return false;
    }
    impl_->profile = *p;
    impl_->card->setProfile(*p);
    impl_->tracks = stripeTracks(*p);
    return true;
}

std::vector<std::pair<std::string, std::string>> Devices::cardholders() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const emvcard::Application &a : impl_->profile.applications) out.emplace_back(a.pan, a.pin);
    return out;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> Devices::issuerMasterKeys() const {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (const emvcard::Application &a : impl_->profile.applications)
        if (!a.imkAc.empty()) out.emplace_back(a.pan, a.imkAc);
    return out;
}

void Devices::setStripeTracks(const std::string &tracks) { impl_->tracks = tracks; }

const std::vector<Backend> &Devices::attached() const { return impl_->attached; }

bool Devices::cardEvent(EventKind kind) {
    const bool fits = kind == EventKind::Remove || (kind == EventKind::Insert && impl_->has(Backend::Contact)) ||
                      (kind == EventKind::Tap && impl_->hasContactless()) ||
                      (kind == EventKind::Swipe && impl_->has(Backend::Stripe) && impl_->stripe);
    if (!fits) return false;
    switch (kind) {
        case EventKind::Insert: impl_->kwt.contactPresent = true; break;
        case EventKind::Tap:
            impl_->module.cardPresent = impl_->has(Backend::Contactless);
            impl_->xol.cardPresent = impl_->has(Backend::Xol);
            break;
        case EventKind::Swipe: impl_->stripe->swipe(impl_->tracks); break;
        case EventKind::Remove: impl_->removeAll(); break;
        default: break;
    }
    return true;
}

void Devices::attach(const std::vector<Backend> &readers) {
    impl_->attached = readers;
    InitKwt350SmartCardReaderModule(readerdev::Kwt350Model::transmitFn());
    InitPiccReaderModule(readerdev::PiccModuleModel::transmitFn());
    InitXolPiccReaderModule(readerdev::XolModel::transmitFn());
    if (impl_->has(Backend::Pcsc)) impl_->preparePcsc();
    // A card shown to a reader that is no longer attached leaves it.
    if (!impl_->has(Backend::Contact)) impl_->kwt.contactPresent = false;
    if (!impl_->has(Backend::Contactless)) impl_->module.cardPresent = false;
    if (!impl_->has(Backend::Xol)) impl_->xol.cardPresent = false;
}

bool Devices::poll(const std::vector<Backend> &readers, PresentedCard &out, std::string &error) {
    error.clear();
    for (Backend b : readers) {
        std::string e;
        if (impl_->pollOne(b, out, e)) return true;
        // A reader that cannot work stops the wait only when it is the
        // only one; otherwise the others go on.
        if (!e.empty() && readers.size() == 1) {
            error = e;
            return false;
        }
    }
    return false;
}

emv::CardLink &Devices::link(Backend b) {
    if (isContactless(b)) return impl_->contactlessLink;
    if (b == Backend::Pcsc) return impl_->pcscLink;
    return impl_->contactLink;
}

std::string Devices::problem(Backend b) {
    if (b == Backend::Pcsc && !impl_->pcscReady) return "no PC/SC reader found";
    if (b == Backend::Stripe && !impl_->stripe) return impl_->stripeMissing;
    return "";
}

void Devices::finish(Backend b) {
    switch (b) {
        case Backend::Contact:
            Zel_ICCardReaderSetDeviceType(READER_DEVICE_KWT350);
            Zel_ICCardReaderPowerdown();
            break;
        case Backend::Pcsc:
            Zel_ICCardReaderSetDeviceType(READER_DEVICE_PCSC);
            Zel_ICCardReaderPowerdown();
            break;
        case Backend::Contactless:
            Zel_ICCardReaderSetDeviceType(READER_DEVICE_PICC_MODULE);
            Zel_PICCardReaderPowerdown();
            break;
        case Backend::Xol:
            Zel_ICCardReaderSetDeviceType(READER_DEVICE_XOL);
            Zel_PICCardReaderPowerdown();
            break;
        case Backend::Stripe:
            if (impl_->stripePowered) Zel_MagsReaderPowerdown();
            impl_->stripePowered = false;
            break;
    }
    // The customer takes the card back once the terminal is done with it (a
    // tapped card leaves the field): the next sale waits for a card again
    // instead of reading the last one without asking.
    cardEvent(EventKind::Remove);
    impl_->dropRecords();
}

}  // namespace termsim
