// The browser front's request handling and messages, without a network:
// every request is raw bytes as a socket delivers them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "RunToken.h"
#include "WebRequest.h"

namespace web = termsim::web;

namespace {

constexpr const char *kToken = "00112233445566778899aabbccddeeff";
constexpr std::uint16_t kPort = 40123;

std::string get(const std::string &target, const std::string &headers = "Host: 127.0.0.1:40123\r\n",
                const std::string &method = "GET", const std::string &version = "HTTP/1.1") {
    return method + " " + target + " " + version + "\r\n" + headers + "\r\n";
}

const std::string kGood = std::string("/?token=") + kToken;
const std::string kUpgrade =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
const std::string kHost = "Host: 127.0.0.1:40123\r\n";

struct RequestCase {
    const char *what;
    std::string bytes;
    unsigned status;
};

TEST(WebRequest, EachRequestGetsItsVerdict) {
    const std::string ws = std::string("/ws?token=") + kToken;
    const RequestCase cases[] = {
        {"the page", get(kGood), 200},
        {"the page by localhost", get(kGood, "Host: localhost:40123\r\n"), 200},
        {"the page by name", get(std::string("/index.html?token=") + kToken), 200},
        {"the token among other parameters", get(std::string("/app.js?v=2&token=") + kToken + "&x"), 200},
        {"HTTP/1.0 with its Host", get(kGood, kHost, "GET", "HTTP/1.0"), 200},
        {"the upgrade with its Origin", get(ws, kHost + kUpgrade + "Origin: http://127.0.0.1:40123\r\n"), 200},
        // The Host: exactly one of the two names with this port.
        {"no Host", get(kGood, ""), 400},
        {"two Hosts", get(kGood, kHost + kHost), 400},
        {"a Host without port", get(kGood, "Host: 127.0.0.1\r\n"), 403},
        {"a Host of another name", get(kGood, "Host: 127.0.0.2:40123\r\n"), 403},
        {"a rebinding name", get(kGood, "Host: attacker.example:40123\r\n"), 403},
        {"a Host with trailing text", get(kGood, "Host: localhost:401234\r\n"), 403},
        // The Origin, when present, is this page's.
        {"a foreign Origin", get(kGood, kHost + "Origin: http://attacker.example\r\n"), 403},
        {"the null Origin", get(kGood, kHost + "Origin: null\r\n"), 403},
        {"an https Origin", get(kGood, kHost + "Origin: https://127.0.0.1:40123\r\n"), 403},
        {"two Origins", get(kGood, kHost + "Origin: http://127.0.0.1:40123\r\nOrigin: http://127.0.0.1:40123\r\n"),
         400},
        // The token: exactly the run's, once, under its own name.
        {"no token", get("/"), 403},
        {"an empty token", get("/?token="), 403},
        {"the token in capitals", get("/?token=00112233445566778899AABBCCDDEEFF"), 403},
        {"the token one digit short", get("/?token=00112233445566778899aabbccddeef"), 403},
        {"the token under another name", get(std::string("/?xtoken=") + kToken), 403},
        {"the token in the path", get(std::string("/") + kToken), 403},
        {"the token twice", get(kGood + "&token=" + kToken), 400},
        {"refused before the path is looked at", get("/nothing"), 403},
        // The path and the method, once the token is right.
        {"an unknown path", get(std::string("/secret?token=") + kToken), 404},
        {"a path outside", get(std::string("/../../etc/passwd?token=") + kToken), 404},
        {"POST", get(kGood, kHost + "Content-Length: 0\r\n", "POST"), 405},
        {"HEAD", get(kGood, kHost, "HEAD"), 405},
        {"a GET with a body", get(kGood, kHost + "Content-Length: 3\r\n") + "abc", 400},
        // The WebSocket: on /ws only, with an upgrade and an Origin.
        {"the upgrade without Origin", get(ws, kHost + kUpgrade), 403},
        {"the upgrade with a foreign Origin", get(ws, kHost + kUpgrade + "Origin: http://attacker.example\r\n"), 403},
        {"the socket without upgrade", get(ws), 400},
        {"an upgrade of the page", get(kGood, kHost + kUpgrade + "Origin: http://127.0.0.1:40123\r\n"), 400},
        // Malformed or too big.
        {"garbage", "GARBAGE\r\n\r\n", 400},
        {"an incomplete request", "GET / HTTP/1.1\r\nHost: 127.0.0.1:40123\r\n", 400},
        {"a target without slash", get(std::string("index.html?token=") + kToken), 400},
        {"an absolute target", get(std::string("http://127.0.0.1:40123/?token=") + kToken), 400},
        {"HTTP/2.0", get(kGood, kHost, "GET", "HTTP/2.0"), 400},
        {"a header over the limit", get(kGood, kHost + "X-Big: " + std::string(web::kHeaderLimit, 'a') + "\r\n"), 400},
        {"a body over the limit",
         get(kGood, kHost + "Content-Length: " + std::to_string(web::kBodyLimit + 1) + "\r\n") +
             std::string(web::kBodyLimit + 1, 'x'),
         400},
        {"a NUL in the header", std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1:40123\0\r\n\r\n", 42), 400},
    };
    for (const auto &c : cases) {
        const web::Verdict v = web::handleRaw(c.bytes, kPort, kToken);
        EXPECT_EQ(v.status, c.status) << c.what << ": " << v.reason;
        if (v.status != 200) {
            EXPECT_FALSE(v.reason.empty()) << c.what;
        }
    }
}

TEST(WebRequest, RoutesNameTheirPart) {
    const std::pair<const char *, web::Route> routes[] = {
        {"/", web::Route::Page},           {"/index.html", web::Route::Page},       {"/app.js", web::Route::Script},
        {"/style.css", web::Route::Style}, {"/receipts.txt", web::Route::Receipts}, {"/log", web::Route::Log},
    };
    for (const auto &[path, route] : routes) {
        const web::Verdict v = web::handleRaw(get(std::string(path) + "?token=" + kToken), kPort, kToken);
        EXPECT_EQ(v.status, 200u) << path;
        EXPECT_EQ(v.route, route) << path;
    }
}

TEST(WebRequest, AnswersCarryNoCorsAndForbidFraming) {
    web::Request req;
    req.version(11);
    const web::Response ok = web::answer(req, "x", "text/plain", kPort);
    const web::Response no = web::refusal(req, web::Verdict{403, web::Route::Page, "no token"});
    for (const web::Response *r : {&ok, &no}) {
        for (const auto &field : *r) {
            const std::string name(field.name_string());
            EXPECT_EQ(name.rfind("Access-Control-", 0), std::string::npos) << name;
        }
        EXPECT_EQ((*r)[boost::beast::http::field::cache_control], "no-store");
    }
    EXPECT_NE(std::string(ok["Content-Security-Policy"]).find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(no.result_int(), 403u);
    EXPECT_FALSE(no.keep_alive());
}

TEST(WebInput, MessagesOfThePage) {
    using K = termsim::EventKind;
    struct Ok {
        const char *message;
        K kind;
        int value;
    };
    const Ok accepted[] = {
        {"key 0", K::Key, '0'},           {"key 9", K::Key, '9'},
        {"key ENTER", K::Key, KEY_ENTER}, {"key CANCEL", K::Key, KEY_CANCEL},
        {"key PAGE", K::Key, KEY_PAGE},   {"card INSERT", K::Insert, 0},
        {"card TAP", K::Tap, 0},          {"card SWIPE", K::Swipe, 0},
        {"card REMOVE", K::Remove, 0},
    };
    for (const auto &c : accepted) {
        const auto in = web::decodeInput(c.message);
        ASSERT_TRUE(in) << c.message;
        EXPECT_EQ(in->kind, web::Input::Kind::Event) << c.message;
        EXPECT_EQ(in->event.kind, c.kind) << c.message;
        EXPECT_EQ(in->event.value, c.value) << c.message;
    }
    const char *refused[] = {
        "",           "key",          "key ",     "key 12",       "key enter",   "key WAIT100",
        "key INSERT", "card ENTER",   "card 5",   "card WAIT5",   "key ENTER ",  "key  ENTER",
        "KEY ENTER",  "touch INSERT", "profile ", "profile ../x", "profile a b", "key\tENTER",
    };
    for (const char *m : refused) EXPECT_FALSE(web::decodeInput(m)) << '"' << m << '"';
    EXPECT_FALSE(web::decodeInput("profile " + std::string(65, 'a')));
    EXPECT_FALSE(web::decodeInput("key " + std::string(web::kMessageLimit, 'A')));
    const auto p = web::decodeInput("profile offline-pin_2");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, web::Input::Kind::Profile);
    EXPECT_EQ(p->profile, "offline-pin_2");
}

TEST(WebMessages, AnyBytesBecomeJson) {
    termsim::LcdLine lines[termsim::kLcdLines];
    lines[0] = {"  APPROVED \"ok\"", 1, true};
    lines[7] = {std::string("\xff\xfe bad utf-8 \x01", 14), 2, false};
    const auto screen = nlohmann::json::parse(web::encodeScreen(lines, 16));
    EXPECT_EQ(screen["type"], "screen");
    EXPECT_EQ(screen["mode"], 16);
    ASSERT_EQ(screen["lines"].size(), 8u);
    EXPECT_EQ(screen["lines"][0]["text"], "  APPROVED \"ok\"");
    EXPECT_EQ(screen["lines"][0]["align"], 1);
    EXPECT_EQ(screen["lines"][0]["highlight"], true);
    EXPECT_EQ(screen["lines"][7]["text"], "\xEF\xBF\xBD\xEF\xBF\xBD bad utf-8 \x01");
    const auto printed = nlohmann::json::parse(web::encodePrinted("</script>\xc3"));
    EXPECT_EQ(printed["line"], "</script>\xEF\xBF\xBD");
    web::Snapshot s;
    s.lines[2] = {"1.Sale", 0, true};
    s.printed = {"a", "b"};
    s.status = "ready";
    s.profiles = {"cda", "online-pin"};
    s.card = "online-pin";
    const auto hello = nlohmann::json::parse(web::encodeHello(s));
    EXPECT_EQ(hello["type"], "hello");
    EXPECT_EQ(hello["lines"][2]["text"], "1.Sale");
    EXPECT_EQ(hello["printer"], nlohmann::json::array({"a", "b"}));
    EXPECT_EQ(hello["card"], "online-pin");
    EXPECT_EQ(nlohmann::json::parse(web::encodeEnd(5))["status"], 5);
}

TEST(RunToken, FreshHexAndComparedWhole) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        const std::string t = termsim::makeRunToken();
        ASSERT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 16u);
    EXPECT_TRUE(termsim::tokenMatches(kToken, kToken));
    EXPECT_FALSE(termsim::tokenMatches("", ""));
    EXPECT_FALSE(termsim::tokenMatches(std::string(kToken) + "0", kToken));
    EXPECT_FALSE(termsim::tokenMatches(std::string(kToken).substr(1), kToken));
    std::string last(kToken);
    last.back() = '0';
    EXPECT_FALSE(termsim::tokenMatches(last, kToken));
}

}  // namespace
