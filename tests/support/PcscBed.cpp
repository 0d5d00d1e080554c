#include "PcscBed.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <winscard.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace pcscbed {
namespace {

// The bed's pcscd listens in the bed's directory (beside the card's control
// socket), not at the machine's default path; the pcsc-lite client library
// finds it through PCSCLITE_CSOCK_NAME, which must be set before the first
// context of the process is made.
const bool g_socketNamed = [] {
    const char *control = std::getenv("TERMSDK_VCARD_CONTROL");
    if (control == nullptr || std::getenv("PCSCLITE_CSOCK_NAME") != nullptr) return false;
    std::string dir(control);
    const auto slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    return setenv("PCSCLITE_CSOCK_NAME", (dir + "/run/pcscd.comm").c_str(), 0) == 0;
}();

using Clock = std::chrono::steady_clock;

// A context of the helper's own, released again at the end of each wait.
class Context {
public:
    Context() { ok_ = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx_) == SCARD_S_SUCCESS; }
    ~Context() {
        if (ok_) SCardReleaseContext(ctx_);
    }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    bool ok() const { return ok_; }
    SCARDCONTEXT get() const { return ctx_; }

private:
    SCARDCONTEXT ctx_ = 0;
    bool ok_ = false;
};

std::vector<uint8_t> fromHex(const std::string &hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// Waits until pred(state, atr) holds for the reader, using pcscd's
// status-change notification, until the deadline.
template <typename Pred>
bool waitFor(const char *reader, Pred pred) {
    Context ctx;
    if (!ctx.ok()) return false;
    SCARD_READERSTATE rs{};
    rs.szReader = reader;
    rs.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const LONG rc = SCardGetStatusChange(ctx.get(), static_cast<DWORD>(left), &rs, 1);
        if (rc == SCARD_E_TIMEOUT) return false;
        if (rc != SCARD_S_SUCCESS) return false;
        const uint32_t state = static_cast<uint32_t>(rs.dwEventState & 0xFFFF);
        const std::vector<uint8_t> atr(rs.rgbAtr, rs.rgbAtr + (rs.cbAtr <= MAX_ATR_SIZE ? rs.cbAtr : 0));
        if (pred(state, atr)) return true;
        rs.dwCurrentState = rs.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    }
}

}  // namespace

std::string controlPath() {
    const char *p = std::getenv("TERMSDK_VCARD_CONTROL");
    return p != nullptr ? p : "";
}

bool command(const std::string &line, std::string *answer) {
    const std::string path = controlPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval tv{};
    tv.tv_sec = kDeadlineMs / 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
        const std::string msg = line + "\n";
        if (::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(msg.size())) {
            std::string got;
            char c;
            while (::recv(fd, &c, 1, 0) == 1 && c != '\n') got.push_back(c);
            ok = got.rfind("ok", 0) == 0;
            if (answer != nullptr) *answer = got;
        }
    }
    ::close(fd);
    return ok;
}

bool removeCard() {
    if (!command("remove")) return false;
    return waitFor(kReader,
                   [](uint32_t state, const std::vector<uint8_t> &) { return (state & SCARD_STATE_EMPTY) != 0; });
}

bool insertCard(const std::string &atrHex) {
    // Out first, so pcscd sees a new card even when it polls only after the
    // card is back in.
    if (!removeCard()) return false;
    if (!command("insert " + atrHex)) return false;
    const std::vector<uint8_t> want = fromHex(atrHex);
    return waitFor(kReader, [&](uint32_t state, const std::vector<uint8_t> &atr) {
        return (state & SCARD_STATE_PRESENT) != 0 && atr == want;
    });
}

bool readerState(const char *reader, ReaderState &out) {
    Context ctx;
    if (!ctx.ok()) return false;
    SCARD_READERSTATE rs{};
    rs.szReader = reader;
    rs.dwCurrentState = SCARD_STATE_UNAWARE;
    if (SCardGetStatusChange(ctx.get(), 0, &rs, 1) != SCARD_S_SUCCESS) return false;
    out.state = static_cast<uint32_t>(rs.dwEventState & 0xFFFF);
    out.atr.assign(rs.rgbAtr, rs.rgbAtr + (rs.cbAtr <= MAX_ATR_SIZE ? rs.cbAtr : 0));
    return true;
}

}  // namespace pcscbed
