/* own_app: a small payment application of its own, run on termsim.
 *
 * It attaches to a running termsim (termsim --run -- ./own_app, or
 * termsim --attach and TERMSIM_ADDRESS / TERMSIM_TOKEN in its environment)
 * and then uses termsdk as it would on the terminal: a menu with dispMenu,
 * the amount with InputText, the card through the Kwt350 link, PC/SC or the
 * stripe reader, a PIN block under the demo keys, an authorisation with the
 * demo acquirer over the socket calls, and a receipt with
 * printReceiptTemplate.
 *
 *   own_app [kwt350 | pcsc | stripe]     the reader (default kwt350)
 *
 * Its exit status is the outcome of its last sale, numbered as termsim's:
 * 0 approved, 3 declined, 5 cancelled or timed out, 6 a card, key or
 * acquirer error; 1 when it cannot attach. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "termsdk.h"
#include "termsim_client.h"

enum { S_TITLE = 1, S_SALE, S_EXIT };
enum { OUT_APPROVED = 0, OUT_DECLINED = 3, OUT_CANCELLED = 5, OUT_ERROR = 6 };
enum { READER_KWT350, READER_PCSC, READER_STRIPE };

#define KEY_INDEX 1 /* the demo keys' index */
#define MAC_X919  2
#define TIMEOUT   60

static int g_reader = READER_KWT350;

static const char *TERMSDK_CALL strings(int32_t id) {
    switch (id) {
        case S_TITLE: return "OWN APP";
        case S_SALE: return "1.Sale";
        case S_EXIT: return "2.Exit";
        default: return "";
    }
}

static void show(const char *line2, const char *line4) {
    Zel_LcdClearScreen();
    Zel_LcdDispText("SALE", 0, ALIGN_CENTER, 1);
    if (line2 != NULL) Zel_LcdDispText(line2, 2, ALIGN_CENTER, 0);
    if (line4 != NULL) Zel_LcdDispText(line4, 4, ALIGN_CENTER, 0);
}

static int32_t TERMSDK_CALL pin_prompt(void) {
    Zel_LcdDispText("ENTER PIN", 4, ALIGN_CENTER, 0);
    return 0;
}

static int32_t TERMSDK_CALL pin_echo(int32_t digits) {
    char stars[13];
    int32_t i;
    for (i = 0; i < digits && i < 12; ++i) stars[i] = '*';
    stars[i] = '\0';
    Zel_LcdDispTextEx(stars, 6, ALIGN_CENTER, 0);
    return 0;
}

/* ------------------------------------------------------------ the card */

/* One APDU to the contact card, following 61xx (GET RESPONSE) and 6Cxx
 * (the exact Le) as a T=0 card asks. Returns the response length with its
 * status word, or -1. */
static int apdu(const uint8_t *cmd, int len, uint8_t *resp, int cap) {
    uint8_t buf[300], again[5];
    int32_t n = 0;
    int tries;
    if (len > (int)sizeof buf) return -1;
    memcpy(buf, cmd, (size_t)len);
    for (tries = 0; tries < 4; ++tries) {
        uint8_t r[512];
        n = 0;
        if (Zel_ICCardReaderTranceiveData(0, buf, len, r, &n) != 0 || n < 2 || n > cap) return -1;
        if (r[n - 2] == 0x61) {
            again[0] = 0x00;
            again[1] = 0xC0;
            again[2] = 0x00;
            again[3] = 0x00;
            again[4] = r[n - 1];
            memcpy(buf, again, 5);
            len = 5;
            continue;
        }
        if (r[n - 2] == 0x6C) {
            buf[len - 1] = r[n - 1];
            continue;
        }
        memcpy(resp, r, (size_t)n);
        return n;
    }
    return -1;
}

/* The value of a BER-TLV tag (one or two bytes) anywhere in data; its
 * length, or -1. */
static int find_tag(const uint8_t *d, int n, unsigned tag, const uint8_t **value) {
    int i = 0;
    while (i < n) {
        unsigned t = d[i++];
        int constructed = (t & 0x20) != 0;
        int len;
        if ((t & 0x1F) == 0x1F) {
            if (i >= n) return -1;
            t = (t << 8) | d[i++];
        }
        if (i >= n) return -1;
        len = d[i++];
        if (len == 0x81) {
            if (i >= n) return -1;
            len = d[i++];
        } else if (len == 0x82) {
            if (i + 1 >= n) return -1;
            len = (d[i] << 8) | d[i + 1];
            i += 2;
        } else if (len > 0x80) {
            return -1;
        }
        if (len > n - i) return -1;
        if (t == tag) {
            *value = d + i;
            return len;
        }
        if (constructed) {
            int r = find_tag(d + i, len, tag, value);
            if (r >= 0) return r;
        }
        i += len;
    }
    return -1;
}

static void to_hex_digits(const uint8_t *v, int n, char *out, size_t cap) {
    static const char *const hex = "0123456789ABCDEF";
    size_t k = 0;
    int i;
    for (i = 0; i < n && k + 2 < cap; ++i) {
        out[k++] = hex[v[i] >> 4];
        out[k++] = hex[v[i] & 15];
    }
    out[k] = '\0';
    while (k > 0 && out[k - 1] == 'F') out[--k] = '\0'; /* a PAN's padding */
}

/* SELECT the PSE, take the first application's AID from its directory,
 * SELECT it and read its records until the PAN and the expiry date. */
static int read_chip(char *pan, size_t panCap, char *expiry) {
    static const uint8_t pse[] = {0x00, 0xA4, 0x04, 0x00, 0x0E, '1', 'P', 'A', 'Y', '.',
                                  'S',  'Y',  'S',  '.',  'D',  'D', 'F', '0', '1', 0x00};
    uint8_t r[512], cmd[40];
    const uint8_t *v;
    int n, len, sfi, rec, dirSfi = 1;
    n = apdu(pse, (int)sizeof pse, r, (int)sizeof r);
    if (n < 2 || r[n - 2] != 0x90) return -1;
    len = find_tag(r, n - 2, 0x88, &v);
    if (len == 1) dirSfi = v[0];
    cmd[0] = 0x00;
    cmd[1] = 0xB2;
    cmd[2] = 0x01;
    cmd[3] = (uint8_t)((dirSfi << 3) | 4);
    cmd[4] = 0x00;
    n = apdu(cmd, 5, r, (int)sizeof r);
    if (n < 2 || r[n - 2] != 0x90) return -1;
    len = find_tag(r, n - 2, 0x4F, &v);
    if (len < 5 || len > 16) return -1;
    cmd[0] = 0x00;
    cmd[1] = 0xA4;
    cmd[2] = 0x04;
    cmd[3] = 0x00;
    cmd[4] = (uint8_t)len;
    memcpy(cmd + 5, v, (size_t)len);
    cmd[5 + len] = 0x00;
    n = apdu(cmd, 6 + len, r, (int)sizeof r);
    if (n < 2 || r[n - 2] != 0x90) return -1;
    pan[0] = '\0';
    expiry[0] = '\0';
    for (sfi = 1; sfi <= 10 && (pan[0] == '\0' || expiry[0] == '\0'); ++sfi) {
        for (rec = 1; rec <= 8; ++rec) {
            cmd[0] = 0x00;
            cmd[1] = 0xB2;
            cmd[2] = (uint8_t)rec;
            cmd[3] = (uint8_t)((sfi << 3) | 4);
            cmd[4] = 0x00;
            n = apdu(cmd, 5, r, (int)sizeof r);
            if (n < 2 || r[n - 2] != 0x90) break; /* no such record or file: the next file */
            if ((len = find_tag(r, n - 2, 0x5A, &v)) > 0 && len <= 10) to_hex_digits(v, len, pan, panCap);
            if ((len = find_tag(r, n - 2, 0x5F24, &v)) == 3) {
                char yymmdd[8];
                to_hex_digits(v, 3, yymmdd, sizeof yymmdd);
                memcpy(expiry, yymmdd, 4);
                expiry[4] = '\0';
            }
        }
    }
    return pan[0] != '\0' && expiry[0] != '\0' ? 0 : -1;
}

/* Waits for a card on the chosen reader; 0 with the PAN and expiry (YYMM),
 * OUT_CANCELLED on CANCEL or the time-out, OUT_ERROR when it cannot be read. */
static int wait_card(char *pan, size_t panCap, char *expiry) {
    uint32_t i;
    show(NULL, g_reader == READER_STRIPE ? "SWIPE CARD" : "INSERT CARD");
    if (g_reader == READER_STRIPE && Zel_MagsReaderPowerup() != 0) return OUT_ERROR;
    if (g_reader == READER_PCSC) {
        char *list;
        Zel_ICCardReaderSetDeviceType(READER_DEVICE_PCSC);
        if (Zel_ICCardReaderPowerup() != 0) return OUT_ERROR;
        list = ListSmartCardReaderList();
        if (list == NULL || list[0] == '\0') {
            free(list);
            return OUT_ERROR;
        }
        Zel_ICCardReaderSetDevice(list);
        free(list);
    } else if (g_reader == READER_KWT350) {
        Zel_ICCardReaderSetDeviceType(READER_DEVICE_KWT350);
        Zel_ICCardReaderPowerup();
    }
    Zel_TimerStart(5, (uint32_t)TIMEOUT * 1000u);
    for (i = 0;; ++i) {
        if (g_reader == READER_STRIPE) {
            char t1[512] = {0}, t2[512] = {0}, t3[512] = {0};
            if (Zel_MagsReaderCheckSwipeEvent() == 0 && Zel_MagsReaderGetTrackData(t1, t2, t3) == 0 && t2[0] != '\0') {
                const char *eq = strchr(t2, '=');
                size_t n = eq != NULL ? (size_t)(eq - t2) : 0;
                Zel_MagsReaderPowerdown();
                if (n == 0 || n >= panCap || strlen(eq) < 5) return OUT_ERROR;
                memcpy(pan, t2, n);
                pan[n] = '\0';
                memcpy(expiry, eq + 1, 4);
                expiry[4] = '\0';
                return 0;
            }
        } else if (Zel_ICCardReaderIsCardInserted() == 1) {
            if (Zel_ICCardReaderReset() != 0 || read_chip(pan, panCap, expiry) != 0) return OUT_ERROR;
            return 0;
        }
        if (Zel_KeypadKeypressed() && Zel_KeypadKeyPopKey() == KEY_CANCEL) return OUT_CANCELLED;
        if (Zel_TimerTimeOut(5)) return OUT_CANCELLED;
        if (!termsim_connected()) return OUT_CANCELLED;
    }
}

/* ------------------------------------------------------------ the acquirer */

static int write_all(const uint8_t *p, int n) { return Zel_SocketWrite(p, n) == n ? 0 : -1; }

static int read_exact(uint8_t *p, int n) {
    while (n > 0) {
        int32_t got = Zel_SocketRead(p, n, 10000);
        if (got <= 0) return -1;
        p += got;
        n -= got;
    }
    return 0;
}

/* The system trace audit number of the next request: one more for each
 * request of this run, from a start taken from the clock. */
static unsigned long next_stan(void) {
    static unsigned long stan = 0;
    if (stan == 0) {
        char date[9] = {0}, time[7] = {0};
        Zel_SystemGetDate(date);
        Zel_SystemGetTime(time);
        stan = strtoul(time, NULL, 10) % 900000ul + 1;
    }
    stan = stan % 999999ul + 1;
    return stan;
}

/* The demo acquirer's 0200 request and its 0210 answer (termsim's
 * Message.h has the layout). Returns the response code in code[3], 0 when
 * answered, for this request's STAN, with a MAC that verifies. */
static int authorise(const char *amount12, char entryMode, const char *pan, const char *expiry,
                     const uint8_t pinBlock[8], char code[3]) {
    char stan[7];
    uint8_t msg[400], clear[64], enc[64], mac[8], hdr[2], body[600], want[8];
    char host[64];
    int32_t port = 0, macLen = 0;
    int n = 0, cardLen, rc = -1, bodyLen;
    memset(clear, 0, sizeof clear);
    cardLen = snprintf((char *)clear, sizeof clear, "PAN=%s;EXP=%s;", pan, expiry);
    if (cardLen <= 0 || cardLen > 56) return -1;
    cardLen = (cardLen + 7) / 8 * 8;
    if (Zel_PciDes(enc, KEY_INDEX, clear, cardLen, 1) != 0) return -1;
    memset(clear, 0, sizeof clear);
    snprintf(stan, sizeof stan, "%06lu", next_stan());
    memcpy(msg, "0200", 4);
    memcpy(msg + 4, stan, 6);
    memcpy(msg + 10, amount12, 12);
    n = 22;
    msg[n++] = (uint8_t)entryMode;
    msg[n++] = (uint8_t)cardLen;
    memcpy(msg + n, enc, (size_t)cardLen);
    n += cardLen;
    msg[n++] = 8;
    memcpy(msg + n, pinBlock, 8);
    n += 8;
    msg[n++] = 0; /* no ICC data: the acquirer decides on the PAN and the PIN */
    msg[n++] = 0;
    if (Zel_PciGenMac(mac, &macLen, KEY_INDEX, msg, n, MAC_X919) != 0) return -1;
    memcpy(msg + n, mac, 8);
    n += 8;
    hdr[0] = (uint8_t)(n >> 8);
    hdr[1] = (uint8_t)n;
    if (termsim_acquirer(host, (int32_t)sizeof host, &port) != 0 || Zel_SocketConnect(host, port) != 0) return -1;
    if (write_all(hdr, 2) == 0 && write_all(msg, n) == 0 && read_exact(hdr, 2) == 0) {
        bodyLen = (hdr[0] << 8) | hdr[1];
        if (bodyLen >= 28 && bodyLen <= (int)sizeof body && read_exact(body, bodyLen) == 0 &&
            memcmp(body, "0210", 4) == 0 && memcmp(body + 4, stan, 6) == 0 &&
            Zel_PciGenMac(want, &macLen, KEY_INDEX, body, bodyLen - 8, MAC_X919) == 0 &&
            memcmp(want, body + bodyLen - 8, 8) == 0) {
            code[0] = (char)body[10];
            code[1] = (char)body[11];
            code[2] = '\0';
            rc = 0;
        }
    }
    Zel_SocketClose();
    memset(msg, 0, sizeof msg);
    return rc;
}

/* ------------------------------------------------------------ the sale */

static void print_receipt(const char *amount, const char *pan, const char *result, const char *code) {
    char masked[24];
    size_t n = strlen(pan), i;
    ReceiptItem items[6];
    ReceiptTemplate receipt;
    for (i = 0; i < n && i < sizeof masked - 1; ++i) masked[i] = (char)(i + 4 < n ? '*' : pan[i]);
    masked[i] = '\0';
    memset(items, 0, sizeof items);
    items[0].leftText = "OWN APP SHOP";
    items[0].leftAlign = 1;
    items[1].leftText = "SALE";
    items[2].leftText = "CARD";
    items[2].rightText = masked;
    items[2].rightAlign = 2;
    items[3].leftText = "AMOUNT";
    items[3].rightText = amount;
    items[3].rightAlign = 2;
    items[4].leftText = "RESPONSE CODE";
    items[4].rightText = code;
    items[4].rightAlign = 2;
    items[5].leftText = result;
    items[5].leftAlign = 1;
    receipt.itemTable = items;
    receipt.itemsLeft = 6;
    printReceiptTemplate(&receipt, termsim_print_line);
    termsim_receipt_end();
}

static int sale(void) {
    char digits[13] = {0}, amount[32], amount12[13], pan[24], expiry[5], code[3] = "--", line[40];
    unsigned long minor;
    uint8_t block[8];
    int32_t blockLen = 0, rc;
    int outcome;
    show(NULL, "AMOUNT");
    rc = InputText(dispString, digits, INPUT_AMOUNT, 1, 9, 5, TIMEOUT);
    if (rc != 0) {
        ShowMessageBox("SALE", rc == TERMSDK_E_INPUT_TIMEOUT ? "Timed out" : "Cancelled", "", "OK", TIMEOUT);
        return OUT_CANCELLED;
    }
    minor = strtoul(digits, NULL, 10) % 1000000000ul; /* at most 9 digits */
    snprintf(amount12, sizeof amount12, "%012lu", minor);
    snprintf(amount, sizeof amount, "%lu.%02lu", minor / 100, minor % 100);
    outcome = wait_card(pan, sizeof pan, expiry);
    if (g_reader != READER_STRIPE) {
        Zel_ICCardReaderPowerdown();
    }
    if (outcome != 0) {
        ShowMessageBox("SALE", outcome == OUT_CANCELLED ? "Cancelled" : "Card error", "", "OK", TIMEOUT);
        return outcome;
    }
    show(amount, NULL);
    rc = Zel_PciGenPinBlockEx(block, &blockLen, KEY_INDEX, pan, pin_prompt, pin_echo, 0, TIMEOUT);
    if (rc != 0) {
        ShowMessageBox("SALE", rc == TERMSDK_E_PCI_PIN_CANCELLED ? "PIN cancelled" : "PIN error", "", "OK", TIMEOUT);
        return rc == TERMSDK_E_PCI_PIN_CANCELLED || rc == TERMSDK_E_PCI_PIN_EMPTY ? OUT_CANCELLED : OUT_ERROR;
    }
    show(amount, "PROCESSING");
    rc = authorise(amount12,
                   (char)(g_reader == READER_STRIPE ? 'S'
                          : g_reader == READER_PCSC ? 'P'
                                                    : 'C'),
                   pan, expiry, block, code);
    memset(block, 0, sizeof block);
    if (rc != 0) outcome = OUT_ERROR;
    else outcome = strcmp(code, "00") == 0 ? OUT_APPROVED : OUT_DECLINED;
    snprintf(line, sizeof line, "own_app: %s (code %s)",
             outcome == OUT_APPROVED   ? "APPROVED"
             : outcome == OUT_DECLINED ? "DECLINED"
                                       : "NO ANSWER",
             code);
    termsim_status(line);
    print_receipt(amount, pan, outcome == OUT_APPROVED ? "APPROVED" : "NOT APPROVED", code);
    ShowMessageBox("SALE",
                   outcome == OUT_APPROVED   ? "APPROVED"
                   : outcome == OUT_DECLINED ? "DECLINED"
                                             : "NO ANSWER",
                   "", "OK", TIMEOUT);
    return outcome;
}

int main(int argc, char **argv) {
    int last = OUT_APPROVED;
    int32_t rc;
    MenuItem items[3];
    MenuRecord menu;
    if (argc > 1) {
        if (strcmp(argv[1], "kwt350") == 0) g_reader = READER_KWT350;
        else if (strcmp(argv[1], "pcsc") == 0) g_reader = READER_PCSC;
        else if (strcmp(argv[1], "stripe") == 0) g_reader = READER_STRIPE;
        else {
            fprintf(stderr, "usage: own_app [kwt350 | pcsc | stripe]\n");
            return 2;
        }
    }
    rc = termsim_attach(NULL, strings);
    if (rc != TERMSIM_OK) {
        fprintf(stderr, "own_app: cannot attach to termsim: %s\n", termsim_error_text(rc));
        return 1;
    }
    memset(items, 0, sizeof items);
    items[0].stringId = S_TITLE;
    items[0].line = 0;
    items[0].align = ALIGN_CENTER;
    items[0].highlight = 1;
    items[1].stringId = S_SALE;
    items[1].line = 2;
    items[1].align = ALIGN_LEFT;
    items[2].stringId = S_EXIT;
    items[2].line = 3;
    items[2].align = ALIGN_LEFT;
    menu.hasTitle = 1;
    menu.items = items;
    menu.itemCount = 3;
    menu.timeoutSec = 0;
    for (;;) {
        int32_t pick = dispMenu(&menu);
        if (pick == 1) {
            termsim_outcome(OUT_CANCELLED); /* until the sale has its outcome */
            last = sale();
            termsim_outcome(last);
        } else if (pick == 2 || pick == TERMSDK_MENU_CANCEL || !termsim_connected()) {
            break;
        }
    }
    termsim_detach();
    return last;
}
