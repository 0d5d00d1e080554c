#include "WebFront.h"

// Asio's parts one by one: boost/asio.hpp does not compile with GCC 12 in
// C++20 mode.
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "WebRequest.h"

namespace termsim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr int kMaxConnections = 64;  // open connections, pages and requests together
constexpr size_t kMaxQueued = 4096;  // messages waiting for one slow page
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr std::streamoff kFileTail = std::streamoff{256} * 1024;  // the tail of receipts.txt and transaction.log served

bool readWhole(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// The last kFileTail bytes of a file of the work directory; empty when it
// is not there (yet).
std::string fileTail(const char *name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return "";
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > kFileTail ? size - kFileTail : 0;
    in.seekg(from);
    std::string out(static_cast<size_t>(size - from), '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

}  // namespace

struct Hub;

class SocketSession : public std::enable_shared_from_this<SocketSession> {
public:
    SocketSession(Hub &hub, tcp::socket socket);
    ~SocketSession();
    void accept(const web::Request &req);
    void send(std::shared_ptr<const std::string> message);
    bool idle() const { return queue_.empty(); }

private:
    void read();
    void write();
    void drop();

    Hub &hub_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> queue_;  // the front one is in flight
    bool open_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Hub &hub, tcp::socket socket);
    ~HttpSession();
    void run();

private:
    void onRead(beast::error_code ec);
    void reply(web::Response res);

    Hub &hub_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    web::Response res_;
};

struct Hub {
    Terminal &terminal;
    WebFront::Options options;
    std::uint16_t port = 0;
    std::string page, script, style;
    // On the io thread only. Declared before the io_context, so that they
    // outlive the sessions it destroys with it.
    web::Snapshot snapshot;
    std::set<SocketSession *> sockets;
    int connections = 0;
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    Hub(Terminal &t, WebFront::Options o) : terminal(t), options(std::move(o)) {}

    void acceptNext() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                if (ec == asio::error::operation_aborted) return;
            } else if (connections >= kMaxConnections) {
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                std::make_shared<HttpSession>(*this, std::move(socket))->run();
            }
            acceptNext();
        });
    }

    void broadcast(const std::shared_ptr<const std::string> &message) {
        const std::set<SocketSession *> now = sockets;
        for (SocketSession *s : now) s->send(message);
    }

    // From any thread: runs f on the io thread, then sends message to every
    // page.
    template <class F>
    void post(std::string message, F f) {
        auto m = std::make_shared<const std::string>(std::move(message));
        asio::post(ioc, [this, m, f = std::move(f)]() mutable {
            f(snapshot);
            broadcast(m);
        });
    }

    web::Response answer(const web::Request &req, const web::Verdict &v) {
        switch (v.route) {
            case web::Route::Page: {
                // The page names its script and styles with the token.
                std::string body = page;
                const std::string mark = "@TOKEN@";
                for (size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at))
                    body.replace(at, mark.size(), options.token);
                return web::answer(req, std::move(body), "text/html; charset=utf-8", port);
            }
            case web::Route::Script: return web::answer(req, script, "text/javascript; charset=utf-8", port);
            case web::Route::Style: return web::answer(req, style, "text/css; charset=utf-8", port);
            case web::Route::Receipts: {
                web::Response res = web::answer(req, fileTail("receipts.txt"), "text/plain; charset=utf-8", port);
                res.set(http::field::content_disposition, "attachment; filename=\"receipts.txt\"");
                return res;
            }
            case web::Route::Log:
                return web::answer(req, fileTail("transaction.log"), "text/plain; charset=utf-8", port);
            case web::Route::Socket: break;
        }
        return web::refusal(req, web::Verdict{400, v.route, "bad route"});
    }
};

// ---------------------------------------------------------------- HTTP

HttpSession::HttpSession(Hub &hub, tcp::socket socket) : hub_(hub), stream_(std::move(socket)) { ++hub_.connections; }
HttpSession::~HttpSession() { --hub_.connections; }

void HttpSession::run() {
    parser_.emplace();
    web::limitParser(*parser_);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
}

void HttpSession::onRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof) {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
    }
    if (ec) {
        // Anything the parser refuses (a malformed or oversized request).
        reply(web::refusal(web::Request{}, web::Verdict{400, web::Route::Page, "malformed request"}));
        return;
    }
    web::Request req = parser_->release();
    const web::Verdict v = web::checkRequest(req, hub_.port, hub_.options.token);
    if (v.status != 200) {
        reply(web::refusal(req, v));
        return;
    }
    if (v.route == web::Route::Socket) {
        stream_.expires_never();
        std::make_shared<SocketSession>(hub_, stream_.release_socket())->accept(req);
        return;
    }
    reply(hub_.answer(req, v));
}

void HttpSession::reply(web::Response res) {
    res_ = std::move(res);
    stream_.expires_after(kRequestTimeout);
    http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (!ec && self->res_.keep_alive()) {
            self->buffer_.consume(self->buffer_.size());
            self->run();
            return;
        }
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
}

// ---------------------------------------------------------------- WebSocket

SocketSession::SocketSession(Hub &hub, tcp::socket socket) : hub_(hub), ws_(std::move(socket)) { ++hub_.connections; }
SocketSession::~SocketSession() {
    hub_.sockets.erase(this);
    --hub_.connections;
}

void SocketSession::accept(const web::Request &req) {
    // The server's defaults: a handshake time-out, no idle pings, so a page
    // gets no message while nothing changes.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(web::kMessageLimit);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->open_ = true;
        self->hub_.sockets.insert(self.get());
        self->send(std::make_shared<const std::string>(web::encodeHello(self->hub_.snapshot)));
        self->read();
    });
}

void SocketSession::read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) {
            self->drop();
            return;
        }
        const std::string message = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        const auto input = self->ws_.got_text() ? web::decodeInput(message) : std::nullopt;
        if (!input) {
            // A page of ours sends nothing else: whoever does is cut off.
            self->hub_.sockets.erase(self.get());
            self->ws_.async_close(websocket::close_code::policy_error, [self](beast::error_code) {});
            return;
        }
        Hub &hub = self->hub_;
        if (input->kind == web::Input::Kind::Event) {
            hub.terminal.submit(input->event);
        } else {
            const std::string name = input->profile;
            hub.terminal.submitTask([&hub, name] {
                std::string error;
                bool ok = false;
                for (const auto &p : hub.options.profiles) ok = ok || p == name;
                if (!ok) error = "no card profile " + name;
                else if (hub.options.chooseProfile) ok = hub.options.chooseProfile(name, error);
                hub.post(web::encodeProfile(ok ? name : "", error), [ok, name](web::Snapshot &s) {
                    if (ok) s.card = name;
                });
            });
        }
        self->read();
    });
}

void SocketSession::send(std::shared_ptr<const std::string> message) {
    if (!open_) return;
    if (queue_.size() >= kMaxQueued) {  // a page that reads nothing any more
        drop();
        beast::get_lowest_layer(ws_).close();
        return;
    }
    queue_.push_back(std::move(message));
    if (queue_.size() == 1) write();  // else one is in flight: it sends the next
}

void SocketSession::write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
        if (!self->queue_.empty()) self->queue_.pop_front();
        if (ec) {
            self->drop();
            return;
        }
        if (!self->queue_.empty()) self->write();
    });
}

void SocketSession::drop() {
    open_ = false;
    queue_.clear();
    hub_.sockets.erase(this);
}

// ---------------------------------------------------------------- the front

struct WebFront::Impl {
    Hub hub;
    Impl(Terminal &t, Options o) : hub(t, std::move(o)) {}
};

WebFront::WebFront(Terminal &terminal, Options options) : impl_(std::make_unique<Impl>(terminal, std::move(options))) {
    impl_->hub.snapshot.profiles = impl_->hub.options.profiles;
    impl_->hub.snapshot.card = impl_->hub.options.card;
    const auto &lines = terminal.lines();
    for (int i = 0; i < kLcdLines; ++i) impl_->hub.snapshot.lines[i] = lines[i];
    impl_->hub.snapshot.status = terminal.statusText();
}

WebFront::~WebFront() {
    Hub &hub = impl_->hub;
    hub.ioc.stop();
    if (hub.thread.joinable()) hub.thread.join();
}

bool WebFront::start(std::string &error) {
    Hub &hub = impl_->hub;
    const std::string dir = hub.options.webDir;
    if (!readWhole(dir + "/index.html", hub.page) || !readWhole(dir + "/app.js", hub.script) ||
        !readWhole(dir + "/style.css", hub.style)) {
        error = "cannot read the web page (index.html, app.js, style.css) in " + dir;
        return false;
    }
    beast::error_code ec;
    const tcp::endpoint at(asio::ip::address_v4::loopback(), hub.options.port);
    hub.acceptor.open(at.protocol(), ec);
    // On Windows SO_REUSEADDR would let another program bind the same port
    // and take connections; the port is held exclusively there instead.
#ifdef _WIN32
    if (!ec) hub.acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
    if (!ec) hub.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
    if (!ec) hub.acceptor.bind(at, ec);
    if (!ec) hub.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(hub.options.port) + " for the web page: " + ec.message();
        return false;
    }
    hub.port = hub.acceptor.local_endpoint().port();
    hub.acceptNext();
    hub.thread = std::thread([&hub] { hub.ioc.run(); });
    return true;
}

std::uint16_t WebFront::port() const { return impl_->hub.port; }

std::string WebFront::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->hub.port) + "/?token=" + impl_->hub.options.token;
}

void WebFront::screenSettled(const LcdLine (&lines)[kLcdLines], int textMode) {
    std::array<LcdLine, kLcdLines> copy;
    for (int i = 0; i < kLcdLines; ++i) copy[static_cast<size_t>(i)] = lines[i];
    impl_->hub.post(web::encodeScreen(lines, textMode), [copy, textMode](web::Snapshot &s) {
        for (int i = 0; i < kLcdLines; ++i) s.lines[i] = copy[static_cast<size_t>(i)];
        s.textMode = textMode;
    });
}

void WebFront::printed(const std::string &line) {
    impl_->hub.post(web::encodePrinted(line), [line](web::Snapshot &s) {
        s.printed.push_back(line);
        if (s.printed.size() > Terminal::kPrinterLines) s.printed.erase(s.printed.begin());
    });
}

void WebFront::statusChanged(const std::string &text) {
    impl_->hub.post(web::encodeStatus(text), [text](web::Snapshot &s) { s.status = text; });
}

void WebFront::cardEvent(EventKind kind) {
    impl_->hub.post(web::encodeCard(kind), [](web::Snapshot &) {});
}

void WebFront::ending(int status) {
    Hub &hub = impl_->hub;
    if (!hub.thread.joinable()) return;
    hub.post(web::encodeEnd(status), [](web::Snapshot &) {});
    // A moment for the last messages to leave: up to half a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline) {
        auto idle = std::make_shared<std::promise<bool>>();
        auto done = idle->get_future();
        asio::post(hub.ioc, [&hub, idle] {
            bool all = true;
            for (SocketSession *s : hub.sockets) all = all && s->idle();
            idle->set_value(all);
        });
        if (done.wait_until(deadline) != std::future_status::ready || done.get()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace termsim
