/* The attach protocol's frame, decoders and encoder; see termsim_protocol.h. */
#include "termsim_protocol.h"

#include <string.h>

typedef struct reader {
    const uint8_t *p;
    size_t left;
    int bad;
} reader;

static uint8_t get_u8(reader *r) {
    if (r->bad || r->left < 1) {
        r->bad = 1;
        return 0;
    }
    r->left -= 1;
    return *r->p++;
}

static uint16_t get_u16(reader *r) {
    uint16_t hi = get_u8(r);
    uint16_t lo = get_u8(r);
    return (uint16_t)((hi << 8) | lo);
}

static uint32_t get_u32(reader *r) {
    uint32_t hi = get_u16(r);
    uint32_t lo = get_u16(r);
    return (hi << 16) | lo;
}

static int32_t get_i32(reader *r) {
    uint32_t v = get_u32(r);
    /* Two's complement without an implementation-defined conversion. */
    if (v <= 0x7FFFFFFFu) return (int32_t)v;
    return (int32_t)(v - 0x80000000u) - 0x7FFFFFFF - 1;
}

static const uint8_t *get_bytes(reader *r, size_t n) {
    const uint8_t *at;
    if (r->bad || r->left < n) {
        r->bad = 1;
        return NULL;
    }
    at = r->p;
    r->p += n;
    r->left -= n;
    return at;
}

/* A u16 length and a text of at most max bytes without a NUL. */
static tsp_text get_text(reader *r, size_t max) {
    tsp_text t;
    uint16_t n = get_u16(r);
    const uint8_t *p;
    t.data = "";
    t.length = 0;
    if (n > max) {
        r->bad = 1;
        return t;
    }
    p = get_bytes(r, n);
    if (p == NULL) return t;
    if (n > 0 && memchr(p, 0, n) != NULL) {
        r->bad = 1;
        return t;
    }
    t.data = n > 0 ? (const char *)p : "";
    t.length = n;
    return t;
}

int tsp_split(const uint8_t *buf, size_t len, tsp_frame *out) {
    size_t n;
    if (len < TSP_HEADER_SIZE) return 0;
    n = ((size_t)buf[1] << 8) | buf[2];
    if (n > TSP_MAX_PAYLOAD) return -1;
    if (len < TSP_HEADER_SIZE + n) return 0;
    out->type = buf[0];
    out->length = (uint16_t)n;
    out->payload = buf + TSP_HEADER_SIZE;
    return (int)(TSP_HEADER_SIZE + n);
}

static int op_fields(reader *r, uint8_t op, tsp_display_op *out) {
    memset(out, 0, sizeof *out);
    out->op = op;
    out->text.data = "";
    switch (op) {
        case TSP_OP_CLEAR_SCREEN: break;
        case TSP_OP_CLEAR_LINES:
            out->a = get_i32(r);
            out->b = get_i32(r);
            break;
        case TSP_OP_TEXT:
            out->line = get_u16(r);
            out->align = get_i32(r);
            out->highlight = get_u8(r);
            out->text = get_text(r, TSP_MAX_TEXT);
            break;
        case TSP_OP_LOCATE:
            out->a = get_i32(r);
            out->b = get_i32(r);
            break;
        case TSP_OP_TEXT_MODE: out->a = get_i32(r); break;
        case TSP_OP_TEXT_AT:
            out->a = get_i32(r);
            out->b = get_i32(r);
            out->c = get_i32(r);
            out->text = get_text(r, TSP_MAX_TEXT);
            break;
        default: return -1;
    }
    return r->bad ? -1 : 0;
}

int tsp_next_op(const uint8_t *ops, uint16_t length, uint16_t *at, tsp_display_op *op) {
    reader r;
    uint8_t code;
    if (*at >= length) return 0;
    r.p = ops + *at;
    r.left = (size_t)(length - *at);
    r.bad = 0;
    code = get_u8(&r);
    if (op_fields(&r, code, op) != 0) return -1;
    *at = (uint16_t)(length - r.left);
    return 1;
}

static int fail(const char **why, const char *text) {
    if (why != NULL) *why = text;
    return -1;
}

int tsp_decode_client(const tsp_frame *f, tsp_client_msg *out, const char **why) {
    reader r;
    memset(out, 0, sizeof *out);
    out->type = f->type;
    out->token.data = "";
    out->text.data = "";
    r.p = f->payload;
    r.left = f->length;
    r.bad = 0;
    switch (f->type) {
        case TSP_HELLO: {
            uint8_t n;
            const uint8_t *p;
            out->major = get_u16(&r);
            out->minor = get_u16(&r);
            n = get_u8(&r);
            if (n > TSP_MAX_TOKEN) return fail(why, "token too long");
            p = get_bytes(&r, n);
            if (p != NULL && n > 0) {
                out->token.data = (const char *)p;
                out->token.length = n;
            }
            break;
        }
        case TSP_DISPLAY: {
            uint16_t at = 0;
            tsp_display_op op;
            int rc;
            out->ops = f->payload;
            out->opsLength = f->length;
            while ((rc = tsp_next_op(f->payload, f->length, &at, &op)) == 1) out->opCount++;
            if (rc != 0) return fail(why, "malformed display operation");
            r.left = 0;
            break;
        }
        case TSP_POLL:
        case TSP_RECEIPT_END:
        case TSP_BYE: break;
        case TSP_TRANSMIT: {
            out->seq = get_u32(&r);
            out->link = get_u8(&r);
            out->shared = get_u8(&r);
            out->capacity = get_u16(&r);
            out->lengthOnEntry = get_i32(&r);
            out->dataLength = get_u16(&r);
            out->data = get_bytes(&r, out->dataLength);
            if (r.bad) break;
            if (out->link < TSP_LINK_KWT350 || out->link > TSP_LINK_XOL) return fail(why, "unknown reader link");
            if (out->shared > 1) return fail(why, "bad shared flag");
            if (out->capacity == 0 || out->capacity > TSP_MAX_LINK_BUFFER) return fail(why, "bad reply capacity");
            if (out->dataLength > TSP_MAX_LINK_BUFFER || (out->shared && out->dataLength > out->capacity))
                return fail(why, "request larger than its buffer");
            break;
        }
        case TSP_PRINT:
            out->attr = get_i32(&r);
            out->zero = get_i32(&r);
            out->twenty = get_i32(&r);
            out->text = get_text(&r, TSP_MAX_TEXT);
            break;
        case TSP_STATUS: out->text = get_text(&r, TSP_MAX_TEXT); break;
        case TSP_OUTCOME:
            out->code = get_i32(&r);
            if (!r.bad && (out->code < 0 || out->code > 255)) return fail(why, "outcome out of range");
            break;
        default: return fail(why, "unknown message type");
    }
    if (r.bad) return fail(why, "message cut short");
    if (r.left != 0) return fail(why, "bytes after the message");
    return 0;
}

int tsp_decode_server(const tsp_frame *f, tsp_server_msg *out, const char **why) {
    reader r;
    memset(out, 0, sizeof *out);
    out->type = f->type;
    out->host.data = "";
    out->text.data = "";
    r.p = f->payload;
    r.left = f->length;
    r.bad = 0;
    switch (f->type) {
        case TSP_WELCOME:
            out->major = get_u16(&r);
            out->minor = get_u16(&r);
            out->port = get_u16(&r);
            {
                uint8_t n = get_u8(&r);
                const uint8_t *p = get_bytes(&r, n);
                if (p != NULL && n > 0) {
                    if (memchr(p, 0, n) != NULL) return fail(why, "NUL in the acquirer host");
                    out->host.data = (const char *)p;
                    out->host.length = n;
                }
            }
            break;
        case TSP_REFUSED:
            out->reason = get_u8(&r);
            out->major = get_u16(&r);
            out->minor = get_u16(&r);
            out->text = get_text(&r, TSP_MAX_TEXT);
            break;
        case TSP_KEY:
            out->key = get_u8(&r);
            if (!r.bad && out->key == 0) return fail(why, "key code 0");
            break;
        case TSP_IDLE: break;
        case TSP_REPLY:
            out->seq = get_u32(&r);
            out->result = get_i32(&r);
            out->lengthAfter = get_i32(&r);
            out->dataLength = get_u16(&r);
            out->data = get_bytes(&r, out->dataLength);
            if (!r.bad && out->dataLength > TSP_MAX_LINK_BUFFER) return fail(why, "reply larger than a link buffer");
            break;
        case TSP_GOODBYE: out->text = get_text(&r, TSP_MAX_TEXT); break;
        default: return fail(why, "unknown message type");
    }
    if (r.bad) return fail(why, "message cut short");
    if (r.left != 0) return fail(why, "bytes after the message");
    return 0;
}

void tsp_writer_init(tsp_writer *w, uint8_t *buf, size_t cap) {
    w->buf = buf;
    w->cap = cap;
    w->len = 0;
    w->start = 0;
    w->overflow = 0;
}

void tsp_begin(tsp_writer *w, uint8_t type) {
    w->start = w->len;
    w->overflow = 0;
    if (w->cap - w->len < TSP_HEADER_SIZE) {
        w->overflow = 1;
        return;
    }
    w->buf[w->len] = type;
    w->buf[w->len + 1] = 0;
    w->buf[w->len + 2] = 0;
    w->len += TSP_HEADER_SIZE;
}

size_t tsp_room(const tsp_writer *w) {
    size_t used;
    if (w->overflow) return 0;
    used = w->len - w->start - TSP_HEADER_SIZE;
    {
        size_t byCap = w->cap - w->len;
        size_t byFrame = TSP_MAX_PAYLOAD - used;
        return byCap < byFrame ? byCap : byFrame;
    }
}

size_t tsp_end(tsp_writer *w) {
    size_t n;
    if (w->overflow) {
        w->len = w->start;
        return 0;
    }
    n = w->len - w->start - TSP_HEADER_SIZE;
    w->buf[w->start + 1] = (uint8_t)(n >> 8);
    w->buf[w->start + 2] = (uint8_t)n;
    return w->len - w->start;
}

void tsp_put_bytes(tsp_writer *w, const void *p, size_t n) {
    if (w->overflow) return;
    if (n > tsp_room(w)) {
        w->overflow = 1;
        return;
    }
    if (n > 0) memcpy(w->buf + w->len, p, n);
    w->len += n;
}

void tsp_put_u8(tsp_writer *w, uint8_t v) { tsp_put_bytes(w, &v, 1); }

void tsp_put_u16(tsp_writer *w, uint16_t v) {
    uint8_t b[2];
    b[0] = (uint8_t)(v >> 8);
    b[1] = (uint8_t)v;
    tsp_put_bytes(w, b, 2);
}

void tsp_put_u32(tsp_writer *w, uint32_t v) {
    uint8_t b[4];
    b[0] = (uint8_t)(v >> 24);
    b[1] = (uint8_t)(v >> 16);
    b[2] = (uint8_t)(v >> 8);
    b[3] = (uint8_t)v;
    tsp_put_bytes(w, b, 4);
}

void tsp_put_i32(tsp_writer *w, int32_t v) { tsp_put_u32(w, (uint32_t)v); }

void tsp_put_text(tsp_writer *w, const char *text) {
    size_t n = 0;
    if (text != NULL)
        while (n < TSP_MAX_TEXT && text[n] != '\0') ++n;
    tsp_put_u16(w, (uint16_t)n);
    tsp_put_bytes(w, text, n);
}
