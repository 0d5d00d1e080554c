/*
 * minimal_host.c - the smallest complete termsdk host, in plain C.
 *
 * The display is standard output: every line the library draws is printed
 * as "<line>: <text>" ("<line>> <text>" when highlighted). The keypad is
 * standard input, one character a key:
 *
 *   0-9        digit keys          newline    KEY_ENTER
 *   b          KEY_BACKSPACE       u / d      KEY_UP / KEY_DOWN
 *   c or x     KEY_CANCEL          end of input: KEY_CANCEL, again and again
 *   anything else (spaces, letters) is skipped
 *
 * so a script can drive it and it always ends:
 *
 *   printf '1 1234\n 3' | ./minimal_host
 *
 * picks "PIN block" from the menu, enters the PIN 1234 with Enter, and
 * quits. The PIN block is made under a test key that the program injects at
 * start: the key files ("tmk.dat", "pinwk.dat") and the log
 * ("transaction.log") go to the current directory.
 *
 * Build:  make                      (the Makefile beside this file, pkg-config)
 *         cc minimal_host.c $(pkg-config --cflags --libs termsdk)
 */
#include <stdio.h>

#include "termsdk.h"

/* ---------------------------------------------------------------- keypad
 * The library asks isKeyPressed whether a key waits and then pops it. Plain
 * C has no portable "is input waiting", so isKeyPressed reads the next key
 * (waiting for it) and keeps it until popKey takes it. While the program
 * waits for input no dialog time-out runs out: the dialogs look at the clock
 * only between keys. */
static int pendingKey = -1;

static int readKey(void) {
    for (;;) {
        int c = getchar();
        if (c == EOF) return KEY_CANCEL; /* end of the script: leave every dialog */
        if (c >= '0' && c <= '9') return c;
        switch (c) {
            case '\n': return KEY_ENTER;
            case 'b': return KEY_BACKSPACE;
            case 'u': return KEY_UP;
            case 'd': return KEY_DOWN;
            case 'c':
            case 'x': return KEY_CANCEL;
            default: break; /* not a key: skip it */
        }
    }
}

static int32_t TERMSDK_CALL hostIsKeyPressed(void) {
    if (pendingKey < 0) pendingKey = readKey();
    return 1;
}

static int32_t TERMSDK_CALL hostPopKey(void) {
    int key;
    if (pendingKey < 0) pendingKey = readKey();
    key = pendingKey;
    pendingKey = -1;
    return key;
}

/* ---------------------------------------------------------------- display */
static int32_t TERMSDK_CALL hostClearScreen(void) {
    printf("----\n");
    return 0;
}

static int32_t TERMSDK_CALL hostDisplayText(const char *text, uint16_t line, int32_t align, uint8_t highlight) {
    (void)align;
    printf("%u%c %s\n", (unsigned)line, highlight ? '>' : ':', text);
    fflush(stdout);
    return 0;
}

static int32_t TERMSDK_CALL hostClearLines(int32_t firstLine, int32_t lastLine) {
    (void)firstLine;
    (void)lastLine;
    return 0;
}

/* The texts of the menu, by string id. */
enum { STR_TITLE = 1, STR_PIN_BLOCK, STR_VERSION, STR_QUIT };

static const char *TERMSDK_CALL hostGetStringById(int32_t id) {
    switch (id) {
        case STR_TITLE: return "minimal host";
        case STR_PIN_BLOCK: return "1 PIN block";
        case STR_VERSION: return "2 Version";
        case STR_QUIT: return "3 Quit";
        default: return "";
    }
}

/* ---------------------------------------------------------------- PIN pad */
/* A test master key and a PIN working key enciphered under it (the clear
 * working key is 5B5B5B5B5B5B5B5B 2A2A2A2A2A2A2A2A). Test keys only: a real
 * terminal receives its keys from a key-loading device, never from code. */
static const uint8_t kTestTmk[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                     0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
static const uint8_t kTestPinWkEnciphered[16] = {0xB5, 0xC1, 0xC1, 0x50, 0x80, 0x47, 0x2D, 0x42,
                                                 0x78, 0xCB, 0x82, 0x73, 0x13, 0xF3, 0x16, 0xED};
enum { KEY_INDEX = 1 };
static const char kTestPan[] = "4000001234567899";

static int32_t TERMSDK_CALL pinPrompt(void) {
    Zel_LcdClearScreen();
    Zel_LcdDispText("Enter PIN", 0, ALIGN_CENTER, 0);
    return 0;
}

/* Called about every 10 ms during PIN entry: draw only when the count
 * changes. */
static int lastDigitCount = -1;

static int32_t TERMSDK_CALL pinEcho(int32_t digitCount) {
    char stars[TERMSDK_PIN_MAX_DIGITS + 1];
    int i;
    if (digitCount == lastDigitCount) return 0;
    lastDigitCount = digitCount;
    for (i = 0; i < digitCount && i < TERMSDK_PIN_MAX_DIGITS; ++i) stars[i] = '*';
    stars[i] = '\0';
    Zel_LcdDispText(stars, 2, ALIGN_CENTER, 0);
    return 0;
}

static void makePinBlock(void) {
    uint8_t block[8];
    int32_t length = 0;
    char *hex;
    int32_t rc;

    lastDigitCount = -1;
    rc = Zel_PciGenPinBlockEx(block, &length, KEY_INDEX, kTestPan, pinPrompt, pinEcho, 0, 30);
    if (rc != 0) {
        printf("PIN block failed: %d\n", (int)rc);
        return;
    }
    /* Without an output buffer the library allocates the text; whatever it
     * allocates goes back through termsdk_free (the caller's own free may
     * belong to another C runtime). */
    hex = byteArrayToHexString(NULL, block, length);
    printf("PIN block: %s\n", hex ? hex : "(no memory)");
    termsdk_free(hex);
}

/* ---------------------------------------------------------------- main */
int main(void) {
    HostCallbacks host = {0};
    MenuItem items[4] = {
        {STR_TITLE, 0, ALIGN_CENTER, 0, 0},
        {STR_PIN_BLOCK, 2, ALIGN_LEFT, 0, 0},
        {STR_VERSION, 3, ALIGN_LEFT, 0, 0},
        {STR_QUIT, 4, ALIGN_LEFT, 0, 0},
    };
    MenuRecord menu;
    int32_t rc;

    host.getStringById = hostGetStringById;
    host.isKeyPressed = hostIsKeyPressed;
    host.popKey = hostPopKey;
    host.clearScreen = hostClearScreen;
    host.clearLines = hostClearLines;
    host.displayText = hostDisplayText;
    InitSystem(&host);

    rc = Zel_PciInjectTmk(KEY_INDEX, kTestTmk, (int32_t)sizeof kTestTmk);
    if (rc == 0)
        rc = Zel_PciInjectPinWk(KEY_INDEX, kTestPinWkEnciphered, (int32_t)sizeof kTestPinWkEnciphered, KEY_INDEX);
    if (rc != 0) {
        fprintf(stderr, "minimal_host: cannot store the test keys here (%d)\n", (int)rc);
        return 1;
    }

    menu.hasTitle = 1;
    menu.items = items;
    menu.itemCount = 4;
    menu.timeoutSec = 60;
    for (;;) {
        rc = dispMenu(&menu);
        if (rc == 1) {
            makePinBlock();
        } else if (rc == 2) {
            printf("termsdk %s\n", GetSDKVersion());
        } else {
            /* 3 Quit, KEY_CANCEL (-40) or the menu's time-out (-41) */
            printf("bye\n");
            return 0;
        }
    }
}
