/* An application that defines functions under six names the library also
 * exports (logInfo is a common name for an application's own logger). Its
 * definitions serve its own calls only: the library's calls still reach the
 * library's own functions, so transaction.log is written and the library's
 * timers time. Exits non-zero on any mismatch. */
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier): the feature-test macro */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <termsdk.h>

/* Calls that reached this program's definitions. */
static int g_own_calls = 0;

/* Each stand-in answers so that a library that called it would go wrong
 * where the checks below see it: no log line, no bytes, a timer that has
 * always run out. */
void TERMSDK_CALL logInfo(const char *format, ...) {
    (void)format;
    ++g_own_calls;
}
void TERMSDK_CALL logHex(const char *label, const uint8_t *bytes, int32_t count) {
    (void)label;
    (void)bytes;
    (void)count;
    ++g_own_calls;
}
int32_t TERMSDK_CALL hexStringToByteArray(uint8_t *out, int32_t *count, const char *text) {
    (void)out;
    (void)count;
    (void)text;
    ++g_own_calls;
    return -1;
}
int32_t TERMSDK_CALL toUperCase(char *text) {
    (void)text;
    ++g_own_calls;
    return 0;
}
uint32_t TERMSDK_CALL Zel_TimerStart(uint8_t index, uint32_t durationMs) {
    (void)index;
    (void)durationMs;
    ++g_own_calls;
    return 0;
}
int32_t TERMSDK_CALL Zel_TimerTimeOut(uint8_t index) {
    (void)index;
    ++g_own_calls;
    return 1;
}

#define CHECK(cond)                                                           \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "check failed (line %d): %s\n", __LINE__, #cond); \
            failed = 1;                                                       \
        }                                                                     \
    } while (0)

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int main(void) {
    int failed = 0;
    char dir[] = "/tmp/termsdk-own-names-XXXXXX";
    char track[32] = "4761739001010119=2512";
    uint8_t packed[16];
    int32_t count = 0;
    uint8_t random_bytes[4];
    char log[4096];
    size_t n;
    long long start, waited;
    FILE *f;

    if (mkdtemp(dir) == NULL || chdir(dir) != 0) {
        perror("temporary directory");
        return 2;
    }

    /* The conversions: compressTrackData upper-cases and packs through the
     * library's own toUperCase and hexStringToByteArray, and logs. */
    CHECK(compressTrackData(packed, &count, track) == 0);
    CHECK(count == 11);
    CHECK(packed[0] == 0x47 && packed[8] == 0xD2 && packed[10] == 0x2F);

    /* The log: the random-number trace goes through logHex and logInfo. */
    CHECK(Zel_GetUnpreditableNumber(random_bytes, (uint32_t)sizeof random_bytes) == 0);

    /* The timers: WaitKey without a host waits its whole second on the
     * library's slot 8 (only the lower bound is checked). */
    start = now_ms();
    CHECK(WaitKey(1) == TERMSDK_E_TIMEOUT);
    waited = now_ms() - start;
    CHECK(waited >= 990);

    CHECK(g_own_calls == 0);
    if (g_own_calls != 0) fprintf(stderr, "%d library calls reached the program's definitions\n", g_own_calls);

    f = fopen("transaction.log", "r");
    CHECK(f != NULL);
    if (f != NULL) {
        n = fread(log, 1, sizeof log - 1, f);
        log[n] = '\0';
        fclose(f);
        CHECK(strstr(log, "--------------random number ") != NULL);
        CHECK(strstr(log, "SDK debug info[source\\Utils:compressTrackData:190] ") != NULL);
    }
    remove("transaction.log");
    if (chdir("/") == 0) rmdir(dir);
    if (failed == 0) printf("the library's calls stay its own\n");
    return failed;
}
