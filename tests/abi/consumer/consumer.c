/* A minimal C99 host of termsdk: installs callbacks, waits for a key,
 * converts and checks a few values. Exits non-zero on any mismatch. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <termsdk.h>

static int g_keys = 1;

static int32_t TERMSDK_CALL is_key_pressed(void) { return g_keys > 0; }
static int32_t TERMSDK_CALL pop_key(void) {
    if (g_keys > 0) {
        --g_keys;
        return KEY_ENTER;
    }
    return 0;
}
static int32_t TERMSDK_CALL display_text(const char *text, uint16_t line, int32_t align, uint8_t highlight) {
    printf("line %u [%d%s] %s\n", (unsigned)line, (int)align, highlight ? ",hl" : "", text);
    return 0;
}

#define CHECK(cond)                                       \
    do {                                                  \
        if (!(cond)) {                                    \
            fprintf(stderr, "check failed: %s\n", #cond); \
            return 1;                                     \
        }                                                 \
    } while (0)

int main(void) {
    HostCallbacks host;
    uint8_t bytes[8];
    int32_t count = 0;
    uint8_t crc[4];
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    const uint8_t label_bytes[2] = {0x01, 0xAB};
    char log[256] = {0};
    char version[32];
    char *made;
    FILE *f;

    memset(&host, 0, sizeof host);
    host.isKeyPressed = is_key_pressed;
    host.popKey = pop_key;
    host.displayText = display_text;
    InitSystem(&host);

    CHECK(WaitKey(2) == KEY_ENTER);
    CHECK(WaitKey(0) == -110);
    CHECK(Zel_LcdDispText("hello", 1, ALIGN_CENTER, 1) == 0);

    CHECK(hexStringToByteArray(bytes, &count, "abc") == 0);
    CHECK(count == 2 && bytes[0] == 0xAB && bytes[1] == 0xC0);
    CalCRC32(data, 5, crc);
    CHECK(crc[0] == 4 && crc[1] == 2 && crc[2] == 3 && crc[3] == 4);
    CHECK(strcmp(GetSDKVersion(), "SDK-V0.0.1.1-150822-brenk") == 0);
    sprintf(version, "%d.%d.%d", TERMSDK_VERSION_MAJOR, TERMSDK_VERSION_MINOR, TERMSDK_VERSION_PATCH);
    CHECK(strcmp(termsdk_version(), TERMSDK_VERSION_STRING) == 0);
    CHECK(strcmp(termsdk_version(), version) == 0);

    /* Buffers the library allocates go back through termsdk_free, which
     * releases them into the library's own runtime. */
    made = byteArrayToHexString(NULL, data, 3);
    CHECK(made != NULL && strcmp(made, "010203") == 0);
    termsdk_free(made);
    termsdk_free(NULL);
#ifndef _WIN32
    /* On Linux the library and the program share one C runtime: free works too. */
    made = byteArrayToHexString(NULL, data, 2);
    CHECK(made != NULL && strcmp(made, "0102") == 0);
    free(made);
#endif

    remove("transaction.log");
    logHex("abc", label_bytes, 2);
    f = fopen("transaction.log", "rb");
    CHECK(f != NULL);
    CHECK(fread(log, 1, sizeof log - 1, f) > 0);
    fclose(f);
#ifdef _WIN32
    CHECK(strcmp(log, "abc01AB\r\n") == 0); /* the log is a text stream */
#else
    CHECK(strcmp(log, "abc01AB\n") == 0);
#endif
    remove("transaction.log");
    printf("consumer ok\n");
    return 0;
}
