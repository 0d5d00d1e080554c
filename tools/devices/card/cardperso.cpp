// cardperso: personalisation of the demo cards. Makes the demo RSA key
// pairs, signs each profile's applications with them (certificates and
// signed static data written into the profile), lists the issuer master
// keys for the issuer side and puts the CA public key into the terminal
// parameters. Test keys only.
//   cardperso keys KEYDIR                      new CA, issuer and ICC key pairs
//   cardperso sign KEYDIR PROFILE.json...      writes each profile's "signatures"
//   cardperso imk KEYDIR PROFILE.json...       writes KEYDIR/issuer-master-keys.json
//   cardperso terminal KEYDIR TERMINAL.json    writes the CA key into caPublicKeys
//   cardperso trace PROFILE.json               prints one contact transaction's
//                                              commands and answers (T=1)
#include <cstdio>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "Card.h"
#include "CardCrypto.h"
#include "Profile.h"

using nlohmann::ordered_json;
using namespace emvcard;

namespace {

const char *const kRid = "A000000999";
const char *const kCaIndex = "F1";

bool readText(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

bool writeJson(const std::string &path, const ordered_json &j) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << j.dump(2) << "\n";
    return static_cast<bool>(out);
}

ordered_json keyJson(const RsaKey &k, unsigned bits) {
    ordered_json j;
    j["bits"] = bits;
    j["modulus"] = toHex(k.modulus);
    j["exponent"] = toHex(k.exponent);
    j["privateExponent"] = toHex(k.privateExponent);
    return j;
}

bool loadKey(const std::string &path, RsaKey &k) {
    std::string text;
    if (!readText(path, text)) return false;
    const ordered_json j = ordered_json::parse(text, nullptr, false);
    if (j.is_discarded()) return false;
    return parseHex(j.value("modulus", ""), k.modulus) && parseHex(j.value("exponent", ""), k.exponent) &&
           parseHex(j.value("privateExponent", ""), k.privateExponent) && !k.modulus.empty();
}

int fail(const std::string &why) {
    std::fprintf(stderr, "cardperso: %s\n", why.c_str());
    return 1;
}

int makeKeys(const std::string &dir) {
    const struct {
        const char *file;
        unsigned bits;
    } keys[] = {{"ca.json", 1408}, {"issuer.json", 1152}, {"icc.json", 1024}};
    for (const auto &k : keys) {
        RsaKey key;
        if (!generateRsaKey(k.bits, key)) return fail(std::string("cannot make ") + k.file);
        ordered_json j;
        j["comment"] = "Demo test key, published: never use it for real cards.";
        if (std::string(k.file) == "ca.json") {
            j["rid"] = kRid;
            j["index"] = kCaIndex;
        }
        j.update(keyJson(key, k.bits));
        if (!writeJson(dir + "/" + k.file, j)) return fail("cannot write " + dir + "/" + k.file);
    }
    return 0;
}

int sign(const std::string &dir, int argc, char **argv) {
    RsaKey ca, issuer, icc;
    if (!loadKey(dir + "/ca.json", ca) || !loadKey(dir + "/issuer.json", issuer) || !loadKey(dir + "/icc.json", icc))
        return fail("cannot read the keys in " + dir);
    for (int i = 0; i < argc; ++i) {
        std::string text, error;
        if (!readText(argv[i], text)) return fail(std::string("cannot read ") + argv[i]);
        ordered_json j = ordered_json::parse(text, nullptr, false);
        auto profile = loadProfile(text, error);
        if (j.is_discarded() || !profile) return fail(std::string(argv[i]) + ": " + error);
        for (size_t a = 0; a < profile->applications.size(); ++a) {
            Application &app = profile->applications[a];
            if (!signApplication(app, ca, issuer, icc)) return fail(std::string(argv[i]) + ": cannot sign");
            const Signatures &s = app.signatures;
            ordered_json sig;
            sig["caIndex"] = toHex(s.caIndex);
            sig["issuerCertificate"] = toHex(s.issuerCertificate);
            sig["issuerRemainder"] = toHex(s.issuerRemainder);
            sig["issuerExponent"] = toHex(s.issuerExponent);
            if (!s.signedStaticData.empty()) sig["signedStaticData"] = toHex(s.signedStaticData);
            if (!s.iccCertificate.empty()) {
                sig["iccCertificate"] = toHex(s.iccCertificate);
                sig["iccRemainder"] = toHex(s.iccRemainder);
                sig["iccExponent"] = toHex(s.iccExponent);
                sig["iccModulus"] = toHex(s.iccModulus);
                sig["iccPrivateExponent"] = toHex(s.iccPrivateExponent);
            }
            j["applications"][a]["signatures"] = sig;
        }
        if (!writeJson(argv[i], j)) return fail(std::string("cannot write ") + argv[i]);
    }
    return 0;
}

int issuerKeys(const std::string &dir, int argc, char **argv) {
    ordered_json out;
    out["comment"] =
        "Demo issuer master keys (AC), one per card profile: test keys only. "
        "The ICC key is derived from PAN and PAN sequence number (5F34) by option A.";
    out["keys"] = ordered_json::array();
    for (int i = 0; i < argc; ++i) {
        std::string text, error;
        if (!readText(argv[i], text)) return fail(std::string("cannot read ") + argv[i]);
        const ordered_json j = ordered_json::parse(text, nullptr, false);
        auto profile = loadProfile(text, error);
        if (j.is_discarded() || !profile) return fail(std::string(argv[i]) + ": " + error);
        for (size_t a = 0; a < profile->applications.size(); ++a) {
            const Application &app = profile->applications[a];
            ordered_json k;
            k["profile"] = profile->name;
            k["aid"] = toHex(app.aid);
            k["pan"] = app.pan;
            k["psn"] = app.psn;
            k["imkAc"] = toHex(app.imkAc);
            if (!app.imkSmi.empty()) k["imkSmi"] = toHex(app.imkSmi);
            if (!app.imkSmc.empty()) k["imkSmc"] = toHex(app.imkSmc);
            k["issuerResponse"] = j["applications"][a].value("issuerResponse", std::string("approve"));
            if (j["applications"][a].contains("issuerScript")) k["issuerScript"] = j["applications"][a]["issuerScript"];
            out["keys"].push_back(k);
        }
    }
    // The issuer's decline rules are its own: kept from the file it replaces.
    std::string old;
    if (readText(dir + "/issuer-master-keys.json", old)) {
        const ordered_json before = ordered_json::parse(old, nullptr, false);
        if (!before.is_discarded() && before.contains("declineRules")) out["declineRules"] = before["declineRules"];
    }
    return writeJson(dir + "/issuer-master-keys.json", out) ? 0 : fail("cannot write the key list");
}

int terminal(const std::string &dir, const std::string &path) {
    RsaKey ca;
    std::string text;
    if (!loadKey(dir + "/ca.json", ca) || !readText(path, text)) return fail("cannot read the CA key or " + path);
    ordered_json j = ordered_json::parse(text, nullptr, false);
    if (j.is_discarded()) return fail(path + ": not JSON");
    Bytes hashed, rid, index;
    parseHex(kRid, rid);
    parseHex(kCaIndex, index);
    append(hashed, rid);
    append(hashed, index);
    append(hashed, ca.modulus);
    append(hashed, ca.exponent);
    ordered_json key;
    key["rid"] = kRid;
    key["index"] = kCaIndex;
    key["exponent"] = toHex(ca.exponent);
    key["modulus"] = toHex(ca.modulus);
    key["hash"] = toHex(sha1(hashed));
    j["caPublicKeys"] = ordered_json::array({key});
    return writeJson(path, j) ? 0 : fail("cannot write " + path);
}

// A terminal's commands for one online sale of 12.50 with made-up terminal
// data (no offline authentication checks, no issuer): enough to show what
// the card answers.
int trace(const std::string &path) {
    std::string error;
    auto profile = loadProfileFile(path, error);
    if (!profile) return fail(error);
    profile->protocol = 1;
    Card card(*profile);
    const auto show = [&](const char *what, const Bytes &c) {
        Bytes r = card.transmit(c);
        std::printf("%-22s C: %s\n%-22s R: %s\n", what, toHex(c).c_str(), "", toHex(r).c_str());
        return r;
    };
    const auto cmd = [](Bytes head, const Bytes &data) {
        head.push_back(static_cast<uint8_t>(data.size()));
        append(head, data);
        head.push_back(0x00);
        return head;
    };
    std::printf("ATR %s\n", toHex(card.powerOn()).c_str());
    const std::string pse = "1PAY.SYS.DDF01";
    show("SELECT PSE", cmd({0x00, 0xA4, 0x04, 0x00}, Bytes(pse.begin(), pse.end())));
    show("READ RECORD SFI 11", {0x00, 0xB2, 0x01, 0x5C, 0x00});
    show("SELECT AID", cmd({0x00, 0xA4, 0x04, 0x00}, profile->applications[0].aid));
    Bytes pdol;
    parseHex("000000001250 0276 0978 261225 00 E0F8C8 11223344", pdol);
    const Bytes gpo = show("GET PROCESSING OPTIONS", cmd({0x80, 0xA8, 0x00, 0x00}, encodeTlv(0x83, pdol)));
    std::vector<Tlv> parsed;
    parseTlv(Bytes(gpo.begin(), gpo.end() - 2), parsed);
    const Tlv *afl = findTlv(parsed, 0x94);
    for (size_t i = 0; afl != nullptr && i + 4 <= afl->value.size(); i += 4)
        for (uint8_t rec = afl->value[i + 1]; rec <= afl->value[i + 2]; ++rec)
            show("READ RECORD", {0x00, 0xB2, rec, static_cast<uint8_t>(afl->value[i] | 0x04), 0x00});
    Bytes cdol1;
    parseHex("000000001250 000000000000 0276 0000000000 0978 261225 00 11223344 22 420300", cdol1);
    show("GENERATE AC (ARQC)", cmd({0x80, 0xAE, 0x80, 0x00}, cdol1));
    show("GENERATE AC (TC)", cmd({0x80, 0xAE, 0x40, 0x00}, Bytes(21, 0)));
    return 0;
}

int run(int argc, char **argv) {
    if (argc >= 3 && std::string(argv[1]) == "keys") return makeKeys(argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "sign") return sign(argv[2], argc - 3, argv + 3);
    if (argc >= 3 && std::string(argv[1]) == "imk") return issuerKeys(argv[2], argc - 3, argv + 3);
    if (argc == 4 && std::string(argv[1]) == "terminal") return terminal(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "trace") return trace(argv[2]);
    std::fprintf(stderr,
                 "usage: cardperso keys KEYDIR | sign KEYDIR PROFILE... | imk KEYDIR PROFILE... | "
                 "terminal KEYDIR TERMINAL.json | trace PROFILE.json\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    // A file that cannot be read or a failed allocation ends the run with a
    // message, not with an uncaught exception.
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cardperso: %s\n", e.what());
        return 1;
    }
}
