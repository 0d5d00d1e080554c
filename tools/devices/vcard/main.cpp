// vcard: serves a virtual card to the vpcd reader driver of a PC/SC service
// and takes orders on a control socket.
//
//   vcard [--host 127.0.0.1] [--port 35963] [--atr HEX] [--removed]
//         [--control PATH] [--card PROFILE.json]
//
// The card is the virtual EMV card of tools/devices/card with the default
// profile or the profile file given; --atr replaces the profile's ATR.
//
// The control socket (a Unix stream socket at PATH) takes one command per
// line and answers one line, "ok ..." or "error ...":
//   ping             ok
//   insert [ATR]     connects the card to the driver (with that ATR, hex)
//   remove           disconnects the card
//   state            ok inserted <ATR> | ok removed <ATR>
//   commands         ok <number of APDUs the card answered>
//
//   vcard --send PATH COMMAND...   sends one command to a running vcard,
//                                  prints the answer; exit 0 on "ok".
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Card.h"
#include "VpcdLink.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

constexpr uint32_t kConnectDeadlineMs = 10000;

struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 35963;
    std::string control;
    bool inserted = true;
    vcard::Bytes atr;  // empty: the profile's
    emvcard::Profile profile = emvcard::defaultProfile();
};

[[noreturn]] void usage(const char *msg) {
    std::fprintf(stderr, "vcard: %s\n", msg);
    std::fprintf(stderr,
                 "usage: vcard [--host ADDR] [--port N] [--atr HEX] [--removed] [--control PATH]\n"
                 "             [--card PROFILE.json]\n");
    std::exit(2);
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (a == "--host") o.host = value();
        else if (a == "--port") o.port = static_cast<uint16_t>(std::strtoul(value().c_str(), nullptr, 10));
        else if (a == "--control") o.control = value();
        else if (a == "--removed") o.inserted = false;
        else if (a == "--atr") {
            if (!emvcard::parseHex(value(), o.atr) || o.atr.empty()) usage("bad ATR");
        } else if (a == "--card") {
            std::string error;
            auto p = emvcard::loadProfileFile(value(), error);
            if (!p) usage(error.c_str());
            o.profile = std::move(*p);
        } else usage(("unknown option " + a).c_str());
    }
    return o;
}

int listenControl(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) usage("control path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        std::fprintf(stderr, "vcard: control socket %s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

struct Client {
    int fd;
    std::string pending;
};

class Server {
public:
    Server(Options o, const sigset_t &waitMask) : opt_(std::move(o)), card_(opt_.profile), waitMask_(waitMask) {
        if (!opt_.atr.empty()) card_.setAtr(opt_.atr);
    }

    bool insert(std::string &error) {
        link_.close();
        return link_.connect(opt_.host, opt_.port, kConnectDeadlineMs, error);
    }

    std::string command(const std::string &line) {
        std::string verb = line;
        std::string arg;
        const size_t sp = line.find(' ');
        if (sp != std::string::npos) {
            verb = line.substr(0, sp);
            arg = line.substr(sp + 1);
        }
        if (verb == "ping") return "ok";
        if (verb == "state")
            return std::string("ok ") + (link_.connected() ? "inserted " : "removed ") + emvcard::toHex(card_.atr());
        if (verb == "commands") return "ok " + std::to_string(card_.commandCount());
        if (verb == "remove") {
            link_.close();
            card_.powerOff();
            return "ok";
        }
        if (verb == "insert") {
            if (!arg.empty()) {
                vcard::Bytes atr;
                if (!emvcard::parseHex(arg, atr) || atr.empty()) return "error bad ATR";
                card_.setAtr(atr);
            }
            std::string error;
            if (!insert(error)) return "error " + error;
            return "ok";
        }
        return "error unknown command";
    }

    int run(int controlFd) {
        if (opt_.inserted) {
            std::string error;
            if (!insert(error)) {
                std::fprintf(stderr, "vcard: %s\n", error.c_str());
                return 1;
            }
        }
        while (g_stop == 0) {
            std::vector<pollfd> fds;
            if (controlFd >= 0) fds.push_back({controlFd, POLLIN, 0});
            const size_t firstClient = fds.size();
            for (const Client &c : clients_) fds.push_back({c.fd, POLLIN, 0});
            const size_t linkIndex = fds.size();
            if (link_.connected()) fds.push_back({link_.fd(), POLLIN, 0});
            if (fds.empty()) {
                ::sigsuspend(&waitMask_);
                continue;
            }
            // The stop signals are blocked except while waiting here, so one
            // that arrives between the check above and the wait is not lost.
            if (::ppoll(fds.data(), fds.size(), nullptr, &waitMask_) < 0) {
                if (errno == EINTR) continue;
                std::perror("vcard: poll");
                return 1;
            }
            if (link_.connected() && linkIndex < fds.size() && (fds[linkIndex].revents & (POLLIN | POLLHUP | POLLERR)))
                link_.serveOne(card_);
            for (size_t i = clients_.size(); i-- > 0;) {
                if (fds[firstClient + i].revents & (POLLIN | POLLHUP | POLLERR)) serveClient(i);
            }
            if (controlFd >= 0 && (fds[0].revents & POLLIN)) {
                const int c = ::accept4(controlFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) clients_.push_back({c, {}});
            }
        }
        for (const Client &c : clients_) ::close(c.fd);
        return 0;
    }

private:
    void serveClient(size_t i) {
        char buf[512];
        const ssize_t got = ::recv(clients_[i].fd, buf, sizeof buf, 0);
        if (got <= 0) {
            ::close(clients_[i].fd);
            clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
        std::string &pending = clients_[i].pending;
        pending.append(buf, static_cast<size_t>(got));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::string answer = command(line) + "\n";
            ::send(clients_[i].fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        if (pending.size() > 4096) pending.clear();
    }

    Options opt_;
    emvcard::Card card_;
    vcard::VpcdLink link_;
    std::vector<Client> clients_;
    sigset_t waitMask_;
};

int sendCommand(const char *path, const std::string &line) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path) return 2;
    std::strcpy(addr.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "vcard: %s: %s\n", path, std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return 1;
    }
    const std::string msg = line + "\n";
    ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    std::string answer;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer.push_back(c);
    ::close(fd);
    std::printf("%s\n", answer.c_str());
    return answer.rfind("ok", 0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--send") == 0) {
        std::string line = argv[3];
        for (int i = 4; i < argc; ++i) line += std::string(" ") + argv[i];
        return sendCommand(argv[2], line);
    }
    Options opt = parse(argc, argv);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigset_t waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    const int controlFd = opt.control.empty() ? -1 : listenControl(opt.control);
    Server server(opt, waitMask);
    const int rc = server.run(controlFd);
    if (controlFd >= 0) {
        ::close(controlFd);
        ::unlink(opt.control.c_str());
    }
    return rc;
}
