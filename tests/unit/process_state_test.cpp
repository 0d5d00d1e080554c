// resetProcessState: every piece of process-wide state a case can change is
// back at its load-time value afterwards, and what the library held open
// (streams, PC/SC handles) is closed, in the documented order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DisplayRecorder.h"
#include "EditorSupport.h"
#include "FakeHost.h"
#include "TestEnv.h"
#include "internal/Des.h"
#include "internal/FileTable.h"
#include "internal/ProcessState.h"
#include "platform/Pcsc.h"
#include "platform/Platform.h"
#include "termsdk.h"

using namespace testsupport;
namespace pcsc = platform::pcsc;

namespace {

class ProcessState : public LibraryTest {};

int g_transmitCalls = 0;
int32_t TERMSDK_CALL countingTransmit(uint8_t *, int32_t, uint8_t *, int32_t *) {
    ++g_transmitCalls;
    return -7;
}

int g_keyPolls = 0;
int32_t TERMSDK_CALL countingKeyPoll() {
    ++g_keyPolls;
    return 0;
}

// One piece of state: change() moves it away from its load-time value,
// atLoad() tells whether it has that value.
struct StateCase {
    const char *name;
    std::function<void()> change;
    std::function<bool()> atLoad;
};

TEST_F(ProcessState, EverySettingIsBackAtItsLoadTimeValue) {
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const StateCase cases[] = {
        {"host table",
         [] {
             HostCallbacks cb{};
             cb.isKeyPressed = countingKeyPoll;
             InitSystem(&cb);
         },
         [] {
             g_keyPolls = 0;
             (void)Zel_KeypadKeypressed();
             return g_keyPolls == 0;
         }},
        // A timer never started reads as expired; one started for a minute
        // does not.
        {"TimerTable", [] { Zel_TimerStart(4, 60000); }, [] { return Zel_TimerTimeOut(4) == 1; }},
        {"reader type", [] { Zel_ICCardReaderSetDeviceType(READER_DEVICE_XOL); },
         [] { return Zel_ICCardReaderGetDeviceType() == READER_DEVICE_PCSC; }},
        {"reader name", [] { Zel_ICCardReaderSetDevice("Reader 01"); },
         [] { return std::string(Zel_ICCardReaderGetDevice()).empty(); }},
        {"Kwt350 transmit function", [] { InitKwt350SmartCardReaderModule(countingTransmit); },
         [] {
             g_transmitCalls = 0;
             Zel_ICCardReaderSetDeviceType(READER_DEVICE_KWT350);
             (void)Zel_ICCardReaderIsCardInserted();
             Zel_ICCardReaderSetDeviceType(READER_DEVICE_PCSC);
             return g_transmitCalls == 0;
         }},
        {"contactless module transmit function", [] { InitPiccReaderModule(countingTransmit); },
         [] {
             g_transmitCalls = 0;
             Zel_ICCardReaderSetDeviceType(READER_DEVICE_PICC_MODULE);
             (void)Zel_PICCardReaderPowerdown();
             Zel_ICCardReaderSetDeviceType(READER_DEVICE_PCSC);
             return g_transmitCalls == 0;
         }},
        {"Xol transmit function", [] { InitXolPiccReaderModule(countingTransmit); },
         [] {
             g_transmitCalls = 0;
             Zel_ICCardReaderSetDeviceType(READER_DEVICE_XOL);
             (void)Zel_PICCardReaderPowerdown();
             Zel_ICCardReaderSetDeviceType(READER_DEVICE_PCSC);
             return g_transmitCalls == 0;
         }},
        {"letters per line", [] { setLettersPerLine(48); }, [] { return getLettersPerLine() == 32; }},
        {"cipher counters",
         [&key] {
             uint8_t block[8] = {};
             ASSERT_EQ(termsdk::Des(block, 8, key, 8, block, 1, 1), 0);
         },
         [] { return termsdk::desKeySetups() == 0; }},
    };
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.name);
        termsdk::resetProcessState();
        VirtualClock::install();
        ASSERT_TRUE(c.atLoad()) << "at the start";
        c.change();
        ASSERT_FALSE(c.atLoad()) << "the change did not show";
        c.change();
        termsdk::resetProcessState();
        VirtualClock::install();
        EXPECT_TRUE(c.atLoad()) << "after the reset";
    }
}

TEST_F(ProcessState, PlatformOverridesAndTheEditorsAllocatorAreRemoved) {
    // The virtual clock records each sleep; after the reset a sleep goes to
    // the OS and the record stays as it was.
    platform::sleepMs(3);
    ASSERT_EQ(VirtualClock::sleeps().size(), 1u);
    termsdk::resetProcessState();
    platform::sleepMs(0);
    EXPECT_EQ(VirtualClock::sleeps().size(), 1u);
    VirtualClock::install();

    // An installed allocator that refuses makes the number entry fail with
    // -112; after the reset the entry gets its memory from the heap again.
    WatchedAllocator refusing(/*refuse=*/true);
    int32_t value = 0;
    {
        FakeHost host;
        DisplayRecorder shown;
        EXPECT_EQ(InputNumber(DisplayRecorder::fn, &value, 0, 4, 2, 10), -112);
    }
    termsdk::resetProcessState();
    VirtualClock::install();
    FakeHost host;
    DisplayRecorder shown;
    host.key(KEY_CANCEL);
    EXPECT_NE(InputNumber(DisplayRecorder::fn, &value, 0, 4, 2, 10), -112);
}

TEST_F(ProcessState, OpenFilesAreClosedAndEverySlotIsFree) {
    const int before = openDescriptorCount();
    const int32_t a = Zel_FileOpen("a.bin", TERMSDK_FILE_MODE_CREATE);
    const int32_t b = Zel_FileOpen("b.bin", TERMSDK_FILE_MODE_CREATE);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    ASSERT_EQ(Zel_FileWrite(b, "kept", 4), 4);
    // A slot reserved by hand, without a stream, is freed too.
    termsdk::fileTable()[7].inUse = 1;

    termsdk::resetProcessState();
    VirtualClock::install();

    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(readFile("b.bin"), "kept");
    for (int i = 0; i < termsdk::kFileSlots; ++i) {
        ASSERT_EQ(termsdk::fileTable()[i].inUse, 0) << "slot " << i;
        ASSERT_EQ(termsdk::fileTable()[i].stream, nullptr) << "slot " << i;
        ASSERT_EQ(termsdk::fileTable()[i].lastTransfer, termsdk::Transfer::None) << "slot " << i;
    }
    // The old handles reach nothing; a new open takes the lowest slot again.
    char c = 0;
    EXPECT_EQ(Zel_FileRead(b, &c, 1), 0);
    EXPECT_EQ(Zel_FileOpen("a.bin", TERMSDK_FILE_MODE_READ), 0);
}

TEST_F(ProcessState, AStreamLeftInAFreeSlotIsNotTheTablesToClose) {
    std::FILE *own = std::fopen("own.bin", "wb");
    ASSERT_NE(own, nullptr);
    termsdk::fileTable()[5].stream = own;  // inUse stays 0
    termsdk::resetProcessState();
    VirtualClock::install();
    EXPECT_EQ(termsdk::fileTable()[5].stream, nullptr);
    EXPECT_GE(std::fputs("still open", own), 0);
    EXPECT_EQ(std::fclose(own), 0);
    EXPECT_EQ(readFile("own.bin"), "still open");
}

#ifndef _WIN32
// A line whose close fails (here on a full device) leaves the next line to
// start with a line end; after the reset nothing is pending.
TEST_F(ProcessState, TheLogsPendingLineEndIsCleared) {
    std::filesystem::create_symlink("/dev/full", "transaction.log");
    logInfo("lost\n");
    std::filesystem::remove("transaction.log");
    logInfo("first\n");
    EXPECT_EQ(readLog(), "\nfirst\n") << "the flag was not set: the case shows nothing";
    clearLog();

    std::filesystem::create_symlink("/dev/full", "transaction.log");
    logInfo("lost\n");
    std::filesystem::remove("transaction.log");
    termsdk::resetProcessState();
    VirtualClock::install();
    logInfo("first\n");
    EXPECT_EQ(readLog(), "first\n");
}
#endif

// ------------------------------------------------------------ PC/SC

std::vector<std::string> g_calls;

const pcsc::Api kRecordingApi{
    [](uint32_t, pcsc::Context *c) {
        g_calls.push_back("establish");
        *c = 0x51;
        return pcsc::kSuccess;
    },
    [](pcsc::Context) { return pcsc::kSuccess; },
    [](pcsc::Context c) {
        g_calls.push_back("release " + std::to_string(c));
        return pcsc::kSuccess;
    },
    [](pcsc::Context, uint32_t *size) {
        *size = 0;
        return pcsc::kSuccess;
    },
    [](pcsc::Context, char *, uint32_t *size) {
        *size = 0;
        return pcsc::kSuccess;
    },
    [](pcsc::Context, const char *, uint32_t, uint32_t, pcsc::Handle *h, uint32_t *active) {
        g_calls.push_back("connect");
        *h = 0x77;
        *active = pcsc::kProtocolT1;
        return pcsc::kSuccess;
    },
    [](pcsc::Handle, uint32_t *, uint32_t *, uint8_t *, uint32_t *) { return pcsc::kSuccess; },
    [](pcsc::Handle, pcsc::ProtocolRecord, const uint8_t *, uint32_t, uint8_t *, uint32_t *n) {
        *n = 0;
        return pcsc::kSuccess;
    },
    [](pcsc::Handle h, uint32_t disposition) {
        g_calls.push_back("disconnect " + std::to_string(h) + " " + std::to_string(disposition));
        return pcsc::kSuccess;
    },
};

struct PcscCase {
    const char *name;
    bool connect;  // a presence check left a card handle open
    std::vector<std::string> resetCalls;
};

TEST_F(ProcessState, PcscHandlesGoBackToTheTableThatIssuedThemThenTheTableGoes) {
    const PcscCase cases[] = {
        {"nothing held", false, {}},
        {"context only", false, {"release 81"}},
        {"context and card", true, {"disconnect 119 0", "release 81"}},
    };
    for (const PcscCase &c : cases) {
        SCOPED_TRACE(c.name);
        pcsc::setApi(&kRecordingApi);
        g_calls.clear();
        if (!c.resetCalls.empty()) {
            ASSERT_EQ(Zel_ICCardReaderPowerup(), 0);
            if (c.connect) {
                ASSERT_EQ(Zel_ICCardReaderIsCardInserted(), 1);
            }
        }
        g_calls.clear();
        termsdk::resetProcessState();
        VirtualClock::install();
        EXPECT_EQ(g_calls, c.resetCalls);
        // The table is the OS backend's again.
        EXPECT_EQ(&pcsc::api(), &pcsc::os::api());
        // Nothing is released twice.
        g_calls.clear();
        pcsc::setApi(&kRecordingApi);
        termsdk::resetProcessState();
        VirtualClock::install();
        EXPECT_TRUE(g_calls.empty());
    }
}

}  // namespace
