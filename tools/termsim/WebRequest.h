// The browser front's request handling, apart from the network: what a
// request may ask, the checks every request passes, and the messages
// between termsim and the page. Pure functions over Beast's HTTP types, so
// the fuzzer drives them byte by byte.
//
// The token travels as the query parameter "token" of every request: the
// URL termsim prints carries it, and the page adds it to its script, its
// styles, its WebSocket and its downloads. A request passes only when
//   - it is a GET of a known path;
//   - its Host is 127.0.0.1:PORT or localhost:PORT (against DNS
//     rebinding);
//   - its Origin, when present, is http://127.0.0.1:PORT or
//     http://localhost:PORT, and the WebSocket upgrade carries one;
//   - its token is the run's.
// No response carries a CORS header.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Events.h"
#include "Terminal.h"

namespace termsim::web {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Limits of one request: its header, its body (a GET has none) and one
// message from the page on the WebSocket.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 1024;
constexpr std::size_t kMessageLimit = 256;

enum class Route { Page, Script, Style, Receipts, Log, Socket };

struct Verdict {
    unsigned status = 200;  // 200 when the request may go on
    Route route = Route::Page;
    std::string reason;  // why it was refused
};

// The checks above, in order: the request's form (400), its Host and
// Origin (403), its token (403), its path (404), its method (405).
Verdict checkRequest(const Request &req, std::uint16_t port, std::string_view token);

// A request parser with the limits set.
void limitParser(http::request_parser<http::string_body> &parser);

// A refusal: a short text body, the connection closed after it.
Response refusal(const Request &req, const Verdict &v);
// A successful answer with the headers every answer of the front carries
// (no caching, no sniffing, no referrer, the page's content policy).
Response answer(const Request &req, std::string body, const char *contentType, std::uint16_t port);

// The whole of one request's handling before any file is read: a request
// in raw bytes gives the verdict, or a 400 when it does not parse.
Verdict handleRaw(std::string_view bytes, std::uint16_t port, std::string_view token);

// What the page sends on its WebSocket: "key NAME" (a digit or ENTER
// CANCEL CLEAR BACKSPACE ALPHA UP DOWN PAGE), "card INSERT|TAP|SWIPE|REMOVE"
// or "profile NAME". Anything else is refused (nullopt).
struct Input {
    enum class Kind { Event, Profile } kind = Kind::Event;
    Event event{EventKind::Key, 0, {}};
    std::string profile;
};
std::optional<Input> decodeInput(std::string_view message);

// A card profile's name as the page may choose it: 1 to 64 letters,
// digits, '-' and '_'.
bool isProfileName(std::string_view name);

// The messages to the page, as JSON text. Bytes that are not UTF-8 show
// as U+FFFD.
std::string encodeScreen(const LcdLine (&lines)[kLcdLines], int textMode);
std::string encodePrinted(const std::string &line);
std::string encodeStatus(const std::string &text);
std::string encodeCard(EventKind kind);
std::string encodeEnd(int status);
// The card profile now in the readers (name), or why a choice failed.
std::string encodeProfile(const std::string &name, const std::string &error);
struct Snapshot {
    LcdLine lines[kLcdLines];
    int textMode = 0;
    std::vector<std::string> printed;  // the last receipt lines
    std::string status;
    std::vector<std::string> profiles;
    std::string card;  // the profile in the readers
};
// The first message of every connection: everything a fresh page shows.
std::string encodeHello(const Snapshot &s);

}  // namespace termsim::web
