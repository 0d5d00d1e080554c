#include "Devices.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "PseudoTerminal.h"
#include "ReaderModels.h"
#include "StripeDevice.h"
#include "termsdk.h"

namespace termsim {

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kSelectAid = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00, 0x09, 0x99, 0x10, 0x10, 0x00};
const Bytes kReadRecord = {0x00, 0xB2, 0x01, 0x0C, 0x00};  // SFI 1, record 1

const char *kStripeTracks =
    "B4000000000000002^TEST/CARDHOLDER^3012101;4000000000000002=30121010000000000000;";

// Finds a tag in a BER-TLV string (recursing into constructed objects).
bool findTag(std::span<const uint8_t> data, uint16_t want, Bytes &out) {
    size_t i = 0;
    while (i < data.size()) {
        uint16_t tag = data[i++];
        const bool constructed = (tag & 0x20) != 0;
        if ((tag & 0x1F) == 0x1F) {
            if (i >= data.size()) return false;
            tag = static_cast<uint16_t>((tag << 8) | data[i++]);
        }
        if (i >= data.size()) return false;
        size_t len = data[i++];
        if (len == 0x81) {
            if (i >= data.size()) return false;
            len = data[i++];
        } else if (len == 0x82) {
            if (i + 1 >= data.size()) return false;
            len = (static_cast<size_t>(data[i]) << 8) | data[i + 1];
            i += 2;
        } else if (len > 0x80) {
            return false;
        }
        if (len > data.size() - i) return false;
        const auto value = data.subspan(i, len);
        if (tag == want) {
            out.assign(value.begin(), value.end());
            return true;
        }
        if (constructed && findTag(value, want, out)) return true;
        i += len;
    }
    return false;
}

std::string digitsOf(const Bytes &bcd) {
    std::string s;
    for (uint8_t b : bcd) {
        for (int nib : {b >> 4, b & 0x0F}) {
            if (nib > 9) return s;
            s.push_back(static_cast<char>('0' + nib));
        }
    }
    return s;
}

// Reads PAN, expiry and name from the record of the payment application.
bool parseRecord(const uint8_t *resp, int32_t len, CardData &out) {
    if (len < 2 || resp[len - 2] != 0x90 || resp[len - 1] != 0x00) return false;
    const std::span<const uint8_t> data(resp, static_cast<size_t>(len - 2));
    Bytes v;
    if (!findTag(data, 0x5A, v)) return false;
    out.pan = digitsOf(v);
    if (findTag(data, 0x5F24, v)) out.expiry = digitsOf(v).substr(0, 4);
    if (findTag(data, 0x5F20, v)) out.name.assign(v.begin(), v.end());
    return !out.pan.empty();
}

bool swOk(const uint8_t *resp, int32_t len) { return len >= 2 && resp[len - 2] == 0x90 && resp[len - 1] == 0x00; }

}  // namespace

struct Devices::Impl {
    readerdev::Kwt350Model kwt;
    readerdev::PiccModuleModel module;
    readerdev::XolModel xol;
    std::unique_ptr<stripedev::PseudoTerminal> pty;
    std::unique_ptr<stripedev::StripeDevice> stripe;
    Backend backend = Backend::Contact;
    bool stripePowered = false;
    bool pcscReady = false;

    // Contact card: the Kwt350 link, or PC/SC.
    bool readContact(CardData &out, std::string &error, char mode) {
        if (Zel_ICCardReaderIsCardInserted() != 1) return false;
        if (Zel_ICCardReaderReset() != 0) {
            error = "Card error";
            return false;
        }
        uint8_t resp[256];
        int32_t len = 0;
        if (Zel_ICCardReaderTranceiveData(0, kSelectAid.data(), static_cast<int32_t>(kSelectAid.size()), resp,
                                          &len) != 0 ||
            !swOk(resp, len)) {
            error = "No application";
            return false;
        }
        len = 0;
        if (Zel_ICCardReaderTranceiveData(0, kReadRecord.data(), static_cast<int32_t>(kReadRecord.size()), resp,
                                          &len) != 0 ||
            !parseRecord(resp, len, out)) {
            error = "Card read error";
            return false;
        }
        out.entryMode = mode;
        return true;
    }

    // Contactless card: the module or the Xol link.
    bool readContactless(CardData &out, std::string &error) {
        uint8_t info[64];
        int32_t infoLen = 0;
        if (Zel_PICCardReaderIsCardNearField(info, &infoLen) != 0) return false;
        uint8_t resp[256];
        int32_t len = 0;
        Zel_PICCardReaderTransceiveData(kSelectAid.data(), static_cast<int32_t>(kSelectAid.size()), resp, &len);
        if (!swOk(resp, len)) {
            error = "No application";
            return false;
        }
        len = 0;
        Zel_PICCardReaderTransceiveData(kReadRecord.data(), static_cast<int32_t>(kReadRecord.size()), resp, &len);
        if (!parseRecord(resp, len, out)) {
            error = "Card read error";
            return false;
        }
        out.entryMode = 'L';
        return true;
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
        out.entryMode = 'S';
        return true;
    }
};

Devices::Devices() : impl_(std::make_unique<Impl>()) {
    impl_->kwt.contactPresent = false;
    impl_->kwt.contactlessPresent = false;
    impl_->module.cardPresent = false;
    impl_->xol.cardPresent = false;
}

Devices::~Devices() {
    if (impl_->stripe) impl_->stripe->stop();
}

bool Devices::start(std::string &error) {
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
    setenv("TERMSDK_COM0", impl_->pty->slavePath().c_str(), 1);
    return true;
}

Backend Devices::backend() const { return impl_->backend; }

bool Devices::cardEvent(EventKind kind) {
    const Backend b = impl_->backend;
    const bool fits = kind == EventKind::Remove ||
                      (kind == EventKind::Insert && b == Backend::Contact) ||
                      (kind == EventKind::Tap && (b == Backend::Contactless || b == Backend::Xol)) ||
                      (kind == EventKind::Swipe && b == Backend::Stripe);
    if (!fits) return false;
    switch (kind) {
        case EventKind::Insert: impl_->kwt.contactPresent = true; break;
        case EventKind::Tap:
            impl_->kwt.contactlessPresent = true;
            impl_->module.cardPresent = true;
            impl_->xol.cardPresent = true;
            break;
        case EventKind::Swipe: impl_->stripe->swipe(kStripeTracks); break;
        case EventKind::Remove:
            impl_->kwt.contactPresent = false;
            impl_->kwt.contactlessPresent = false;
            impl_->module.cardPresent = false;
            impl_->xol.cardPresent = false;
            break;
        default: break;
    }
    return true;
}

void Devices::select(Backend b) {
    impl_->backend = b;
    InitKwt350SmartCardReaderModule(readerdev::Kwt350Model::transmitFn());
    InitPiccReaderModule(readerdev::PiccModuleModel::transmitFn());
    InitXolPiccReaderModule(readerdev::XolModel::transmitFn());
    switch (b) {
        case Backend::Contact: Zel_ICCardReaderSetDeviceType(1); break;
        case Backend::Contactless: Zel_ICCardReaderSetDeviceType(2); break;
        case Backend::Xol: Zel_ICCardReaderSetDeviceType(3); break;
        case Backend::Stripe: break;
        case Backend::Pcsc: {
            Zel_ICCardReaderSetDeviceType(0);
            impl_->pcscReady = false;
            if (Zel_ICCardReaderPowerup() != 0) break;
            char *list = ListSmartCardReaderList();
            if (list != nullptr && list[0] != '\0') {
                Zel_ICCardReaderSetDevice(list);  // the first reader
                impl_->pcscReady = true;
            }
            std::free(list);
            break;
        }
    }
}

bool Devices::poll(Backend b, CardData &out, std::string &error) {
    error.clear();
    switch (b) {
        case Backend::Contact: return impl_->readContact(out, error, 'C');
        case Backend::Pcsc:
            if (!impl_->pcscReady) select(b);  // a reader may have been attached since
            if (!impl_->pcscReady) {
                error = "No PC/SC reader";
                return false;
            }
            return impl_->readContact(out, error, 'P');
        case Backend::Contactless: return impl_->readContactless(out, error);
        case Backend::Xol:
            if (Zel_PICCardReaderPowerup() != 0) {
                error = "Reader error";
                return false;
            }
            return impl_->readContactless(out, error);
        case Backend::Stripe: return impl_->readStripe(out, error);
    }
    return false;
}

std::string Devices::problem(Backend b) {
    if (b == Backend::Pcsc && !impl_->pcscReady) return "no PC/SC reader found";
    return "";
}

void Devices::finish(Backend b) {
    switch (b) {
        case Backend::Contact: case Backend::Pcsc: Zel_ICCardReaderPowerdown(); break;
        case Backend::Contactless: case Backend::Xol: Zel_PICCardReaderPowerdown(); break;
        case Backend::Stripe:
            if (impl_->stripePowered) Zel_MagsReaderPowerdown();
            impl_->stripePowered = false;
            break;
    }
    // The customer takes the card back once the terminal is done with it (a
    // tapped card leaves the field): the next sale waits for a card again
    // instead of reading the last one without asking.
    cardEvent(EventKind::Remove);
}

}  // namespace termsim
