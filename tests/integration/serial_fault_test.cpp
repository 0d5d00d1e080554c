// The stripe reader's device closes its end of the line in the middle of
// an exchange: before answering, after the start of the reply, inside the
// payload, or before the end byte. The operation answers -203 within its
// own time-outs, port 0 is given up, and once the device is back the next
// exchange works again.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SerialFixture.h"

using namespace serialtest;
using stripedev::Command;
using stripedev::Fault;

namespace {

// Whether the thread is blocked in a poll on exactly one descriptor: the
// library waiting for reply bytes (its write, once every byte is handed
// over, waits for the output queue to empty in polls on no descriptor).
// The cuts below hang up only then, so that each one is a cut of the reply.
bool waitingForReply(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    std::string fds, count;
    in >> nr >> fds >> count;
    bool inPoll = nr == SYS_ppoll;
#ifdef SYS_poll
    inPoll = inPoll || nr == SYS_poll;
#endif
    return inPoll && count == "0x1";
}

class SerialFaults : public StripeDeviceTest {
protected:
    // On the next request, once the library waits for the reply, the device
    // writes `partial` and closes its end. The library's calls are made on
    // this (the test's) thread.
    // With untilReplyWait false the device hangs up as soon as it has read
    // the request, while the library may still be in its write.
    void hangUpAfter(const std::vector<uint8_t> &partial, bool untilReplyWait = true) {
        stripedev::PseudoTerminal *pair = pair_;
        const long library = syscall(SYS_gettid);
        std::atomic<bool> *sawWait = &sawWait_;
        sawWait->store(false);
        device_->setHangUp([pair, partial, library, sawWait, untilReplyWait] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (untilReplyWait && !waitingForReply(library) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            sawWait->store(waitingForReply(library));
            if (!partial.empty()) (void)::write(pair->master(), partial.data(), partial.size());
            pair->closeMaster();
        });
        device_->setFault(Fault::HangUp);
    }
    bool sawWait() const { return sawWait_.load(); }
    std::atomic<bool> sawWait_{false};
};

struct Cut {
    const char *name;
    std::vector<uint8_t> sent;  // what the device writes before it closes
    // The exchange still waits 60 ms or more for the next byte when the
    // device closes, so it sees the hang-up itself. After the whole reply
    // but the end byte it waits only 1 ms: on a loaded machine the device's
    // close can come after that wait, and only the next exchange finds it.
    bool seenByTheExchange = true;
};

std::vector<uint8_t> withoutEnd(const std::string &payload) {
    std::vector<uint8_t> f = stripedev::StripeDevice::frame(payload);
    f.pop_back();
    return f;
}

const Cut kCuts[] = {
    {"before answering", {}},
    {"after the start byte", {0x02}},
    {"inside the length", {0x02, 0x00}},
    {"inside the payload", {0x02, 0x00, 0x0A, '0', '0', '0'}},
    {"before the end byte", withoutEnd("00000track"), false},
};

struct Operation {
    const char *name;
    int32_t (*run)();
};

int32_t fetchTracks() {
    char t[3][507] = {};
    return Zel_MagsReaderGetTrackData(t[0], t[1], t[2]);
}

const Operation kOperations[] = {
    {"power up", Zel_MagsReaderPowerup},
    {"track data", fetchTracks},
    {"power down", Zel_MagsReaderPowerdown},
};

TEST_F(SerialFaults, DeviceClosingMidExchangeGives203AndTheNextExchangeWorks) {
    for (const Operation &op : kOperations) {
        for (const Cut &cut : kCuts) {
            SCOPED_TRACE(std::string(op.name) + ", " + cut.name);
            ASSERT_EQ(Zel_MagsReaderPowerup(), 0) << "the line does not work before the cut";
            hangUpAfter(cut.sent);
            int32_t result = 0;
            const long long ms = millisecondsOf([&] { result = op.run(); });
            EXPECT_EQ(result, -203);
            EXPECT_LT(ms, kExchangeBoundMs);
            EXPECT_TRUE(sawWait()) << "the library was not seen waiting for the reply";
            if (cut.seenByTheExchange) {
                EXPECT_EQ(SerialClose(0), -1) << "the dead port was kept open";
            }
            // Once the device has surely gone (its thread has ended), the
            // dead handle is not used again: the next operation opens port 0
            // afresh, and finds its name gone with the device.
            device_->stop();
            EXPECT_EQ(Zel_MagsReaderPowerup(), -201) << "the dead port was used again";
            EXPECT_EQ(SerialClose(0), -1);

            startDevice();  // the device comes back on a new line
            EXPECT_EQ(Zel_MagsReaderPowerup(), 0);
            device_->swipe(";4761739001010119=2512;");
            char t[3][507] = {};
            EXPECT_EQ(Zel_MagsReaderGetTrackData(t[0], t[1], t[2]), 0);
            EXPECT_STREQ(t[0], "4761739001010119=2512");
            EXPECT_EQ(Zel_MagsReaderPowerdown(), 0);
        }
    }
}

// A swipe query reads every failure as "no swipe" (0); the port is still
// given up, and the device that comes back answers.
TEST_F(SerialFaults, SwipeQueryAfterAHangUpMidReplyReadsAsNoSwipe) {
    ASSERT_EQ(Zel_MagsReaderPowerup(), 0);
    hangUpAfter({0x02, 0x00, 0x05, '0'});
    int32_t result = 1;
    const long long ms = millisecondsOf([&] { result = Zel_MagsReaderCheckSwipeEvent(); });
    EXPECT_EQ(result, 0);
    EXPECT_LT(ms, kExchangeBoundMs);
    EXPECT_EQ(SerialClose(0), -1);
    startDevice();
    device_->swipe(";1234;");
    EXPECT_EQ(Zel_MagsReaderCheckSwipeEvent(), 0);  // cardStatus "00000"
    EXPECT_EQ(device_->requests(), (std::vector<Command>{Command::SwipeQuery}));
}

// A device that hangs up the moment it has the request has taken the
// request: whether the library is still making sure its bytes left or is
// already waiting for the reply, the exchange fails as a reply (-203), never
// as a write (-202), and the port is given up.
TEST_F(SerialFaults, AHangUpRightAfterTheRequestIsAMissingReply) {
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        startDevice();
        ASSERT_EQ(Zel_MagsReaderPowerup(), 0);
        hangUpAfter({}, false);
        ASSERT_EQ(Zel_MagsReaderPowerdown(), -203);
        ASSERT_EQ(SerialClose(0), -1) << "the dead port was kept open";
    }
}

TEST_F(SerialFaults, RepeatedHangUpsLeaveNoDescriptorBehind) {
    const size_t before = openDescriptors();  // the library holds nothing yet
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        startDevice();
        ASSERT_EQ(Zel_MagsReaderPowerup(), 0);
        hangUpAfter({0x02});
        ASSERT_EQ(Zel_MagsReaderPowerdown(), -203);
        ASSERT_TRUE(sawWait()) << "the library was not seen waiting for the reply";
    }
    // Each new pair keeps its slave open (its master was closed by the hang-up);
    // the library holds nothing.
    EXPECT_EQ(openDescriptors(), before + 50);
}

}  // namespace
