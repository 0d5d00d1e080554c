// The attach protocol's frames and decoders: every message both ways
// encoded and decoded, and what each decoder does with malformed,
// oversized and truncated input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "termsim_protocol.h"
#include "AttachSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Fill = std::function<void(tsp_writer &)>;

Bytes encode(uint8_t type, const Fill &fill) { return attachtest::frame(type, fill); }

// A frame by hand: type, length as given, payload.
Bytes raw(uint8_t type, const Bytes &payload, int length = -1) {
    const size_t n = length < 0 ? payload.size() : static_cast<size_t>(length);
    Bytes b{type, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

tsp_frame split(const Bytes &b) {
    tsp_frame f{};
    EXPECT_EQ(tsp_split(b.data(), b.size(), &f), static_cast<int>(b.size()));
    return f;
}

std::string str(const tsp_text &t) { return std::string(t.data, t.length); }

TEST(Frame, SplitNeedsTheWholeFrameAndRefusesAnOversizedLength) {
    const Bytes f = encode(TSP_STATUS, [](tsp_writer &w) { tsp_put_text(&w, "hi"); });
    ASSERT_EQ(f.size(), 3u + 2u + 2u);
    tsp_frame out{};
    for (size_t cut = 0; cut < f.size(); ++cut) EXPECT_EQ(tsp_split(f.data(), cut, &out), 0) << cut;
    // Two frames back to back: the first is taken alone.
    Bytes two = f;
    two.insert(two.end(), f.begin(), f.end());
    EXPECT_EQ(tsp_split(two.data(), two.size(), &out), static_cast<int>(f.size()));
    // The header alone says the payload is too long: refused before it arrives.
    const Bytes big = raw(TSP_DISPLAY, {}, TSP_MAX_PAYLOAD + 1);
    EXPECT_EQ(tsp_split(big.data(), big.size(), &out), -1);
    const Bytes largest = raw(TSP_DISPLAY, {}, TSP_MAX_PAYLOAD);
    EXPECT_EQ(tsp_split(largest.data(), largest.size(), &out), 0);  // waits for the payload
}

TEST(Writer, AFrameThatDoesNotFitIsDroppedWhole) {
    uint8_t buf[8];
    tsp_writer w;
    tsp_writer_init(&w, buf, sizeof buf);
    tsp_begin(&w, TSP_STATUS);
    tsp_put_text(&w, "too long for eight bytes");
    EXPECT_EQ(tsp_end(&w), 0u);
    EXPECT_EQ(w.len, 0u);
    // A text is cut at TSP_MAX_TEXT, so the payload limit holds.
    const std::string longText(TSP_MAX_TEXT + 50, 'x');
    const Bytes f = encode(TSP_STATUS, [&](tsp_writer &wr) { tsp_put_text(&wr, longText.c_str()); });
    const tsp_frame fr = split(f);
    tsp_client_msg m;
    const char *why = nullptr;
    ASSERT_EQ(tsp_decode_client(&fr, &m, &why), 0);
    EXPECT_EQ(m.text.length, TSP_MAX_TEXT);
}

// --------------------------------------------------------- both ways

TEST(ClientMessages, EachTypeRoundTrips) {
    const Bytes apdu{0x10, 0x02, 0x00, 0x03, 0x43, 0x42, 0x30, 0x10, 0x03, 0x00};
    struct Case {
        const char *name;
        uint8_t type;
        Fill fill;
        std::function<void(const tsp_client_msg &)> check;
    };
    const Case cases[] = {
        {"hello", TSP_HELLO,
         [](tsp_writer &w) {
             tsp_put_u16(&w, 1);
             tsp_put_u16(&w, 7);
             tsp_put_u8(&w, 4);
             tsp_put_bytes(&w, "abcd", 4);
         },
         [](const tsp_client_msg &m) {
             EXPECT_EQ(m.major, 1);
             EXPECT_EQ(m.minor, 7);
             EXPECT_EQ(str(m.token), "abcd");
         }},
        {"display", TSP_DISPLAY,
         [](tsp_writer &w) {
             tsp_put_u8(&w, TSP_OP_CLEAR_SCREEN);
             tsp_put_u8(&w, TSP_OP_TEXT);
             tsp_put_u16(&w, 3);
             tsp_put_i32(&w, -2);
             tsp_put_u8(&w, 1);
             tsp_put_text(&w, "AMOUNT");
             tsp_put_u8(&w, TSP_OP_CLEAR_LINES);
             tsp_put_i32(&w, 0x10003);
             tsp_put_i32(&w, -1);
             tsp_put_u8(&w, TSP_OP_TEXT_AT);
             tsp_put_i32(&w, 1);
             tsp_put_i32(&w, 2);
             tsp_put_i32(&w, 3);
             tsp_put_text(&w, "");
         },
         [](const tsp_client_msg &m) {
             EXPECT_EQ(m.opCount, 4);
             uint16_t at = 0;
             tsp_display_op op;
             ASSERT_EQ(tsp_next_op(m.ops, m.opsLength, &at, &op), 1);
             EXPECT_EQ(op.op, TSP_OP_CLEAR_SCREEN);
             ASSERT_EQ(tsp_next_op(m.ops, m.opsLength, &at, &op), 1);
             EXPECT_EQ(op.op, TSP_OP_TEXT);
             EXPECT_EQ(op.line, 3);
             EXPECT_EQ(op.align, -2);
             EXPECT_EQ(op.highlight, 1);
             EXPECT_EQ(str(op.text), "AMOUNT");
             ASSERT_EQ(tsp_next_op(m.ops, m.opsLength, &at, &op), 1);
             EXPECT_EQ(op.a, 0x10003);
             EXPECT_EQ(op.b, -1);
             ASSERT_EQ(tsp_next_op(m.ops, m.opsLength, &at, &op), 1);
             EXPECT_EQ(op.op, TSP_OP_TEXT_AT);
             EXPECT_EQ(op.c, 3);
             EXPECT_EQ(op.text.length, 0);
             EXPECT_EQ(tsp_next_op(m.ops, m.opsLength, &at, &op), 0);
         }},
        {"poll", TSP_POLL, nullptr, [](const tsp_client_msg &m) { EXPECT_EQ(m.type, TSP_POLL); }},
        {"transmit", TSP_TRANSMIT,
         [&](tsp_writer &w) {
             tsp_put_u32(&w, 0xDEADBEEF);
             tsp_put_u8(&w, TSP_LINK_KWT350);
             tsp_put_u8(&w, 1);
             tsp_put_u16(&w, 512);
             tsp_put_i32(&w, 10);
             tsp_put_u16(&w, static_cast<uint16_t>(apdu.size()));
             tsp_put_bytes(&w, apdu.data(), apdu.size());
         },
         [&](const tsp_client_msg &m) {
             EXPECT_EQ(m.seq, 0xDEADBEEFu);
             EXPECT_EQ(m.link, TSP_LINK_KWT350);
             EXPECT_EQ(m.shared, 1);
             EXPECT_EQ(m.capacity, 512);
             EXPECT_EQ(m.lengthOnEntry, 10);
             EXPECT_EQ(Bytes(m.data, m.data + m.dataLength), apdu);
         }},
        {"print", TSP_PRINT,
         [](tsp_writer &w) {
             tsp_put_i32(&w, 2);
             tsp_put_i32(&w, 0);
             tsp_put_i32(&w, 20);
             tsp_put_text(&w, "AMOUNT      12.50");
         },
         [](const tsp_client_msg &m) {
             EXPECT_EQ(m.attr, 2);
             EXPECT_EQ(m.twenty, 20);
             EXPECT_EQ(str(m.text), "AMOUNT      12.50");
         }},
        {"receipt end", TSP_RECEIPT_END, nullptr, [](const tsp_client_msg &m) { EXPECT_EQ(m.type, TSP_RECEIPT_END); }},
        {"status", TSP_STATUS, [](tsp_writer &w) { tsp_put_text(&w, "card read"); },
         [](const tsp_client_msg &m) { EXPECT_EQ(str(m.text), "card read"); }},
        {"outcome", TSP_OUTCOME, [](tsp_writer &w) { tsp_put_i32(&w, 255); },
         [](const tsp_client_msg &m) { EXPECT_EQ(m.code, 255); }},
        {"bye", TSP_BYE, nullptr, [](const tsp_client_msg &m) { EXPECT_EQ(m.type, TSP_BYE); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes f = encode(c.type, c.fill);
        const tsp_frame fr = split(f);
        tsp_client_msg m;
        const char *why = "";
        ASSERT_EQ(tsp_decode_client(&fr, &m, &why), 0) << why;
        EXPECT_EQ(m.type, c.type);
        c.check(m);
        // termsim's messages are not the client's: the other decoder refuses it.
        tsp_server_msg s;
        EXPECT_EQ(tsp_decode_server(&fr, &s, &why), -1);
    }
}

TEST(ServerMessages, EachTypeRoundTrips) {
    struct Case {
        const char *name;
        uint8_t type;
        Fill fill;
        std::function<void(const tsp_server_msg &)> check;
    };
    const Bytes reply(512, 0xA5);
    const Case cases[] = {
        {"welcome", TSP_WELCOME,
         [](tsp_writer &w) {
             tsp_put_u16(&w, 1);
             tsp_put_u16(&w, 0);
             tsp_put_u16(&w, 40001);
             tsp_put_u8(&w, 9);
             tsp_put_bytes(&w, "127.0.0.1", 9);
         },
         [](const tsp_server_msg &m) {
             EXPECT_EQ(m.major, 1);
             EXPECT_EQ(m.port, 40001);
             EXPECT_EQ(str(m.host), "127.0.0.1");
         }},
        {"refused", TSP_REFUSED,
         [](tsp_writer &w) {
             tsp_put_u8(&w, TSP_REFUSE_VERSION);
             tsp_put_u16(&w, 2);
             tsp_put_u16(&w, 3);
             tsp_put_text(&w, "other protocol version");
         },
         [](const tsp_server_msg &m) {
             EXPECT_EQ(m.reason, TSP_REFUSE_VERSION);
             EXPECT_EQ(m.major, 2);
             EXPECT_EQ(m.minor, 3);
             EXPECT_EQ(str(m.text), "other protocol version");
         }},
        {"key", TSP_KEY, [](tsp_writer &w) { tsp_put_u8(&w, 0xB6); },
         [](const tsp_server_msg &m) { EXPECT_EQ(m.key, 0xB6); }},
        {"idle", TSP_IDLE, nullptr, [](const tsp_server_msg &m) { EXPECT_EQ(m.type, TSP_IDLE); }},
        {"reply", TSP_REPLY,
         [&](tsp_writer &w) {
             tsp_put_u32(&w, 7);
             tsp_put_i32(&w, -1);
             tsp_put_i32(&w, 300);
             tsp_put_u16(&w, static_cast<uint16_t>(reply.size()));
             tsp_put_bytes(&w, reply.data(), reply.size());
         },
         [&](const tsp_server_msg &m) {
             EXPECT_EQ(m.seq, 7u);
             EXPECT_EQ(m.result, -1);
             EXPECT_EQ(m.lengthAfter, 300);
             EXPECT_EQ(Bytes(m.data, m.data + m.dataLength), reply);
         }},
        {"goodbye", TSP_GOODBYE, [](tsp_writer &w) { tsp_put_text(&w, "the script has ended"); },
         [](const tsp_server_msg &m) { EXPECT_EQ(str(m.text), "the script has ended"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes f = encode(c.type, c.fill);
        const tsp_frame fr = split(f);
        tsp_server_msg m;
        const char *why = "";
        ASSERT_EQ(tsp_decode_server(&fr, &m, &why), 0) << why;
        EXPECT_EQ(m.type, c.type);
        c.check(m);
        tsp_client_msg cm;
        EXPECT_EQ(tsp_decode_client(&fr, &cm, &why), -1);
    }
}

// --------------------------------------------------------- malformed

struct Bad {
    const char *name;
    Bytes frame;
    const char *why;  // a part of the reason
};

void expectRefused(const Bad &b, bool client) {
    SCOPED_TRACE(b.name);
    tsp_frame f{};
    ASSERT_GT(tsp_split(b.frame.data(), b.frame.size(), &f), 0);
    const char *why = "";
    int rc;
    if (client) {
        tsp_client_msg m;
        rc = tsp_decode_client(&f, &m, &why);
    } else {
        tsp_server_msg m;
        rc = tsp_decode_server(&f, &m, &why);
    }
    EXPECT_EQ(rc, -1);
    EXPECT_NE(std::string(why).find(b.why), std::string::npos) << why;
}

TEST(ClientDecoder, RefusesMalformedMessages) {
    Bytes token65{0, 1, 0, 0, 65};
    token65.resize(5 + 65, 'a');
    Bytes transmitHead{0, 0, 0, 1, 1, 1, 0x02, 0x00, 0, 0, 0, 0};
    auto transmit = [](uint8_t link, uint8_t shared, uint16_t cap, uint16_t n) {
        Bytes p{0,
                0,
                0,
                1,
                link,
                shared,
                static_cast<uint8_t>(cap >> 8),
                static_cast<uint8_t>(cap),
                0,
                0,
                0,
                0,
                static_cast<uint8_t>(n >> 8),
                static_cast<uint8_t>(n)};
        p.resize(p.size() + n, 0x55);
        return raw(TSP_TRANSMIT, p);
    };
    const Bad cases[] = {
        {"unknown type", raw(0x7F, {}), "unknown message type"},
        {"server type", raw(TSP_KEY, {0x31}), "unknown message type"},
        {"hello cut short", raw(TSP_HELLO, {0, 1, 0}), "cut short"},
        {"hello token beyond the payload", raw(TSP_HELLO, {0, 1, 0, 0, 8, 'a'}), "cut short"},
        {"hello token too long", raw(TSP_HELLO, token65), "token too long"},
        {"poll with bytes", raw(TSP_POLL, {0}), "bytes after"},
        {"display unknown op", raw(TSP_DISPLAY, {TSP_OP_CLEAR_SCREEN, 0x42}), "display operation"},
        {"display text cut", raw(TSP_DISPLAY, {TSP_OP_TEXT, 0, 1, 0, 0, 0, 0, 0, 0, 5, 'A'}), "display operation"},
        {"display text with NUL", raw(TSP_DISPLAY, {TSP_OP_TEXT, 0, 1, 0, 0, 0, 0, 0, 0, 2, 'A', 0}),
         "display operation"},
        {"transmit unknown link", transmit(4, 1, 512, 4), "unknown reader link"},
        {"transmit capacity 0", transmit(1, 1, 0, 0), "capacity"},
        {"transmit capacity beyond a link buffer", transmit(1, 1, 513, 4), "capacity"},
        {"transmit request beyond its shared buffer", transmit(2, 1, 100, 101), "larger than its buffer"},
        {"transmit bad shared flag", transmit(1, 2, 512, 4), "shared"},
        {"transmit cut short", raw(TSP_TRANSMIT, transmitHead), "cut short"},
        {"print cut short", raw(TSP_PRINT, {0, 0, 0, 0, 0, 0}), "cut short"},
        {"status length beyond the payload", raw(TSP_STATUS, {0, 9, 'a'}), "cut short"},
        {"status text too long", raw(TSP_STATUS, {0x04, 0x01}), "cut short"},
        {"outcome negative", raw(TSP_OUTCOME, {0xFF, 0xFF, 0xFF, 0xFF}), "out of range"},
        {"outcome 256", raw(TSP_OUTCOME, {0, 0, 1, 0}), "out of range"},
        {"outcome with bytes after", raw(TSP_OUTCOME, {0, 0, 0, 1, 9}), "bytes after"},
    };
    for (const Bad &b : cases) expectRefused(b, true);
}

TEST(ServerDecoder, RefusesMalformedMessages) {
    Bytes bigReply{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01};
    bigReply.resize(bigReply.size() + 513, 0);
    const Bad cases[] = {
        {"unknown type", raw(0x80, {}), "unknown message type"},
        {"client type", raw(TSP_POLL, {}), "unknown message type"},
        {"key 0", raw(TSP_KEY, {0}), "key code 0"},
        {"key missing", raw(TSP_KEY, {}), "cut short"},
        {"key with bytes after", raw(TSP_KEY, {0x31, 0x32}), "bytes after"},
        {"welcome host cut", raw(TSP_WELCOME, {0, 1, 0, 0, 0, 80, 9, '1', '2'}), "cut short"},
        {"welcome host with NUL", raw(TSP_WELCOME, {0, 1, 0, 0, 0, 80, 2, '1', 0}), "NUL"},
        {"reply cut short", raw(TSP_REPLY, {0, 0, 0, 1, 0, 0}), "cut short"},
        {"reply beyond a link buffer", raw(TSP_REPLY, bigReply), "larger than a link buffer"},
        {"idle with bytes", raw(TSP_IDLE, {1}), "bytes after"},
        {"goodbye text cut", raw(TSP_GOODBYE, {0, 4, 'e'}), "cut short"},
    };
    for (const Bad &b : cases) expectRefused(b, false);
}

// Every cut of a valid message is refused or waits, never read past.
TEST(Decoders, EveryTruncationOfAValidMessageIsRefused) {
    const Bytes f = encode(TSP_TRANSMIT, [](tsp_writer &w) {
        tsp_put_u32(&w, 1);
        tsp_put_u8(&w, TSP_LINK_XOL);
        tsp_put_u8(&w, 0);
        tsp_put_u16(&w, 320);
        tsp_put_i32(&w, 0);
        tsp_put_u16(&w, 4);
        tsp_put_bytes(&w, "\x02\x01\x00\x00", 4);
    });
    for (size_t n = 0; n + TSP_HEADER_SIZE < f.size(); ++n) {
        // The payload cut to n bytes, with a header that says n.
        Bytes cut = raw(f[0], Bytes(f.begin() + TSP_HEADER_SIZE, f.begin() + TSP_HEADER_SIZE + static_cast<long>(n)));
        const tsp_frame fr = split(cut);
        tsp_client_msg m;
        const char *why = "";
        EXPECT_EQ(tsp_decode_client(&fr, &m, &why), -1) << n;
    }
}

}  // namespace
