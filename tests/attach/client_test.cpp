// The attach client against a scripted termsim: a loopback server in the
// test that speaks the protocol, so every message the client sends is seen
// and every answer (or its absence) is chosen. The client is used through
// the library's own exports, as an application uses it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "termsdk.h"
#include "termsim_client.h"
#include "termsim_protocol.h"
#include "AttachSupport.h"

namespace {

using attachtest::Bytes;
using attachtest::frame;
using attachtest::scaled;
using namespace std::chrono_literals;

Bytes welcome(uint16_t major = TSP_MAJOR, uint16_t minor = TSP_MINOR) {
    return frame(TSP_WELCOME, [=](tsp_writer &w) {
        tsp_put_u16(&w, major);
        tsp_put_u16(&w, minor);
        tsp_put_u16(&w, 4242);
        tsp_put_u8(&w, 9);
        tsp_put_bytes(&w, "127.0.0.1", 9);
    });
}

Bytes refused(uint8_t reason, uint16_t major = TSP_MAJOR, uint16_t minor = TSP_MINOR) {
    return frame(TSP_REFUSED, [=](tsp_writer &w) {
        tsp_put_u8(&w, reason);
        tsp_put_u16(&w, major);
        tsp_put_u16(&w, minor);
        tsp_put_text(&w, "refused");
    });
}

// One message the client sent, decoded and copied.
struct Seen {
    uint8_t type = 0;
    std::string token;
    std::vector<tsp_display_op> ops;
    std::vector<std::string> opTexts;
    uint32_t seq = 0;
    uint8_t link = 0, shared = 0;
    uint16_t capacity = 0;
    int32_t lengthOnEntry = 0;
    Bytes data;
    std::string text;
    int32_t code = 0;
};

// A termsim that answers the hello with `greeting`, then records every
// message and sends what the test queues.
class FakeTermsim {
public:
    explicit FakeTermsim(Bytes greeting) : greeting_(std::move(greeting)) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listen_, 4), 0);
        socklen_t n = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeTermsim() {
        stop_ = true;
        closeClient();
        if (thread_.joinable()) thread_.join();
        ::close(listen_);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    void send(const Bytes &b) {
        std::lock_guard<std::mutex> l(m_);
        if (client_ >= 0) ::send(client_, b.data(), b.size(), MSG_NOSIGNAL);
    }
    void closeClient() {
        std::lock_guard<std::mutex> l(m_);
        if (client_ >= 0) shutdown(client_, SHUT_RDWR);
    }

    // Waits until `count` messages were seen; a copy of them.
    std::vector<Seen> waitFor(size_t count, std::chrono::milliseconds d = scaled(5000)) {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait_for(l, d, [&] { return seen_.size() >= count; });
        return seen_;
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> l(m_);
        return seen_;
    }
    // Answers every transmit with a reply made by fn (null: no answer).
    void onTransmit(std::function<Bytes(const Seen &)> fn) {
        std::lock_guard<std::mutex> l(m_);
        transmit_ = std::move(fn);
    }

private:
    void serve() {
        pollfd p{listen_, POLLIN, 0};
        while (!stop_ && poll(&p, 1, 50) == 0) {
        }
        if (stop_) return;
        const int c = accept(listen_, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> l(m_);
            client_ = c;
        }
        Bytes in;
        uint8_t chunk[4096];
        bool greeted = false;
        for (;;) {
            const ssize_t n = recv(c, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            in.insert(in.end(), chunk, chunk + n);
            tsp_frame f;
            int k;
            while ((k = tsp_split(in.data(), in.size(), &f)) > 0) {
                tsp_client_msg m;
                const char *why = "";
                ASSERT_EQ(tsp_decode_client(&f, &m, &why), 0) << why;
                record(m);
                if (!greeted) {
                    greeted = true;
                    send(greeting_);
                }
                in.erase(in.begin(), in.begin() + k);
            }
        }
        std::lock_guard<std::mutex> l(m_);
        ::close(c);
        client_ = -1;
    }

    void record(const tsp_client_msg &m) {
        Seen s;
        s.type = m.type;
        s.token.assign(m.token.data, m.token.length);
        if (m.type == TSP_DISPLAY) {
            uint16_t at = 0;
            tsp_display_op op;
            while (tsp_next_op(m.ops, m.opsLength, &at, &op) == 1) {
                s.ops.push_back(op);
                s.opTexts.emplace_back(op.text.data, op.text.length);
            }
        }
        s.seq = m.seq;
        s.link = m.link;
        s.shared = m.shared;
        s.capacity = m.capacity;
        s.lengthOnEntry = m.lengthOnEntry;
        if (m.data != nullptr) s.data.assign(m.data, m.data + m.dataLength);
        s.text.assign(m.text.data, m.text.length);
        s.code = m.code;
        std::function<Bytes(const Seen &)> fn;
        {
            std::lock_guard<std::mutex> l(m_);
            seen_.push_back(s);
            fn = transmit_;
        }
        cv_.notify_all();
        if (m.type == TSP_TRANSMIT && fn) send(fn(s));
    }

    Bytes greeting_;
    int listen_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
    std::function<Bytes(const Seen &)> transmit_;
};

const char *TERMSDK_CALL appStrings(int32_t id) { return id == 7 ? "SEVEN" : "?"; }

class Client : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/attach-client-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        setenv("TERMSIM_TOKEN", "0123456789abcdef", 1);
    }
    void TearDown() override {
        termsim_detach();
        ASSERT_EQ(chdir(previous_.c_str()), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string log() {
        std::ifstream in(dir_ + "/transaction.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static size_t count(const std::vector<Seen> &v, uint8_t type) {
        size_t n = 0;
        for (const Seen &s : v) n += s.type == type ? 1 : 0;
        return n;
    }
    // Waits (with a deadline) until the client has lost its connection.
    static bool waitLost() {
        const auto until = std::chrono::steady_clock::now() + scaled(5000);
        while (termsim_connected() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        return termsim_connected() == 0;
    }
    std::string dir_, previous_;
};

TEST_F(Client, AttachSendsTheTokenAndInstallsTheHostTable) {
    FakeTermsim t(welcome());
    ASSERT_EQ(termsim_attach(t.address().c_str(), appStrings), TERMSIM_OK);
    EXPECT_EQ(termsim_connected(), 1);
    const auto seen = t.waitFor(1);
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, TSP_HELLO);
    EXPECT_EQ(seen[0].token, "0123456789abcdef");
    // The application's strings, through the table the client installed.
    const HostCallbacks *cb = termsim_host_callbacks();
    ASSERT_NE(cb->getStringById, nullptr);
    EXPECT_STREQ(cb->getStringById(7), "SEVEN");
    char host[16];
    int32_t port = 0;
    ASSERT_EQ(termsim_acquirer(host, sizeof host, &port), 0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(port, 4242);
    char tiny[4];
    EXPECT_EQ(termsim_acquirer(tiny, sizeof tiny, &port), -1);  // does not fit: nothing cut
    EXPECT_EQ(termsim_attach(t.address().c_str(), appStrings), TERMSIM_E_ATTACHED);
}

TEST_F(Client, NullAddressComesFromTheEnvironment) {
    FakeTermsim t(welcome());
    setenv("TERMSIM_ADDRESS", t.address().c_str(), 1);
    EXPECT_EQ(termsim_attach(nullptr, appStrings), TERMSIM_OK);
    unsetenv("TERMSIM_ADDRESS");
}

TEST_F(Client, RefusalsHaveTheirOwnCodes) {
    struct Case {
        const char *name;
        Bytes answer;
        int32_t code;
        const char *text;
    };
    const Case cases[] = {
        {"token", refused(TSP_REFUSE_TOKEN), TERMSIM_E_TOKEN, "token"},
        {"busy", refused(TSP_REFUSE_BUSY), TERMSIM_E_BUSY, "another application"},
        {"version refused", refused(TSP_REFUSE_VERSION, 2, 5), TERMSIM_E_VERSION,
         "termsim speaks 2.5, this client 1.0"},
        // A welcome of another major version is refused by the client too.
        {"version welcomed", welcome(3, 1), TERMSIM_E_VERSION, "termsim speaks 3.1, this client 1.0"},
        {"no valid answer", frame(TSP_KEY, [](tsp_writer &w) { tsp_put_u8(&w, 0x31); }), TERMSIM_E_PROTOCOL,
         "no valid answer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTermsim t(c.answer);
        EXPECT_EQ(termsim_attach(t.address().c_str(), appStrings), c.code);
        EXPECT_NE(std::string(termsim_error_text(c.code)).find(c.text), std::string::npos)
            << termsim_error_text(c.code);
        EXPECT_EQ(termsim_connected(), 0);
    }
}

TEST_F(Client, NoTermsimAndBadAddresses) {
    // A port nobody listens on: one the test bound and closed.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    ::close(s);
    const std::string dead = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    EXPECT_EQ(termsim_attach(dead.c_str(), appStrings), TERMSIM_E_NO_TERMSIM);
    EXPECT_NE(std::string(termsim_error_text(TERMSIM_E_NO_TERMSIM)).find(dead), std::string::npos);
    for (const char *bad :
         {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:80x", "no.such.host:80", ":80"})
        EXPECT_EQ(termsim_attach(bad, appStrings), TERMSIM_E_ADDRESS) << bad;
    unsetenv("TERMSIM_ADDRESS");
    EXPECT_EQ(termsim_attach(nullptr, appStrings), TERMSIM_E_ADDRESS);
    setenv("TERMSIM_TOKEN", std::string(65, 'a').c_str(), 1);
    FakeTermsim t(welcome());
    EXPECT_EQ(termsim_attach(t.address().c_str(), appStrings), TERMSIM_E_TOKEN);
}

TEST_F(Client, DisplayCallsAreHeldInOrderUntilAPollFindsNoKey) {
    FakeTermsim t(welcome());
    ASSERT_EQ(termsim_attach(t.address().c_str(), appStrings), TERMSIM_OK);
    EXPECT_EQ(Zel_LcdClearScreen(), 0);
    EXPECT_EQ(Zel_LcdDispTextEx("AMOUNT", 3, ALIGN_RIGHT, 1), 0);
    EXPECT_EQ(Zel_LcdShowTextAtPosition("AT", 1, 2, 3), 0);
    std::this_thread::sleep_for(scaled(50));
    EXPECT_EQ(t.seen().size(), 1u) << "display calls were sent before a poll";
    // An idle dialog: many polls, one display message, one poll message.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(Zel_KeypadKeypressed(), 0);
    const auto seen = t.waitFor(3);
    ASSERT_EQ(seen.size(), 3u);
    ASSERT_EQ(seen[1].type, TSP_DISPLAY);
    ASSERT_EQ(seen[1].ops.size(), 4u);
    EXPECT_EQ(seen[1].ops[0].op, TSP_OP_CLEAR_SCREEN);
    EXPECT_EQ(seen[1].ops[1].op, TSP_OP_CLEAR_LINES);
    EXPECT_EQ(seen[1].ops[1].a, 3);
    EXPECT_EQ(seen[1].ops[2].op, TSP_OP_TEXT);
    EXPECT_EQ(seen[1].ops[2].line, 3);
    EXPECT_EQ(seen[1].ops[2].align, ALIGN_RIGHT);
    EXPECT_EQ(seen[1].ops[2].highlight, 1);
    EXPECT_EQ(seen[1].opTexts[2], "AMOUNT");
    EXPECT_EQ(seen[1].ops[3].op, TSP_OP_TEXT_AT);
    EXPECT_EQ(seen[1].ops[3].c, 3);
    EXPECT_EQ(seen[2].type, TSP_POLL);
    std::this_thread::sleep_for(scaled(50));
    EXPECT_EQ(t.seen().size(), 3u) << "an idle poll sent a message";
}

TEST_F(Client, ManyDisplayCallsSplitIntoFramesKeepingTheirOrder) {
    FakeTermsim t(welcome());
    ASSERT_EQ(termsim_attach(t.address().c_str(), appStrings), TERMSIM_OK);
    const std::string line(200, 'x');
    for (int i = 0; i < 100; ++i) Zel_LcdDispText((std::to_string(i) + line).c_str(), i % 8, 0, 0);
    termsim_status("done");
    const auto seen = t.waitFor(100);  // hello, the display frames, the status
    std::vector<std::string> texts;
    bool statusLast = false;
    for (const Seen &s : seen) {
        for (const std::string &x : s.opTexts) texts.push_back(x);
        statusLast = s.type == TSP_STATUS;
        if (statusLast) break;
    }
    ASSERT_TRUE(statusLast);
    ASSERT_EQ(texts.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(texts[static_cast<size_t>(i)], std::to_string(i) + line);
    EXPECT_GT(count(seen, TSP_DISPLAY), 1u);
}

TEST_F(Client, PushedKeysAreReadFromTheLocalQueue) {
    FakeTermsim t(welcome());
    ASSERT_EQ(termsim_attach(t.address().c_str(), appStrings), TERMSIM_OK);
    EXPECT_EQ(Zel_KeypadKeypressed(), 0);  // sends the poll
    t.waitFor(2);
    t.send(frame(TSP_KEY, [](tsp_writer &w) { tsp_put_u8(&w, '7'); }));
    t.send(frame(TSP_KEY, [](tsp_writer &w) { tsp_put_u8(&w, KEY_ENTER); }));
    const auto until = std::chrono::steady_clock::now() + scaled(5000);
    while (Zel_KeypadKeypressed() == 0 && std::chrono::steady_clock::now() < until) {
    }
    EXPECT_EQ(Zel_KeypadKeyPopKey(), '7');
    while (Zel_KeypadKeypressed() == 0 && std::chrono::steady_clock::now() < until) {
    }
    EXPECT_EQ(Zel_KeypadKeyPopKey(), KEY_ENTER);
    // However long a dialog then polls, it asks termsim once: after the
    // first empty poll (and what was in flight has landed) no other POLL.
    EXPECT_EQ(Zel_KeypadKeypressed(), 0);
    std::this_thread::sleep_for(scaled(100));
    const size_t before = count(t.seen(), TSP_POLL);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(Zel_KeypadKeypressed(), 0);
    std::this_thread::sleep_for(scaled(100));
    EXPECT_EQ(count(t.seen(), TSP_POLL), before);
    // An idle answer lets the next wait ask again.
    const size_t asked = count(t.seen(), TSP_POLL);
    t.send(frame(TSP_IDLE));
    const auto until2 = std::chrono::steady_clock::now() + scaled(5000);
    while (count(t.seen(), TSP_POLL) == asked && std::chrono::steady_clock::now() < until2) Zel_KeypadKeypressed();
    EXPECT_EQ(count(t.seen(), TSP_POLL), asked + 1);
}

// The module link's beep through the library: the frame, its buffer and
// the result come back exactly.
TEST_F(Client, TransmitCarriesTheFrameAndReturnsTheReply) {
    FakeTermsim t(welcome());
    ASSERT_EQ(termsim_attach(t.address().c_str(), appStrings), TERMSIM_OK);
    t.onTransmit([](const Seen &s) {
        return frame(TSP_REPLY, [&](tsp_writer &w) {
            tsp_put_u32(&w, s.seq);
            tsp_put_i32(&w, 0);
            tsp_put_i32(&w, 6);
            const Bytes reply{0x02, 0x00, 0x03, 0x41, 0x30, 0x00, 0x03, 0x70};
            tsp_put_u16(&w, static_cast<uint16_t>(reply.size()));
            tsp_put_bytes(&w, reply.data(), reply.size());
        });
    });
    Zel_LcdDispText("BEEP", 1, 0, 0);
    Zel_ICCardReaderSetDeviceType(READER_DEVICE_PCSC);
    EXPECT_EQ(Zel_Beep(), 0);
    const auto seen = t.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].type, TSP_DISPLAY) << "held display calls go before a transmit";
    const Seen &tx = seen[2];
    EXPECT_EQ(tx.type, TSP_TRANSMIT);
    EXPECT_EQ(tx.link, TSP_LINK_MODULE);
    EXPECT_EQ(tx.shared, 1);
    EXPECT_EQ(tx.capacity, 100);
    EXPECT_EQ(tx.data, (Bytes{0x02, 0x00, 0x03, 0x41, 0x30, 0x01, 0x03, 0x72}));
    EXPECT_EQ(tx.lengthOnEntry, 8);
    // A device result is passed on unchanged.
    t.onTransmit([](const Seen &s) {
        return frame(TSP_REPLY, [&](tsp_writer &w) {
            tsp_put_u32(&w, s.seq);
            tsp_put_i32(&w, 9);
            tsp_put_i32(&w, 0);
            tsp_put_u16(&w, 0);
        });
    });
    EXPECT_EQ(Zel_Beep(), 9);
    // The same function, for an application that installs the link itself.
    ASSERT_NE(termsim_transmit_function(READER_DEVICE_PICC_MODULE), nullptr);
    InitPiccReaderModule(nullptr);
    EXPECT_EQ(Zel_Beep(), -1);
    InitPiccReaderModule(termsim_transmit_function(READER_DEVICE_PICC_MODULE));
    EXPECT_EQ(Zel_Beep(), 9);
    EXPECT_EQ(termsim_transmit_function(READER_DEVICE_PCSC), nullptr);
    EXPECT_EQ(termsim_transmit_function(7), nullptr);
}

TEST_F(Client, ATransmitWithoutAnswerFailsWithinItsTimeOut) {
    FakeTermsim t(welcome());
    ASSERT_EQ(termsim_attach(t.address().c_str(), appStrings), TERMSIM_OK);
    termsim_set_timeout(200);
    Zel_ICCardReaderSetDeviceType(READER_DEVICE_KWT350);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Zel_ICCardReaderReset(), TERMSIM_LINK_ERROR);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, scaled(3000));
    // Out of step with termsim: the session is over.
    EXPECT_EQ(termsim_connected(), 0);
    EXPECT_EQ(Zel_KeypadKeyPopKey(), KEY_CANCEL);
    EXPECT_NE(log().find("no reply to a transmit within the time-out"), std::string::npos) << log();
}

TEST_F(Client, ALostConnectionCancelsKeysAndFailsTransmits) {
    FakeTermsim t(welcome());
    ASSERT_EQ(termsim_attach(t.address().c_str(), appStrings), TERMSIM_OK);
    t.waitFor(1);
    t.closeClient();
    ASSERT_TRUE(waitLost());
    EXPECT_EQ(Zel_KeypadKeypressed(), 1);
    EXPECT_EQ(Zel_KeypadKeyPopKey(), KEY_CANCEL);
    EXPECT_EQ(Zel_KeypadKeyPopKey(), KEY_CANCEL);
    // A dialog ends at once.
    MenuItem items[] = {{7, 1, 0, 0, 0}};
    MenuRecord menu{0, items, 1, 0};
    EXPECT_EQ(dispMenu(&menu), TERMSDK_MENU_CANCEL);
    Zel_ICCardReaderSetDeviceType(READER_DEVICE_KWT350);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Zel_ICCardReaderReset(), TERMSIM_LINK_ERROR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, scaled(500));
    EXPECT_EQ(termsim_print_line(0, 0, 20, "x"), 0);
    EXPECT_EQ(termsim_status("x"), -1);
    EXPECT_EQ(termsim_outcome(0), -1);
    EXPECT_NE(log().find("connection to termsim closed: termsim closed the connection"), std::string::npos) << log();
}

TEST_F(Client, AMalformedOrUnexpectedMessageEndsTheSessionWithItsReason) {
    struct Case {
        const char *name;
        Bytes message;
        const char *reason;
    };
    const Case cases[] = {
        {"key 0", Bytes{TSP_KEY, 0, 1, 0}, "key code 0"},
        {"reply nobody waits for",
         frame(TSP_REPLY,
               [](tsp_writer &w) {
                   tsp_put_u32(&w, 1);
                   tsp_put_i32(&w, 0);
                   tsp_put_i32(&w, 0);
                   tsp_put_u16(&w, 0);
               }),
         "a transmit reply that no transmit waits for"},
        {"second welcome", welcome(), "out of order"},
        {"oversized frame", Bytes{TSP_KEY, 0xFF, 0xFF}, "longer than the protocol allows"},
        {"goodbye", frame(TSP_GOODBYE, [](tsp_writer &w) { tsp_put_text(&w, "end of script"); }),
         "termsim ended the session: end of script"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTermsim t(welcome());
        ASSERT_EQ(termsim_attach(t.address().c_str(), appStrings), TERMSIM_OK);
        t.waitFor(1);
        t.send(c.message);
        EXPECT_TRUE(waitLost());
        EXPECT_EQ(Zel_KeypadKeyPopKey(), KEY_CANCEL);
        EXPECT_NE(log().find(c.reason), std::string::npos) << log();
        termsim_detach();
    }
}

TEST_F(Client, PrintStatusOutcomeAndDetachKeepCallOrder) {
    FakeTermsim t(welcome());
    ASSERT_EQ(termsim_attach(t.address().c_str(), appStrings), TERMSIM_OK);
    Zel_LcdDispText("A", 0, 0, 0);
    EXPECT_EQ(termsim_print_line(1, 0, 20, "LINE 1"), 1);
    EXPECT_EQ(termsim_receipt_end(), 0);
    EXPECT_EQ(termsim_status("status"), 0);
    EXPECT_EQ(termsim_outcome(3), 0);
    EXPECT_EQ(termsim_outcome(256), -1);
    EXPECT_EQ(termsim_outcome(-1), -1);
    Zel_LcdDispText("B", 0, 0, 0);
    termsim_detach();
    EXPECT_EQ(termsim_connected(), 0);
    const auto seen = t.waitFor(8);
    ASSERT_EQ(seen.size(), 8u);
    const uint8_t want[] = {TSP_HELLO,  TSP_DISPLAY, TSP_PRINT,   TSP_RECEIPT_END,
                            TSP_STATUS, TSP_OUTCOME, TSP_DISPLAY, TSP_BYE};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(seen[i].type, want[i]) << i;
    EXPECT_EQ(seen[2].text, "LINE 1");
    EXPECT_EQ(seen[2].code, 0);
    EXPECT_EQ(seen[4].text, "status");
    EXPECT_EQ(seen[5].code, 3);
    EXPECT_EQ(seen[6].opTexts.at(0), "B");
    // After the detach the keys read as cancel; a new attach works.
    EXPECT_EQ(Zel_KeypadKeyPopKey(), KEY_CANCEL);
    FakeTermsim again(welcome());
    EXPECT_EQ(termsim_attach(again.address().c_str(), appStrings), TERMSIM_OK);
}

}  // namespace

// The demo application's host over the client: what it asks of its
// terminal reaches termsim as the client's messages.
#include "ClientHost.h"

namespace {

TEST_F(Client, TheDemoApplicationsClientHostSpeaksThroughTheClient) {
    FakeTermsim t(welcome());
    termsim::ClientHost host;
    ASSERT_EQ(termsim_attach(t.address().c_str(), termsim::ClientHost::strings()), TERMSIM_OK);
    host.setString(5, "1.Sale");
    EXPECT_STREQ(termsim_host_callbacks()->getStringById(5), "1.Sale");
    EXPECT_STREQ(termsim_host_callbacks()->getStringById(6), "");
    host.status("card read");
    EXPECT_EQ(host.printer()(0, 0, 20, "TOTAL"), 1);
    host.outcome(7);
    const auto seen = t.waitFor(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].type, TSP_STATUS);
    EXPECT_EQ(seen[1].text, "card read");
    EXPECT_EQ(seen[2].type, TSP_PRINT);
    EXPECT_EQ(seen[2].text, "TOTAL");
    EXPECT_EQ(seen[3].type, TSP_OUTCOME);
    EXPECT_EQ(seen[3].code, 7);
}

}  // namespace
