#include "AttachServer.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#ifdef _WIN32
#include <boost/asio/windows/object_handle.hpp>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif
#include <boost/asio/signal_set.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>

#include "Devices.h"
#include "ExitStatus.h"
#include "Portable.h"
#include "ReaderModels.h"
#include "Terminal.h"
#include "termsdk.h"
#include "termsim_protocol.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace termsim {

namespace {

constexpr auto kHelloTimeout = std::chrono::seconds(5);
constexpr auto kChildGrace = std::chrono::seconds(10);  // after the script ends, before SIGTERM
constexpr size_t kMaxPending = 8;                       // connections that have not said hello yet

// 16 bytes from the system's random device as 32 hex digits.
std::string freshToken() {
    uint8_t bytes[16] = {};
    if (!portable::randomBytes(bytes, sizeof bytes)) {
        std::random_device rd;
        for (auto &b : bytes) b = static_cast<uint8_t>(rd());
    }
    static const char *const kHex = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// Compares without stopping at the first difference.
bool sameToken(const std::string &want, const char *got, size_t n) {
    if (want.empty() || n != want.size()) return false;
    unsigned diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned>(static_cast<uint8_t>(want[i]) ^ static_cast<uint8_t>(got[i]));
    return diff == 0;
}

std::vector<uint8_t> frame(uint8_t type, const std::function<void(tsp_writer &)> &fill) {
    std::vector<uint8_t> buf(TSP_MAX_FRAME);
    tsp_writer w;
    tsp_writer_init(&w, buf.data(), buf.size());
    tsp_begin(&w, type);
    if (fill) fill(w);
    buf.resize(tsp_end(&w));
    return buf;
}

std::string text(const tsp_text &t) { return std::string(t.data, t.length); }

}  // namespace

std::string resolveProgram(const std::string &program) { return portable::resolveProgram(program); }

struct AttachServer::Impl {
    struct Session;

    Options options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::string address, token;
    int port = 0;
    Terminal *terminal = nullptr;
    Devices *devices = nullptr;
    HostCallbacks lcd{};
    std::shared_ptr<Session> attached;  // the application, once its hello passed
    size_t pending = 0;
    bool scriptDone = false;
    bool inReceipt = false;  // lines printed since the last receipt end
    portable::ChildProcess child;
    bool childDone = false;
    int childStatus = 0;
    std::unique_ptr<asio::signal_set> signals;
#ifdef _WIN32
    std::unique_ptr<asio::windows::object_handle> childHandle;  // signalled when it ends
#else
    std::unique_ptr<asio::posix::stream_descriptor> keyboard;
#endif
    std::unique_ptr<asio::steady_timer> graceTimer;

    explicit Impl(const Options &o) : options(o) {}

    void log(const std::string &what) { terminal->status("attach: " + what); }

    // --------------------------------------------------------- session
    struct Session : std::enable_shared_from_this<Session> {
        Impl &server;
        tcp::socket socket;
        asio::steady_timer helloTimer;
        std::vector<uint8_t> in;
        uint8_t chunk[8192];
        std::deque<std::vector<uint8_t>> out;
        bool writing = false;
        bool greeted = false;
        bool closed = false;
        bool closeAfterWrite = false;

        Session(Impl &s, tcp::socket sock) : server(s), socket(std::move(sock)), helloTimer(s.io) {}

        void start() {
            helloTimer.expires_after(kHelloTimeout);
            helloTimer.async_wait([self = shared_from_this()](const boost::system::error_code &ec) {
                if (!ec && !self->greeted && !self->closed) self->close("no hello within 5 seconds");
            });
            read();
        }

        void read() {
            socket.async_read_some(
                asio::buffer(chunk), [self = shared_from_this()](const boost::system::error_code &ec, size_t n) {
                    if (self->closed) return;
                    if (ec) {
                        self->close(ec == asio::error::eof ? "the application closed the connection"
                                                           : "the connection failed: " + ec.message());
                        return;
                    }
                    self->in.insert(self->in.end(), self->chunk, self->chunk + n);
                    if (self->consume()) self->read();
                });
        }

        // Handles every whole frame received; false when the session ended.
        bool consume() {
            size_t at = 0;
            for (;;) {
                tsp_frame f;
                const int n = tsp_split(in.data() + at, in.size() - at, &f);
                if (n < 0) {
                    close("refused a frame longer than the protocol allows");
                    return false;
                }
                if (n == 0) break;
                tsp_client_msg m;
                const char *why = "";
                if (tsp_decode_client(&f, &m, &why) != 0) {
                    char type[8];
                    std::snprintf(type, sizeof type, "0x%02X", f.type);
                    close(std::string("refused a malformed message ") + type + ": " + why);
                    return false;
                }
                at += static_cast<size_t>(n);
                if (!handle(m) || closed) return false;
            }
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
            return true;
        }

        void send(std::vector<uint8_t> bytes) {
            if (closed || bytes.empty()) return;
            out.push_back(std::move(bytes));
            if (!writing) writeNext();
        }

        void writeNext() {
            if (out.empty()) {
                writing = false;
                if (closeAfterWrite) shut();
                return;
            }
            writing = true;
            asio::async_write(socket, asio::buffer(out.front()),
                              [self = shared_from_this()](const boost::system::error_code &ec, size_t) {
                                  if (ec) {
                                      self->close("the connection failed while sending: " + ec.message());
                                      return;
                                  }
                                  self->out.pop_front();
                                  self->writeNext();
                              });
        }

        // Sends what is queued, then closes.
        void finishWith(std::vector<uint8_t> last, const std::string &why) {
            if (closed) return;
            send(std::move(last));
            closeAfterWrite = true;
            if (!writing) shut();
            server.ended(*this, why);
        }

        void shut() {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
            helloTimer.cancel();
        }

        void close(const std::string &why) {
            if (closed) return;
            shut();
            server.ended(*this, why);
        }

        bool handle(const tsp_client_msg &m);
    };

    // A session ended: logged once; the application slot is free again.
    void ended(Session &s, const std::string &why) {
        if (s.closed) return;
        const bool wasApp = attached.get() == &s;
        if (!s.greeted && pending > 0) --pending;
        s.closed = true;
        log(why);
        if (wasApp) {
            attached.reset();
            afterDetach();
        }
    }

    void refuse(Session &s, uint8_t reason, const std::string &why) {
        s.greeted = true;  // no longer pending
        if (pending > 0) --pending;
        s.finishWith(frame(TSP_REFUSED,
                           [&](tsp_writer &w) {
                               tsp_put_u8(&w, reason);
                               tsp_put_u16(&w, TSP_MAJOR);
                               tsp_put_u16(&w, TSP_MINOR);
                               tsp_put_text(&w, why.c_str());
                           }),
                     "refused an application: " + why);
    }

    bool hello(Session &s, const tsp_client_msg &m) {
        if (m.major != TSP_MAJOR) {
            refuse(s, TSP_REFUSE_VERSION,
                   "other protocol version: the application speaks " + std::to_string(m.major) + "." +
                       std::to_string(m.minor) + ", termsim " + std::to_string(TSP_MAJOR) + "." +
                       std::to_string(TSP_MINOR));
            return false;
        }
        if (!sameToken(token, m.token.data, m.token.length)) {
            refuse(s, TSP_REFUSE_TOKEN, m.token.length == 0 ? "no token" : "wrong token");
            return false;
        }
        if (attached) {
            refuse(s, TSP_REFUSE_BUSY, "another application is attached");
            return false;
        }
        if (!options.program.empty() && childDone) {
            refuse(s, TSP_REFUSE_BUSY, "the program has ended");
            return false;
        }
        s.greeted = true;
        if (pending > 0) --pending;
        s.helloTimer.cancel();
        attached = s.shared_from_this();
        s.send(frame(TSP_WELCOME, [&](tsp_writer &w) {
            tsp_put_u16(&w, TSP_MAJOR);
            tsp_put_u16(&w, TSP_MINOR);
            tsp_put_u16(&w, static_cast<uint16_t>(options.acquirerPort));
            tsp_put_u8(&w, static_cast<uint8_t>(options.acquirerHost.size()));
            tsp_put_bytes(&w, options.acquirerHost.data(), options.acquirerHost.size());
        }));
        lcd.clearScreen();  // the application draws its first screen
        log("application attached");
        return true;
    }

    void applyDisplay(const tsp_client_msg &m) {
        uint16_t at = 0;
        tsp_display_op op;
        while (tsp_next_op(m.ops, m.opsLength, &at, &op) == 1) {
            const std::string t = text(op.text);
            switch (op.op) {
                case TSP_OP_CLEAR_SCREEN: lcd.clearScreen(); break;
                case TSP_OP_CLEAR_LINES: lcd.clearLines(op.a, op.b); break;
                case TSP_OP_TEXT: lcd.displayText(t.c_str(), op.line, op.align, op.highlight); break;
                case TSP_OP_LOCATE: lcd.locatePosition(op.a, op.b); break;
                case TSP_OP_TEXT_MODE: lcd.setTextMode(op.a); break;
                case TSP_OP_TEXT_AT: lcd.showTextAtPosition(t.c_str(), op.a, op.b, op.c); break;
                default: break;
            }
        }
        // Headless with a script, screens settle at the key polls; without
        // one (a browser is the keypad) each batch the client sends is a
        // settled screen, since it sends when it waits for a key.
        if (!options.headless || !terminal->scripted()) terminal->flushFrame();
    }

    // The application waits for a key: with a script, one step of it (a
    // key, or a card event, a pause, the end); from the keyboard the key
    // comes when it is typed.
    void poll(Session &s) {
        terminal->flushFrame();
        if (!terminal->scripted()) return;
        if (scriptDone) return;
        if (terminal->pollKey()) {
            const int k = terminal->popKey();
            if (k != 0) {
                s.send(frame(TSP_KEY, [&](tsp_writer &w) { tsp_put_u8(&w, static_cast<uint8_t>(k)); }));
                return;
            }
        }
        if (!scriptDone && !s.closed) s.send(frame(TSP_IDLE, nullptr));
    }

    std::vector<uint8_t> transmit(const tsp_client_msg &m) {
        std::vector<uint8_t> reply(m.capacity, 0);
        std::vector<uint8_t> request(m.data, m.data + m.dataLength);
        int32_t length = m.lengthOnEntry;
        ReaderTransmitFn fn = m.link == TSP_LINK_KWT350   ? readerdev::Kwt350Model::transmitFn()
                              : m.link == TSP_LINK_MODULE ? readerdev::PiccModuleModel::transmitFn()
                                                          : readerdev::XolModel::transmitFn();
        int32_t rc;
        if (m.shared != 0) {
            std::memcpy(reply.data(), m.data, m.dataLength);
            rc = fn(reply.data(), m.dataLength, reply.data(), &length);
        } else {
            if (request.empty()) request.push_back(0);  // a buffer to point at
            rc = fn(request.data(), m.dataLength, reply.data(), &length);
        }
        return frame(TSP_REPLY, [&](tsp_writer &w) {
            tsp_put_u32(&w, m.seq);
            tsp_put_i32(&w, rc);
            tsp_put_i32(&w, length);
            tsp_put_u16(&w, static_cast<uint16_t>(reply.size()));
            tsp_put_bytes(&w, reply.data(), reply.size());
        });
    }

    void receiptEnd() {
        if (!inReceipt) return;
        inReceipt = false;
        std::string error;
        if (!terminal->endReceipt(error)) log("the receipt could not be saved: " + error);
    }

    // ------------------------------------------------------ the waiting
    void showWaiting() {
        lcd.clearScreen();
        lcd.displayText("WAITING FOR", 2, ALIGN_CENTER, 0);
        lcd.displayText("APPLICATION", 3, ALIGN_CENTER, 0);
        // The address is in the status line: the screen stays the same from
        // run to run, so a recording replays.
        terminal->flushFrame();
    }

    void afterDetach() {
        receiptEnd();            // what it printed is kept
        terminal->flushFrame();  // the application's last screen stays in the output
        if (endIfDone()) return;
        showWaiting();
    }

    // Ends termsim when nothing is left to serve: the child has ended (and
    // its connection with it), or the script ran out with no child.
    bool endIfDone() {
        if (!options.program.empty()) {
            if (childDone && !attached) terminal->finish(childStatus);
            return false;
        }
        if (scriptDone && !attached) terminal->finish(terminal->exitStatus());
        return false;
    }

    void onScriptEnd() {
        if (scriptDone) return;
        scriptDone = true;
        if (attached) {
            std::shared_ptr<Session> s = attached;
            s->finishWith(frame(TSP_GOODBYE, [](tsp_writer &w) { tsp_put_text(&w, "the script has ended"); }),
                          "the script has ended: the application is detached");
        }
        if (!options.program.empty() && !childDone) {
            graceTimer = std::make_unique<asio::steady_timer>(io, kChildGrace);
            graceTimer->async_wait([this](const boost::system::error_code &ec) {
                if (!ec && !childDone && child.started()) {
                    log("the program did not end after the script: SIGTERM");
                    stopChild();
                }
            });
        }
        endIfDone();
    }

    // ------------------------------------------------------ the child
    bool startChild(std::string &error) {
        const bool started = portable::startProcess(options.program, !options.headless, child, error);
#ifdef _WIN32
        if (started) {
            childHandle = std::make_unique<asio::windows::object_handle>(io, reinterpret_cast<HANDLE>(child.handle));
            childHandle->async_wait([this](const boost::system::error_code &ec) {
                if (!ec) reapChild();
            });
        }
#endif
        return started;
    }

    // SIGTERM; on Windows the process is ended with the status 128+15 a
    // signal would give.
    void stopChild() {
#ifdef _WIN32
        TerminateProcess(reinterpret_cast<HANDLE>(child.handle), 128 + SIGTERM);
#else
        kill(static_cast<pid_t>(child.handle), SIGTERM);
#endif
    }

    void reapChild() {
        if (!child.started() || childDone) return;
#ifdef _WIN32
        DWORD code = 1;
        if (!GetExitCodeProcess(reinterpret_cast<HANDLE>(child.handle), &code) || code == STILL_ACTIVE) return;
        childStatus = static_cast<int>(code);
#else
        int status = 0;
        const pid_t r = waitpid(static_cast<pid_t>(child.handle), &status, WNOHANG);
        if (r != static_cast<pid_t>(child.handle)) return;
        childStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
#endif
        childDone = true;
        log("the program ended with status " + std::to_string(childStatus));
        if (graceTimer) graceTimer->cancel();
        endIfDone();
    }

    void waitSignals() {
        signals->async_wait([this](const boost::system::error_code &ec, int sig) {
            if (ec) return;
#ifndef _WIN32
            if (sig == SIGCHLD) {
                reapChild();
            } else
#endif
            {
                if (child.started() && !childDone) stopChild();
                terminal->finish(options.program.empty() ? terminal->exitStatus() : 128 + sig);
            }
            waitSignals();
        });
    }

    // ------------------------------------------------------ the keyboard
#ifndef _WIN32
    void waitKeyboard() {
        keyboard->async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code &ec) {
            if (ec) return;
            takeKeys();
            waitKeyboard();
        });
    }
#endif

    // The keys typed or clicked (a view's input) go to the application.
    void takeKeys() {
        while (terminal->pollKey()) {
            const int k = terminal->popKey();
            if (k == 0) break;
            if (attached) {
                attached->send(frame(TSP_KEY, [&](tsp_writer &w) { tsp_put_u8(&w, static_cast<uint8_t>(k)); }));
            } else if (k == KEY_CANCEL && options.program.empty()) {
                terminal->finish(terminal->exitStatus());  // Esc while waiting ends termsim
            }
        }
    }

    void accept() {
        acceptor.async_accept([this](const boost::system::error_code &ec, tcp::socket sock) {
            if (!ec) {
                if (pending >= kMaxPending) {
                    boost::system::error_code ignored;
                    sock.close(ignored);
                    log("refused a connection: too many without a hello");
                } else {
                    boost::system::error_code ignored;
                    sock.set_option(tcp::no_delay(true), ignored);
                    ++pending;
                    std::make_shared<Session>(*this, std::move(sock))->start();
                }
            }
            accept();
        });
    }
};

bool AttachServer::Impl::Session::handle(const tsp_client_msg &m) {
    if (!greeted) {
        if (m.type != TSP_HELLO) {
            close("refused a message before the hello");
            return false;
        }
        return server.hello(*this, m);
    }
    if (server.attached.get() != this) return false;
    switch (m.type) {
        case TSP_HELLO: close("refused a second hello"); return false;
        case TSP_DISPLAY: server.applyDisplay(m); break;
        case TSP_POLL: server.poll(*this); break;
        case TSP_TRANSMIT: send(server.transmit(m)); break;
        case TSP_PRINT:
            // A receipt's lines go to the receipts file in one write, at its end.
            if (!server.inReceipt) {
                server.terminal->beginReceipt();
                server.inReceipt = true;
            }
            server.terminal->printLine(text(m.text));
            break;
        case TSP_RECEIPT_END: server.receiptEnd(); break;
        case TSP_STATUS: server.terminal->status(text(m.text)); break;
        case TSP_OUTCOME:
            server.terminal->setExitStatus(m.code);
            server.devices->forgetSale();
            break;
        case TSP_BYE: close("the application detached"); return false;
        default: close("refused an unknown message"); return false;
    }
    return true;
}

AttachServer::AttachServer(const Options &options) : impl_(std::make_unique<Impl>(options)) {}
AttachServer::~AttachServer() = default;

bool AttachServer::listen(std::string &error) {
    boost::system::error_code ec;
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl_->acceptor.open(at.protocol(), ec);
    if (!ec) impl_->acceptor.bind(at, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on 127.0.0.1: " + ec.message();
        return false;
    }
    portable::noInherit(static_cast<intptr_t>(impl_->acceptor.native_handle()));
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->address = "127.0.0.1:" + std::to_string(impl_->port);
    impl_->token = freshToken();
    // Only the user may read the token.
    return portable::writePrivateFile("attach.env", envLines(), error);
}

std::string AttachServer::envLines() const {
    return "TERMSIM_ADDRESS=" + impl_->address + "\nTERMSIM_TOKEN=" + impl_->token + "\n";
}
const std::string &AttachServer::address() const { return impl_->address; }
const std::string &AttachServer::token() const { return impl_->token; }

int AttachServer::run(Terminal &terminal, Devices &devices) {
    Impl &s = *impl_;
    s.terminal = &terminal;
    s.devices = &devices;
    s.lcd = terminal.callbacks();
    terminal.onScriptEnd([&s] { s.onScriptEnd(); });
#ifdef _WIN32
    s.signals = std::make_unique<asio::signal_set>(s.io, SIGINT, SIGTERM);
#else
    s.signals = std::make_unique<asio::signal_set>(s.io, SIGCHLD, SIGINT, SIGTERM);
#endif
    s.waitSignals();
    if (!s.options.program.empty()) {
        portable::setEnvironment("TERMSIM_ADDRESS", s.address);
        portable::setEnvironment("TERMSIM_TOKEN", s.token);
        std::string error;
        if (!s.startChild(error)) terminal.fail(kExitCannotRun, error);
    }
    // Input of the views (the browser's keypad) wakes the server up.
    if (!terminal.scripted()) terminal.onInput([&s] { asio::post(s.io, [&s] { s.takeKeys(); }); });
    s.showWaiting();
    terminal.status("waiting for an application at " + s.address);
#ifndef _WIN32
    if (!terminal.scripted() && !s.options.headless) {
        s.keyboard = std::make_unique<asio::posix::stream_descriptor>(s.io, ::dup(STDIN_FILENO));
        s.waitKeyboard();
    }
#endif
    s.accept();
    s.io.run();
    return terminal.exitStatus();
}

}  // namespace termsim
