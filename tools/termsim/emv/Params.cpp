#include "Params.h"

#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>

namespace emv {

namespace {

using json = nlohmann::json;

// The first of the names that the object has (the file may spell a key in
// snake_case or camelCase).
const json *member(const json &j, std::initializer_list<const char *> names) {
    // Anything but an object has no members. This lets an AID entry written as a bare string go
    // through the same lookups as an object and keep its defaults.
    if (!j.is_object()) return nullptr;
    for (const char *n : names) {
        auto it = j.find(n);
        // A null value counts as missing, and the search goes on to the next spelling. When two
        // spellings are present, the one earlier in the list wins, not the one earlier in the
        // file. The pointer leads into j, so j must outlive it.
        if (it != j.end() && !it->is_null()) return &*it;
    }
    return nullptr;
}

// A missing key succeeds and leaves out as it was, which is how the defaults survive; a caller
// that requires the value must check for it afterwards. A size of 0 accepts any length. On failure
// out is also unchanged, and what names the field in the message.
bool hexValue(const json *v, Bytes &out, size_t size, const std::string &what, std::string &error) {
    if (v == nullptr) return true;
    if (!v->is_string()) {
        error = what + " must be a hex string";
        return false;
    }
    const std::string text = v->get<std::string>();
    Bytes b = fromHex(text);
    // fromHex returns no bytes for text it cannot read, so an empty result from non-empty text
    // marks bad hex.
    if ((b.empty() && !text.empty()) || (size != 0 && b.size() != size)) {
        error = what + " must be " + (size != 0 ? std::to_string(size) + " bytes of " : "") + "hex";
        return false;
    }
    out = b;
    return true;
}

// A group of settings: its object when the file has it, else the top level
// (where the same keys may stand); a group that is not an object is refused.
bool group(const json &j, std::initializer_list<const char *> names, const json *&out, const std::string &what,
           std::string &error) {
    const json *g = member(j, names);
    if (g != nullptr && !g->is_object()) {
        error = what + " must be an object";
        return false;
    }
    out = g != nullptr ? g : &j;
    return true;
}

bool isText(const json *v, const std::string &what, std::string &error) {
    if (v == nullptr || v->is_string()) return true;
    error = what + " must be a string";
    return false;
}

// Follows the same convention as hexValue: a missing key succeeds and leaves out alone. Negative
// numbers and fractions are refused.
bool number(const json *v, uint64_t &out, const std::string &what, std::string &error) {
    if (v == nullptr) return true;
    if (v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0)) {
        out = v->get<uint64_t>();
        return true;
    }
    if (v->is_string()) {
        const std::string s = v->get<std::string>();
        // At most 18 digits pass, so the value stays below 10^18 and std::stoull cannot overflow
        // 64 bits.
        if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos && s.size() < 19) {
            out = std::stoull(s);
            return true;
        }
    }
    error = what + " must be a whole number";
    return false;
}

}  // namespace

// Both the RID and the index must match, and the first such key in the list wins. The pointer
// leads into caKeys and is valid only until that list changes.
const CaPublicKey *TerminalParams::caKey(const Bytes &rid, uint8_t index) const {
    for (const auto &k : caKeys)
        if (k.rid == rid && k.index == index) return &k;
    return nullptr;
}

TerminalParams defaultParams() {
    TerminalParams p;
    SupportedAid demo;
    demo.aid = {0xA0, 0x00, 0x00, 0x09, 0x99, 0x10, 0x10};
    p.aids.push_back(demo);
    p.tacOnline = Bytes(5, 0xFF);
    p.tacDefault = Bytes(5, 0xFF);
    p.contactlessCvmLimit = 5000;
    return p;
}

std::optional<TerminalParams> parseParams(const std::string &text, std::string &error) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception &e) {
        error = std::string("not JSON: ") + e.what();
        return std::nullopt;
    }
    if (!j.is_object()) {
        error = "the parameter file must hold one JSON object";
        return std::nullopt;
    }
    TerminalParams p;
    const json *aids = member(j, {"aids", "supported_aids", "supportedAids", "applications"});
    if (aids == nullptr || !aids->is_array() || aids->empty()) {
        error = "no supported AIDs";
        return std::nullopt;
    }
    for (const auto &a : *aids) {
        SupportedAid s;
        if (!a.is_string() && !a.is_object()) {
            error = "an application must be an AID or an object";
            return std::nullopt;
        }
        const json *aid = a.is_string() ? &a : member(a, {"aid", "AID"});
        if (aid == nullptr || !hexValue(aid, s.aid, 0, "aid", error) || s.aid.size() < 5 || s.aid.size() > 16) {
            if (error.empty()) error = "an AID must be 5 to 16 bytes of hex";
            return std::nullopt;
        }
        if (const json *pm = member(a,
                                    {"partial", "partialSelection", "partial_match", "partialMatch", "asi_partial"})) {
            if (!pm->is_boolean()) {
                error = "partialSelection must be true or false";
                return std::nullopt;
            }
            s.partialMatch = pm->get<bool>();
        }
        if (!isText(member(a, {"label"}), "an application's label", error)) return std::nullopt;
        if (!hexValue(member(a, {"version", "app_version", "appVersion", "9F09"}), s.appVersion, 2, "version", error) ||
            !hexValue(member(a, {"tacDefault", "tac_default"}), s.tacDefault, 5, "TAC default", error) ||
            !hexValue(member(a, {"tacDenial", "tac_denial"}), s.tacDenial, 5, "TAC denial", error) ||
            !hexValue(member(a, {"tacOnline", "tac_online"}), s.tacOnline, 5, "TAC online", error))
            return std::nullopt;
        p.aids.push_back(s);
    }
    const json *tac = nullptr;
    if (!group(j, {"tac", "TAC", "terminal_action_codes"}, tac, "the terminal action codes", error))
        return std::nullopt;
    const json &tacs = *tac;
    if (!hexValue(member(tacs, {"default", "tac_default", "tacDefault"}), p.tacDefault, 5, "TAC default", error) ||
        !hexValue(member(tacs, {"denial", "tac_denial", "tacDenial"}), p.tacDenial, 5, "TAC denial", error) ||
        !hexValue(member(tacs, {"online", "tac_online", "tacOnline"}), p.tacOnline, 5, "TAC online", error))
        return std::nullopt;
    if (!number(member(j, {"floor_limit", "floorLimit"}), p.floorLimit, "floor limit", error)) return std::nullopt;
    const json *rnd = nullptr;
    if (!group(j, {"random_selection", "randomSelection", "random"}, rnd, "randomSelection", error))
        return std::nullopt;
    const json &rs = *rnd;
    uint64_t target = 0, max = 0;
    if (!number(member(rs, {"threshold", "random_threshold", "randomThreshold"}), p.randomThreshold,
                "random selection threshold", error) ||
        !number(member(rs, {"target_percent", "targetPercent", "target", "random_target_percent"}), target,
                "random selection target percentage", error) ||
        !number(member(rs, {"max_percent", "maxPercent", "maxTargetPercent", "max_target_percent", "maximum_percent",
                            "max", "random_max_percent"}),
                max, "random selection maximum percentage", error))
        return std::nullopt;
    if (target > 99 || max > 99 || max < target) {
        error = "random selection percentages must be 0 to 99, the maximum not below the target";
        return std::nullopt;
    }
    p.randomTargetPercent = static_cast<int>(target);
    p.randomMaxPercent = static_cast<int>(max);
    Bytes type;
    if (!hexValue(member(j, {"capabilities", "terminal_capabilities", "terminalCapabilities", "9F33"}), p.capabilities,
                  3, "9F33", error) ||
        !hexValue(member(j, {"terminal_type", "terminalType", "9F35"}), type, 1, "9F35", error) ||
        !hexValue(member(j, {"additional_capabilities", "additionalCapabilities", "9F40"}), p.additionalCapabilities, 5,
                  "9F40", error) ||
        !hexValue(member(j, {"country_code", "countryCode", "9F1A"}), p.countryCode, 2, "9F1A", error) ||
        !hexValue(member(j, {"currency_code", "currencyCode", "5F2A"}), p.currencyCode, 2, "5F2A", error) ||
        !hexValue(member(j, {"ttq", "9F66"}), p.ttq, 4, "9F66", error) ||
        !hexValue(member(j, {"default_ddol", "defaultDdol", "ddol"}), p.defaultDdol, 0, "default DDOL", error) ||
        !hexValue(member(j, {"default_tdol", "defaultTdol", "tdol"}), p.defaultTdol, 0, "default TDOL", error))
        return std::nullopt;
    if (!type.empty()) p.terminalType = type[0];
    uint64_t exp = p.currencyExponent;
    if (!number(member(j, {"currency_exponent", "currencyExponent", "5F36"}), exp, "currency exponent", error))
        return std::nullopt;
    if (exp > 15) {
        error = "currency exponent must be 0 to 15";
        return std::nullopt;
    }
    p.currencyExponent = static_cast<uint8_t>(exp);
    const json *cl = nullptr;
    if (!group(j, {"contactless"}, cl, "contactless", error)) return std::nullopt;
    const json &cls = *cl;
    if (!number(member(cls, {"cvm_limit", "cvmLimit", "contactless_cvm_limit", "contactlessCvmLimit"}),
                p.contactlessCvmLimit, "contactless CVM limit", error))
        return std::nullopt;
    p.contactlessFloorLimit = p.floorLimit;
    if (!number(member(cls, {"floor_limit", "floorLimit", "contactless_floor_limit", "contactlessFloorLimit"}),
                p.contactlessFloorLimit, "contactless floor limit", error))
        return std::nullopt;
    if (!number(member(cls, {"transaction_limit", "transactionLimit", "contactless_transaction_limit",
                             "contactlessTransactionLimit"}),
                p.contactlessTransactionLimit, "contactless transaction limit", error))
        return std::nullopt;
    if (const json *keys = member(j, {"ca_keys", "caKeys", "ca_public_keys", "caPublicKeys"})) {
        if (!keys->is_array()) {
            error = "ca_keys must be a list";
            return std::nullopt;
        }
        for (const auto &k : *keys) {
            CaPublicKey c;
            if (!k.is_object()) {
                error = "a CA key must be an object";
                return std::nullopt;
            }
            Bytes hash;
            if (!hexValue(member(k, {"hash"}), hash, 20, "CA key hash", error)) return std::nullopt;
            uint64_t index = 0;
            const json *idx = member(k, {"index", "id"});
            if (idx != nullptr && idx->is_string()) {
                Bytes b;
                if (!hexValue(idx, b, 1, "CA key index", error)) return std::nullopt;
                index = b[0];
            } else if (!number(idx, index, "CA key index", error) || index > 255) {
                if (error.empty()) error = "CA key index must be 0 to 255";
                return std::nullopt;
            }
            c.index = static_cast<uint8_t>(index);
            if (!hexValue(member(k, {"rid", "RID"}), c.rid, 5, "CA key RID", error) ||
                !hexValue(member(k, {"modulus", "n"}), c.modulus, 0, "CA key modulus", error) ||
                !hexValue(member(k, {"exponent", "e"}), c.exponent, 0, "CA key exponent", error))
                return std::nullopt;
            if (c.rid.empty() || c.modulus.empty() || c.exponent.empty()) {
                error = "a CA key needs rid, index, modulus and exponent";
                return std::nullopt;
            }
            p.caKeys.push_back(c);
        }
    }
    return p;
}

// Puts the path in front of the parser's reason, so the message tells which file was refused.
std::optional<TerminalParams> loadParams(const std::string &path, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    auto p = parseParams(ss.str(), error);
    if (!p) error = path + ": " + error;
    return p;
}

}  // namespace emv
