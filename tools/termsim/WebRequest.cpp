#include "WebRequest.h"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/asio/buffer.hpp>
#include <nlohmann/json.hpp>

#include "RunToken.h"

namespace termsim::web {

namespace {

struct Path {
    const char *path;
    Route route;
};
constexpr Path kPaths[] = {
    {"/", Route::Page},           {"/index.html", Route::Page},       {"/app.js", Route::Script},
    {"/style.css", Route::Style}, {"/receipts.txt", Route::Receipts}, {"/log", Route::Log},
    {"/ws", Route::Socket},
};

Verdict refuse(unsigned status, std::string reason) {
    Verdict v;
    v.status = status;
    v.reason = std::move(reason);
    return v;
}

// The value of one query parameter; nullopt when it is absent. A
// parameter named twice is refused by the caller (dup set).
std::optional<std::string_view> queryValue(std::string_view query, std::string_view name, bool &dup) {
    std::optional<std::string_view> found;
    dup = false;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            if (found) dup = true;
            found = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return found;
}

bool isLocalAuthority(std::string_view host, std::uint16_t port) {
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
}

bool printableTarget(std::string_view t) {
    for (unsigned char c : t)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

std::string dump(const nlohmann::json &j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

nlohmann::json linesJson(const LcdLine (&lines)[kLcdLines]) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto &l : lines) out.push_back({{"text", l.text}, {"align", l.align}, {"highlight", l.highlight}});
    return out;
}

const char *cardName(EventKind k) {
    switch (k) {
        case EventKind::Insert: return "INSERT";
        case EventKind::Tap: return "TAP";
        case EventKind::Swipe: return "SWIPE";
        case EventKind::Remove: return "REMOVE";
        default: return "";
    }
}

}  // namespace

Verdict checkRequest(const Request &req, std::uint16_t port, std::string_view token) {
    const std::string_view target(req.target().data(), req.target().size());
    if (target.empty() || target.front() != '/' || !printableTarget(target))
        return refuse(400, "malformed request target");
    if (req.version() != 11 && req.version() != 10) return refuse(400, "unsupported HTTP version");
    // One Host, one Origin at most: a second one could be read another way
    // by something in between.
    if (req.count(http::field::host) != 1) return refuse(400, "the request needs one Host header");
    if (req.count(http::field::origin) > 1) return refuse(400, "more than one Origin header");
    const auto host = req[http::field::host];
    if (!isLocalAuthority(std::string_view(host.data(), host.size()), port))
        return refuse(403,
                      "wrong Host: only 127.0.0.1:" + std::to_string(port) + " or localhost:" + std::to_string(port));
    const bool hasOrigin = req.count(http::field::origin) == 1;
    if (hasOrigin) {
        const auto origin = req[http::field::origin];
        const std::string_view o(origin.data(), origin.size());
        if (o.substr(0, 7) != "http://" || !isLocalAuthority(o.substr(7), port)) return refuse(403, "foreign Origin");
    }
    const size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    bool dup = false;
    const auto presented = queryValue(query, "token", dup);
    if (dup) return refuse(400, "the token is given twice");
    if (!presented || !tokenMatches(*presented, token)) return refuse(403, "no token or a wrong token");
    const Path *found = nullptr;
    for (const auto &p : kPaths)
        if (path == p.path) found = &p;
    if (found == nullptr) return refuse(404, "no such page");
    if (req.method() != http::verb::get) return refuse(405, "only GET");
    if (req.payload_size() && *req.payload_size() != 0) return refuse(400, "a GET carries no body");
    const bool upgrade = boost::beast::websocket::is_upgrade(req);
    if (found->route == Route::Socket) {
        if (!upgrade) return refuse(400, "the socket needs a WebSocket upgrade");
        if (!hasOrigin) return refuse(403, "the WebSocket upgrade needs an Origin");
    } else if (upgrade) {
        return refuse(400, "only the socket upgrades");
    }
    Verdict v;
    v.route = found->route;
    return v;
}

void limitParser(http::request_parser<http::string_body> &parser) {
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
}

namespace {
void commonHeaders(Response &res) {
    res.set(http::field::server, "termsim");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Frame-Options", "DENY");
}
}  // namespace

Response refusal(const Request &req, const Verdict &v) {
    Response res{static_cast<http::status>(v.status), req.version() == 10 ? 10 : 11};
    commonHeaders(res);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(false);
    res.body() = v.reason + "\n";
    res.prepare_payload();
    return res;
}

Response answer(const Request &req, std::string body, const char *contentType, std::uint16_t port) {
    Response res{http::status::ok, req.version() == 10 ? 10 : 11};
    commonHeaders(res);
    res.set(http::field::content_type, contentType);
    const std::string p = std::to_string(port);
    res.set("Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
            "connect-src 'self' ws://127.0.0.1:" +
                p + " ws://localhost:" + p + "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

Verdict handleRaw(std::string_view bytes, std::uint16_t port, std::string_view token) {
    http::request_parser<http::string_body> parser;
    limitParser(parser);
    boost::beast::error_code ec;
    size_t used = 0;
    // Fed in pieces, as a socket delivers them.
    while (used < bytes.size() && !parser.is_done()) {
        const size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
        if (ec == http::error::need_more) {
            ec = {};
            break;
        }
        if (ec) return refuse(400, "malformed request");
        if (n == 0) break;
        used += n;
    }
    if (!parser.is_done()) {
        parser.put_eof(ec);
        if (ec || !parser.is_done()) return refuse(400, "incomplete request");
    }
    return checkRequest(parser.get(), port, token);
}

bool isProfileName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (unsigned char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

std::optional<Input> decodeInput(std::string_view message) {
    if (message.size() > kMessageLimit) return std::nullopt;
    const size_t sp = message.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    const std::string_view verb = message.substr(0, sp), arg = message.substr(sp + 1);
    Input in;
    if (verb == "profile") {
        if (!isProfileName(arg)) return std::nullopt;
        in.kind = Input::Kind::Profile;
        in.profile = std::string(arg);
        return in;
    }
    // One token of the script language: one digit, or one key or card name.
    if (arg.empty() || arg.find_first_of(" \t\r\n\v\f") != std::string_view::npos) return std::nullopt;
    if (arg.size() > 1) {
        for (unsigned char c : arg)
            if (c < 'A' || c > 'Z') return std::nullopt;  // names in capitals only, no WAIT<ms>
    }
    std::string error;
    const auto events = parseScript(std::string(arg), error);
    if (!events || events->size() != 1) return std::nullopt;
    const Event e = events->front();
    const bool isKey = e.kind == EventKind::Key;
    if (verb == "key" && isKey) {
        in.event = e;
        return in;
    }
    const bool isCard = e.kind == EventKind::Insert || e.kind == EventKind::Tap || e.kind == EventKind::Swipe ||
                        e.kind == EventKind::Remove;
    if (verb == "card" && isCard) {
        in.event = e;
        return in;
    }
    return std::nullopt;
}

std::string encodeScreen(const LcdLine (&lines)[kLcdLines], int textMode) {
    return dump({{"type", "screen"}, {"lines", linesJson(lines)}, {"mode", textMode}});
}
std::string encodePrinted(const std::string &line) { return dump({{"type", "print"}, {"line", line}}); }
std::string encodeStatus(const std::string &text) { return dump({{"type", "status"}, {"text", text}}); }
std::string encodeCard(EventKind kind) { return dump({{"type", "card"}, {"event", cardName(kind)}}); }
std::string encodeEnd(int status) { return dump({{"type", "end"}, {"status", status}}); }

std::string encodeProfile(const std::string &name, const std::string &error) {
    return dump({{"type", "profile"}, {"name", name}, {"error", error}});
}

std::string encodeHello(const Snapshot &s) {
    return dump({{"type", "hello"},
                 {"lines", linesJson(s.lines)},
                 {"mode", s.textMode},
                 {"printer", s.printed},
                 {"status", s.status},
                 {"profiles", s.profiles},
                 {"card", s.card}});
}

}  // namespace termsim::web
