#include "DemoApp.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "DemoKeys.h"
#include "ExitStatus.h"
#include "Message.h"
#include "Terminal.h"
#include "termsdk.h"

namespace termsim {

namespace {

// String ids of the host's table.
enum StringId : int32_t {
    kMainTitle = 1, kMenuSale, kMenuKeys, kMenuReader, kMenuExit,
    kReaderTitle = 10, kReaderContact, kReaderContactless, kReaderXol, kReaderStripe, kReaderPcsc,
};

constexpr int kKeyIndex = 1;
constexpr uint8_t kCardTimer = 5;  // an application timer slot
constexpr int kMacType = 2;        // ANSI X9.19
constexpr int kAmountLine = 4;     // the amount entry's display line

const char *cardPrompt(Backend b) {
    switch (b) {
        case Backend::Contact: return "INSERT CARD";
        case Backend::Pcsc: return "INSERT CARD (PC/SC)";
        case Backend::Contactless: case Backend::Xol: return "TAP CARD";
        case Backend::Stripe: return "SWIPE CARD";
    }
    return "PRESENT CARD";
}

std::string formatAmount(const std::string &digits) {
    std::string d = digits;
    while (d.size() < 3) d.insert(d.begin(), '0');
    return d.substr(0, d.size() - 2) + "." + d.substr(d.size() - 2);
}

std::string maskPan(const std::string &pan) {
    if (pan.size() <= 4) return pan;
    return std::string(pan.size() - 4, '*') + pan.substr(pan.size() - 4);
}

void screen(const char *title, const std::vector<std::pair<int, std::string>> &lines) {
    Zel_LcdClearScreen();
    Zel_LcdDispText(title, 0, ALIGN_CENTER, 1);
    for (const auto &l : lines) Zel_LcdDispText(l.second.c_str(), l.first, ALIGN_CENTER, 0);
}

// PIN entry callbacks: a prompt and stars for the digits held.
int32_t TERMSDK_CALL pinPrompt(void) {
    Zel_LcdDispText("ENTER PIN", 4, ALIGN_CENTER, 0);
    return 0;
}
int32_t TERMSDK_CALL pinEcho(int32_t digits) {
    static int32_t shown = -1;
    if (digits == shown) return 0;
    shown = digits;
    char stars[16] = {};
    for (int32_t i = 0; i < digits && i < 12; ++i) stars[i] = '*';
    Zel_LcdDispTextEx(stars, 6, ALIGN_CENTER, 0);
    return 0;
}

// What the sale shows when the PIN entry did not give a PIN block.
std::string pinFailure(int32_t rc) {
    switch (rc) {
        case TERMSDK_E_PCI_PIN_CANCELLED: return "PIN cancelled";  // KEY_CANCEL or the time-out
        case TERMSDK_E_PCI_PIN_EMPTY: return "No PIN entered";
        case TERMSDK_E_PCI_NO_PIN_KEY: return "No PIN key";
        default: return "PIN error " + std::to_string(rc);
    }
}

// The process status of a PIN entry that gave no PIN block.
int pinStatus(int32_t rc) {
    switch (rc) {
        case TERMSDK_E_PCI_PIN_CANCELLED: case TERMSDK_E_PCI_PIN_EMPTY: return kExitCancelled;
        default: return kExitDeviceOrKey;  // no PIN key, or the library refused the PAN
    }
}

int32_t TERMSDK_CALL printToTerminal(int32_t, int32_t, int32_t, const char *line) {
    Terminal::instance().printLine(line != nullptr ? line : "");
    return 1;
}

bool writeAll(const std::vector<uint8_t> &bytes) {
    return Zel_SocketWrite(bytes.data(), static_cast<int32_t>(bytes.size())) == static_cast<int32_t>(bytes.size());
}

bool readExact(uint8_t *p, int32_t n, int32_t timeoutMs) {
    while (n > 0) {
        const int32_t got = Zel_SocketRead(p, n, timeoutMs);
        if (got <= 0) return false;
        p += got;
        n -= got;
    }
    return true;
}

}  // namespace

const char *backendName(Backend b) {
    switch (b) {
        case Backend::Contact: return "contact card (Kwt350 link)";
        case Backend::Contactless: return "contactless card (module link)";
        case Backend::Xol: return "contactless card (Xol link)";
        case Backend::Stripe: return "stripe card (serial reader)";
        case Backend::Pcsc: return "contact card (PC/SC)";
    }
    return "?";
}

DemoApp::DemoApp(Terminal &terminal, CardReader &reader, const AppOptions &options)
    : terminal_(terminal), reader_(reader), options_(options) {
    setString(kMainTitle, "MAIN MENU");
    setString(kMenuSale, "1.Sale");
    setString(kMenuKeys, "2.Key loading");
    setString(kMenuReader, "3.Reader settings");
    setString(kMenuExit, "4.Exit");
    setString(kReaderTitle, "CARD READER");
    setString(kReaderContact, "1.Contact");
    setString(kReaderContactless, "2.Contactless");
    setString(kReaderXol, "3.Xol contactless");
    setString(kReaderStripe, "4.Stripe");
    setString(kReaderPcsc, "5.PC/SC");
}

int DemoApp::run() {
    reader_.select(options_.backend);
    const std::string problem = reader_.problem(options_.backend);
    if (!problem.empty()) terminal_.status(std::string("reader: ") + backendName(options_.backend) + " - " + problem);
    for (;;) {
        MenuItem items[] = {
            {kMainTitle, 0, ALIGN_CENTER, 0, 1}, {kMenuSale, 2, ALIGN_LEFT, 0, 0},
            {kMenuKeys, 3, ALIGN_LEFT, 0, 0},    {kMenuReader, 4, ALIGN_LEFT, 0, 0},
            {kMenuExit, 5, ALIGN_LEFT, 0, 0},
        };
        MenuRecord menu{1, items, 5, 0};
        switch (dispMenu(&menu)) {
            case 1:
                // A script that ends before the sale has an outcome leaves
                // it unfinished, which counts as cancelled.
                terminal_.setExitStatus(kExitCancelled);
                terminal_.setExitStatus(sale());
                break;
            case 2: keyLoading(); break;
            case 3: readerSettings(); break;
            case 4: case TERMSDK_MENU_CANCEL: return terminal_.exitStatus();
            default: break;
        }
    }
}

bool DemoApp::loadKeys(std::string &error) {
    // Replace the stored keys with those of the key file.
    const std::vector<KeyLine> keys = readKeyFile(options_.keyFile, error);
    return !keys.empty() && storeKeys(keys, error);
}

void DemoApp::keyLoading() {
    std::string error;
    const bool ok = loadKeys(error);
    if (!ok) terminal_.setExitStatus(kExitDeviceOrKey);
    ShowMessageBox("KEY LOADING", ok ? "Demo keys loaded" : error.c_str(), "", "OK", options_.timeoutSec);
}

void DemoApp::readerSettings() {
    // The reader in use is marked with a star.
    static const char *const kNames[] = {"1.Contact", "2.Contactless", "3.Xol contactless", "4.Stripe", "5.PC/SC"};
    static const Backend kByPick[] = {Backend::Contact, Backend::Contactless, Backend::Xol, Backend::Stripe,
                                      Backend::Pcsc};
    for (int i = 0; i < 5; ++i)
        setString(kReaderContact + i, std::string(kNames[i]) + (kByPick[i] == options_.backend ? " *" : ""));
    MenuItem items[] = {
        {kReaderTitle, 0, ALIGN_CENTER, 0, 1},       {kReaderContact, 1, ALIGN_LEFT, 0, 0},
        {kReaderContactless, 2, ALIGN_LEFT, 0, 0},   {kReaderXol, 3, ALIGN_LEFT, 0, 0},
        {kReaderStripe, 4, ALIGN_LEFT, 0, 0},        {kReaderPcsc, 5, ALIGN_LEFT, 0, 0},
    };
    MenuRecord menu{1, items, 6, static_cast<uint16_t>(options_.timeoutSec)};
    const int32_t pick = dispMenu(&menu);
    if (pick >= 1 && pick <= 5) {
        options_.backend = kByPick[pick - 1];
        selectReader();
    }
}

void DemoApp::selectReader() {
    reader_.select(options_.backend);
    const std::string problem = reader_.problem(options_.backend);
    terminal_.status(std::string("reader: ") + backendName(options_.backend) +
                     (problem.empty() ? "" : " - " + problem));
}

int DemoApp::endSale(const std::string &why, int status) {
    terminal_.setExitStatus(status);  // also when a script ends at the message box
    terminal_.status("sale ended: " + why);
    ShowMessageBox("SALE", why.c_str(), "", "OK", options_.timeoutSec);
    return status;
}

int DemoApp::sale() {
    // 1. Amount: the editor draws the amount after each key, on the line
    // where 0.00 stands until the first digit.
    screen("SALE", {{2, "AMOUNT"}});
    Zel_LcdDispText("0.00", kAmountLine, ALIGN_RIGHT, 0);
    char digits[16] = {};
    int32_t rc = InputText(dispString, digits, INPUT_AMOUNT, 1, 10, kAmountLine, options_.timeoutSec);
    if (rc != 0) {
        const std::string why = rc == TERMSDK_E_INPUT_TIMEOUT  ? "Timed out"
                                : rc == TERMSDK_E_INPUT_CANCEL ? "Cancelled"
                                                               : "Input error " + std::to_string(rc);
        return endSale(why, rc == TERMSDK_E_INPUT_TIMEOUT || rc == TERMSDK_E_INPUT_CANCEL ? kExitCancelled
                                                                                        : kExitDeviceOrKey);
    }
    const std::string amount = formatAmount(digits);

    // 2. Card.
    screen("SALE", {{2, amount}, {4, cardPrompt(options_.backend)}});
    CardData card;
    std::string error;
    bool haveCard = false;
    Zel_TimerStart(kCardTimer, static_cast<uint32_t>(options_.timeoutSec) * 1000u);
    while (!haveCard) {
        if (reader_.poll(options_.backend, card, error)) {
            haveCard = true;
            break;
        }
        if (!error.empty()) break;
        if (Zel_TimerTimeOut(kCardTimer) != 0) {
            error = "Timed out";
            break;
        }
        if (Zel_KeypadKeypressed() != 0) {
            if (reader_.poll(options_.backend, card, error)) {
                haveCard = true;
                break;
            }
            if (Zel_KeypadKeyPopKey() == KEY_CANCEL) {
                error = "Cancelled";
                break;
            }
        }
    }
    if (!haveCard) {
        reader_.finish(options_.backend);
        // Anything but the cardholder's cancel or the time-out is the reader's problem.
        return endSale(error, error == "Cancelled" || error == "Timed out" ? kExitCancelled : kExitDeviceOrKey);
    }
    terminal_.status("card " + maskPan(card.pan) + " read");

    // 3. PIN: the amount where it stood, the prompt and the stars below it.
    screen("SALE", {{2, amount}});
    uint8_t pinBlock[8] = {};
    int32_t pinLen = 0;
    pinEcho(-1);
    rc = Zel_PciGenPinBlockEx(pinBlock, &pinLen, kKeyIndex, card.pan.c_str(), pinPrompt, pinEcho, 0,
                              options_.timeoutSec);
    reader_.finish(options_.backend);
    if (rc != 0) return endSale(pinFailure(rc), pinStatus(rc));

    // 4. Authorisation request: card data enciphered, PIN block, MAC.
    screen("SALE", {{2, amount}, {4, "PROCESSING"}});
    terminal_.flushFrame();  // shown while the request is built and exchanged
    AuthRequest req;
    char amount12[13];
    std::snprintf(amount12, sizeof amount12, "%012lld", std::atoll(digits));
    req.amount = amount12;
    req.entryMode = card.entryMode;
    std::vector<uint8_t> clear = cardDataBlock(card.pan, card.expiry);
    req.encCardData.resize(clear.size());
    rc = Zel_PciDes(req.encCardData.data(), kKeyIndex, clear.data(), static_cast<int32_t>(clear.size()), 1);
    std::memset(clear.data(), 0, clear.size());
    std::memcpy(req.pinBlock.data(), pinBlock, 8);
    const std::vector<uint8_t> macData = requestMacData(req);
    int32_t macLen = 0;
    if (rc == 0)
        rc = Zel_PciGenMac(req.mac.data(), &macLen, kKeyIndex, macData.data(), static_cast<int32_t>(macData.size()),
                           kMacType);
    if (rc != 0) {
        return endSale("Key error " + std::to_string(rc), kExitDeviceOrKey);
    }
    if (options_.corruptMac) req.mac[0] ^= 0x01;

    // 5. Exchange with the acquirer.
    std::string result = "NO ANSWER", detail;
    AuthResponse resp;
    bool answered = false;
    if (Zel_SocketConnect(options_.acquirerAddress.c_str(), options_.acquirerPort) == 0) {
        uint8_t hdr[2];
        std::vector<uint8_t> body;
        if (writeAll(frame(encodeRequest(req))) && readExact(hdr, 2, 10000)) {
            body.resize((static_cast<size_t>(hdr[0]) << 8) | hdr[1]);
            if (!body.empty() && readExact(body.data(), static_cast<int32_t>(body.size()), 10000)) {
                if (auto r = decodeResponse(body)) {
                    resp = *r;
                    answered = true;
                }
            }
        }
        Zel_SocketClose();
    } else {
        detail = "Host unreachable";
    }
    if (answered) {
        const std::vector<uint8_t> respMac = responseMacData(resp);
        uint8_t expected[8] = {};
        Zel_PciGenMac(expected, &macLen, kKeyIndex, respMac.data(), static_cast<int32_t>(respMac.size()), kMacType);
        if (std::memcmp(expected, resp.mac.data(), 8) != 0) {
            result = "DECLINED";
            detail = "Host MAC error";
        } else if (resp.code == "00") {
            result = "APPROVED";
            detail = "AUTH " + resp.authCode;
        } else {
            result = "DECLINED";
            detail = resp.code == "55" ? "Incorrect PIN" : resp.code == "A0" ? "MAC check failed" : "Code " + resp.code;
        }
    }
    terminal_.status("acquirer: " + result + (detail.empty() ? "" : " (" + detail + ")"));
    // The outcome is known now, also to a script that ends at the message
    // box: a decline carries the acquirer's response code; a missing answer
    // or one whose MAC does not verify is a link or key fault.
    if (result == "APPROVED") terminal_.setExitStatus(kExitApproved);
    else if (answered && detail != "Host MAC error") terminal_.setExitStatus(kExitDeclinedByHost);
    else terminal_.setExitStatus(kExitDeviceOrKey);

    // 6. Result and receipt.
    ShowMessageBox(result.c_str(), detail.c_str(), "", "OK", options_.timeoutSec);

    char date[9] = {}, time[7] = {};
    Zel_SystemGetDate(date);
    Zel_SystemGetTime(time);
    const std::string when = std::string(date, 4) + "-" + std::string(date + 4, 2) + "-" + std::string(date + 6, 2) +
                             " " + std::string(time, 2) + ":" + std::string(time + 2, 2);
    const std::string masked = maskPan(card.pan);
    const std::string entry = std::string(1, card.entryMode);
    const std::string code = answered ? resp.code : "--";
    const ReceiptItem items[] = {
        {"TERMSIM DEMO SHOP", nullptr, 0, 1, 0, 0, 0, 0},
        {when.c_str(), nullptr, 0, 1, 0, 0, 0, 0},
        {"SALE", nullptr, 0, 0, 0, 0, 0, 0},
        {"CARD", masked.c_str(), 0, 0, 2, 0, 0, 0},
        {"ENTRY", entry.c_str(), 0, 0, 2, 0, 0, 0},
        {"AMOUNT", amount.c_str(), 0, 0, 2, 0, 0, 0},
        {"RESULT", result.c_str(), 0, 0, 2, 0, 0, 0},
        {"RESPONSE CODE", code.c_str(), 0, 0, 2, 0, 0, 0},
        {detail.empty() ? " " : detail.c_str(), nullptr, 0, 1, 0, 0, 0, 0},
    };
    ReceiptTemplate receipt{items, static_cast<uint16_t>(sizeof items / sizeof items[0])};
    printReceiptTemplate(&receipt, printToTerminal);
    return terminal_.exitStatus();
}

}  // namespace termsim
