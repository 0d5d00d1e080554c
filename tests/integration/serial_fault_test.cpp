// The stripe reader's device closes its end of the line in the middle of
// an exchange: before answering, after the start of the reply, inside the
// payload, or before the end byte. The operation answers -203 within its
// own time-outs, port 0 is given up, and once the device is back the next
// exchange works again.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SerialFixture.h"
#include "StripeDevice.h"

using namespace serialtest;
using stripedev::Command;
using stripedev::Fault;

namespace {

class SerialFaults : public SerialTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        startDevice();
    }
    void TearDown() override {
        SerialTest::TearDown();
        device_.reset();
    }
    void startDevice() {
        if (device_) device_->stop();
        stripedev::PseudoTerminal &pair = newPair(0);
        pair_ = &pair;
        device_ = std::make_unique<stripedev::StripeDevice>(pair.master());
        ASSERT_TRUE(device_->start());
    }
    // On the next request the device writes `partial` and closes its end.
    void hangUpAfter(const std::vector<uint8_t> &partial) {
        stripedev::PseudoTerminal *pair = pair_;
        device_->setHangUp([pair, partial] {
            if (!partial.empty()) (void)::write(pair->master(), partial.data(), partial.size());
            pair->closeMaster();
        });
        device_->setFault(Fault::HangUp);
    }
    stripedev::PseudoTerminal *pair_ = nullptr;
    std::unique_ptr<stripedev::StripeDevice> device_;
};

struct Cut {
    const char *name;
    std::vector<uint8_t> sent;  // what the device writes before it closes
    // The exchange still waits 60 ms or more for the next byte when the
    // device closes, so it sees the hang-up itself. After the whole reply
    // but the end byte it waits only 1 ms: on a loaded machine the device's
    // close can come after that wait, and only the next exchange finds it.
    bool seenByTheExchange;
};

std::vector<uint8_t> withoutEnd(const std::string &payload) {
    std::vector<uint8_t> f = stripedev::StripeDevice::frame(payload);
    f.pop_back();
    return f;
}

const Cut kCuts[] = {
    {"before answering", {}, true},
    {"after the start byte", {0x02}, true},
    {"inside the length", {0x02, 0x00}, true},
    {"inside the payload", {0x02, 0x00, 0x0A, '0', '0', '0'}, true},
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

TEST_F(SerialFaults, RepeatedHangUpsLeaveNoDescriptorBehind) {
    const size_t before = openDescriptors();  // the library holds nothing yet
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        startDevice();
        ASSERT_EQ(Zel_MagsReaderPowerup(), 0);
        hangUpAfter({0x02});
        ASSERT_EQ(Zel_MagsReaderPowerdown(), -203);
    }
    // Each new pair keeps its slave open (its master was closed by the hang-up);
    // the library holds nothing.
    EXPECT_EQ(openDescriptors(), before + 50);
}

}  // namespace
