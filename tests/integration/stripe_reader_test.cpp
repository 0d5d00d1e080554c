// The magnetic stripe reader against the simulated device on a
// pseudo-terminal that stands in for port 0.
#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>

#include "SerialFixture.h"

using namespace serialtest;
using stripedev::Command;
using stripedev::Fault;

namespace {

// Put in a track buffer before a fetch. Finding it afterwards shows that the library did not write
// there, which an empty string could not, because a cleared buffer would look the same.
constexpr const char *kKeep = "keep";

struct TrackBuffers {
    // 507 is the longest field plus its terminator: a payload of 511 bytes less the 5 status
    // characters leaves 506, and one more byte holds the zero.
    char t[3][507];
    TrackBuffers() {
        for (auto &b : t) std::strcpy(b, kKeep);
    }
    int32_t fetch() { return Zel_MagsReaderGetTrackData(t[0], t[1], t[2]); }
};

class StripeReader : public StripeDeviceTest {
protected:
    // Port 0 runs at 128000 baud, 8 data bits, no parity, one stop bit.
    // (Wine runs a pseudo-terminal at 38400 for 128000: the rate is not seen
    // there.)
    void expectReaderLine() {
#ifdef _WIN32
        DCB d{};
        d.DCBlength = sizeof d;
        ASSERT_TRUE(GetCommState(pair_->port(), &d));
        EXPECT_EQ(d.ByteSize, 8);
        EXPECT_EQ(d.Parity, NOPARITY);
        EXPECT_EQ(d.StopBits, ONESTOPBIT);
#else
        stripedev::LineState s;
        ASSERT_TRUE(stripedev::readLineState(pair_->master(), s));
        EXPECT_EQ(s.ospeed, 128000u);
        EXPECT_EQ(s.cflag & (CSIZE | PARENB | CSTOPB), static_cast<uint32_t>(CS8));
#endif
    }
};

TEST_F(StripeReader, ASessionPowersUpWaitsForASwipeReadsTracksAndPowersDown) {
    device().swipeAfter(2, "%B4000123456789012^TEST/CARD^2512?;4000123456789012=2512?;0123456789?");
    EXPECT_EQ(Zel_MagsReaderPowerup(), 0);
    EXPECT_EQ(Zel_MagsReaderCheckSwipeEvent(), 1);  // "00001": no card yet
    EXPECT_EQ(Zel_MagsReaderCheckSwipeEvent(), 1);
    EXPECT_EQ(Zel_MagsReaderCheckSwipeEvent(), 0);  // swiped
    TrackBuffers tracks;
    EXPECT_EQ(tracks.fetch(), 0);
    EXPECT_STREQ(tracks.t[0], "%B4000123456789012^TEST/CARD^2512?");
    EXPECT_STREQ(tracks.t[1], "4000123456789012=2512?");
    EXPECT_STREQ(tracks.t[2], "0123456789?");
    EXPECT_EQ(Zel_MagsReaderPowerdown(), 0);
    // The device accepts only the exact request frames.
    EXPECT_EQ(device().requests(), (std::vector<Command>{Command::PowerUp, Command::SwipeQuery, Command::SwipeQuery,
                                                         Command::SwipeQuery, Command::TrackData, Command::PowerDown}));
    expectReaderLine();
}

TEST_F(StripeReader, ReusesThePortAnEarlierOperationLeftOpen) {
    ASSERT_EQ(Zel_MagsReaderPowerup(), 0);
#ifdef _WIN32
    // A new open would set the line again: mark it behind the library's back.
    DCB d{};
    d.DCBlength = sizeof d;
    ASSERT_TRUE(GetCommState(pair_->port(), &d));
    d.BaudRate = 9600;
    ASSERT_TRUE(SetCommState(pair_->port(), &d));
    EXPECT_EQ(Zel_MagsReaderCheckSwipeEvent(), 1);
    ASSERT_TRUE(GetCommState(pair_->port(), &d));
    EXPECT_EQ(d.BaudRate, 9600u) << "port 0 was opened again";
#else
    // Were port 0 opened again, it would now name nothing.
    pointPort(0, missingPath(0));
    // The 1 can only come from a working exchange. Had the library tried to open the missing path,
    // the swipe query would have turned that failure into 0.
    EXPECT_EQ(Zel_MagsReaderCheckSwipeEvent(), 1);
#endif
    EXPECT_EQ(Zel_MagsReaderPowerdown(), 0);
}

TEST_F(StripeReader, ReopensPort0WhenTheApplicationOpenedItWithOtherSettings) {
    ASSERT_EQ(OpenSerialPort(0, 9600, 0, 8, 2), 0);
    EXPECT_EQ(Zel_MagsReaderPowerup(), 0);
#ifdef _WIN32
    // Under Wine the rate is not 128000, but no longer the application's.
    DCB d{};
    d.DCBlength = sizeof d;
    ASSERT_TRUE(GetCommState(pair_->port(), &d));
    EXPECT_NE(d.BaudRate, 9600u);
#endif
    expectReaderLine();
}

TEST_F(StripeReader, AfterTheDeviceHungUpTheNextOperationOpensPort0Afresh) {
#ifdef _WIN32
    GTEST_SKIP() << "the far ends under Wine are socat processes shared by the run; none can hang up for one test";
#else
    // This first power up leaves port 0 open, so the hang-up below strikes a handle the library
    // already holds rather than one it has yet to open.
    ASSERT_EQ(Zel_MagsReaderPowerup(), 0);
    device_->stop();
    pair_->closeMaster();
    // The old device is gone and its name with it.
    EXPECT_EQ(Zel_MagsReaderPowerup(), -201);
    // -1 means that there was nothing to close. The failed power up must have dropped the old
    // handle itself, or the number would stay tied to a dead line.
    EXPECT_EQ(SerialClose(0), -1) << "the dead handle was not kept";
    startDevice();
    EXPECT_EQ(Zel_MagsReaderPowerup(), 0);
#endif
}

TEST_F(StripeReader, AfterAHangUpTheDeviceNowNamedByPort0IsUsed) {
#ifdef _WIN32
    GTEST_SKIP() << "the far ends under Wine are socat processes shared by the run; none can hang up for one test";
#else
    ASSERT_EQ(Zel_MagsReaderPowerup(), 0);
    device_->stop();
    pair_->closeMaster();
    startDevice();  // a new device, and TERMSDK_COM0 names it
    EXPECT_EQ(Zel_MagsReaderPowerup(), 0);
    // The first power up went to the old device, so the new one must have seen exactly one
    // request. A second entry would mean that the library sent the frame twice while recovering.
    EXPECT_EQ(device().requests(), (std::vector<Command>{Command::PowerUp}));
#endif
}

TEST_F(StripeReader, AHangUpDuringAnExchangeClosesPort0) {
#ifdef _WIN32
    GTEST_SKIP() << "the far ends under Wine are socat processes shared by the run; none can hang up for one test";
#else
    ASSERT_EQ(Zel_MagsReaderPowerup(), 0);
    // A local copy of the pointer lets the callback hold the pair itself instead of reaching it
    // through the fixture.
    PortPair *pair = pair_;
    device().setHangUp([pair] { pair->closeMaster(); });
    device().setFault(Fault::HangUp);
    // This 0 is a failed exchange folded by the swipe query and looks just like a swiped card.
    // Only the SerialClose check below tells that the hang-up was noticed.
    EXPECT_EQ(Zel_MagsReaderCheckSwipeEvent(), 0);
    EXPECT_EQ(SerialClose(0), -1) << "the exchange should have closed the dead port";
#endif
}

TEST_F(StripeReader, StatusOtherThanZeroIsPassedOn) {
    device().setReplies({"00012", "00012", "00012"});
    device().swipe("A;B;C");
    // The five status characters are read as a decimal number, so the leading zeros drop out and
    // "00012" gives 12, not the octal 10.
    EXPECT_EQ(Zel_MagsReaderPowerup(), 12);
    EXPECT_EQ(Zel_MagsReaderCheckSwipeEvent(), 12);
    TrackBuffers tracks;
    EXPECT_EQ(tracks.fetch(), 12);
    // A swiped card is waiting, yet a status other than zero must keep its fields out of the
    // caller's buffers.
    for (auto &b : tracks.t) EXPECT_STREQ(b, kKeep);
    EXPECT_EQ(Zel_MagsReaderPowerdown(), 12);
}

TEST_F(StripeReader, StatusThatLooksLikeALibraryCodeIsNotFolded) {
    // "-0203" is the reader's own status; the swipe query folds only
    // failures of the exchange into 0.
    device().setReplies({"-0203", "-0203", "-0203"});
    // The sign is parsed with the digits. The same number coming from a failed exchange would be
    // returned as 0 here, as the fault cases below expect.
    EXPECT_EQ(Zel_MagsReaderCheckSwipeEvent(), -203);
}

// ------------------------------------------------------------ faults

struct FaultCase {
    const char *name;
    Fault fault;
    int32_t code;       // power up, power down and track data
    int32_t swipeCode;  // the swipe query
};
// GoogleTest finds this overload by the argument's type and uses it to show the parameter. Without
// it a failure would print the bytes of the structure.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class StripeFaults : public StripeReader, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StripeFaults, GiveTheirCodeFromEveryOperation) {
    const FaultCase &c = GetParam();
    device().setFault(c.fault);
    // With a card swiped there are fields that could be delivered, so the untouched buffers below
    // are a result of the fault and not of an empty reader.
    device().swipe("A;B;C");
    TrackBuffers tracks;
    EXPECT_EQ(Zel_MagsReaderPowerup(), c.code);
    EXPECT_EQ(Zel_MagsReaderCheckSwipeEvent(), c.swipeCode);
    EXPECT_EQ(tracks.fetch(), c.code);
    for (auto &b : tracks.t) EXPECT_STREQ(b, kKeep);
    EXPECT_EQ(Zel_MagsReaderPowerdown(), c.code);
    // Whatever the bad reply left on the line is gone before the next one.
    device().setFault(Fault::None);
    EXPECT_EQ(Zel_MagsReaderPowerup(), 0);
}

// -203 stands for an exchange that did not yield a complete valid frame, and the swipe query turns
// it into 0. -204 is for a frame that arrived whole but whose four bytes cannot hold the five
// status characters. That is not an exchange failure, so the swipe query passes it on unchanged.
INSTANTIATE_TEST_SUITE_P(Stripe, StripeFaults,
                         ::testing::Values(FaultCase{"WrongStartByte", Fault::WrongStart, -203, 0},
                                           FaultCase{"Silence", Fault::Silent, -203, 0},
                                           FaultCase{"PayloadLongerThan511", Fault::Oversize, -203, 0},
                                           FaultCase{"PayloadCutShort", Fault::Truncated, -203, 0},
                                           FaultCase{"NoEndByte", Fault::NoEndByte, -203, 0},
                                           FaultCase{"PayloadOfFourBytes", Fault::ShortPayload, -204, -204}),
                         [](const auto &p) { return std::string(p.param.name); });

// The exchange reads start byte, length, payload and end byte one after the
// other; a read that gets nothing in its pass logs what it still wanted.
struct FaultLogCase {
    const char *name;
    Fault fault;
    // The whole text expected in the log, compared exactly, so an extra line fails the case too.
    // An empty string means that nothing may be logged.
    const char *log;
};
void PrintTo(const FaultLogCase &c, std::ostream *os) { *os << c.name; }

class StripeFaultLog : public StripeReader, public ::testing::WithParamInterface<FaultLogCase> {};

TEST_P(StripeFaultLog, NamesTheReadThatGotNothing) {
    const FaultLogCase &c = GetParam();
    device().setFault(c.fault);
    testsupport::clearLog();
    (void)Zel_MagsReaderPowerup();
    EXPECT_EQ(testsupport::readLog(), c.log);
}

#define TERMSDK_LINE149(n) \
    "SDK debug info[source\\wincomm:ComRead:149] ReadFile return :1 ---- readcnt:0, iCnt:" n "\r\n"
INSTANTIATE_TEST_SUITE_P(
    Stripe, StripeFaultLog,
    ::testing::Values(FaultLogCase{"SilenceMissesTheStartByte", Fault::Silent, TERMSDK_LINE149("1")},
                      FaultLogCase{"TruncatedMissesTwoPayloadBytes", Fault::Truncated, TERMSDK_LINE149("2")},
                      FaultLogCase{"NoEndByte", Fault::NoEndByte, TERMSDK_LINE149("1")},
                      FaultLogCase{"WrongStartByteReadsNoFurther", Fault::WrongStart, ""},
                      FaultLogCase{"OversizeReadsNoPayload", Fault::Oversize, ""},
                      FaultLogCase{"ShortPayloadIsReadWhole", Fault::ShortPayload, ""},
                      FaultLogCase{"GoodReply", Fault::None, ""}),
    [](const auto &p) { return std::string(p.param.name); });
#undef TERMSDK_LINE149

// Each fault ends its operation within the exchange's waits: not sooner
// than the wait that must run out (a reader that answers late is still
// heard), and never later than all the waits together allow.
struct FaultTimeCase {
    const char *name;
    Fault fault;
    int32_t code;         // power up, power down and track data
    int32_t swipeCode;    // the swipe query
    long long atLeastMs;  // the wait that runs out before the operation ends
};
void PrintTo(const FaultTimeCase &c, std::ostream *os) { *os << c.name; }

class StripeFaultTime : public StripeReader, public ::testing::WithParamInterface<FaultTimeCase> {};

TEST_P(StripeFaultTime, EndsWithinTheExchangesWaits) {
    const FaultTimeCase &c = GetParam();
    device().setFault(c.fault);
    // Lets one loop run all four operations through the same plain function pointer. The track
    // data call takes buffers, so it is wrapped in a lambda without captures, which converts to
    // that pointer type.
    struct Op {
        const char *name;
        int32_t (*run)();
        bool swipe;
    };
    const Op ops[] = {
        {"power up", Zel_MagsReaderPowerup, false},
        {"swipe query", Zel_MagsReaderCheckSwipeEvent, true},
        {"track data", [] { return TrackBuffers().fetch(); }, false},
        {"power down", Zel_MagsReaderPowerdown, false},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        // No case expects 1 from any operation, so a result that was never assigned cannot pass.
        int32_t result = 1;
        const long long ms = millisecondsOf([&] { result = op.run(); });
        EXPECT_EQ(result, op.swipe ? c.swipeCode : c.code);
        EXPECT_GE(ms, c.atLeastMs) << "gave up before the wait ran out";
        EXPECT_LT(ms, kExchangeBoundMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Stripe, StripeFaultTime,
                         // The start byte and each payload pass wait 90 ms; the few milliseconds
                         // below that allow for the clocks' rounding.
                         ::testing::Values(FaultTimeCase{"SilenceWaitsOutTheStartByte", Fault::Silent, -203, 0, 80},
                                           FaultTimeCase{"TruncatedWaitsOutAPayloadPass", Fault::Truncated, -203, 0,
                                                         80},
                                           FaultTimeCase{"NoEndByte", Fault::NoEndByte, -203, 0, 0},
                                           FaultTimeCase{"WrongStartByte", Fault::WrongStart, -203, 0, 0},
                                           FaultTimeCase{"PayloadLongerThan511", Fault::Oversize, -203, 0, 0},
                                           FaultTimeCase{"PayloadOfFourBytes", Fault::ShortPayload, -204, -204, 0}),
                         [](const auto &p) { return std::string(p.param.name); });

// Both calls use the same fault setting and only the announced length changes: 512 is refused,
// while 511 is accepted and the frame counts as a good reply. The second call also shows that the
// refused frame leaves nothing behind to spoil the next exchange.
TEST_F(StripeReader, LengthJustAboveTheBufferIsRefusedAndJustBelowIsRead) {
    device().setFault(Fault::Oversize);
    device().setOversizeLength(512);
    EXPECT_EQ(Zel_MagsReaderPowerup(), -203);
    device().setOversizeLength(511);
    EXPECT_EQ(Zel_MagsReaderPowerup(), 0);
}

TEST_F(StripeReader, LongestTrackFieldIsDeliveredWhole) {
    // 511 payload bytes: the status and a field of 506 characters.
    const std::string field(506, '7');
    device().swipe(field);
    TrackBuffers tracks;
    EXPECT_EQ(tracks.fetch(), 0);
    EXPECT_EQ(std::string(tracks.t[0]), field);
    // A text without a separator is one field, so the second buffer is not even cleared.
    EXPECT_STREQ(tracks.t[1], kKeep);
}

#ifndef _WIN32
// (The device's program is a tool of the native build.)
// The program around the simulated device, as an application's developer
// would run it: started with a card to swipe, its first line names port 0.
class StripeReaderProgram : public SerialTest {
protected:
    void TearDown() override {
        SerialTest::TearDown();
        // The guard matters because kill with -1 would signal every process the user may signal,
        // and pid_ is -1 whenever no program was started.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            // The program has to catch SIGTERM and exit with 0. Death by the signal itself would
            // leave WIFEXITED false and fail the test.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program did not stop cleanly";
        }
        // The read end stays open until the program has ended, since output written to a pipe
        // without a reader would raise SIGPIPE in it.
        if (out_ >= 0) ::close(out_);
    }
    // Starts the program; returns the line it printed first.
    std::string start(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return {};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe, and the read end is
        // closed there because only the test reads.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // The program path must go in before argv is built: argv holds pointers into these
        // strings, and an insertion afterwards could move them.
        args.insert(args.begin(), TERMSDK_STRIPE_READER_PROGRAM);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) {
            // After a failed spawn the content of pid_ is unspecified, so it is reset to keep
            // TearDown from signalling some other process.
            pid_ = -1;
            return {};
        }
        std::string line;
        // Reads single bytes so that nothing after the newline is consumed. The parent has closed
        // its own write end, so a program that exits early shows up as end of file and the partial
        // line is returned.
        while (line.empty() || line.back() != '\n') {
            const std::vector<uint8_t> b = readBytes(out_, 1);
            if (b.empty()) break;
            line.push_back(static_cast<char>(b[0]));
        }
        return line;
    }
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST_F(StripeReaderProgram, AnApplicationRunsASessionAgainstIt) {
    const std::string line = start({"--tracks", "T1;T2;T3", "--swipe-after", "1"});
    const std::string prefix = "TERMSDK_COM0=";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    // Drops the 13 characters of the prefix and the final newline. For "TERMSDK_COM0=/x\n", 16
    // characters long, the length is 16 - 13 - 1 = 2, which leaves "/x".
    pointPort(0, line.substr(prefix.size(), line.size() - prefix.size() - 1));
    EXPECT_EQ(Zel_MagsReaderPowerup(), 0);
    EXPECT_EQ(Zel_MagsReaderCheckSwipeEvent(), 1);
    EXPECT_EQ(Zel_MagsReaderCheckSwipeEvent(), 0);
    TrackBuffers tracks;
    EXPECT_EQ(tracks.fetch(), 0);
    EXPECT_STREQ(tracks.t[0], "T1");
    EXPECT_STREQ(tracks.t[1], "T2");
    EXPECT_STREQ(tracks.t[2], "T3");
    EXPECT_EQ(Zel_MagsReaderPowerdown(), 0);
}

#endif

TEST(StripeReaderWithoutDevice, Port0ThatCannotBeOpenedGives201) {
#ifdef _WIN32
    GTEST_SKIP() << "under Wine every COM port is mapped to a pty pair for the whole run";
#else
    testsupport::TempDir dir;
    for (int port = 0; port < 10; ++port) pointPort(port, missingPath(port));
    TrackBuffers tracks;
    EXPECT_EQ(Zel_MagsReaderPowerup(), -201);
    // Even with no port to open the swipe query answers 0, so a caller cannot take 0 alone as
    // proof of a card. The other operations report -201.
    EXPECT_EQ(Zel_MagsReaderCheckSwipeEvent(), 0);
    EXPECT_EQ(tracks.fetch(), -201);
    for (auto &b : tracks.t) EXPECT_STREQ(b, kKeep);
    EXPECT_EQ(Zel_MagsReaderPowerdown(), -201);
#endif
}

// ------------------------------------------------------------ track split

struct SplitCase {
    const char *name;
    // A std::string and not a plain pointer, because one case carries a zero byte inside its text.
    std::string text;
    // kKeep here means that the buffer must be left as it was, not that the text is delivered.
    const char *t1, *t2, *t3;
};
void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }

class TrackSplit : public StripeReader, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(TrackSplit, FieldsGoToTheTracksInOrder) {
    const SplitCase &c = GetParam();
    device().swipe(c.text);
    TrackBuffers tracks;
    EXPECT_EQ(tracks.fetch(), 0);
    EXPECT_STREQ(tracks.t[0], c.t1);
    EXPECT_STREQ(tracks.t[1], c.t2);
    EXPECT_STREQ(tracks.t[2], c.t3);
}

INSTANTIATE_TEST_SUITE_P(Stripe, TrackSplit,
                         ::testing::Values(SplitCase{"ThreeFields", "A1;B22;C333", "A1", "B22", "C333"},
                                           SplitCase{"FourthFieldDropped", "one;two;three;four", "one", "two", "three"},
                                           SplitCase{"TwoLeadingSeparators", ";;only", "only", kKeep, kKeep},
                                           SplitCase{"EmptyFieldsBetweenSkipped", "a;;;b;", "a", "b", kKeep},
                                           SplitCase{"NoTextAtAll", "", kKeep, kKeep, kKeep},
                                           SplitCase{"OnlySeparators", ";;;", kKeep, kKeep, kKeep},
                                           SplitCase{"TextEndsAtAZeroByte", std::string("x;y\0z", 5), "x", "y", kKeep}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(StripeReader, NullTrackBuffersAreSkipped) {
    device().swipe("A;B;C");
    char t2[507] = "keep";
    // A null buffer discards its field but still counts as that track, so the second buffer
    // receives "B" and not "A".
    EXPECT_EQ(Zel_MagsReaderGetTrackData(nullptr, t2, nullptr), 0);
    EXPECT_STREQ(t2, "B");
}

}  // namespace
