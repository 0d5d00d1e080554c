// The virtual EMV card: one profile's card answering command APDUs as a
// chip does (ISO 7816-4 and the EMV commands), over T=0 or T=1. Pure
// logic with no I/O, so it sits behind any reader model, the vpcd link or
// a test.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "Profile.h"

namespace emvcard {

enum class Interface : uint8_t { Contact, Contactless };

class Card {
public:
    Card();  // the default profile
    explicit Card(Profile profile);

    // A new card in the slot: powered off, counters from the profile.
    void setProfile(Profile profile);
    const Profile &profile() const { return profile_; }

    // Powers the card on one interface: the ATR (contact) or the card
    // information (contactless); empty when the card has no such interface
    // (it stays unpowered).
    Bytes powerOn(Interface iface = Interface::Contact);
    void powerOff();
    // A warm reset: the powered card forgets its selection and transaction.
    void reset();
    bool powered() const { return powered_; }
    bool supports(Interface iface) const;
    Interface interface() const { return iface_; }
    const Bytes &atr() const { return profile_.atr; }
    const Bytes &cardInfo() const { return profile_.cardInfo; }
    // Another ATR for the contact interface (the vpcd card's option).
    void setAtr(std::span<const uint8_t> atr) { profile_.atr.assign(atr.begin(), atr.end()); }

    // Answers one command APDU: response data and SW1 SW2, at most 258
    // bytes. An unpowered card answers 6F 00.
    Bytes transmit(std::span<const uint8_t> command);

    // The last kCommandHistory command APDUs answered, oldest first (a
    // VERIFY with its PIN block zeroed), and how many were answered in all.
    static constexpr size_t kCommandHistory = 256;
    const std::deque<Bytes> &commands() const { return commands_; }
    uint64_t commandCount() const { return commandCount_; }

    // State the tests and the reader models read.
    uint16_t atc(size_t app = 0) const { return state_.at(app).atc; }
    int pinTriesLeft(size_t app = 0) const { return state_.at(app).pinTriesLeft; }
    bool applicationBlocked(size_t app = 0) const { return state_.at(app).blocked; }
    int selectedApplication() const { return selected_; }

private:
    struct Apdu {
        uint8_t cla, ins, p1, p2;
        std::span<const uint8_t> data;
        bool hasData = false;
        bool hasLe = false;
        size_t le = 0;  // 1..256 when hasLe
    };
    struct Reply {
        Bytes data;
        uint16_t sw = 0x9000;
    };
    struct AppState {
        uint16_t atc = 0;
        uint16_t lastOnlineAtc = 0;
        int pinTriesLeft = 0;
        bool blocked = false;
    };
    enum class Phase : uint8_t { None, Selected, Initiated, AwaitingSecond, Completed };
    enum class IssuerAuth : uint8_t { None, Ok, Failed };

    Reply dispatch(const Apdu &a);
    Reply select(const Apdu &a);
    Reply readRecord(const Apdu &a);
    Reply getData(const Apdu &a);
    Reply getProcessingOptions(const Apdu &a);
    Reply getChallenge(const Apdu &a);
    Reply verify(const Apdu &a);
    Reply internalAuthenticate(const Apdu &a);
    Reply generateAc(const Apdu &a);
    Reply externalAuthenticate(const Apdu &a);
    Reply issuerScriptCommand(const Apdu &a);
    bool checkScriptMac(const Apdu &a, std::span<const uint8_t> body, std::span<const uint8_t> mac) const;
    Bytes scriptKey(const Bytes &imk) const;
    bool plainPinMatches(std::span<const uint8_t> block, uint16_t &sw) const;
    Bytes deliver(const Apdu &a, Reply r);
    Bytes getResponse(const Apdu &a);

    const Application *app() const;
    Bytes sessionKey() const;
    Bytes cvr() const;
    Bytes iad() const;
    bool checkArpc(std::span<const uint8_t> arpc, std::span<const uint8_t> arc);
    void newTransaction();

    Profile profile_;
    std::vector<AppState> state_;
    std::vector<std::map<uint16_t, Bytes>> records_;
    bool powered_ = false;
    Interface iface_ = Interface::Contact;
    int selected_ = -1;
    bool directorySelected_ = false;
    uint8_t directorySfi_ = 0;  // the SFI of the selected directory (PSE or DDF)
    Bytes challenge_;           // the last GET CHALLENGE, for one enciphered PIN
    Bytes lastName_;            // the name of the last SELECT, for the next occurrence
    Phase phase_ = Phase::None;
    Bytes pdolData_, cdol1Data_;
    Bytes arqc_;
    uint8_t firstAcType_ = 0, secondAcType_ = 0x20;
    uint8_t pinResult_ = 0;  // CVR bits of offline PIN verification
    IssuerAuth issuerAuth_ = IssuerAuth::None;
    bool externalAuthDone_ = false;
    Bytes pending_;  // T=0 response data waiting for GET RESPONSE
    std::deque<Bytes> commands_;
    uint64_t commandCount_ = 0;
};

}  // namespace emvcard
