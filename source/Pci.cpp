// Key injection, PIN blocks and PIN entry, MACs and data encryption.
#include <cstdio>
#include <cstring>

#include "internal/Bits.h"
#include "internal/Bytes.h"
#include "internal/Des.h"
#include "internal/HostBridge.h"
#include "internal/KeyStore.h"
#include "internal/Log.h"
#include "internal/PinBlock.h"
#include "platform/Platform.h"
#include "termsdk.h"

namespace {
constexpr const char *kLogModule = "source\\Pci";
}  // namespace

namespace termsdk {

namespace {

constexpr size_t kPinBufferSize = 22;
constexpr size_t kMinPinDigits = TERMSDK_PIN_MIN_DIGITS;
constexpr size_t kMaxPinDigits = TERMSDK_PIN_MAX_DIGITS;
constexpr size_t kMaxPanChars = 256;
constexpr size_t kPanFieldDigits = 12;
constexpr uint8_t kPinTimerSlot = 2;
constexpr uint32_t kPinPassMs = 10;
constexpr size_t kBlock = kDesBlockSize;

// Key lengths a record can hold and the cipher can use; 0 stays storable
// (a record that no lookup returns).
bool storableKeyLength(int32_t length) { return length == 0 || desKeyLengthValid(length); }

bool allDigits(const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// Hex text of n bytes into dst (2n characters, no terminator).
void toHexText(uint8_t *dst, const uint8_t *bytes, size_t n) { appendHex(reinterpret_cast<char *>(dst), bytes, n); }

enum class WorkingKey { Pin, Mac, Data };

const char *workingKeyFile(WorkingKey kind) {
    switch (kind) {
        case WorkingKey::Pin: return kPinKeyFile;
        case WorkingKey::Mac: return kMacKeyFile;
        case WorkingKey::Data: return kDataKeyFile;
    }
    return kPinKeyFile;
}

const char *workingKeyFunction(WorkingKey kind) {
    switch (kind) {
        case WorkingKey::Pin: return "Zel_PciInjectPinWk";
        case WorkingKey::Mac: return "Zel_PciInjectMacWk";
        case WorkingKey::Data: return "Zel_PciInjectDesWk";
    }
    return "";
}

// Deciphers the working key under the master key and stores it in clear.
int injectWorkingKey(WorkingKey kind, int32_t keyIndex, const uint8_t *encryptedKey, int32_t encryptedLength,
                     int32_t tmkIndex) {
    const char *fn = workingKeyFunction(kind);
    // A length the record cannot hold or the cipher cannot take is never
    // stored: a PIN block must not be enciphered under a key that differs
    // from the one given.
    if (!storableKeyLength(encryptedLength) || (encryptedKey == nullptr && encryptedLength > 0)) {
        return TERMSDK_E_PCI_WK_NOT_STORED;
    }

    CipherScope scope;
    KeyRecord master{};
    WipeOnExit wipeMaster(&master, sizeof master);
    const int lookup = retrieveOenKey(kTmkFile, low8(tmkIndex), &master);
    if (lookup != 0) {
        if (kind == WorkingKey::Pin) TLOG_IN(fn, __LINE__, "Retrieve TMK failed--%d\r\n", lookup);
        if (kind == WorkingKey::Data) TLOG_IN(fn, __LINE__, "TmkRetrieveKey      failed-%d\r\n\r\n", lookup);
        return TERMSDK_E_PCI_NO_TMK;
    }

    const size_t n = static_cast<size_t>(encryptedLength);
    if (kind == WorkingKey::Mac) logHex("mac key encryption", encryptedKey, encryptedLength);
    if (kind == WorkingKey::Data) logHex("desk", encryptedKey, encryptedLength);

    KeyRecord record{};
    WipeOnExit wipeRecord(&record, sizeof record);
    if (n > 0 && Des(encryptedKey, encryptedLength, master.keyBytes, master.keyLength, record.keyBytes, 0, 1) != 0) {
        // The master key cannot decipher it (a record of an unusable
        // length): nothing is stored.
        return TERMSDK_E_PCI_WK_NOT_STORED;
    }
    record.keyLength = low8(encryptedLength);
    record.keyIndex = low8(keyIndex);
    if (kind == WorkingKey::Mac) TLOG_IN(fn, __LINE__, "mac key len:%d\r\n\r\n", static_cast<int>(encryptedLength));

    const int stored = appendOenKey(workingKeyFile(kind), &record);
    if (stored != 0) {
        if (kind == WorkingKey::Mac) TLOG_IN(fn, __LINE__, "MacwkAppendOneKey   failed    [%d]\r\n\r\n", stored);
        if (kind == WorkingKey::Data) TLOG_IN(fn, __LINE__, "DeswkAppendOneKey      failed-%d\r\n\r\n", stored);
        return TERMSDK_E_PCI_WK_NOT_STORED;
    }
    return 0;
}

// The "!!!!!panblock" line: the PAN field's 16 hex characters with only its
// last three digits shown and the nine PAN-field digits before them as '*'.
// The field ends one digit before the PAN's check digit, so those three are
// PAN digits that the PAN's last four (shown on receipts) already show: the
// line adds no digit to them. The PAN is cardholder data; the last digits
// are enough to tell cards apart in a trace.
void logPanField(const uint8_t panField[8], bool havePan) {
    char text[13 + 16 + 1] = "!!!!!panblock";
    char *hex = text + 13;
    appendHex(hex, panField, 8);
    if (havePan) {
        for (size_t i = 4; i < 13; ++i) hex[i] = '*';
    }
    hex[16] = '\0';
    logInfo("%s\n", text);
}

// Finishes a PIN entry: looks the PIN key up and builds the block.
int pinBlockFromPin(uint8_t *pinBlock, int32_t *pinBlockLength, int32_t keyIndex, const char *pan, const char *pin,
                    int32_t hexForm) {
    KeyRecord key{};
    WipeOnExit wipeKey(&key, sizeof key);
    if (retrieveOenKey(kPinKeyFile, low8(keyIndex), &key) != 0) return TERMSDK_E_PCI_NO_PIN_KEY;
    const int result = genPINBlock(pan, pin, key.keyBytes, key.keyLength, pinBlock, hexForm);
    if (result == 0 && pinBlockLength != nullptr) *pinBlockLength = 8;
    return result;
}

// The message cut into zero-padded 8-byte blocks.
struct MessageBlocks {
    const uint8_t *bytes;
    size_t length;
    size_t count() const { return (length + kBlock - 1) / kBlock; }
    void block(size_t i, uint8_t out[kBlock]) const {
        std::memset(out, 0, kBlock);
        const size_t start = i * kBlock;
        const size_t n = length - start < kBlock ? length - start : kBlock;
        std::memcpy(out, bytes + start, n);
    }
    void xorAll(uint8_t x[kBlock]) const {
        std::memset(x, 0, kBlock);
        uint8_t b[kBlock];
        for (size_t i = 0; i < count(); ++i) {
            block(i, b);
            for (size_t j = 0; j < kBlock; ++j) x[j] = static_cast<uint8_t>(x[j] ^ b[j]);
        }
    }
};

// ANSI X9.19: CBC under K1 (bytes 0-7), then decipher under K2 (bytes 8-15)
// and encipher under K1. The CBC runs in one pass on one handle keyed with
// K1, and the last step reuses that handle.
bool retailMac(const MessageBlocks &msg, const KeyRecord &key, uint8_t out[kBlock]) {
    const uint8_t *k1 = key.keyBytes;
    const uint8_t *k2 = key.keyBytes + 8;
    DesCbcMac cbc(k1, 8);
    if (!cbc.ready()) return false;
    uint8_t v[kBlock];
    if (cbc.chain(msg.bytes, msg.length, v) != 0) return false;
    if (Des(v, 8, k2, 8, v, 0, 1) != 0) return false;
    return cbc.encipherBlock(v, out) == 0;
}

// The two-step hex MAC; writes 8 hex characters and a zero into out.
bool hexMac(const uint8_t x[kBlock], const KeyRecord &key, uint8_t out[9]) {
    logHex("xorresult", x, 8);
    uint8_t a[kBlock];
    toHexText(a, x, 4);
    logHex("block1", a, 8);
    uint8_t e1[kBlock];
    if (Des(a, 8, key.keyBytes, key.keyLength, e1, 1, 1) != 0) return false;
    logHex("mac 1 out", e1, 8);
    uint8_t b[kBlock];
    toHexText(b, x + 4, 4);
    logHex("block2", b, 8);
    uint8_t t[kBlock];
    for (size_t j = 0; j < kBlock; ++j) t[j] = static_cast<uint8_t>(b[j] ^ e1[j]);
    logHex("blockXorResult", t, 8);
    uint8_t e2[kBlock];
    if (Des(t, 8, key.keyBytes, key.keyLength, e2, 1, 1) != 0) return false;
    logHex("mac 2 out", e2, 8);
    toHexText(out, e2, 4);
    out[8] = 0;
    return true;
}

}  // namespace

int buildClearPinBlock(const char *pan, const char *pin, uint8_t block[8], uint8_t panField[8]) {
    if (pin == nullptr || block == nullptr || panField == nullptr) return kPinBlockRefused;
    const size_t pinLength = boundedStrlen(pin, kMaxPinDigits + 1);
    if (pinLength > kMaxPinDigits || !allDigits(pin, pinLength)) return kPinBlockRefused;
    const size_t panLength = boundedStrlen(pan, kMaxPanChars + 1);
    if (panLength > kMaxPanChars || !allDigits(pan, panLength)) return kPinBlockRefused;

    // PIN field: the length nibble, the digits, F nibbles up to 14.
    char pinText[15];
    WipeOnExit wipePinText(pinText);
    std::memset(pinText, 'F', 14);
    pinText[14] = '\0';
    std::memcpy(pinText, pin, pinLength);
    uint8_t pinField[8] = {};
    WipeOnExit wipePinField(pinField);
    pinField[0] = static_cast<uint8_t>(pinLength);
    hexStringToByteArray(pinField + 1, nullptr, pinText);

    // PAN field: the 12 digits before the check digit, right-aligned.
    uint8_t pf[8] = {};
    WipeOnExit wipePanField(pf);
    if (panLength > 0) {
        char panText[kPanFieldDigits + 1];
        std::memset(panText, '0', kPanFieldDigits);
        panText[kPanFieldDigits] = '\0';
        const size_t usable = panLength - 1;  // all digits but the last
        const size_t take = usable < kPanFieldDigits ? usable : kPanFieldDigits;
        std::memcpy(panText + (kPanFieldDigits - take), pan + (usable - take), take);
        hexStringToByteArray(pf + 2, nullptr, panText);
    }

    for (size_t i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(pinField[i] ^ pf[i]);
    std::memcpy(panField, pf, 8);
    return 0;
}

int genPINBlock(const char *pan, const char *pin, const uint8_t *key, int keyLength, uint8_t *output, int hexForm) {
    if (pin == nullptr || key == nullptr || output == nullptr) return kPinBlockRefused;
    uint8_t clear[8];
    uint8_t panField[8];
    WipeOnExit wipeClear(clear);
    if (buildClearPinBlock(pan, pin, clear, panField) != 0) return kPinBlockRefused;

    uint8_t enciphered[8];
    if (Des(clear, 8, key, keyLength, enciphered, 1, 1) != 0) return TERMSDK_E_PCI_NO_PIN_KEY;
    if (hexForm != 0) {
        char text[9];
        appendHex(text, enciphered, 4);
        text[8] = '\0';
        std::memcpy(output, text, sizeof text);
    } else {
        std::memcpy(output, enciphered, 8);
        logPanField(panField, pan != nullptr && pan[0] != '\0');
        logHex("enchiper pinblock", enciphered, 8);
    }
    return 0;
}

}  // namespace termsdk

using namespace termsdk;

extern "C" {

TERMSDK_API int32_t TERMSDK_CALL Zel_PciInjectTmk(int32_t keyIndex, const uint8_t *key, int32_t keyLength) {
    if (!storableKeyLength(keyLength) || (key == nullptr && keyLength > 0)) return TERMSDK_E_PCI_TMK_NOT_STORED;
    KeyRecord record{};
    WipeOnExit wipe(&record, sizeof record);
    copyBytesBounded(record.keyBytes, sizeof record.keyBytes, key, static_cast<size_t>(keyLength));
    record.keyLength = low8(keyLength);
    record.keyIndex = low8(keyIndex);
    const int stored = appendOenKey(kTmkFile, &record);
    if (stored != 0) {
        TLOG("append tmk failed:%d\r\n\r\n", stored);
        return TERMSDK_E_PCI_TMK_NOT_STORED;
    }
    return 0;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_PciInjectPinWk(int32_t keyIndex, const uint8_t *encryptedKey,
                                                    int32_t encryptedLength, int32_t tmkIndex) {
    return injectWorkingKey(WorkingKey::Pin, keyIndex, encryptedKey, encryptedLength, tmkIndex);
}

TERMSDK_API int32_t TERMSDK_CALL Zel_PciInjectMacWk(int32_t keyIndex, const uint8_t *encryptedKey,
                                                    int32_t encryptedLength, int32_t tmkIndex) {
    return injectWorkingKey(WorkingKey::Mac, keyIndex, encryptedKey, encryptedLength, tmkIndex);
}

TERMSDK_API int32_t TERMSDK_CALL Zel_PciInjectDesWk(int32_t keyIndex, const uint8_t *encryptedKey,
                                                    int32_t encryptedLength, int32_t tmkIndex) {
    return injectWorkingKey(WorkingKey::Data, keyIndex, encryptedKey, encryptedLength, tmkIndex);
}

TERMSDK_API int32_t TERMSDK_CALL Zel_PciGenPinBlock(uint8_t *pinBlock, int32_t *pinBlockLength, int32_t keyIndex,
                                                    const char *pan, PinEntryFn pinEntry, int32_t hexForm,
                                                    int32_t timeout) {
    if (pinEntry == nullptr) return kPinBlockRefused;
    CipherScope scope;
    char pin[kPinBufferSize] = {};
    WipeOnExit wipePin(pin);
    const int32_t entered = pinEntry(pin, static_cast<int32_t>(kMinPinDigits), static_cast<int32_t>(kMaxPinDigits),
                                     timeout);
    if (entered != 0) return entered;
    return pinBlockFromPin(pinBlock, pinBlockLength, keyIndex, pan, pin, hexForm);
}

TERMSDK_API int32_t TERMSDK_CALL Zel_PciGenPinBlockEx(uint8_t *pinBlock, int32_t *pinBlockLength, int32_t keyIndex,
                                                      const char *pan, PinPromptFn prompt, PinEchoFn echo,
                                                      int32_t hexForm, int32_t timeoutSeconds) {
    CipherScope scope;
    char pin[kPinBufferSize] = {};
    WipeOnExit wipePin(pin);
    size_t digits = 0;

    if (prompt != nullptr) prompt();
    Zel_TimerStart(kPinTimerSlot, secondsToMs(timeoutSeconds));
    for (;;) {
        const int key = low8(host::popKey());
        bool complete = false;
        if (key == KEY_ENTER) {
            if (digits == 0) return TERMSDK_E_PCI_PIN_EMPTY;
            complete = digits >= kMinPinDigits;
        } else if (key >= '0' && key <= '9') {
            if (digits < kMaxPinDigits) pin[digits++] = static_cast<char>(key);
        } else if (key == KEY_CLEAR) {
            secureWipe(pin, sizeof pin);
            digits = 0;
        } else if (key == KEY_BACKSPACE) {
            if (digits > 0) pin[--digits] = '\0';
        } else if (key == KEY_CANCEL) {
            return TERMSDK_E_PCI_PIN_CANCELLED;
        }
        if (complete) break;
        if (echo != nullptr) echo(static_cast<int32_t>(digits));
        platform::sleepMs(kPinPassMs);
        if (Zel_TimerTimeOut(kPinTimerSlot) != 0) return TERMSDK_E_PCI_PIN_CANCELLED;
    }
    return pinBlockFromPin(pinBlock, pinBlockLength, keyIndex, pan, pin, hexForm);
}

TERMSDK_API int32_t TERMSDK_CALL Zel_PciGenMac(uint8_t *mac, int32_t *macLength, int32_t keyIndex,
                                               const uint8_t *message, int32_t messageLength, int32_t macType) {
    if (mac == nullptr || macLength == nullptr || (message == nullptr && messageLength > 0))
        return TERMSDK_E_PCI_ARGUMENT;
    CipherScope scope;
    KeyRecord key{};
    WipeOnExit wipeKey(&key, sizeof key);
    if (retrieveOenKey(kMacKeyFile, low8(keyIndex), &key) != 0) return TERMSDK_E_PCI_NO_KEY;
    // Type 2 always uses two 8-byte halves; the others need a usable length.
    if (macType != 2 && !desKeyLengthValid(key.keyLength)) return TERMSDK_E_PCI_NO_KEY;

    logHex("msg", message, messageLength);
    const MessageBlocks msg{message, messageLength > 0 ? static_cast<size_t>(messageLength) : 0u};
    // X, the XOR of all blocks, serves every type but the retail MAC.
    uint8_t x[kBlock] = {};
    if (macType != 2) msg.xorAll(x);

    uint8_t result[9] = {};
    size_t resultLength = 8;
    switch (macType) {
        case 0:
            if (Des(x, 8, key.keyBytes, key.keyLength, result, 0, 1) != 0) return TERMSDK_E_PCI_NO_KEY;
            break;
        case 1: {
            if (msg.count() == 0) return 0;
            uint8_t d[kBlock];
            if (Des(x, 8, key.keyBytes, key.keyLength, d, 0, 1) != 0) return TERMSDK_E_PCI_NO_KEY;
            toHexText(result, d, 4);
            result[8] = 0;
            resultLength = 9;
            break;
        }
        case 2:
            if (!retailMac(msg, key, result)) return TERMSDK_E_PCI_NO_KEY;
            break;
        default:
            if (!hexMac(x, key, result)) return TERMSDK_E_PCI_NO_KEY;
            resultLength = 9;
            break;
    }
    std::memcpy(mac, result, resultLength);
    *macLength = 8;
    return 0;
}

TERMSDK_API int32_t TERMSDK_CALL Zel_PciDes(uint8_t *output, int32_t keyIndex, const uint8_t *data, int32_t dataLength,
                                            int32_t last) {
    CipherScope scope;
    KeyRecord key{};
    WipeOnExit wipeKey(&key, sizeof key);
    const int lookup = retrieveOenKey(kDataKeyFile, low8(keyIndex), &key);
    if (lookup != 0) {
        TLOG("DeswkRetrieveKey          failed-%d\r\n\r\n", lookup);
        return TERMSDK_E_PCI_NO_KEY;
    }
    if (!desKeyLengthValid(key.keyLength)) return TERMSDK_E_PCI_NO_KEY;
    // The data is what the application wants kept secret (card data, as a
    // rule): its trace shows the length, never the clear bytes.
    termsdk::logMaskedHex("msg", data, dataLength);
    // Data the cipher did not encipher is never reported as enciphered.
    if (Des(data, dataLength, key.keyBytes, key.keyLength, output, 1, last) != 0) return TERMSDK_E_PCI_DES_LENGTH;
    return 0;
}

}  // extern "C"
