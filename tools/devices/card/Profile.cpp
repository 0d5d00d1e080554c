#include "Profile.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace emvcard {

namespace {

using json = nlohmann::json;

const char *const kPdol = "9F0206 9F1A02 5F2A02 9A03 9C01 9F3303 9F3704";
const char *const kCdol1 = "9F0206 9F0306 9F1A02 9505 5F2A02 9A03 9C01 9F3704 9F3501 9F3403";
const char *const kCdol2 = "8A02 910A 9505 9F3704";
const char *const kDdol = "9F3704";

Bytes hexOf(const char *text) {
    Bytes b;
    parseHex(text, b);
    return b;
}

struct Reader {
    const json &j;
    std::string where;
    std::string &error;

    bool fail(const std::string &what) {
        if (error.empty()) error = where + what;
        return false;
    }
    bool text(const char *key, std::string &out) {
        if (!j.contains(key)) return true;
        if (!j[key].is_string()) return fail(std::string(key) + ": not a string");
        out = j[key].get<std::string>();
        return true;
    }
    bool digits(const char *key, std::string &out, size_t minLen, size_t maxLen) {
        if (!text(key, out)) return false;
        if (out.size() < minLen || out.size() > maxLen) return fail(std::string(key) + ": wrong length");
        for (char c : out)
            if (c < '0' || c > '9') return fail(std::string(key) + ": not digits");
        return true;
    }
    bool hex(const char *key, Bytes &out, size_t exact = 0, size_t maxLen = 255) {
        if (!j.contains(key)) return true;
        if (!j[key].is_string() || !parseHex(j[key].get<std::string>(), out))
            return fail(std::string(key) + ": not hex");
        if ((exact != 0 && out.size() != exact) || out.size() > maxLen)
            return fail(std::string(key) + ": wrong length");
        return true;
    }
    bool flag(const char *key, bool &out) {
        if (!j.contains(key)) return true;
        if (!j[key].is_boolean()) return fail(std::string(key) + ": not true or false");
        out = j[key].get<bool>();
        return true;
    }
    bool integer(const char *key, int &out, int lo, int hi) {
        if (!j.contains(key)) return true;
        if (!j[key].is_number_integer()) return fail(std::string(key) + ": not a number");
        const auto v = j[key].get<long long>();
        if (v < lo || v > hi) return fail(std::string(key) + ": out of range");
        out = static_cast<int>(v);
        return true;
    }
};

bool readSignatures(const json &j, Signatures &s, std::string &error, const std::string &where) {
    Reader r{j, where + "signatures.", error};
    return r.hex("caIndex", s.caIndex, 1) && r.hex("issuerCertificate", s.issuerCertificate, 0, 248) &&
           r.hex("issuerRemainder", s.issuerRemainder) && r.hex("issuerExponent", s.issuerExponent, 0, 3) &&
           r.hex("signedStaticData", s.signedStaticData, 0, 248) && r.hex("iccCertificate", s.iccCertificate, 0, 248) &&
           r.hex("iccRemainder", s.iccRemainder) && r.hex("iccExponent", s.iccExponent, 0, 3) &&
           r.hex("iccModulus", s.iccModulus, 0, 248) && r.hex("iccPrivateExponent", s.iccPrivateExponent, 0, 248);
}

bool readApplication(const json &j, Application &a, std::string &error, const std::string &where) {
    if (!j.is_object()) {
        error = where + "not an object";
        return false;
    }
    Reader r{j, where, error};
    a.pdol = hexOf(kPdol);
    a.cdol1 = hexOf(kCdol1);
    a.cdol2 = hexOf(kCdol2);
    a.ddol = hexOf(kDdol);
    std::string s;
    int priority = a.priority, atc = a.atc, lastOnline = a.lastOnlineAtc;
    bool ok = r.hex("aid", a.aid, 0, 16) && r.text("label", a.label) && r.integer("priority", priority, 0, 255) &&
              r.digits("pan", a.pan, 8, 19) && r.digits("psn", a.psn, 2, 2) && r.digits("expiry", a.expiry, 6, 6) &&
              r.digits("effective", a.effective, 6, 6) && r.text("name", a.name) &&
              r.digits("serviceCode", a.serviceCode, 3, 3) && r.hex("issuerCountry", a.issuerCountry, 2) &&
              r.hex("currency", a.currency, 2) && r.hex("auc", a.auc, 2) && r.hex("appVersion", a.appVersion, 2) &&
              r.hex("cvmList", a.cvmList, 0, 64) && r.hex("iacDefault", a.iacDefault, 5) &&
              r.hex("iacDenial", a.iacDenial, 5) && r.hex("iacOnline", a.iacOnline, 5) &&
              r.hex("pdol", a.pdol, 0, 64) && r.hex("cdol1", a.cdol1, 0, 64) && r.hex("cdol2", a.cdol2, 0, 64) &&
              r.hex("ddol", a.ddol, 0, 32) && r.integer("gpoFormat", a.gpoFormat, 1, 2) &&
              r.integer("acFormat", a.acFormat, 1, 2) && r.digits("pin", a.pin, 4, 12) &&
              r.integer("pinTryLimit", a.pinTryLimit, 1, 15) && r.integer("pinTriesLeft", a.pinTriesLeft, 0, 15) &&
              r.integer("atc", atc, 0, 0xFFFF) && r.integer("lastOnlineAtc", lastOnline, 0, 0xFFFF) &&
              r.hex("imkAc", a.imkAc, 16) && r.hex("imkSmi", a.imkSmi, 16) && r.hex("imkSmc", a.imkSmc, 16) &&
              r.hex("dac", a.dac, 2) && r.flag("blocked", a.blocked) && r.flag("inDdf", a.inDdf) &&
              r.flag("badCdaSignature", a.badCdaSignature);
    for (const auto &[key, limit] : {std::pair{"lcol", &a.lcol}, std::pair{"ucol", &a.ucol}}) {
        int v = -1;
        ok = ok && r.integer(key, v, 0, 255);
        if (v >= 0) *limit = static_cast<uint8_t>(v);
    }
    if (!ok) return false;
    if (a.aid.size() < 5) return r.fail("aid: 5 to 16 bytes");
    if (a.label.size() > 16) return r.fail("label: longer than 16");
    if (a.name.size() > 26) return r.fail("name: longer than 26");
    if (a.pinTriesLeft > a.pinTryLimit) return r.fail("pinTriesLeft: above pinTryLimit");
    a.priority = static_cast<uint8_t>(priority);
    a.atc = static_cast<uint16_t>(atc);
    a.lastOnlineAtc = static_cast<uint16_t>(lastOnline);
    s = "";
    if (!r.text("language", s)) return false;
    if (!s.empty()) {
        if (s.size() % 2 != 0 || s.size() > 8) return r.fail("language: up to four two-letter codes");
        a.language.assign(s.begin(), s.end());
    }
    s = "";
    if (!r.text("offlineAuth", s)) return false;
    if (s == "none") a.offlineAuth = OfflineAuth::None;
    else if (s == "sda") a.offlineAuth = OfflineAuth::Sda;
    else if (s == "dda") a.offlineAuth = OfflineAuth::Dda;
    else if (s == "cda") a.offlineAuth = OfflineAuth::Cda;
    else if (!s.empty()) return r.fail("offlineAuth: none, sda, dda or cda");
    s = "";
    if (!r.text("firstAc", s)) return false;
    if (s == "follow") a.firstAc = FirstAcRule::Follow;
    else if (s == "online") a.firstAc = FirstAcRule::Online;
    else if (s == "decline") a.firstAc = FirstAcRule::Decline;
    else if (!s.empty()) return r.fail("firstAc: follow, online or decline");
    s = "";
    if (!r.text("issuerAuth", s)) return false;
    if (s == "required") a.issuerAuthRequired = true;
    else if (s == "optional" || s.empty()) a.issuerAuthRequired = false;
    else return r.fail("issuerAuth: optional or required");
    if (j.contains("aip")) {
        Bytes aip;
        if (!r.hex("aip", aip, 2)) return false;
        a.aip = aip;
    }
    if (j.contains("tamper")) {
        if (!j["tamper"].is_object()) return r.fail("tamper: not an object");
        for (const auto &[key, value] : j["tamper"].items()) {
            Bytes tag, v;
            if (!parseHex(key, tag) || tag.empty() || tag.size() > 3 || !value.is_string() ||
                !parseHex(value.get<std::string>(), v) || v.size() > 200)
                return r.fail("tamper: tag and value in hex");
            uint32_t t = 0;
            for (uint8_t b : tag) t = (t << 8) | b;
            a.tamper[t] = v;
        }
    }
    std::vector<DolEntry> dol;
    for (const Bytes *d : {&a.pdol, &a.cdol1, &a.cdol2, &a.ddol})
        if (!parseDol(*d, dol) || dolLength(dol) > 200) return r.fail("a data object list does not parse");
    return !j.contains("signatures") || readSignatures(j["signatures"], a.signatures, error, where);
}

}  // namespace

std::optional<Profile> loadProfile(std::string_view text, std::string &error) {
    error.clear();
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    Profile p;
    try {
        Reader r{j, "", error};
        std::string protocol = "T=1";
        if (!r.text("name", p.name) || !r.text("description", p.description) || !r.text("protocol", protocol) ||
            !r.hex("atr", p.atr, 0, 33) || !r.hex("cardInfo", p.cardInfo, 0, 16) || !r.hex("fault", p.fault) ||
            !r.flag("blocked", p.blocked) || !r.hex("pseDdf", p.pseDdf, 0, 16))
            return std::nullopt;
        if (!p.pseDdf.empty() && p.pseDdf.size() < 5) {
            error = "pseDdf: 5 to 16 bytes";
            return std::nullopt;
        }
        if (protocol == "T=0") p.protocol = 0;
        else if (protocol == "T=1") p.protocol = 1;
        else {
            error = "protocol: T=0 or T=1";
            return std::nullopt;
        }
        if (!p.fault.empty() && p.fault.size() != 2) {
            error = "fault: a status word";
            return std::nullopt;
        }
        if (p.atr.empty()) p.atr = p.protocol == 0 ? Bytes{0x3B, 0x00} : Bytes{0x3B, 0x80, 0x01, 0x81};
        if (p.atr.size() < 2) {
            error = "atr: too short";
            return std::nullopt;
        }
        if (j.contains("interfaces")) {
            if (!j["interfaces"].is_array()) {
                error = "interfaces: a list";
                return std::nullopt;
            }
            p.contact = p.contactless = false;
            for (const auto &i : j["interfaces"]) {
                const std::string s = i.is_string() ? i.get<std::string>() : "";
                if (s == "contact") p.contact = true;
                else if (s == "contactless") p.contactless = true;
                else {
                    error = "interfaces: contact or contactless";
                    return std::nullopt;
                }
            }
        }
        if (!j.contains("applications") || !j["applications"].is_array() || j["applications"].empty() ||
            j["applications"].size() > 8) {
            error = "applications: a list of 1 to 8";
            return std::nullopt;
        }
        for (size_t i = 0; i < j["applications"].size(); ++i) {
            Application a;
            if (!readApplication(j["applications"][i], a, error, "applications[" + std::to_string(i) + "].")) {
                return std::nullopt;
            }
            if (a.aid.empty()) {
                error = "applications[" + std::to_string(i) + "].aid: missing";
                return std::nullopt;
            }
            p.applications.push_back(std::move(a));
        }
    } catch (const json::exception &e) {
        error = e.what();
        return std::nullopt;
    }
    return p;
}

std::optional<Profile> loadProfileFile(const std::string &path, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().size() > 1 << 20) {
        error = path + ": larger than 1 MB";
        return std::nullopt;
    }
    auto p = loadProfile(text.str(), error);
    if (!p) error = path + ": " + error;
    return p;
}

const Profile &defaultProfile() {
    static const Profile profile = [] {
        std::string error;
        auto p = loadProfile(defaultProfileJson(), error);
        return p ? *p : Profile{};
    }();
    return profile;
}

// ---------------------------------------------------------------- card data

namespace {

Bytes yymmdd(const std::string &digits) { return packDigits(digits); }

// The signed record contents: 1 holds the cardholder's data, 2 the risk
// data; the tampered form replaces values by tag.
Bytes recordBody(const std::vector<std::pair<uint32_t, Bytes>> &items, const Application &app, bool tampered) {
    Bytes body;
    for (const auto &[tag, value] : items) {
        const auto t = tampered ? app.tamper.find(tag) : app.tamper.end();
        append(body, encodeTlv(tag, t != app.tamper.end() ? t->second : value));
    }
    return body;
}

}  // namespace

Bytes applicationInterchangeProfile(const Application &app) {
    if (app.aip) return *app.aip;
    uint8_t b1 = 0x10 | 0x08 | 0x04;  // cardholder verification, terminal risk management, issuer authentication
    switch (app.offlineAuth) {
        case OfflineAuth::Sda: b1 |= 0x40; break;
        case OfflineAuth::Dda: b1 |= 0x20; break;
        case OfflineAuth::Cda: b1 |= 0x21; break;
        case OfflineAuth::None: break;
    }
    return {b1, 0x00};
}

Bytes applicationFileLocator(const Application &app) {
    const uint8_t certificates = app.offlineAuth == OfflineAuth::None ? 0 : app.offlineAuth == OfflineAuth::Sda ? 2 : 3;
    // Records 1 and 2 of SFI 1 are signed; the velocity record 3 is not.
    Bytes afl{0x08, 0x01, static_cast<uint8_t>(app.lcol || app.ucol ? 0x03 : 0x02), 0x02};
    if (certificates != 0) {
        // SDA: the issuer certificate (1) and the signed static data (3);
        // DDA/CDA: the issuer certificate (1) and the ICC certificate (2).
        if (app.offlineAuth == OfflineAuth::Sda) append(afl, Bytes{0x10, 0x01, 0x01, 0x00, 0x10, 0x03, 0x03, 0x00});
        else append(afl, Bytes{0x10, 0x01, 0x02, 0x00});
    }
    return afl;
}

std::map<uint16_t, Bytes> buildRecords(const Application &app, bool tampered) {
    std::map<uint16_t, Bytes> records;
    const std::string track2 = app.pan + "D" + app.expiry.substr(0, 4) + app.serviceCode + "00000";
    const Bytes serviceCode = packDigits("0" + app.serviceCode);
    records[0x0101] = encodeTlv(0x70, recordBody({{0x57, packDigits(track2)},
                                                  {0x5A, packDigits(app.pan)},
                                                  {0x5F24, yymmdd(app.expiry)},
                                                  {0x5F25, yymmdd(app.effective)},
                                                  {0x5F20, Bytes(app.name.begin(), app.name.end())},
                                                  {0x5F34, packDigits(app.psn)},
                                                  {0x5F28, app.issuerCountry},
                                                  {0x5F30, serviceCode},
                                                  {0x9F07, app.auc}},
                                                 app, tampered));
    records[0x0102] = encodeTlv(0x70, recordBody({{0x8E, app.cvmList},
                                                  {0x8C, app.cdol1},
                                                  {0x8D, app.cdol2},
                                                  {0x9F49, app.ddol},
                                                  {0x9F0D, app.iacDefault},
                                                  {0x9F0E, app.iacDenial},
                                                  {0x9F0F, app.iacOnline},
                                                  {0x9F4A, Bytes{0x82}},
                                                  {0x9F42, app.currency},
                                                  {0x9F08, app.appVersion}},
                                                 app, tampered));
    if (app.lcol || app.ucol) {
        Bytes r3;
        if (app.lcol) append(r3, encodeTlv(0x9F14, Bytes{*app.lcol}));
        if (app.ucol) append(r3, encodeTlv(0x9F23, Bytes{*app.ucol}));
        records[0x0103] = encodeTlv(0x70, r3);
    }
    const Signatures &s = app.signatures;
    if (app.offlineAuth != OfflineAuth::None) {
        Bytes r1 = encodeTlv(0x8F, s.caIndex);
        append(r1, encodeTlv(0x90, s.issuerCertificate));
        append(r1, encodeTlv(0x9F32, s.issuerExponent));
        if (!s.issuerRemainder.empty()) append(r1, encodeTlv(0x92, s.issuerRemainder));
        records[0x0201] = encodeTlv(0x70, r1);
        if (app.offlineAuth == OfflineAuth::Sda) {
            records[0x0203] = encodeTlv(0x70, encodeTlv(0x93, s.signedStaticData));
        } else {
            Bytes r2 = encodeTlv(0x9F46, s.iccCertificate);
            append(r2, encodeTlv(0x9F47, s.iccExponent));
            if (!s.iccRemainder.empty()) append(r2, encodeTlv(0x9F48, s.iccRemainder));
            records[0x0202] = encodeTlv(0x70, r2);
        }
    }
    return records;
}

Bytes staticDataToAuthenticate(const Application &app, const std::map<uint16_t, Bytes> &records) {
    Bytes data;
    const Bytes afl = applicationFileLocator(app);
    for (size_t i = 0; i + 4 <= afl.size(); i += 4) {
        const uint8_t sfi = static_cast<uint8_t>(afl[i] >> 3);
        for (uint8_t rec = afl[i + 1]; rec < afl[i + 1] + afl[i + 3] && rec <= afl[i + 2]; ++rec) {
            const auto it = records.find(static_cast<uint16_t>((sfi << 8) | rec));
            if (it == records.end()) continue;
            std::vector<Tlv> parsed;
            if (parseTlv(it->second, parsed, 1) && parsed.size() == 1 && parsed[0].tag == 0x70)
                append(data, parsed[0].value);
        }
    }
    append(data, applicationInterchangeProfile(app));
    return data;
}

RsaKey iccKey(const Application &app) {
    return RsaKey{app.signatures.iccModulus, app.signatures.iccExponent, app.signatures.iccPrivateExponent};
}

bool signApplication(Application &app, const RsaKey &ca, const RsaKey &issuer, const RsaKey &icc) {
    Signatures &s = app.signatures;
    std::string id = app.pan.substr(0, 6);
    while (id.size() < 8) id.push_back('F');
    const Bytes expiry{0x12, 0x30};  // certificates valid to December 2030
    const Certificate ic = issuerCertificate(ca, issuer, packDigits(id), expiry, Bytes{0x00, 0x00, 0x01});
    if (ic.certificate.empty()) return false;
    s.issuerCertificate = ic.certificate;
    s.issuerRemainder = ic.remainder;
    s.issuerExponent = issuer.exponent;
    s.signedStaticData.clear();
    s.iccCertificate.clear();
    s.iccRemainder.clear();
    s.iccModulus.clear();
    s.iccPrivateExponent.clear();
    const Bytes staticData = staticDataToAuthenticate(app, buildRecords(app, false));
    if (app.offlineAuth == OfflineAuth::Sda) {
        s.signedStaticData = signStaticData(issuer, app.dac, staticData);
        return !s.signedStaticData.empty();
    }
    if (app.offlineAuth == OfflineAuth::None) return true;
    std::string pan = app.pan;
    while (pan.size() < 20) pan.push_back('F');
    const Certificate cc = iccCertificate(issuer, icc, packDigits(pan), expiry, Bytes{0x00, 0x00, 0x01}, staticData);
    if (cc.certificate.empty()) return false;
    s.iccCertificate = cc.certificate;
    s.iccRemainder = cc.remainder;
    s.iccExponent = icc.exponent;
    s.iccModulus = icc.modulus;
    s.iccPrivateExponent = icc.privateExponent;
    return true;
}

}  // namespace emvcard
