// The serial port functions against pseudo-terminal pairs.
#ifndef _WIN32
#include <termios.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <ostream>
#include <cstring>
#include <fstream>
#include <thread>

#include "SerialFixture.h"
#include "StripeDevice.h"

using namespace serialtest;

namespace {

constexpr const char *kLine143 = "SDK debug info[source\\wincomm:ComRead:143] ERROR_IO_INCOMPLETE!!!!!!\r\n";

std::string line149(int stillWanted) {
    return "SDK debug info[source\\wincomm:ComRead:149] ReadFile return :1 ---- readcnt:0, iCnt:" +
           std::to_string(stillWanted) + "\r\n";
}

class SerialPort : public SerialTest {};

// ------------------------------------------------------------ line settings

struct LineCase {
    const char *name;
    int32_t baud, parity, dataBits, stopBits;
    uint32_t speed;
    bool arbitrary;
    bool twoStops;
};
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

// A pseudo-terminal runs every line at 8 data bits without parity (its
// driver forces that), so only those framings can be seen on the far end;
// the mapping of the others is checked in serial_line_test.cpp.
class LineSettings : public SerialTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSettings, ThePeerSeesTheLineAsAsked) {
    const LineCase &c = GetParam();
    PortPair &pair = newPair(3);
#ifdef _WIN32
    // Start from flow control on and the other stop bits, so that every
    // field the open must change is wrong to begin with.
    DCB d{};
    d.DCBlength = sizeof d;
    ASSERT_TRUE(GetCommState(pair.port(), &d));
    d.BaudRate = 38400;
    d.fOutxCtsFlow = 1;
    d.fOutxDsrFlow = 1;
    d.StopBits = c.twoStops ? ONESTOPBIT : TWOSTOPBITS;
    ASSERT_TRUE(SetCommState(pair.port(), &d));

    ASSERT_EQ(OpenSerialPort(3, c.baud, c.parity, c.dataBits, c.stopBits), 0);
    DCB s{};
    s.DCBlength = sizeof s;
    ASSERT_TRUE(GetCommState(pair.port(), &s));
    // Wine runs a pseudo-terminal at 38400 for a rate it has no code for.
    if (!c.arbitrary) {
        EXPECT_EQ(s.BaudRate, c.speed);
    }
    EXPECT_EQ(s.ByteSize, 8);
    EXPECT_EQ(s.Parity, NOPARITY);
    EXPECT_EQ(s.StopBits, c.twoStops ? TWOSTOPBITS : ONESTOPBIT);
    EXPECT_EQ(s.fBinary, 1u);
    EXPECT_EQ(s.fOutxCtsFlow, 0u);
    EXPECT_EQ(s.fOutxDsrFlow, 0u);
#else
    // Start from a cooked line with flow control and hang-up on close, so
    // that every flag the open must change is wrong to begin with.
    termios t{};
    ASSERT_EQ(tcgetattr(pair.slave(), &t), 0);
    t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    t.c_iflag |= IXON | ICRNL;
    t.c_oflag |= OPOST;
    t.c_cflag |= HUPCL | CRTSCTS | (c.twoStops ? 0 : CSTOPB);
    t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
    cfsetspeed(&t, B38400);
    ASSERT_EQ(tcsetattr(pair.slave(), TCSANOW, &t), 0);

    ASSERT_EQ(OpenSerialPort(3, c.baud, c.parity, c.dataBits, c.stopBits), 0);
    stripedev::LineState s;
    ASSERT_TRUE(stripedev::readLineState(pair.master(), s));
    EXPECT_EQ(s.ospeed, c.speed);
    EXPECT_EQ(s.ispeed, c.speed);
    EXPECT_EQ(s.arbitraryRate, c.arbitrary);
    EXPECT_EQ(s.cflag & CSIZE, static_cast<uint32_t>(CS8));
    EXPECT_EQ(s.cflag & (PARENB | PARODD | CMSPAR), 0u);
    EXPECT_EQ((s.cflag & CSTOPB) != 0, c.twoStops);
    EXPECT_EQ(s.cflag & (CLOCAL | CREAD), static_cast<uint32_t>(CLOCAL | CREAD));
    EXPECT_EQ(s.cflag & (HUPCL | CRTSCTS), 0u);
    EXPECT_EQ(s.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(s.iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_NE(s.iflag & INPCK, 0u) << "parity checking stays on";
    EXPECT_EQ(s.oflag & OPOST, 0u);
    EXPECT_EQ(s.vmin, 0);
    EXPECT_EQ(s.vtime, 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Serial, LineSettings,
                         ::testing::Values(LineCase{"B9600_8N1", 9600, 0, 8, 1, 9600, false, false},
                                           LineCase{"StopBits0MeansTwo", 9600, 0, 8, 0, 9600, false, true},
                                           LineCase{"StopBits2MeansTwo", 19200, 0, 8, 2, 19200, false, true},
                                           LineCase{"B115200", 115200, 0, 8, 1, 115200, false, false},
                                           LineCase{"Arbitrary128000", 128000, 0, 8, 1, 128000, true, false},
                                           LineCase{"Arbitrary250001", 250001, 0, 8, 1, 250001, true, false},
                                           LineCase{"OnlyLow8BitsOfParityAndDataBits", 2400, 0x100, 0x108, 1, 2400,
                                                    false, false}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(SerialPort, AStandardRateAfterAnArbitraryOneSetsBothDirections) {
    PortPair &pair = newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 128000, 0, 8, 1), 0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
#ifdef _WIN32
    DCB d{};
    d.DCBlength = sizeof d;
    ASSERT_TRUE(GetCommState(pair.port(), &d));
    EXPECT_EQ(d.BaudRate, 9600u);
#else
    stripedev::LineState s;
    ASSERT_TRUE(stripedev::readLineState(pair.master(), s));
    EXPECT_FALSE(s.arbitraryRate);
    EXPECT_EQ(s.ospeed, 9600u);
    EXPECT_EQ(s.ispeed, 9600u) << "the input rate kept the arbitrary one";
#endif
}

// ------------------------------------------------------------ open and close

struct RefusedCase {
    const char *name;
    int32_t baud, parity, dataBits;
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class RefusedSettings : public SerialTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSettings, Give255AndLeaveThePortClosed) {
    const RefusedCase &c = GetParam();
    newPair(2);
    EXPECT_EQ(OpenSerialPort(2, c.baud, c.parity, c.dataBits, 1), 255);
    EXPECT_EQ(SerialClose(2), -1) << "the refused port is closed again";
    // Nothing of the refused open holds the device.
    EXPECT_EQ(OpenSerialPort(2, 9600, 0, 8, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Serial, RefusedSettings,
    ::testing::Values(RefusedCase{"FourDataBits", 9600, 0, 4}, RefusedCase{"NineDataBits", 9600, 0, 9},
                      RefusedCase{"ParityFive", 9600, 5, 8}, RefusedCase{"BaudZero", 0, 0, 8},
                      RefusedCase{"NegativeBaud", -9600, 0, 8},
                      // The pseudo-terminal takes the call but keeps
                      // 8 data bits and no parity: the read-back sees it.
                      RefusedCase{"SevenDataBitsNotKept", 9600, 0, 7}, RefusedCase{"OddParityNotKept", 9600, 1, 8},
                      RefusedCase{"EvenParityNotKept", 9600, 2, 8}, RefusedCase{"MarkParityNotKept", 9600, 3, 8},
                      RefusedCase{"SpaceParityNotKept", 9600, 4, 8}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(SerialPort, AbsentDeviceCannotBeOpened) {
#ifdef _WIN32
    GTEST_SKIP() << "under Wine every COM port is mapped to a pty pair for the whole run";
#endif
    EXPECT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), -1);
    EXPECT_EQ(SerialClose(0), -1);
}

TEST_F(SerialPort, DeviceWithoutLineSettingsStaysOpenForClose) {
#ifdef _WIN32
    GTEST_SKIP() << "under Wine every COM port is mapped to a pty pair for the whole run";
#else
    // A plain file opens but has no line settings to read.
    { std::ofstream("not-a-tty") << "x"; }
    pointPort(5, dir_.path() + "/not-a-tty");
    EXPECT_EQ(OpenSerialPort(5, 9600, 0, 8, 1), -1);
    EXPECT_EQ(SerialClose(5), 1);
    EXPECT_EQ(SerialClose(5), -1);
#endif
}

TEST_F(SerialPort, SecondOpenOfTheSameDeviceFails) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine does not keep a second open of a serial device out, and its ports map to fixed devices";
#else
    PortPair &pair = newPair(0);
    pointPort(1, pair.slavePath());
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    // Another port number naming the same device, even for a root process.
    EXPECT_EQ(OpenSerialPort(1, 9600, 0, 8, 1), -1);
    EXPECT_EQ(SerialClose(0), 1);
    EXPECT_EQ(OpenSerialPort(1, 9600, 0, 8, 1), 0) << "free again once closed";
#endif
}

// A terminal program holds its terminal in exclusive mode (TIOCEXCL) and
// takes no lock. The tests run as root, whom the mode does not keep out:
// the library itself must see the mode, refuse the device and leave the
// mode to its owner. The mode the library sets on a port of its own goes
// again at its close.
TEST_F(SerialPort, DeviceHeldExclusivelyByAnotherProgramIsRefusedAndKeepsItsMode) {
#ifdef _WIN32
    GTEST_SKIP() << "the terminal's exclusive mode is a Linux matter";
#else
    PortPair &pair = newPair(0);
    const int other = ::open(pair.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const auto exclusive = [other] {
        int on = -1;
        return ioctl(other, TIOCGEXCL, &on) == 0 ? on : -1;
    };
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    const size_t before = openDescriptors();
    EXPECT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), -1);
    EXPECT_EQ(SerialClose(0), -1) << "a refused device is not held";
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(exclusive(), 1) << "the other program lost its exclusive mode";

    ASSERT_EQ(ioctl(other, TIOCNXCL), 0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0) << "free once the other program lets go";
    EXPECT_EQ(exclusive(), 1) << "the library holds the port exclusively";
    EXPECT_EQ(SerialClose(0), 1);
    EXPECT_EQ(exclusive(), 0) << "the library's own mode goes with its close";
    ::close(other);
#endif
}

TEST_F(SerialPort, ReopeningAnOpenPortReplacesItsHandle) {
    newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    const size_t afterFirst = openDescriptors();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(OpenSerialPort(0, 19200, 0, 8, 1), 0);
    EXPECT_EQ(openDescriptors(), afterFirst) << "an earlier handle leaked";
    EXPECT_EQ(SerialClose(0), 1);
    EXPECT_EQ(SerialClose(0), -1);
}

TEST_F(SerialPort, CloseCodes) {
    newPair(4);
    EXPECT_EQ(SerialClose(4), -1) << "never opened";
    ASSERT_EQ(OpenSerialPort(4, 9600, 0, 8, 1), 0);
    EXPECT_EQ(SerialClose(4), 1);
    EXPECT_EQ(SerialClose(4), -1) << "closed twice";
}

// The library's reset closes every open port: its descriptors go, the
// ports read as never opened, and each opens again as before.
TEST_F(SerialPort, TheResetClosesEveryOpenPort) {
    newPair(2);
    newPair(5);
    const int before = testsupport::openDescriptorCount();
    ASSERT_EQ(OpenSerialPort(2, 9600, 0, 8, 1), 0);
    ASSERT_EQ(OpenSerialPort(5, 19200, 0, 8, 1), 0);
    ASSERT_GT(testsupport::openDescriptorCount(), before);
    testsupport::resetLibrary();
    EXPECT_EQ(testsupport::openDescriptorCount(), before);
    EXPECT_EQ(SerialClose(2), -1);
    EXPECT_EQ(SerialClose(5), -1);
    EXPECT_EQ(OpenSerialPort(2, 9600, 0, 8, 1), 0);
}

TEST_F(SerialPort, PortsOutsideTheTableTouchNothing) {
    uint8_t buf[4] = {1, 2, 3, 4};
    for (int32_t port : {-1, 10, 11, 255, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(OpenSerialPort(port, 9600, 0, 8, 1), -1);
        EXPECT_EQ(SerialWrite(port, buf, 4, 1), -1);
        EXPECT_EQ(SerialRead(port, buf, 4, 10), -1);
        EXPECT_EQ(SerialClose(port), -1);
    }
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(testsupport::readLog(), "");
}

TEST_F(SerialPort, WriteAndReadOnAPortThatIsNotOpenFail) {
    uint8_t buf[3] = {};
    EXPECT_EQ(SerialWrite(6, buf, 3, 1), -1);
    EXPECT_EQ(SerialRead(6, buf, 3, 10), -1);
    EXPECT_EQ(testsupport::readLog(), kLine143);
}

// ------------------------------------------------------------ writing

TEST_F(SerialPort, WriteDiscardsWhatArrivedBefore) {
    PortPair &pair = newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    writeBytes(pair, bytesOf("stale"));
    ASSERT_TRUE(waitQueued(pair, 5));

    const std::string ping = "ping";
    EXPECT_EQ(SerialWrite(0, reinterpret_cast<const uint8_t *>(ping.data()), 4, 5), 0);
    EXPECT_EQ(readBytes(pair, 4), bytesOf("ping"));
    uint8_t b = 0;
    EXPECT_EQ(SerialRead(0, &b, 1, 0), -1) << "the stale input should be gone";
}

// A write that returned 0 has delivered its bytes: the discard at the start
// of the next write, or at the close, must not take any of them back. The
// far end reads nothing until the end, so most of the first block is still
// on its way when the next write starts.
TEST_F(SerialPort, BackToBackWritesAndACloseLoseNothing) {
    PortPair &pair = newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    std::string expected(6000, 'b');
    ASSERT_EQ(SerialWrite(0, reinterpret_cast<const uint8_t *>(expected.data()), 6000, 5), 0);
    for (int i = 0; i < 20; ++i) {
        const std::string part = "part" + std::to_string(i) + ";";
        ASSERT_EQ(SerialWrite(0, reinterpret_cast<const uint8_t *>(part.data()), static_cast<int32_t>(part.size()), 5),
                  0);
        expected += part;
    }
    EXPECT_EQ(SerialClose(0), 1);
    const std::vector<uint8_t> got = readBytes(pair, expected.size());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(std::string(got.begin(), got.end()) == expected) << "bytes of a finished write were discarded";
}

TEST_F(SerialPort, WriteOfNothingOnlyDiscardsInput) {
    PortPair &pair = newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    writeBytes(pair, bytesOf("stale"));
    ASSERT_TRUE(waitQueued(pair, 5));
    EXPECT_EQ(SerialWrite(0, nullptr, 0, 1), 0);
    EXPECT_EQ(queuedAtPort(pair), 0);
}

TEST_F(SerialPort, NegativeLengthOrNullDataTouchNothing) {
    PortPair &pair = newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    writeBytes(pair, bytesOf("kept"));
    ASSERT_TRUE(waitQueued(pair, 4));
    const uint8_t data[1] = {'x'};
    EXPECT_EQ(SerialWrite(0, data, -1, 1), -1);
    EXPECT_EQ(SerialWrite(0, nullptr, 3, 1), -1);
    uint8_t buf[4] = {9, 9, 9, 9};
    EXPECT_EQ(SerialRead(0, buf, -4, 10), -1);
    EXPECT_EQ(buf[0], 9);
    // The input is still there: nothing was purged.
    EXPECT_EQ(SerialRead(0, buf, 4, 5000), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "kept");
}

TEST_F(SerialPort, WriteThatCannotProgressFailsWithinItsTimeOut) {
    newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    // Nobody reads the far end: the queues fill and the write stalls.
    std::vector<uint8_t> big(size_t{4} * 1024 * 1024, 'z');
    EXPECT_EQ(SerialWrite(0, big.data(), static_cast<int32_t>(big.size()), 1), -1);
}

TEST_F(SerialPort, StalledWriteEndsAlsoWhenTheLibraryClockStandsStill) {
    // The write's bound must not rest on the library's tick alone.
    testsupport::VirtualClock::install();
    newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    std::vector<uint8_t> big(size_t{4} * 1024 * 1024, 'z');
    EXPECT_EQ(SerialWrite(0, big.data(), static_cast<int32_t>(big.size()), 1), -1);
    testsupport::VirtualClock::uninstall();
}

TEST_F(SerialPort, WriteBudgetRunsOnTheRealClockWhileTheLibraryClockStandsStill) {
#ifdef _WIN32
    GTEST_SKIP() << "the far ends under Wine are socat processes that take everything at once";
#else
    // A device that keeps taking a little: every pass of the write makes
    // progress, so only the budget of the whole write can end it, and that
    // budget must run although the library's clock does not move.
    testsupport::VirtualClock::install();
    PortPair &pair = newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    std::atomic<bool> stop{false};
    std::thread device([&] {
        uint8_t chunk[4096];
        while (!stop.load()) {
            pollfd p{pair.master(), POLLIN, 0};
            if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN) != 0) (void)::read(pair.master(), chunk, sizeof chunk);
            // The device's pace, not a wait for the library.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // At 4 KiB every 10 ms these take some 20 s: far beyond the 1 s budget.
    std::vector<uint8_t> big(size_t{8} * 1024 * 1024, 'z');
    EXPECT_EQ(SerialWrite(0, big.data(), static_cast<int32_t>(big.size()), 1), -1);
    stop.store(true);
    device.join();
    testsupport::VirtualClock::uninstall();
#endif
}

TEST_F(SerialPort, WriteToADeviceThatHungUpFails) {
#ifdef _WIN32
    GTEST_SKIP() << "the far ends under Wine are socat processes shared by the run; none can hang up for one test";
#else
    PortPair &pair = newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    pair.closeMaster();
    const uint8_t data[2] = {1, 2};
    EXPECT_EQ(SerialWrite(0, data, 2, 30), -1);
    EXPECT_EQ(SerialClose(0), 1);
#endif
}

// ------------------------------------------------------------ reading

TEST_F(SerialPort, ReadOfTwoOfThreeThenNothingFailsAndLogsWhatIsMissing) {
    PortPair &pair = newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    writeBytes(pair, {0xA1, 0xA2});
    uint8_t buf[3] = {};
    EXPECT_EQ(SerialRead(0, buf, 3, 300), -1);
    EXPECT_EQ(testsupport::readLog(), line149(1));
    EXPECT_EQ(buf[0], 0xA1) << "earlier passes stay in the buffer";
    EXPECT_EQ(buf[1], 0xA2);
}

TEST_F(SerialPort, ReadOfFourArrivingAsOneThenThree) {
    PortPair &pair = newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    PortPair *farPair = &pair;
    std::thread feeder([farPair] {
        const uint8_t first = 0x10;
        const uint8_t rest[3] = {0x20, 0x30, 0x40};
        (void)sendBytes(*farPair, &first, 1);
        // The device's own pacing: the rest comes in a later pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        (void)sendBytes(*farPair, rest, 3);
    });
    uint8_t buf[4] = {};
    const int32_t got = SerialRead(0, buf, 4, 5000);
    feeder.join();
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(testsupport::readLog(), "");
}

TEST_F(SerialPort, ReadOfNothingReturnsAtOnce) {
    newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    uint8_t b = 0;
    EXPECT_EQ(SerialRead(0, &b, 0, 60000), 0);
    EXPECT_EQ(testsupport::readLog(), "");
}

TEST_F(SerialPort, ReadWithTimeOutZeroTakesOnlyWhatIsWaiting) {
    PortPair &pair = newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    uint8_t buf[3] = {};
    EXPECT_EQ(SerialRead(0, buf, 3, 0), -1);
    EXPECT_EQ(testsupport::readLog(), line149(3));
    writeBytes(pair, {1, 2, 3});
    ASSERT_TRUE(waitQueued(pair, 3));
    EXPECT_EQ(SerialRead(0, buf, 3, 0), 3);
    EXPECT_EQ(buf[2], 3);
}

TEST_F(SerialPort, ReadFromADeviceThatHungUpFailsAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "the far ends under Wine are socat processes shared by the run; none can hang up for one test";
#else
    PortPair &pair = newPair(0);
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 1), 0);
    pair.closeMaster();
    uint8_t buf[2] = {};
    // A hang-up is a failure (line 143), not a pass that timed out: the
    // read ends at once, long before its 30 s.
    int32_t result = 0;
    const long long ms = millisecondsOf([&] { result = SerialRead(0, buf, 2, 30000); });
    EXPECT_EQ(result, -1);
    EXPECT_LT(ms, 5000) << "the read waited for its time-out";
    EXPECT_EQ(testsupport::readLog(), kLine143);
#endif
}

TEST_F(SerialPort, ReplyArrivingByteByByteIsReadInPasses) {
    PortPair &pair = newPair(0);
    stripedev::StripeDevice device(farEnd(pair));
    device.setFault(stripedev::Fault::ByteAtATime);
    device.setByteGapMs(20);
    device.setStatus("00012");
    ASSERT_TRUE(device.start());
    ASSERT_EQ(OpenSerialPort(0, 128000, 0, 8, 1), 0);
    const uint8_t powerUp[5] = {0x02, 0x00, 0x01, 0x02, 0x00};
    ASSERT_EQ(SerialWrite(0, powerUp, 5, 60), 0);
    uint8_t reply[9] = {};
    ASSERT_EQ(SerialRead(0, reply, 9, 5000), 9);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 9), stripedev::StripeDevice::frame("00012"));
}

}  // namespace
