#include "DemoKeys.h"

#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "DemoCrypto.h"
#include "termsdk.h"

namespace termsim {

namespace {

const char *const kKinds[] = {"TMK", "PINWK", "MACWK", "DESWK"};

bool knownKind(const std::string &k) {
    for (const char *known : kKinds)
        if (k == known) return true;
    return false;
}

bool parseIndex(const std::string &s, int &out) {
    if (s.empty() || s.size() > 3) return false;
    for (unsigned char c : s)
        if (std::isdigit(c) == 0) return false;
    out = std::stoi(s);
    return out <= 255;
}

std::string bytes(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Wipes a copy of a clear key.
void wipe(std::vector<uint8_t> &v) {
    if (!v.empty()) std::memset(v.data(), 0, v.size());
    v.clear();
}

// The PIN entry of the PIN key's check value: a fixed PIN, no keypad.
constexpr char kCheckPin[] = "0000";
int32_t TERMSDK_CALL checkPinEntry(char *pin, int32_t, int32_t, int32_t) {
    std::memcpy(pin, kCheckPin, sizeof kCheckPin);
    return 0;
}

bool sameBlock(const uint8_t *a, const uint8_t *b) { return std::memcmp(a, b, 8) == 0; }

}  // namespace

std::vector<KeyLine> readKeyFile(const std::string &path, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the key file " + path;
        return {};
    }
    std::vector<KeyLine> keys;
    std::map<std::pair<std::string, int>, int> seen;  // kind and index -> line
    std::string line;
    int lineNo = 0;
    const auto fail = [&](const std::string &why) {
        error = path + ":" + std::to_string(lineNo) + ": " + why;
        for (auto &k : keys) wipe(k.bytes);
        return std::vector<KeyLine>{};
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream ss(line);
        std::string kind, index, hex, rest;
        if (!(ss >> kind) || kind[0] == '#') continue;
        if (!knownKind(kind)) return fail("unknown key kind " + kind + " (TMK, PINWK, MACWK or DESWK)");
        if (!(ss >> index >> hex)) return fail("expected KIND INDEX HEX");
        if (ss >> rest && rest[0] != '#') return fail("unexpected text after the key: " + rest);
        KeyLine k;
        k.kind = kind;
        k.line = lineNo;
        if (!parseIndex(index, k.index)) return fail("the key index is 0 to 255, not " + index);
        if (hex.size() % 2 != 0) return fail("odd number of hex digits in the " + kind + " key");
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
            if (hi < 0 || lo < 0) {
                wipe(k.bytes);
                return fail("the " + kind + " key is not hexadecimal");
            }
            k.bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        const size_t n = k.bytes.size();
        if (kind == "MACWK" && n != 16) {
            wipe(k.bytes);
            return fail("the MACWK key has " + bytes(n) + ", not the 16 of an X9.19 MAC key");
        }
        if (n != 8 && n != 16 && n != 24) {
            wipe(k.bytes);
            return fail("the " + kind + " key has " + bytes(n) + ", not 8, 16 or 24");
        }
        const auto [it, fresh] = seen.emplace(std::make_pair(kind, k.index), lineNo);
        if (!fresh) {
            wipe(k.bytes);
            std::string why = "a second ";
            why.append(kind).append(" key of index ").append(index).append(" (the first is on line ");
            return fail(why.append(std::to_string(it->second)).append(")"));
        }
        keys.push_back(std::move(k));
    }
    if (keys.empty()) {
        error = path + ": the key file holds no key (it needs TMK, PINWK, MACWK and DESWK of index 1)";
        return {};
    }
    for (const char *kind : kKinds) {
        if (seen.count({kind, kDemoKeyIndex}) == 0) {
            error = path + ": no " + kind + " key of index 1 (the demo needs TMK, PINWK, MACWK and DESWK)";
            for (auto &k : keys) wipe(k.bytes);
            return {};
        }
    }
    return keys;
}

std::vector<uint8_t> clearWorkingKey(const std::vector<KeyLine> &keys, const std::string &kind) {
    const KeyLine *tmk = nullptr;
    for (const auto &k : keys)
        if (k.kind == "TMK" && k.index == kDemoKeyIndex) tmk = &k;
    if (tmk == nullptr) return {};
    for (const auto &k : keys) {
        if (k.kind == kind && k.index == kDemoKeyIndex) {
            std::vector<uint8_t> clear(k.bytes.size());
            if (crypto::ecb(tmk->bytes, k.bytes.data(), clear.data(), clear.size(), false)) return clear;
            wipe(clear);
        }
    }
    return {};
}

bool storedKeysMatch(const std::vector<KeyLine> &keys) {
    const uint8_t zeros[8] = {};
    bool match = true;

    // PIN key: the format 0 block of PIN 0000 without a PAN.
    std::vector<uint8_t> pinKey = clearWorkingKey(keys, "PINWK");
    const uint8_t pinField[8] = {0x04, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t want[8] = {}, got[8] = {};
    int32_t len = 0;
    match = match && crypto::ecb(pinKey, pinField, want, 8, true) &&
            Zel_PciGenPinBlock(got, &len, kDemoKeyIndex, "", checkPinEntry, 0, 0) == 0 && sameBlock(want, got);
    wipe(pinKey);

    // MAC key: the X9.19 MAC of one zero block.
    std::vector<uint8_t> macKey = clearWorkingKey(keys, "MACWK");
    if (match && macKey.size() == 16) {
        const crypto::Block mac = crypto::retailMac(macKey, zeros, sizeof zeros);
        match = Zel_PciGenMac(got, &len, kDemoKeyIndex, zeros, sizeof zeros, 2) == 0 && sameBlock(mac.data(), got);
    } else {
        match = false;
    }
    wipe(macKey);

    // Data key: one zero block enciphered.
    std::vector<uint8_t> desKey = clearWorkingKey(keys, "DESWK");
    match = match && crypto::ecb(desKey, zeros, want, 8, true) &&
            Zel_PciDes(got, kDemoKeyIndex, zeros, sizeof zeros, 1) == 0 && sameBlock(want, got);
    wipe(desKey);
    return match;
}

bool storeKeys(const std::vector<KeyLine> &keys, std::string &error) {
    Zel_FileRemove("tmk.dat");
    Zel_FileRemove("pinwk.dat");
    Zel_FileRemove("macwk.dat");
    Zel_FileRemove("deswk.dat");
    // The master keys first: the working keys are deciphered under TMK 1.
    for (const bool masters : {true, false}) {
        for (const auto &k : keys) {
            if ((k.kind == "TMK") != masters) continue;
            const auto *b = k.bytes.data();
            const auto n = static_cast<int32_t>(k.bytes.size());
            int32_t rc = 0;
            if (k.kind == "TMK") rc = Zel_PciInjectTmk(k.index, b, n);
            else if (k.kind == "PINWK") rc = Zel_PciInjectPinWk(k.index, b, n, kDemoKeyIndex);
            else if (k.kind == "MACWK") rc = Zel_PciInjectMacWk(k.index, b, n, kDemoKeyIndex);
            else if (k.kind == "DESWK") rc = Zel_PciInjectDesWk(k.index, b, n, kDemoKeyIndex);
            if (rc != 0) {
                error = "storing the " + k.kind + " key of line " + std::to_string(k.line) +
                        " failed: " + std::to_string(rc);
                return false;
            }
        }
    }
    return true;
}

}  // namespace termsim
