/*
 * A program in the form a Visual C++ user builds: compiled in MSVC mode,
 * linked by a Microsoft-style linker against termsdk.lib, and without any C
 * runtime of its own (it reaches Windows through kernel32 only). It checks
 * that the import library resolves the exports, that the calling convention
 * of exports and callbacks agrees across compilers, and that the buffers the
 * library allocates are released through termsdk_free with no complaint
 * from the heap.
 *
 *   msvc_freestanding.exe              the checks; exit status 0 when all pass
 *   msvc_freestanding.exe --own-free   releases one library buffer the way a
 *                                      program with another C runtime would
 *                                      (its own process heap): the heap
 *                                      must report that as a mismatch
 */
#include "termsdk.h"

typedef void *HANDLE;
#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void *data, unsigned long size, unsigned long *written,
                                              void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) const char *__stdcall GetCommandLineA(void);
__declspec(dllimport) HANDLE __stdcall GetProcessHeap(void);
__declspec(dllimport) int __stdcall HeapFree(HANDLE heap, unsigned long flags, void *block);

static unsigned failures;

static unsigned long textLength(const char *s) {
    unsigned long n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

static int sameText(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

static int contains(const char *text, const char *part) {
    for (; *text != '\0'; ++text) {
        const char *t = text, *p = part;
        while (*p != '\0' && *t == *p) ++t, ++p;
        if (*p == '\0') return 1;
    }
    return 0;
}

static void say(const char *s) {
    unsigned long written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s, textLength(s), &written, 0);
}

static void check(int ok, const char *what) {
    say(ok ? "ok   " : "FAIL ");
    say(what);
    say("\n");
    if (!ok) ++failures;
}

/* A host display function, __cdecl through TERMSDK_CALL: the library calls
 * it back with four arguments. */
static char shown[64];
static unsigned shownLine = 0xFFFF;

static int32_t TERMSDK_CALL recordText(const char *text, uint16_t line, int32_t align, uint8_t highlight) {
    unsigned i = 0;
    (void)align;
    (void)highlight;
    for (; text[i] != '\0' && i + 1 < sizeof shown; ++i) shown[i] = text[i];
    shown[i] = '\0';
    shownLine = line;
    return 7;
}

void __cdecl start(void) {
    static const uint8_t bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    HostCallbacks host = {0};
    uint8_t packed[4];
    int32_t count = 0;
    char *hex;
    char *list;
    int i;

    check(GetSDKVersion() != 0 && contains(GetSDKVersion(), "SDK-V"), "GetSDKVersion");

    if (contains(GetCommandLineA(), "--own-free")) {
        hex = byteArrayToHexString(0, bytes, 4);
        check(hex != 0, "byteArrayToHexString allocates");
        HeapFree(GetProcessHeap(), 0, hex); /* the wrong runtime's free, on purpose */
        ExitProcess(failures == 0 ? 0 : 1);
    }

    /* Many buffers, so that a free into the wrong heap would show every time. */
    for (i = 0; i < 64; ++i) {
        hex = byteArrayToHexString(0, bytes, 4);
        if (hex == 0 || !sameText(hex, "DEADBEEF")) {
            check(0, "byteArrayToHexString(NULL, ...) gives DEADBEEF");
            break;
        }
        termsdk_free(hex);
    }
    check(i == 64, "64 library buffers released with termsdk_free");
    termsdk_free(0);
    check(1, "termsdk_free(NULL) does nothing");

    /* Without a smart-card service the list may be NULL; either way it is
     * released the one way that works. */
    list = ListSmartCardReaderList();
    termsdk_free(list);
    check(1, "ListSmartCardReaderList released with termsdk_free");

    check(hexStringToByteArray(packed, &count, "0102a0ff") == 0 && count == 4 && packed[0] == 0x01 &&
              packed[2] == 0xA0 && packed[3] == 0xFF,
          "hexStringToByteArray");
    check(genCRC(packed, 4) == (uint8_t)(0x01 ^ 0x02 ^ 0xA0 ^ 0xFF), "genCRC");

    host.displayText = recordText;
    InitSystem(&host);
    check(Zel_LcdDispText("hello", 3, ALIGN_CENTER, 1) == 7 && sameText(shown, "hello") && shownLine == 3,
          "a __cdecl host callback through InitSystem");
    InitSystem(0);

    say(failures == 0 ? "all passed\n" : "some checks failed\n");
    ExitProcess(failures == 0 ? 0 : 1);
}
