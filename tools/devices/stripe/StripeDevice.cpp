#include "StripeDevice.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <ctime>

namespace stripedev {

namespace {

constexpr uint8_t kStart = 0x02;
constexpr uint8_t kEnd = 0x03;

#ifdef _WIN32
HANDLE handleOf(std::intptr_t line) { return reinterpret_cast<HANDLE>(line); }

void pauseMs(unsigned ms) { Sleep(ms); }

bool writeAll(std::intptr_t line, const uint8_t *p, size_t n) {
    COMMTIMEOUTS t{};
    t.WriteTotalTimeoutConstant = 10000;
    DWORD written = 0;
    return SetCommTimeouts(handleOf(line), &t) &&
           WriteFile(handleOf(line), p, static_cast<DWORD>(n), &written, nullptr) && written == n;
}

// Up to n bytes from the line: what waits there at once, else the first
// byte within 50 ms (so that the loop sees a stop request). 0 when nothing
// came, -1 when the line failed.
int readSome(std::intptr_t line, uint8_t *buf, size_t n) {
    const HANDLE h = handleOf(line);
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(h, &errors, &stat)) return -1;
    COMMTIMEOUTS t{};
    DWORD ask = 1;
    if (stat.cbInQue > 0) {
        ask = stat.cbInQue < n ? stat.cbInQue : static_cast<DWORD>(n);
        t.ReadIntervalTimeout = MAXDWORD;
    } else {
        t.ReadTotalTimeoutConstant = 50;
    }
    DWORD got = 0;
    if (!SetCommTimeouts(h, &t) || !ReadFile(h, buf, ask, &got, nullptr)) return -1;
    return static_cast<int>(got);
}
#else
void pauseMs(unsigned ms) {
    timespec req{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

bool writeAll(std::intptr_t line, const uint8_t *p, size_t n) {
    const int fd = static_cast<int>(line);
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}
#endif

bool knownCommand(uint8_t c1, uint8_t c2, Command &out) {
    const uint16_t v = static_cast<uint16_t>((c1 << 8) | c2);
    switch (static_cast<Command>(v)) {
        case Command::PowerUp:
        case Command::SwipeQuery:
        case Command::TrackData:
        case Command::PowerDown: out = static_cast<Command>(v); return true;
    }
    return false;
}

}  // namespace

StripeDevice::StripeDevice(std::intptr_t masterFd) : master_(masterFd) {}

StripeDevice::~StripeDevice() { stop(); }

#ifdef _WIN32
bool StripeDevice::start() {
    if (thread_.joinable()) return true;
    stopping_ = false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void StripeDevice::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    thread_.join();
}
#else
bool StripeDevice::start() {
    if (thread_.joinable()) return true;
    if (pipe2(wake_, O_CLOEXEC) != 0) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void StripeDevice::stop() {
    if (!thread_.joinable()) return;
    const uint8_t b = 1;
    (void)writeAll(wake_[1], &b, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
}
#endif

void StripeDevice::setReplies(const Replies &r) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_ = r;
}

void StripeDevice::setStatus(const std::string &status) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.status = status;
}

void StripeDevice::setFault(Fault f) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = f;
}

void StripeDevice::setByteGapMs(unsigned ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    gapMs_ = ms;
}

void StripeDevice::setOversizeLength(unsigned length) {
    std::lock_guard<std::mutex> lock(mutex_);
    oversize_ = length > 0xFFFF ? 0xFFFF : length;
}

void StripeDevice::setHangUp(std::function<void()> hangUp) {
    std::lock_guard<std::mutex> lock(mutex_);
    hangUp_ = std::move(hangUp);
}

void StripeDevice::swipe(const std::string &tracks) {
    std::lock_guard<std::mutex> lock(mutex_);
    cardPending_ = true;
    tracks_ = tracks;
}

void StripeDevice::swipeAfter(unsigned queries, const std::string &tracks) {
    std::lock_guard<std::mutex> lock(mutex_);
    swipeArmed_ = true;
    swipeAfter_ = queries;
    armedTracks_ = tracks;
}

std::vector<Command> StripeDevice::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool StripeDevice::waitForRequests(size_t n, unsigned timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

std::vector<uint8_t> StripeDevice::frame(const std::string &payload) {
    std::vector<uint8_t> f;
    f.reserve(payload.size() + 4);
    f.push_back(kStart);
    f.push_back(static_cast<uint8_t>((payload.size() >> 8) & 0xFF));
    f.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(kEnd);
    return f;
}

void StripeDevice::send(const std::vector<uint8_t> &bytes, bool byteAtATime, unsigned gapMs) {
    if (!byteAtATime) {
        (void)writeAll(master_, bytes.data(), bytes.size());
        return;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) pauseMs(gapMs);
        if (!writeAll(master_, &bytes[i], 1)) return;
    }
}

bool StripeDevice::answer(Command c) {
    std::string payload;
    Fault fault;
    unsigned gap;
    unsigned oversize;
    std::function<void()> hangUp;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fault = fault_;
        gap = gapMs_;
        oversize = oversize_;
        hangUp = hangUp_;
        switch (c) {
            case Command::SwipeQuery:
                if (!cardPending_ && swipeArmed_) {
                    if (swipeAfter_ == 0) {
                        cardPending_ = true;
                        tracks_ = armedTracks_;
                        swipeArmed_ = false;
                    } else {
                        --swipeAfter_;
                    }
                }
                payload = cardPending_ ? replies_.cardStatus : replies_.noCardStatus;
                break;
            case Command::TrackData:
                payload = replies_.status + tracks_;
                cardPending_ = false;
                break;
            case Command::PowerUp:
            case Command::PowerDown: payload = replies_.status; break;
        }
        requests_.push_back(c);
    }
    changed_.notify_all();

    std::vector<uint8_t> f;
    switch (fault) {
        case Fault::Silent: return true;
        case Fault::HangUp:
            if (hangUp) hangUp();
            return false;
        case Fault::ShortPayload: f = frame(payload.substr(0, 4)); break;
        case Fault::Oversize:
            payload.resize(oversize, '9');
            f = frame(payload);
            break;
        case Fault::Truncated: {
            f = frame(payload);
            const size_t promised = payload.size() + 2;
            f[1] = static_cast<uint8_t>((promised >> 8) & 0xFF);
            f[2] = static_cast<uint8_t>(promised & 0xFF);
            f.pop_back();
            break;
        }
        case Fault::NoEndByte:
            f = frame(payload);
            f.pop_back();
            break;
        case Fault::WrongStart:
            f = frame(payload);
            f[0] = 0x06;
            break;
        case Fault::None:
        case Fault::ByteAtATime: f = frame(payload); break;
    }
    send(f, fault == Fault::ByteAtATime, gap);
    return true;
}

void StripeDevice::serve() {
    std::vector<uint8_t> pending;
#ifdef _WIN32
    for (;;) {
        if (stopping_) return;
        uint8_t buf[256];
        const int k = readSome(master_, buf, sizeof buf);
        if (k < 0) return;
        if (k == 0) continue;
#else
    const int master = static_cast<int>(master_);
    bool masterGone = false;
    for (;;) {
        pollfd p[2] = {{wake_[0], POLLIN, 0}, {master, static_cast<short>(masterGone ? 0 : POLLIN), 0}};
        // While no slave is open the master reports a hang-up at once; look
        // again a little later instead of spinning.
        const int ready = ::poll(p, 2, masterGone ? 20 : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        if ((p[0].revents & POLLIN) != 0) return;
        if (masterGone) {
            masterGone = false;
            continue;
        }
        if ((p[1].revents & POLLNVAL) != 0) return;
        if ((p[1].revents & POLLIN) == 0) {
            if ((p[1].revents & (POLLHUP | POLLERR)) != 0) masterGone = true;
            continue;
        }
        uint8_t buf[256];
        const ssize_t k = ::read(master, buf, sizeof buf);
        if (k <= 0) {
            if (k < 0 && errno == EINTR) continue;
            masterGone = true;
            continue;
        }
#endif
        pending.insert(pending.end(), buf, buf + k);
        // Requests are 02 00 01 c1 c2; anything else is line noise.
        size_t i = 0;
        while (pending.size() - i >= 5) {
            Command c;
            if (pending[i] == kStart && pending[i + 1] == 0x00 && pending[i + 2] == 0x01 &&
                knownCommand(pending[i + 3], pending[i + 4], c)) {
                if (!answer(c)) return;
                i += 5;
            } else {
                ++i;
            }
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

const char *faultName(Fault f) {
    switch (f) {
        case Fault::None: return "none";
        case Fault::WrongStart: return "wrong-start";
        case Fault::ShortPayload: return "short-payload";
        case Fault::Silent: return "silent";
        case Fault::ByteAtATime: return "byte-at-a-time";
        case Fault::Oversize: return "oversize";
        case Fault::Truncated: return "truncated";
        case Fault::NoEndByte: return "no-end-byte";
        case Fault::HangUp: return "hang-up";
    }
    return "none";
}

bool parseFault(const std::string &name, Fault &out) {
    for (Fault f : {Fault::None, Fault::WrongStart, Fault::ShortPayload, Fault::Silent, Fault::ByteAtATime,
                    Fault::Oversize, Fault::Truncated, Fault::NoEndByte, Fault::HangUp}) {
        if (name == faultName(f)) {
            out = f;
            return true;
        }
    }
    return false;
}

}  // namespace stripedev
