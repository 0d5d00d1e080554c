// A card profile: what one virtual EMV card holds (its ATR and interfaces,
// its applications with their data, risk rules, keys and signatures), read
// from the JSON format of README.md, and the records the card builds from
// it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardCrypto.h"
#include "Tlv.h"

namespace emvcard {

enum class OfflineAuth : uint8_t { None, Sda, Dda, Cda };
enum class FirstAcRule : uint8_t { Follow, Online, Decline };

// What the issuer's personalisation signed (hex in the profile's
// "signatures" object).
struct Signatures {
    Bytes caIndex{0xF1};
    Bytes issuerCertificate;
    Bytes issuerRemainder;
    Bytes issuerExponent{0x03};
    Bytes signedStaticData;
    Bytes iccCertificate;
    Bytes iccRemainder;
    Bytes iccExponent{0x03};
    Bytes iccModulus;
    Bytes iccPrivateExponent;
};

struct Application {
    Bytes aid;
    std::string label = "TEST DEBIT";
    uint8_t priority = 0x01;
    std::string pan = "4000000000000002";
    std::string psn = "01";
    std::string expiry = "301231";     // YYMMDD
    std::string effective = "200101";  // YYMMDD
    std::string name = "TEST/CARDHOLDER";
    std::string serviceCode = "201";
    Bytes issuerCountry{0x02, 0x76};
    Bytes currency{0x09, 0x78};
    Bytes auc{0xFF, 0x00};
    Bytes appVersion{0x00, 0x02};
    Bytes language{'e', 'n'};
    Bytes cvmList;
    Bytes iacDefault = Bytes(5, 0);
    Bytes iacDenial = Bytes(5, 0);
    Bytes iacOnline = Bytes(5, 0);
    Bytes pdol, cdol1, cdol2, ddol;  // defaults in Profile.cpp
    OfflineAuth offlineAuth = OfflineAuth::Sda;
    std::optional<Bytes> aip;  // else built from offlineAuth
    int gpoFormat = 2;
    int acFormat = 2;
    std::string pin = "1234";
    int pinTryLimit = 3;
    int pinTriesLeft = 3;
    uint16_t atc = 16;
    uint16_t lastOnlineAtc = 15;
    FirstAcRule firstAc = FirstAcRule::Online;
    bool issuerAuthRequired = false;
    bool blocked = false;          // SELECT answers 6283: the application is blocked
    bool inDdf = false;            // listed in the PSE's DDF, not in the PSE itself
    bool badCdaSignature = false;  // CDA answers carry a signature over a wrong hash (a faulty chip)
    // Velocity data: the lower and upper consecutive offline limits
    // (9F14, 9F23), in record 3 of SFI 1 when set.
    std::optional<uint8_t> lcol, ucol;
    Bytes imkAc;
    // The issuer's secure-messaging master keys (integrity, confidentiality)
    // for issuer scripts; the card derives its keys from them as from imkAc.
    Bytes imkSmi, imkSmc;
    Bytes dac{0xDA, 0xC1};
    std::map<uint32_t, Bytes> tamper;  // tag -> value served instead of the signed one
    Signatures signatures;
};

struct Profile {
    std::string name = "online-pin";
    std::string description;
    int protocol = 1;  // T=0 or T=1
    Bytes atr;
    Bytes cardInfo{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    bool contact = true;
    bool contactless = true;
    Bytes fault;           // a status word every command answers, or empty
    bool blocked = false;  // every SELECT answers 6A81: the card is blocked
    // The DDF of the PSE (9D), which lists the applications marked inDdf;
    // empty for a PSE without one.
    Bytes pseDdf;
    std::vector<Application> applications;
};

// Reads a profile from JSON text; on a fault returns nothing and says why.
std::optional<Profile> loadProfile(std::string_view json, std::string &error);
std::optional<Profile> loadProfileFile(const std::string &path, std::string &error);
// The compiled-in "online-pin" profile.
const Profile &defaultProfile();
// The default profile's JSON text.
std::string_view defaultProfileJson();

// ---------------------------------------------------------------- card data
// The records of an application by (SFI << 8) | record, each a full 70
// template; with tampered set, the profile's "tamper" values replace the
// signed ones.
std::map<uint16_t, Bytes> buildRecords(const Application &app, bool tampered);
Bytes applicationInterchangeProfile(const Application &app);
Bytes applicationFileLocator(const Application &app);
// The static data to be authenticated: the values of the signed records
// (without 70 and length) and the AIP, as the AFL and 9F4A name them.
Bytes staticDataToAuthenticate(const Application &app, const std::map<uint16_t, Bytes> &records);
// The personalised keys of the application as RSA keys.
RsaKey iccKey(const Application &app);

// Fills app.signatures with the issuer's and the ICC's certificates and the
// signed static data for this application, as personalisation does.
bool signApplication(Application &app, const RsaKey &ca, const RsaKey &issuer, const RsaKey &icc);

}  // namespace emvcard
