/* The attach protocol between termsim and an attached application: the
 * frame, the message types, the encoders and the two decoders (what termsim
 * sends, decoded by the client; what the client sends, decoded by termsim).
 * docs/attach-protocol.md is the message table.
 *
 * Plain C99 with no dependency, so that the client library (C, POSIX or
 * Winsock) and termsim's server (C++) share one definition of every byte.
 * Every decoder reads only inside the bytes it is given and refuses what is
 * malformed; none allocates. */
#ifndef TERMSIM_PROTOCOL_H
#define TERMSIM_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TSP_MAJOR 1
#define TSP_MINOR 0

/* A frame: type (1 byte), payload length (2 bytes, big-endian), payload. */
#define TSP_HEADER_SIZE     3
#define TSP_MAX_PAYLOAD     4096
#define TSP_MAX_FRAME       (TSP_HEADER_SIZE + TSP_MAX_PAYLOAD)
#define TSP_MAX_TOKEN       64
#define TSP_MAX_TEXT        1024 /* one text of a message */
#define TSP_MAX_LINK_BUFFER 512  /* the largest reply buffer of a reader link */

/* Client to termsim. */
enum {
    TSP_HELLO = 0x01,       /* u16 major, u16 minor, u8 n, token[n] */
    TSP_DISPLAY = 0x02,     /* display operations, in call order */
    TSP_POLL = 0x03,        /* the application found no key and waits for one */
    TSP_TRANSMIT = 0x04,    /* u32 seq, u8 link, u8 shared, u16 capacity, i32 length on entry, u16 n, request[n] */
    TSP_PRINT = 0x05,       /* i32 attr, i32 zero, i32 twenty, u16 n, text[n] */
    TSP_RECEIPT_END = 0x06, /* empty */
    TSP_STATUS = 0x07,      /* u16 n, text[n] */
    TSP_OUTCOME = 0x08,     /* i32 code, 0 to 255 */
    TSP_BYE = 0x09          /* empty: the application detaches */
};

/* termsim to client. */
enum {
    TSP_WELCOME = 0x81, /* u16 major, u16 minor, u16 acquirer port, u8 n, acquirer host[n] */
    TSP_REFUSED = 0x82, /* u8 reason, u16 major, u16 minor, u16 n, text[n] */
    TSP_KEY = 0x83,     /* u8 key code, not 0 */
    TSP_IDLE = 0x84,    /* empty: the poll brought no key this time */
    TSP_REPLY = 0x85,   /* u32 seq, i32 result, i32 length after, u16 n, reply[n] */
    TSP_GOODBYE = 0x86  /* u16 n, text[n]: termsim ends the session */
};

/* Why termsim refused a hello. */
enum { TSP_REFUSE_TOKEN = 1, TSP_REFUSE_VERSION = 2, TSP_REFUSE_BUSY = 3 };

/* The reader links of a transmit. */
enum { TSP_LINK_KWT350 = 1, TSP_LINK_MODULE = 2, TSP_LINK_XOL = 3 };

/* Display operations inside a TSP_DISPLAY payload: u8 op, then its fields. */
enum {
    TSP_OP_CLEAR_SCREEN = 1, /* - */
    TSP_OP_CLEAR_LINES = 2,  /* i32 first, i32 last */
    TSP_OP_TEXT = 3,         /* u16 line, i32 align, u8 highlight, u16 n, text[n] */
    TSP_OP_LOCATE = 4,       /* i32 x, i32 y */
    TSP_OP_TEXT_MODE = 5,    /* i32 mode */
    TSP_OP_TEXT_AT = 6       /* i32 a, i32 b, i32 c, u16 n, text[n] */
};

/* A text inside a message: not terminated; never holds a NUL byte. */
typedef struct tsp_text {
    const char *data;
    uint16_t length;
} tsp_text;

typedef struct tsp_frame {
    uint8_t type;
    uint16_t length;
    const uint8_t *payload;
} tsp_frame;

/* Splits the next frame off buf. Returns the bytes it takes (header and
 * payload), 0 when buf holds less than a whole frame, -1 when the header is
 * malformed (a payload longer than TSP_MAX_PAYLOAD). */
int tsp_split(const uint8_t *buf, size_t len, tsp_frame *out);

typedef struct tsp_display_op {
    uint8_t op;
    int32_t a, b, c; /* first/last, x/y, mode, or the three values of TEXT_AT */
    uint16_t line;
    int32_t align;
    uint8_t highlight;
    tsp_text text;
} tsp_display_op;

/* One message from the client, as termsim decodes it. */
typedef struct tsp_client_msg {
    uint8_t type;
    uint16_t major, minor; /* HELLO */
    tsp_text token;        /* HELLO */
    const uint8_t *ops;    /* DISPLAY: the operations, checked whole */
    uint16_t opsLength;
    uint16_t opCount;
    uint32_t seq;          /* TRANSMIT */
    uint8_t link, shared;  /* TRANSMIT */
    uint16_t capacity;     /* TRANSMIT */
    int32_t lengthOnEntry; /* TRANSMIT */
    const uint8_t *data;   /* TRANSMIT: the request */
    uint16_t dataLength;
    int32_t attr, zero, twenty; /* PRINT */
    tsp_text text;              /* PRINT, STATUS */
    int32_t code;               /* OUTCOME */
} tsp_client_msg;

/* One message from termsim, as the client decodes it. */
typedef struct tsp_server_msg {
    uint8_t type;
    uint16_t major, minor; /* WELCOME, REFUSED */
    uint16_t port;         /* WELCOME */
    tsp_text host;         /* WELCOME */
    uint8_t reason;        /* REFUSED */
    tsp_text text;         /* REFUSED, GOODBYE */
    uint8_t key;           /* KEY */
    uint32_t seq;          /* REPLY */
    int32_t result;        /* REPLY */
    int32_t lengthAfter;   /* REPLY */
    const uint8_t *data;   /* REPLY */
    uint16_t dataLength;
} tsp_server_msg;

/* Decode one frame. 0 on success; -1 with *why set to a constant text when
 * the frame is malformed (unknown type, a field cut short, bytes left over,
 * a value out of range, a NUL in a text). */
int tsp_decode_client(const tsp_frame *f, tsp_client_msg *out, const char **why);
int tsp_decode_server(const tsp_frame *f, tsp_server_msg *out, const char **why);

/* The next display operation of a DISPLAY payload that tsp_decode_client
 * accepted: 1 with *op filled and *at advanced, 0 at the end, -1 when
 * malformed (not after a successful decode). */
int tsp_next_op(const uint8_t *ops, uint16_t length, uint16_t *at, tsp_display_op *op);

/* An encoder over a caller's buffer. After an overflow every put is
 * ignored and tsp_end returns 0. */
typedef struct tsp_writer {
    uint8_t *buf;
    size_t cap;
    size_t len;
    size_t start; /* where the open frame's header is */
    int overflow;
} tsp_writer;

void tsp_writer_init(tsp_writer *w, uint8_t *buf, size_t cap);
/* Opens a frame of the given type; tsp_end closes it and returns the size
 * of the frame, or 0 when it did not fit (it is then dropped). */
void tsp_begin(tsp_writer *w, uint8_t type);
size_t tsp_end(tsp_writer *w);
void tsp_put_u8(tsp_writer *w, uint8_t v);
void tsp_put_u16(tsp_writer *w, uint16_t v);
void tsp_put_u32(tsp_writer *w, uint32_t v);
void tsp_put_i32(tsp_writer *w, int32_t v);
void tsp_put_bytes(tsp_writer *w, const void *p, size_t n);
/* A u16 length and the text, cut at TSP_MAX_TEXT bytes and at its first
 * NUL; a null text is empty. */
void tsp_put_text(tsp_writer *w, const char *text);
/* Bytes left in the open frame's payload. */
size_t tsp_room(const tsp_writer *w);

#ifdef __cplusplus
}
#endif

#endif
