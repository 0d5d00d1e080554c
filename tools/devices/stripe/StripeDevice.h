// A simulated magnetic stripe reader on the master side of a
// pseudo-terminal (on Windows: on a handle of the line's far end). It answers the four requests (02 00 01 c1 c2) like the
// device: start byte 0x02, big-endian payload length, payload (five status
// digits, then data), end byte 0x03, each reply in one write. On request it
// misbehaves in the ways a real line or device can.
//
// It serves on its own thread between start() and stop() (or destruction);
// every setter may be called while it serves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stripedev {

enum class Command : uint16_t {
    PowerUp = 0x0200,
    SwipeQuery = 0x0202,
    TrackData = 0x0003,
    PowerDown = 0x0204,
};

enum class Fault {
    None,
    WrongStart,    // the reply begins with 0x06 instead of 0x02
    ShortPayload,  // a payload of 4 bytes: the status without its last digit
    Silent,        // no reply at all
    ByteAtATime,   // every byte in its own write, byteGapMs apart
    Oversize,      // a payload longer than 511 bytes (oversizeLength)
    Truncated,     // the length promises 2 bytes more than follow, no end byte
    NoEndByte,     // the whole payload, then nothing
    HangUp,        // no reply: the device hangs up (see setHangUp) and stops serving
};

struct Replies {
    std::string status = "00000";        // power up, power down, track data
    std::string noCardStatus = "00001";  // swipe query while no card is pending
    std::string cardStatus = "00000";    // swipe query while a card is pending
};

class StripeDevice {
public:
    // Serves on masterFd (on Windows: a comm handle of the far end, as an
    // integer), which stays owned by the caller.
    explicit StripeDevice(std::intptr_t masterFd);
    ~StripeDevice();
    StripeDevice(const StripeDevice &) = delete;
    StripeDevice &operator=(const StripeDevice &) = delete;

    bool start();
    void stop();

    void setReplies(const Replies &r);
    void setStatus(const std::string &status);  // Replies::status only
    void setFault(Fault f);
    void setByteGapMs(unsigned ms);
    void setOversizeLength(unsigned length);
    // What hanging up means for Fault::HangUp, called on the device's thread
    // when the request arrives: typically closing the master of the pair.
    void setHangUp(std::function<void()> hangUp);
    // A card is swiped: the swipe query answers cardStatus until the next
    // track-data request, which answers status followed by `tracks`.
    void swipe(const std::string &tracks);
    // The card is swiped by itself after `queries` swipe queries have been
    // answered with noCardStatus.
    void swipeAfter(unsigned queries, const std::string &tracks);

    // Every well-formed request received, in order.
    std::vector<Command> requests() const;
    // Waits until at least n requests were received; false on time-out.
    bool waitForRequests(size_t n, unsigned timeoutMs) const;

    // The reply frame for a command as the device sends it without fault.
    static std::vector<uint8_t> frame(const std::string &payload);

private:
    void serve();
    // False when the device stops serving.
    bool answer(Command c);
    void send(const std::vector<uint8_t> &bytes, bool byteAtATime, unsigned gapMs);

    std::intptr_t master_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};  // Windows: the serving loop looks at it
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Replies replies_;
    Fault fault_ = Fault::None;
    unsigned gapMs_ = 2;
    unsigned oversize_ = 600;
    std::function<void()> hangUp_;
    bool cardPending_ = false;
    std::string tracks_;
    unsigned swipeAfter_ = 0;
    bool swipeArmed_ = false;
    std::string armedTracks_;
    std::vector<Command> requests_;
};

const char *faultName(Fault f);
// Parses a name of faultName(); false when unknown.
bool parseFault(const std::string &name, Fault &out);

}  // namespace stripedev
