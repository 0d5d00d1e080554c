// Key files shared between processes: a store holds the file's exclusive
// lock, a lookup a shared one. A lock that another open file holds makes the
// call wait 2 s and then fail with its own code; two processes storing at
// once lose no key.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Hex.h"
#include "TestEnv.h"
#include "internal/KeyStore.h"
#include "platform/KeyFiles.h"
#include "platform/Platform.h"
#include "termsdk.h"

using namespace testsupport;
using platform::KeyFileLock;

namespace {

const Bytes kTmk = unhex("0123456789ABCDEF FEDCBA9876543210");
const Bytes kWrapped = unhex("DC4488A41CFF66C7 F6F37F4A961A7B78");  // a key enciphered under kTmk

int32_t TERMSDK_CALL enterPin(char *buffer, int32_t, int32_t, int32_t) {
    std::memcpy(buffer, "1234", 5);
    return 0;
}

// A lock held on another open file of the key file, as another process's
// store or lookup holds it.
class HeldLock {
public:
    HeldLock(const char *file, KeyFileLock kind) : f_(platform::openKeyFile(file, true)) {
        locked_ = f_ != nullptr && platform::tryLockKeyFile(f_, kind);
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    bool locked() const { return locked_; }
    void release() {
        if (f_ == nullptr) return;
        platform::unlockKeyFile(f_);
        std::fclose(f_);
        f_ = nullptr;
    }

private:
    std::FILE *f_;
    bool locked_ = false;
};

class KeyFileLocks : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(Zel_PciInjectTmk(1, kTmk.data(), 16), 0);
        ASSERT_EQ(Zel_PciInjectPinWk(1, kWrapped.data(), 16, 1), 0);
        ASSERT_EQ(Zel_PciInjectMacWk(1, kWrapped.data(), 16, 1), 0);
        ASSERT_EQ(Zel_PciInjectDesWk(1, kWrapped.data(), 16, 1), 0);
    }
};

struct LockCase {
    const char *name;
    const char *file;
    KeyFileLock held;
    std::function<int32_t()> call;
    int32_t expected;
};

int32_t pinBlock() {
    uint8_t block[8];
    int32_t length = 0;
    return Zel_PciGenPinBlock(block, &length, 1, "4761739001010119", enterPin, 0, 30);
}
int32_t mac() {
    uint8_t out[8];
    int32_t length = 0;
    const uint8_t message[16] = {1, 2, 3};
    return Zel_PciGenMac(out, &length, 1, message, sizeof message, 2);
}
int32_t des() {
    uint8_t out[16];
    const uint8_t data[16] = {1, 2, 3};
    return Zel_PciDes(out, 1, data, sizeof data, 0);
}

const LockCase kLockCases[] = {
    {"master key store, file held", "tmk.dat", KeyFileLock::Exclusive,
     [] { return Zel_PciInjectTmk(2, kTmk.data(), 16); }, TERMSDK_E_PCI_TMK_NOT_STORED},
    {"master key store, file being read", "tmk.dat", KeyFileLock::Shared,
     [] { return Zel_PciInjectTmk(2, kTmk.data(), 16); }, TERMSDK_E_PCI_TMK_NOT_STORED},
    {"working key, master key file held", "tmk.dat", KeyFileLock::Exclusive,
     [] { return Zel_PciInjectPinWk(2, kWrapped.data(), 16, 1); }, TERMSDK_E_PCI_NO_TMK},
    {"working key, master key file being read", "tmk.dat", KeyFileLock::Shared,
     [] { return Zel_PciInjectPinWk(2, kWrapped.data(), 16, 1); }, 0},
    {"PIN working key, its file held", "pinwk.dat", KeyFileLock::Exclusive,
     [] { return Zel_PciInjectPinWk(2, kWrapped.data(), 16, 1); }, TERMSDK_E_PCI_WK_NOT_STORED},
    {"MAC working key, its file being read", "macwk.dat", KeyFileLock::Shared,
     [] { return Zel_PciInjectMacWk(2, kWrapped.data(), 16, 1); }, TERMSDK_E_PCI_WK_NOT_STORED},
    {"data working key, its file held", "deswk.dat", KeyFileLock::Exclusive,
     [] { return Zel_PciInjectDesWk(2, kWrapped.data(), 16, 1); }, TERMSDK_E_PCI_WK_NOT_STORED},
    {"PIN block, PIN key file held", "pinwk.dat", KeyFileLock::Exclusive, pinBlock, TERMSDK_E_PCI_NO_PIN_KEY},
    {"PIN block, PIN key file being read", "pinwk.dat", KeyFileLock::Shared, pinBlock, 0},
    {"MAC, MAC key file held", "macwk.dat", KeyFileLock::Exclusive, mac, TERMSDK_E_PCI_NO_KEY},
    {"MAC, MAC key file being read", "macwk.dat", KeyFileLock::Shared, mac, 0},
    {"data encryption, its key file held", "deswk.dat", KeyFileLock::Exclusive, des, TERMSDK_E_PCI_NO_KEY},
};

// A conflicting lock makes the call wait exactly 2 s, then fail with its own
// code and write nothing; a compatible one (two readers) costs no wait.
TEST_F(KeyFileLocks, AHeldLockGivesEachCallItsFailureCodeAfterTwoSeconds) {
    for (const LockCase &c : kLockCases) {
        SCOPED_TRACE(c.name);
        const std::string before[] = {readFile("tmk.dat"), readFile("pinwk.dat"), readFile("macwk.dat"),
                                      readFile("deswk.dat")};
        clearLog();
        VirtualClock::install();
        HeldLock lock(c.file, c.held);
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(c.call(), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(VirtualClock::sleptMs(), 0u);
            continue;
        }
        EXPECT_EQ(VirtualClock::sleptMs(), 2000u);
        EXPECT_NE(readLog().find("SDK debug info[source\\Key:"), std::string::npos) << readLog();
        EXPECT_NE(readLog().find(std::string("] lock file ") + c.file + "    failed--307\r\n\r\n"), std::string::npos)
            << readLog();
        EXPECT_EQ(readFile("tmk.dat"), before[0]);
        EXPECT_EQ(readFile("pinwk.dat"), before[1]);
        EXPECT_EQ(readFile("macwk.dat"), before[2]);
        EXPECT_EQ(readFile("deswk.dat"), before[3]);
        // Once the lock is given back, the same call works.
        lock.release();
        EXPECT_EQ(c.call(), 0);
    }
}

TEST_F(KeyFileLocks, TheStoreLogsTheLockCode) {
    HeldLock lock("tmk.dat", KeyFileLock::Exclusive);
    ASSERT_TRUE(lock.locked());
    clearLog();
    EXPECT_EQ(Zel_PciInjectTmk(2, kTmk.data(), 16), TERMSDK_E_PCI_TMK_NOT_STORED);
    EXPECT_NE(readLog().find("] append tmk failed:-307\r\n\r\n"), std::string::npos) << readLog();
}

// A lock given back while the call waits: the call goes on at once.
HeldLock *g_releaseLater = nullptr;
uint32_t g_tick = 0;
uint32_t tick() { return g_tick; }
void sleepThenRelease(uint32_t ms) {
    g_tick += ms;
    if (g_tick >= 1500 && g_releaseLater != nullptr) g_releaseLater->release();
}

TEST_F(KeyFileLocks, ALockGivenBackDuringTheWaitLetsTheCallGoOn) {
    HeldLock lock("tmk.dat", KeyFileLock::Exclusive);
    ASSERT_TRUE(lock.locked());
    g_releaseLater = &lock;
    g_tick = 0;
    static const platform::Overrides overrides{tick, sleepThenRelease, nullptr, nullptr, nullptr, nullptr, nullptr};
    platform::setOverrides(&overrides);
    EXPECT_EQ(Zel_PciInjectTmk(2, kTmk.data(), 16), 0);
    EXPECT_EQ(g_tick, 1500u);
    g_releaseLater = nullptr;
    VirtualClock::install();
    termsdk::KeyRecord got{};
    EXPECT_EQ(termsdk::retrieveOenKey("tmk.dat", 2, &got), 0);
}

// Two processes, one storing the even and one the odd indexes of master
// keys and of MAC keys (whose store first reads the master key file while
// the other process writes it): every store succeeds and every key is in
// its file once afterwards.
TEST(KeyFileProcesses, TwoProcessesStoringAtOnceLoseNoKey) {
#ifdef _WIN32
    GTEST_SKIP() << "two processes are forked on POSIX; under Windows the held-lock cases cover LockFileEx";
#else
    TempDir dir;
    auto keyOf = [](int i) {
        Bytes k = kTmk;
        k[0] = static_cast<uint8_t>(i);
        k[15] = static_cast<uint8_t>(i * 3);
        return k;
    };
    pid_t children[2];
    for (int parity = 0; parity < 2; ++parity) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = parity; i < 256; i += 2) {
                if (Zel_PciInjectTmk(i, keyOf(i).data(), 16) != 0) ++failures;
                if (Zel_PciInjectMacWk(i, kWrapped.data(), 16, i) != 0) ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children[parity] = pid;
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a store failed in process " << pid;
    }
    EXPECT_EQ(readFile("tmk.dat").size(), 256 * sizeof(termsdk::KeyRecord));
    EXPECT_EQ(readFile("macwk.dat").size(), 256 * sizeof(termsdk::KeyRecord));
    for (int i = 0; i < 256; ++i) {
        termsdk::KeyRecord got{};
        ASSERT_EQ(termsdk::retrieveOenKey("tmk.dat", static_cast<uint8_t>(i), &got), 0) << i;
        EXPECT_EQ(hex(Bytes(got.keyBytes, got.keyBytes + 16)), hex(keyOf(i))) << i;
        EXPECT_EQ(termsdk::retrieveOenKey("macwk.dat", static_cast<uint8_t>(i), &got), 0) << i;
    }
#endif
}

}  // namespace
