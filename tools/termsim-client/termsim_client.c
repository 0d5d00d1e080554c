/* The attach client: the host table, the reader transmit functions and the
 * calls of termsim_client.h over one loopback TCP connection to termsim.
 *
 * Two locks: `state` guards what the receive thread shares with the
 * application (the key queue, the pending poll, the transmit reply, the
 * connection flag) and goes with the condition `changed`; `sending` orders
 * the application's writes and guards the held display operations. A
 * thread never waits for `sending` while it holds `state`. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier): the feature-test macro */
#endif

#include "termsim_client.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "termsim_protocol.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
typedef SOCKET sock_t;
#define BAD_SOCK INVALID_SOCKET
typedef CRITICAL_SECTION lock_t;
typedef CONDITION_VARIABLE cond_t;
typedef HANDLE thread_t;
#else
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
typedef int sock_t;
#define BAD_SOCK (-1)
typedef pthread_mutex_t lock_t;
typedef pthread_cond_t cond_t;
typedef pthread_t thread_t;
#endif

/* ------------------------------------------------------------ platform */

#if defined(_WIN32)
static void lock_init(lock_t *l) { InitializeCriticalSection(l); }
static void lock(lock_t *l) { EnterCriticalSection(l); }
static void unlock(lock_t *l) { LeaveCriticalSection(l); }
static void cond_init(cond_t *c) { InitializeConditionVariable(c); }
static void cond_broadcast(cond_t *c) { WakeAllConditionVariable(c); }
/* Waits at most ms; the caller loops on its condition. */
static void cond_wait_ms(cond_t *c, lock_t *l, uint32_t ms) { SleepConditionVariableCS(c, l, ms); }
static uint64_t now_ms(void) { return (uint64_t)GetTickCount64(); }
static void close_sock(sock_t s) { closesocket(s); }
static int net_start(void) {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0 ? 0 : -1;
}
static void net_stop(void) { WSACleanup(); }
static void set_io_timeout(sock_t s, uint32_t ms) {
    DWORD v = ms;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, (const char *)&v, sizeof v);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&v, sizeof v);
}
static void clear_recv_timeout(sock_t s) {
    DWORD v = 0;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&v, sizeof v);
}
static void shut(sock_t s) { shutdown(s, SD_BOTH); }
static DWORD WINAPI receiver_entry(LPVOID arg);
static int thread_start(thread_t *t) {
    *t = CreateThread(NULL, 0, receiver_entry, NULL, 0, NULL);
    return *t != NULL ? 0 : -1;
}
static void thread_join(thread_t t) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}
#else
static void lock_init(lock_t *l) { pthread_mutex_init(l, NULL); }
static void lock(lock_t *l) { pthread_mutex_lock(l); }
static void unlock(lock_t *l) { pthread_mutex_unlock(l); }
static void cond_init(cond_t *c) {
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(c, &a);
    pthread_condattr_destroy(&a);
}
static void cond_broadcast(cond_t *c) { pthread_cond_broadcast(c); }
static void cond_wait_ms(cond_t *c, lock_t *l, uint32_t ms) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += (time_t)(ms / 1000u);
    t.tv_nsec += (long)(ms % 1000u) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(c, l, &t);
}
static uint64_t now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000u + (uint64_t)(t.tv_nsec / 1000000L);
}
static void close_sock(sock_t s) { close(s); }
static int net_start(void) { return 0; }
static void net_stop(void) {}
static void set_io_timeout(sock_t s, uint32_t ms) {
    struct timeval v;
    v.tv_sec = (time_t)(ms / 1000u);
    v.tv_usec = (suseconds_t)((ms % 1000u) * 1000u);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &v, sizeof v);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &v, sizeof v);
}
static void clear_recv_timeout(sock_t s) {
    struct timeval v;
    v.tv_sec = 0;
    v.tv_usec = 0;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &v, sizeof v);
}
static void shut(sock_t s) { shutdown(s, SHUT_RDWR); }
static void *receiver_entry(void *arg);
static int thread_start(thread_t *t) { return pthread_create(t, NULL, receiver_entry, NULL) == 0 ? 0 : -1; }
static void thread_join(thread_t t) { pthread_join(t, NULL); }
#endif

/* --------------------------------------------------------------- state */

#define KEY_QUEUE    256
#define HOST_TEXT    64
#define ERROR_TEXT   200
#define IDLE_WAIT_MS 10u

static struct client {
    int ready; /* the locks are made */
    lock_t state;
    cond_t changed;
    lock_t sending;

    sock_t sock;
    int attached; /* between a successful attach and the detach */
    int connected;
    thread_t receiver;
    int receiverRunning;

    uint8_t keys[KEY_QUEUE];
    unsigned keyHead, keyCount;
    int pollPending;

    uint32_t nextSeq;
    uint32_t waitingSeq; /* 0: no transmit waits */
    int replyReady;
    int32_t replyResult, replyLength;
    uint16_t replySize;
    uint8_t reply[TSP_MAX_LINK_BUFFER];

    uint8_t held[TSP_MAX_FRAME]; /* the display operations held, as one open frame */
    tsp_writer heldWriter;
    size_t heldOps;

    char acquirerHost[HOST_TEXT];
    int32_t acquirerPort;
    uint32_t timeoutMs;
    GetStringByIdFn strings;
    HostCallbacks table;
    char errorText[ERROR_TEXT];
} g;

#if defined(_WIN32)
static INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;
static BOOL CALLBACK make_locks(PINIT_ONCE once, PVOID p, PVOID *c) {
    (void)once;
    (void)p;
    (void)c;
    lock_init(&g.state);
    lock_init(&g.sending);
    cond_init(&g.changed);
    g.sock = BAD_SOCK;
    g.ready = 1;
    return TRUE;
}
static void ensure_ready(void) { InitOnceExecuteOnce(&g_once, make_locks, NULL, NULL); }
#else
static pthread_once_t g_once = PTHREAD_ONCE_INIT;
static void make_locks(void) {
    lock_init(&g.state);
    lock_init(&g.sending);
    cond_init(&g.changed);
    g.sock = BAD_SOCK;
    g.ready = 1;
}
static void ensure_ready(void) { pthread_once(&g_once, make_locks); }
#endif

static void set_error(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(g.errorText, sizeof g.errorText, format, ap);
    va_end(ap);
}

/* Marks the connection lost (once) and wakes every waiter. Called with
 * `state` held. */
static void lose_locked(const char *why) {
    if (!g.connected) return;
    g.connected = 0;
    g.pollPending = 0;
    if (g.sock != BAD_SOCK) shut(g.sock);
    logInfo("termsim client: connection to termsim closed: %s\r\n", why);
    cond_broadcast(&g.changed);
}

static void lose(const char *why) {
    lock(&g.state);
    lose_locked(why);
    unlock(&g.state);
}

static int is_connected(void) {
    int c;
    lock(&g.state);
    c = g.connected;
    unlock(&g.state);
    return c;
}

/* Writes all of buf; on failure the connection is lost. Called with
 * `sending` held. */
static int send_all(const uint8_t *buf, size_t len) {
    while (len > 0) {
#if defined(_WIN32)
        int n = send(g.sock, (const char *)buf, (int)(len > 65536 ? 65536 : len), 0);
#else
        ssize_t n = send(g.sock, buf, len, MSG_NOSIGNAL);
#endif
        if (n <= 0) {
#if !defined(_WIN32)
            if (n < 0 && errno == EINTR) continue;
#endif
            lose("the connection failed while sending (or termsim stopped reading)");
            return -1;
        }
        buf += n;
        len -= (size_t)n;
    }
    return 0;
}

/* Sends the held display operations. Called with `sending` held. */
static int flush_held_locked(void) {
    size_t n;
    if (g.heldOps == 0) return 0;
    n = tsp_end(&g.heldWriter);
    g.heldOps = 0;
    tsp_writer_init(&g.heldWriter, g.held, sizeof g.held);
    if (n == 0 || !is_connected()) return -1;
    return send_all(g.held, n);
}

/* Sends one frame that the caller built, after the held operations. */
static int send_frame(const uint8_t *frame, size_t n) {
    int rc;
    lock(&g.sending);
    rc = flush_held_locked();
    if (rc == 0 && is_connected()) rc = send_all(frame, n);
    else rc = -1;
    unlock(&g.sending);
    return rc;
}

/* ------------------------------------------------------ display calls */

typedef struct held_op {
    uint8_t op;
    int32_t a, b, c;
    uint16_t line;
    int32_t align;
    uint8_t highlight;
    const char *text;
} held_op;

static size_t op_size(const held_op *o) {
    size_t t = 0;
    if (o->text != NULL)
        while (t < TSP_MAX_TEXT && o->text[t] != '\0') ++t;
    switch (o->op) {
        case TSP_OP_CLEAR_LINES:
        case TSP_OP_LOCATE: return 9;
        case TSP_OP_TEXT: return 1 + 2 + 4 + 1 + 2 + t;
        case TSP_OP_TEXT_MODE: return 5;
        case TSP_OP_TEXT_AT: return 1 + 12 + 2 + t;
        default: return 1;
    }
}

/* Adds one operation to the held frame, sending the frame first when the
 * operation would not fit. Display calls answer 0 whatever happens. */
static int32_t hold(const held_op *o) {
    if (!is_connected()) return 0;
    lock(&g.sending);
    if (g.heldOps > 0 && op_size(o) > tsp_room(&g.heldWriter)) flush_held_locked();
    if (g.heldOps == 0) {
        tsp_writer_init(&g.heldWriter, g.held, sizeof g.held);
        tsp_begin(&g.heldWriter, TSP_DISPLAY);
    }
    tsp_put_u8(&g.heldWriter, o->op);
    switch (o->op) {
        case TSP_OP_CLEAR_LINES:
        case TSP_OP_LOCATE:
            tsp_put_i32(&g.heldWriter, o->a);
            tsp_put_i32(&g.heldWriter, o->b);
            break;
        case TSP_OP_TEXT:
            tsp_put_u16(&g.heldWriter, o->line);
            tsp_put_i32(&g.heldWriter, o->align);
            tsp_put_u8(&g.heldWriter, o->highlight);
            tsp_put_text(&g.heldWriter, o->text);
            break;
        case TSP_OP_TEXT_MODE: tsp_put_i32(&g.heldWriter, o->a); break;
        case TSP_OP_TEXT_AT:
            tsp_put_i32(&g.heldWriter, o->a);
            tsp_put_i32(&g.heldWriter, o->b);
            tsp_put_i32(&g.heldWriter, o->c);
            tsp_put_text(&g.heldWriter, o->text);
            break;
        default: break;
    }
    g.heldOps++;
    unlock(&g.sending);
    return 0;
}

static int32_t TERMSDK_CALL cb_clear_screen(void) {
    held_op o;
    memset(&o, 0, sizeof o);
    o.op = TSP_OP_CLEAR_SCREEN;
    return hold(&o);
}
static int32_t TERMSDK_CALL cb_locate(int32_t x, int32_t y) {
    held_op o;
    memset(&o, 0, sizeof o);
    o.op = TSP_OP_LOCATE;
    o.a = x;
    o.b = y;
    return hold(&o);
}
static int32_t TERMSDK_CALL cb_text_mode(int32_t mode) {
    held_op o;
    memset(&o, 0, sizeof o);
    o.op = TSP_OP_TEXT_MODE;
    o.a = mode;
    return hold(&o);
}
static int32_t TERMSDK_CALL cb_text_at(const char *text, int32_t a, int32_t b, int32_t c) {
    held_op o;
    memset(&o, 0, sizeof o);
    o.op = TSP_OP_TEXT_AT;
    o.a = a;
    o.b = b;
    o.c = c;
    o.text = text;
    return hold(&o);
}
static int32_t TERMSDK_CALL cb_clear_lines(int32_t first, int32_t last) {
    held_op o;
    memset(&o, 0, sizeof o);
    o.op = TSP_OP_CLEAR_LINES;
    o.a = first;
    o.b = last;
    return hold(&o);
}
static int32_t TERMSDK_CALL cb_display_text(const char *text, uint16_t line, int32_t align, uint8_t highlight) {
    held_op o;
    memset(&o, 0, sizeof o);
    o.op = TSP_OP_TEXT;
    o.line = line;
    o.align = align;
    o.highlight = highlight;
    o.text = text;
    return hold(&o);
}
static const char *TERMSDK_CALL cb_string(int32_t id) {
    const char *s = g.strings != NULL ? g.strings(id) : NULL;
    return s != NULL ? s : "";
}

/* ----------------------------------------------------------------- keys */

/* True when a key is waiting, or the connection is lost (KEY_CANCEL then
 * waits for ever). With none, sends what is held and the poll (once per
 * wait) and waits a little for a key. */
static int key_waiting(void) {
    int ask = 0;
    uint64_t until;
    lock(&g.state);
    if (!g.connected || g.keyCount > 0) {
        unlock(&g.state);
        return 1;
    }
    if (!g.pollPending) {
        g.pollPending = 1;
        ask = 1;
    }
    unlock(&g.state);
    lock(&g.sending);
    flush_held_locked();
    if (ask && is_connected()) {
        uint8_t frame[TSP_HEADER_SIZE];
        tsp_writer w;
        tsp_writer_init(&w, frame, sizeof frame);
        tsp_begin(&w, TSP_POLL);
        send_all(frame, tsp_end(&w));
    }
    unlock(&g.sending);
    lock(&g.state);
    until = now_ms() + IDLE_WAIT_MS;
    while (g.connected && g.keyCount == 0) {
        uint64_t t = now_ms();
        if (t >= until) break;
        cond_wait_ms(&g.changed, &g.state, (uint32_t)(until - t));
    }
    ask = !g.connected || g.keyCount > 0;
    unlock(&g.state);
    return ask;
}

static int32_t TERMSDK_CALL cb_is_key_pressed(void) { return key_waiting() ? 1 : 0; }

static int32_t TERMSDK_CALL cb_pop_key(void) {
    int32_t k = 0;
    if (!key_waiting()) return 0;
    lock(&g.state);
    if (g.keyCount > 0) {
        k = g.keys[g.keyHead];
        g.keyHead = (g.keyHead + 1u) % KEY_QUEUE;
        g.keyCount--;
    } else if (!g.connected) {
        k = KEY_CANCEL;
    }
    unlock(&g.state);
    return k;
}

/* ------------------------------------------------------------ transmits */

static int32_t transmit(uint8_t link, uint16_t capacity, uint8_t *request, int32_t requestLength, uint8_t *reply,
                        int32_t *replyLength) {
    uint8_t frame[TSP_HEADER_SIZE + 16 + TSP_MAX_LINK_BUFFER];
    tsp_writer w;
    uint32_t seq;
    uint64_t until;
    int32_t rc = TERMSIM_LINK_ERROR;
    const int shared = request == reply;
    if (requestLength < 0 || requestLength > (int32_t)TSP_MAX_LINK_BUFFER || (requestLength > 0 && request == NULL) ||
        reply == NULL || replyLength == NULL)
        return TERMSIM_LINK_ERROR;
    if (shared && requestLength > capacity) return TERMSIM_LINK_ERROR;
    lock(&g.state);
    if (!g.connected) {
        unlock(&g.state);
        return TERMSIM_LINK_ERROR;
    }
    seq = ++g.nextSeq;
    if (seq == 0) seq = ++g.nextSeq;
    g.waitingSeq = seq;
    g.replyReady = 0;
    unlock(&g.state);

    tsp_writer_init(&w, frame, sizeof frame);
    tsp_begin(&w, TSP_TRANSMIT);
    tsp_put_u32(&w, seq);
    tsp_put_u8(&w, link);
    tsp_put_u8(&w, (uint8_t)(shared ? 1 : 0));
    tsp_put_u16(&w, capacity);
    tsp_put_i32(&w, *replyLength);
    tsp_put_u16(&w, (uint16_t)requestLength);
    tsp_put_bytes(&w, request, (size_t)requestLength);
    if (send_frame(frame, tsp_end(&w)) != 0) {
        lock(&g.state);
        g.waitingSeq = 0;
        unlock(&g.state);
        return TERMSIM_LINK_ERROR;
    }

    lock(&g.state);
    until = now_ms() + g.timeoutMs;
    while (g.connected && !g.replyReady) {
        uint64_t t = now_ms();
        if (t >= until) break;
        cond_wait_ms(&g.changed, &g.state, (uint32_t)(until - t));
    }
    if (g.replyReady) {
        /* The reply buffer of the link holds capacity bytes; termsim sent
         * no more than that (checked on receipt). */
        if (g.replySize <= capacity) {
            memcpy(reply, g.reply, g.replySize);
            *replyLength = g.replyLength;
            rc = g.replyResult;
        }
    } else if (g.connected) {
        /* termsim did not answer in time: the session cannot go on in step. */
        lose_locked("no reply to a transmit within the time-out");
    }
    g.waitingSeq = 0;
    g.replyReady = 0;
    unlock(&g.state);
    return rc;
}

/* The reply buffers of the library's links: Kwt350 512 bytes; the module
 * 512 for the APDU exchange ("@1" after the frame's length) and 100 for the
 * others; Xol 320. */
static int32_t TERMSDK_CALL kwt_transmit(uint8_t *request, int32_t requestLength, uint8_t *reply,
                                         int32_t *replyLength) {
    return transmit(TSP_LINK_KWT350, 512, request, requestLength, reply, replyLength);
}
static int32_t TERMSDK_CALL module_transmit(uint8_t *request, int32_t requestLength, uint8_t *reply,
                                            int32_t *replyLength) {
    const int apdu = request != NULL && requestLength >= 5 && request[3] == '@' && request[4] == '1';
    return transmit(TSP_LINK_MODULE, (uint16_t)(apdu ? 512 : 100), request, requestLength, reply, replyLength);
}
static int32_t TERMSDK_CALL xol_transmit(uint8_t *request, int32_t requestLength, uint8_t *reply,
                                         int32_t *replyLength) {
    return transmit(TSP_LINK_XOL, 320, request, requestLength, reply, replyLength);
}

/* -------------------------------------------------------- the receiver */

/* Handles one message from termsim; -1 with why for one that breaks the
 * session. */
static int handle(const tsp_server_msg *m, const char **why) {
    int rc = 0;
    lock(&g.state);
    switch (m->type) {
        case TSP_KEY:
            if (g.keyCount < KEY_QUEUE) {
                g.keys[(g.keyHead + g.keyCount) % KEY_QUEUE] = m->key;
                g.keyCount++;
            }
            g.pollPending = 0;
            break;
        case TSP_IDLE: g.pollPending = 0; break;
        case TSP_REPLY:
            if (g.waitingSeq == 0 || m->seq != g.waitingSeq || g.replyReady) {
                *why = "a transmit reply that no transmit waits for";
                rc = -1;
                break;
            }
            memcpy(g.reply, m->data, m->dataLength);
            g.replySize = m->dataLength;
            g.replyResult = m->result;
            g.replyLength = m->lengthAfter;
            g.replyReady = 1;
            break;
        case TSP_GOODBYE:
            *why = "termsim ended the session";
            rc = -1;
            break;
        default:
            *why = "a message out of order";
            rc = -1;
            break;
    }
    cond_broadcast(&g.changed);
    unlock(&g.state);
    return rc;
}

static void receive_loop(void) {
    static uint8_t buf[2 * TSP_MAX_FRAME];
    size_t have = 0;
    char why[160];
    for (;;) {
        tsp_frame f;
        int n;
#if defined(_WIN32)
        int got;
#else
        ssize_t got;
#endif
        while ((n = tsp_split(buf, have, &f)) > 0) {
            tsp_server_msg m;
            const char *reason = "";
            if (tsp_decode_server(&f, &m, &reason) != 0 || handle(&m, &reason) != 0) {
                if (m.type == TSP_GOODBYE && f.type == TSP_GOODBYE)
                    snprintf(why, sizeof why, "%s: %.*s", reason, (int)m.text.length, m.text.data);
                else
                    snprintf(why, sizeof why, "malformed or unexpected message 0x%02X from termsim: %s", f.type,
                             reason);
                lose(why);
                return;
            }
            memmove(buf, buf + n, have - (size_t)n);
            have -= (size_t)n;
        }
        if (n < 0) {
            lose("a frame from termsim longer than the protocol allows");
            return;
        }
#if defined(_WIN32)
        got = recv(g.sock, (char *)buf + have, (int)(sizeof buf - have), 0);
#else
        got = recv(g.sock, buf + have, sizeof buf - have, 0);
        if (got < 0 && errno == EINTR) continue;
#endif
        if (got == 0) {
            lose(have > 0 ? "termsim closed the connection inside a message" : "termsim closed the connection");
            return;
        }
        if (got < 0) {
            lose("the connection to termsim failed");
            return;
        }
        have += (size_t)got;
    }
}

#if defined(_WIN32)
static DWORD WINAPI receiver_entry(LPVOID arg) {
    (void)arg;
    receive_loop();
    return 0;
}
#else
static void *receiver_entry(void *arg) {
    (void)arg;
    receive_loop();
    return NULL;
}
#endif

/* ---------------------------------------------------------------- attach */

static int parse_address(const char *address, struct sockaddr_in *out) {
    char host[64];
    const char *colon = strrchr(address, ':');
    char *end = NULL;
    long port;
    size_t n;
    if (colon == NULL) return -1;
    n = (size_t)(colon - address);
    if (n == 0 || n >= sizeof host) return -1;
    memcpy(host, address, n);
    host[n] = '\0';
    port = strtol(colon + 1, &end, 10);
    if (end == colon + 1 || *end != '\0' || port < 1 || port > 65535) return -1;
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons((uint16_t)port);
    if (strcmp(host, "localhost") == 0) strcpy(host, "127.0.0.1");
    if (inet_pton(AF_INET, host, &out->sin_addr) != 1) return -1;
    return 0;
}

/* Reads exactly one frame with the socket's receive time-out. */
static int read_frame(uint8_t *buf, size_t cap, tsp_frame *f) {
    size_t have = 0;
    for (;;) {
        int n = tsp_split(buf, have, f);
#if defined(_WIN32)
        int got;
#else
        ssize_t got;
#endif
        if (n > 0) return (size_t)n == have ? 0 : -1; /* nothing may follow before the answer is read */
        if (n < 0 || have == cap) return -1;
#if defined(_WIN32)
        got = recv(g.sock, (char *)buf + have, (int)(cap - have), 0);
#else
        got = recv(g.sock, buf + have, cap - have, 0);
        if (got < 0 && errno == EINTR) continue;
#endif
        if (got <= 0) return -1;
        have += (size_t)got;
    }
}

static void drop_socket(void) {
    if (g.sock != BAD_SOCK) close_sock(g.sock);
    g.sock = BAD_SOCK;
    net_stop();
}

int32_t TERMSDK_CALL termsim_attach(const char *address, GetStringByIdFn strings) {
    struct sockaddr_in sa;
    const char *token = getenv("TERMSIM_TOKEN");
    uint8_t frame[TSP_MAX_FRAME];
    tsp_writer w;
    tsp_frame f;
    tsp_server_msg m;
    const char *why = "";
    size_t tokenLength;
    int flag = 1;

    ensure_ready();
    if (g.attached) {
        set_error("already attached to termsim");
        return TERMSIM_E_ATTACHED;
    }
    if (address == NULL) address = getenv("TERMSIM_ADDRESS");
    if (address == NULL || parse_address(address, &sa) != 0) {
        set_error("no termsim address: give HOST:PORT or set TERMSIM_ADDRESS (termsim --attach prints it)");
        return TERMSIM_E_ADDRESS;
    }
    if (token == NULL) token = "";
    tokenLength = strlen(token);
    if (tokenLength > TSP_MAX_TOKEN) {
        set_error("TERMSIM_TOKEN is longer than any token termsim makes");
        return TERMSIM_E_TOKEN;
    }

    if (net_start() != 0) {
        set_error("cannot start the socket layer");
        return TERMSIM_E_SYSTEM;
    }
    g.sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (g.sock == BAD_SOCK) {
        net_stop();
        set_error("cannot make a socket");
        return TERMSIM_E_SYSTEM;
    }
    if (connect(g.sock, (const struct sockaddr *)&sa, sizeof sa) != 0) {
        drop_socket();
        set_error("no termsim at %s", address);
        return TERMSIM_E_NO_TERMSIM;
    }
    setsockopt(g.sock, IPPROTO_TCP, TCP_NODELAY, (const char *)&flag, sizeof flag);
    if (g.timeoutMs == 0) g.timeoutMs = 10000;
    set_io_timeout(g.sock, g.timeoutMs);

    tsp_writer_init(&w, frame, sizeof frame);
    tsp_begin(&w, TSP_HELLO);
    tsp_put_u16(&w, TSP_MAJOR);
    tsp_put_u16(&w, TSP_MINOR);
    tsp_put_u8(&w, (uint8_t)tokenLength);
    tsp_put_bytes(&w, token, tokenLength);
    {
        size_t n = tsp_end(&w);
        size_t at = 0;
        while (at < n) {
#if defined(_WIN32)
            int s = send(g.sock, (const char *)frame + at, (int)(n - at), 0);
#else
            ssize_t s = send(g.sock, frame + at, n - at, MSG_NOSIGNAL);
#endif
            if (s <= 0) break;
            at += (size_t)s;
        }
        if (at != n) {
            drop_socket();
            set_error("termsim at %s closed the connection at the hello", address);
            return TERMSIM_E_PROTOCOL;
        }
    }
    if (read_frame(frame, sizeof frame, &f) != 0 || tsp_decode_server(&f, &m, &why) != 0 ||
        (m.type != TSP_WELCOME && m.type != TSP_REFUSED)) {
        drop_socket();
        set_error("termsim at %s gave no valid answer to the hello", address);
        return TERMSIM_E_PROTOCOL;
    }
    if (m.type == TSP_REFUSED || m.major != TSP_MAJOR) {
        int32_t rc = TERMSIM_E_PROTOCOL;
        drop_socket();
        if (m.type == TSP_WELCOME || m.reason == TSP_REFUSE_VERSION || m.major != TSP_MAJOR) {
            set_error("other protocol version: termsim speaks %u.%u, this client %u.%u", m.major, m.minor, TSP_MAJOR,
                      TSP_MINOR);
            rc = TERMSIM_E_VERSION;
        } else if (m.reason == TSP_REFUSE_TOKEN) {
            set_error("termsim refused the token (TERMSIM_TOKEN must be the one termsim printed)");
            rc = TERMSIM_E_TOKEN;
        } else if (m.reason == TSP_REFUSE_BUSY) {
            set_error("another application is attached to termsim");
            rc = TERMSIM_E_BUSY;
        } else {
            set_error("termsim refused the application: %.*s", (int)m.text.length, m.text.data);
        }
        return rc;
    }
    {
        size_t n = m.host.length < HOST_TEXT - 1 ? m.host.length : HOST_TEXT - 1;
        memcpy(g.acquirerHost, m.host.data, n);
        g.acquirerHost[n] = '\0';
        g.acquirerPort = m.port;
    }
    clear_recv_timeout(g.sock);

    lock(&g.state);
    g.connected = 1;
    g.keyHead = g.keyCount = 0;
    g.pollPending = 0;
    g.waitingSeq = 0;
    g.replyReady = 0;
    unlock(&g.state);
    lock(&g.sending);
    g.heldOps = 0;
    unlock(&g.sending);
    if (thread_start(&g.receiver) != 0) {
        lock(&g.state);
        g.connected = 0;
        unlock(&g.state);
        drop_socket();
        set_error("cannot start the client's thread");
        return TERMSIM_E_SYSTEM;
    }
    g.receiverRunning = 1;
    g.attached = 1;
    g.strings = strings;

    memset(&g.table, 0, sizeof g.table);
    g.table.getStringById = cb_string;
    g.table.isKeyPressed = cb_is_key_pressed;
    g.table.popKey = cb_pop_key;
    g.table.clearScreen = cb_clear_screen;
    g.table.locatePosition = cb_locate;
    g.table.setTextMode = cb_text_mode;
    g.table.showTextAtPosition = cb_text_at;
    g.table.clearLines = cb_clear_lines;
    g.table.reserved = NULL;
    g.table.displayText = cb_display_text;
    InitSystem(&g.table);
    InitKwt350SmartCardReaderModule(kwt_transmit);
    InitPiccReaderModule(module_transmit);
    InitXolPiccReaderModule(xol_transmit);
    set_error("attached");
    return TERMSIM_OK;
}

const char *TERMSDK_CALL termsim_error_text(int32_t code) {
    ensure_ready();
    if (code == TERMSIM_OK) return "attached";
    if (g.errorText[0] != '\0') return g.errorText;
    switch (code) {
        case TERMSIM_E_NO_TERMSIM: return "no termsim at the address";
        case TERMSIM_E_TOKEN: return "termsim refused the token";
        case TERMSIM_E_VERSION: return "other protocol version";
        case TERMSIM_E_BUSY: return "another application is attached to termsim";
        case TERMSIM_E_ADDRESS: return "no termsim address";
        case TERMSIM_E_PROTOCOL: return "termsim gave no valid answer";
        case TERMSIM_E_ATTACHED: return "already attached to termsim";
        case TERMSIM_E_SYSTEM: return "a socket or the client's thread could not be made";
        default: return "unknown result";
    }
}

const HostCallbacks *TERMSDK_CALL termsim_host_callbacks(void) { return &g.table; }

ReaderTransmitFn TERMSDK_CALL termsim_transmit_function(int32_t deviceType) {
    switch (deviceType) {
        case READER_DEVICE_KWT350: return kwt_transmit;
        case READER_DEVICE_PICC_MODULE: return module_transmit;
        case READER_DEVICE_XOL: return xol_transmit;
        default: return NULL;
    }
}

/* A frame of a message type with one text, or with the print fields. */
static int32_t send_text(uint8_t type, const char *text) {
    uint8_t frame[TSP_HEADER_SIZE + 2 + TSP_MAX_TEXT];
    tsp_writer w;
    ensure_ready();
    if (!is_connected()) return -1;
    tsp_writer_init(&w, frame, sizeof frame);
    tsp_begin(&w, type);
    tsp_put_text(&w, text);
    return send_frame(frame, tsp_end(&w)) == 0 ? 0 : -1;
}

int32_t TERMSDK_CALL termsim_print_line(int32_t printAttr, int32_t zero, int32_t twenty, const char *line) {
    uint8_t frame[TSP_HEADER_SIZE + 14 + TSP_MAX_TEXT];
    tsp_writer w;
    ensure_ready();
    if (!is_connected()) return 0;
    tsp_writer_init(&w, frame, sizeof frame);
    tsp_begin(&w, TSP_PRINT);
    tsp_put_i32(&w, printAttr);
    tsp_put_i32(&w, zero);
    tsp_put_i32(&w, twenty);
    tsp_put_text(&w, line);
    return send_frame(frame, tsp_end(&w)) == 0 ? 1 : 0;
}

static int32_t send_empty(uint8_t type) {
    uint8_t frame[TSP_HEADER_SIZE];
    tsp_writer w;
    ensure_ready();
    if (!is_connected()) return -1;
    tsp_writer_init(&w, frame, sizeof frame);
    tsp_begin(&w, type);
    return send_frame(frame, tsp_end(&w)) == 0 ? 0 : -1;
}

int32_t TERMSDK_CALL termsim_receipt_end(void) { return send_empty(TSP_RECEIPT_END); }

int32_t TERMSDK_CALL termsim_status(const char *text) { return send_text(TSP_STATUS, text); }

int32_t TERMSDK_CALL termsim_outcome(int32_t code) {
    uint8_t frame[TSP_HEADER_SIZE + 4];
    tsp_writer w;
    ensure_ready();
    if (code < 0 || code > 255 || !is_connected()) return -1;
    tsp_writer_init(&w, frame, sizeof frame);
    tsp_begin(&w, TSP_OUTCOME);
    tsp_put_i32(&w, code);
    return send_frame(frame, tsp_end(&w)) == 0 ? 0 : -1;
}

int32_t TERMSDK_CALL termsim_acquirer(char *host, int32_t size, int32_t *port) {
    size_t n;
    ensure_ready();
    if (!g.attached || host == NULL || port == NULL || size <= 0) return -1;
    n = strlen(g.acquirerHost);
    if (n + 1 > (size_t)size) return -1;
    memcpy(host, g.acquirerHost, n + 1);
    *port = g.acquirerPort;
    return 0;
}

int32_t TERMSDK_CALL termsim_connected(void) {
    ensure_ready();
    return is_connected() ? 1 : 0;
}

void TERMSDK_CALL termsim_detach(void) {
    ensure_ready();
    if (!g.attached) return;
    if (is_connected()) {
        send_empty(TSP_BYE); /* sends what is held first */
        lose("detached");
    }
    if (g.receiverRunning) thread_join(g.receiver);
    g.receiverRunning = 0;
    lock(&g.sending);
    g.heldOps = 0;
    unlock(&g.sending);
    drop_socket();
    g.attached = 0;
}

void TERMSDK_CALL termsim_set_timeout(int32_t milliseconds) {
    ensure_ready();
    if (milliseconds < 1 || milliseconds > 600000) return;
    lock(&g.state);
    g.timeoutMs = (uint32_t)milliseconds;
    unlock(&g.state);
    if (g.attached && g.sock != BAD_SOCK) set_io_timeout(g.sock, g.timeoutMs);
}
