// Two real threads through the calls that any thread may make: PIN blocks,
// MACs and data encryption (each call keeps its keyed cipher handles for its
// own thread), the key store and the files (which share one table of
// handles). Every result is checked against the one the same call gives
// while no other thread runs.
//
// Only the exported interface is used, so the same source is built against
// the static core and against the shared library (where thread-local
// storage lives inside a DLL on Windows).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "termsdk.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// The ISO/IEC 9797-1 Annex B key pair, enciphered under the master key
// 0123456789ABCDEF FEDCBA9876543210, and the Annex B message and MAC.
const uint8_t kTmk[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kPairUnderTmk[16] = {0x1A, 0x4D, 0x67, 0x2D, 0xCA, 0x6C, 0xB3, 0x35,
                                   0x1F, 0xD1, 0xB0, 0x2B, 0x23, 0x7A, 0xF9, 0xAE};
const char kAnnexBMessage[] = "Now is the time for all ";
const uint8_t kAnnexBMac[8] = {0xA1, 0xC7, 0x2E, 0x74, 0xEA, 0x3F, 0xA9, 0xB6};

constexpr int kRounds = 300;
const char kPan[] = "4761739001010119";

// Each case in a fresh directory of its own (the key files and the log are
// relative to the current directory).
class Threads : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        std::random_device seed;
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const fs::path p = fs::temp_directory_path() / ("termsdk-threads-" + std::to_string(seed()));
            std::error_code ec;
            if (fs::create_directory(p, ec)) dir_ = p;
        }
        ASSERT_FALSE(dir_.empty());
        fs::current_path(dir_);
        ASSERT_EQ(Zel_PciInjectTmk(1, kTmk, 16), 0);
        ASSERT_EQ(Zel_PciInjectMacWk(2, kPairUnderTmk, 16, 1), 0);
        ASSERT_EQ(Zel_PciInjectPinWk(3, kPairUnderTmk, 16, 1), 0);
        ASSERT_EQ(Zel_PciInjectDesWk(4, kPairUnderTmk, 16, 1), 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::current_path(previous_, ec);
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    fs::path previous_, dir_;
};

// A message of n bytes that differs with n.
Bytes message(size_t n) {
    Bytes m(n);
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 31 + n);
    return m;
}

struct MacCase {
    Bytes msg;
    int32_t type;
    Bytes expected;  // 9 bytes: what the call wrote, padded with 0xEE
};

Bytes macOf(const Bytes &msg, int32_t type, int32_t *rc) {
    Bytes out(9, 0xEE);
    int32_t length = 0;
    *rc = Zel_PciGenMac(out.data(), &length, 2, msg.data(), static_cast<int32_t>(msg.size()), type);
    return out;
}

Bytes desOf(const Bytes &data, int32_t *rc) {
    Bytes out(data.size());
    *rc = Zel_PciDes(out.data(), 4, data.data(), static_cast<int32_t>(data.size()), 1);
    return out;
}

Bytes pinBlockOf(PinEntryFn entry, int32_t *rc) {
    Bytes out(8, 0xEE);
    int32_t length = 0;
    *rc = Zel_PciGenPinBlock(out.data(), &length, 3, kPan, entry, 0, 30);
    return out;
}

// Counts the rounds whose result differs from the reference and keeps the
// first difference for the report; read after the threads are joined.
struct Tally {
    std::atomic<int> wrong{0};
    std::string first;
    void check(bool ok, const std::string &what) {
        if (ok) return;
        if (wrong.fetch_add(1) == 0) first = what;
    }
};

// Both threads start their rounds together.
class StartLine {
public:
    explicit StartLine(int parties) : waiting_(parties) {}
    void arrive() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

// The PIN entry of the UI thread. While the PIN block call waits in it, the
// call's cipher scope is open on this thread; the entry enciphers data
// itself (a nested scope) before it gives the PIN.
Bytes g_desData, g_desExpected;
Tally *g_pinTally = nullptr;
int32_t TERMSDK_CALL enterPin(char *buffer, int32_t, int32_t, int32_t) {
    int32_t rc = 0;
    const Bytes got = desOf(g_desData, &rc);
    if (g_pinTally != nullptr) g_pinTally->check(rc == 0 && got == g_desExpected, "Zel_PciDes inside the PIN entry");
    std::memcpy(buffer, "1234", 5);
    return 0;
}

TEST_F(Threads, CryptographyOnTwoThreadsGivesTheOneThreadResults) {
    // The references, with one thread.
    int32_t rc = 0;
    const Bytes annexB(kAnnexBMessage, kAnnexBMessage + std::strlen(kAnnexBMessage));
    const Bytes annexBMac = macOf(annexB, 2, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(Bytes(annexBMac.begin(), annexBMac.begin() + 8), Bytes(kAnnexBMac, kAnnexBMac + 8));
    std::vector<MacCase> macs;
    for (size_t n : {size_t{0}, size_t{7}, size_t{24}, size_t{1000}, size_t{4097}}) {
        for (int32_t type : {0, 1, 2, 3}) {
            MacCase c{message(n), type, {}};
            c.expected = macOf(c.msg, type, &rc);
            ASSERT_EQ(rc, 0);
            macs.push_back(c);
        }
    }
    g_desData = message(64);
    g_desExpected = desOf(g_desData, &rc);
    ASSERT_EQ(rc, 0);
    const Bytes pinBlock = pinBlockOf(enterPin, &rc);
    ASSERT_EQ(rc, 0);

    Tally ui, network;
    g_pinTally = &ui;
    StartLine start(2);
    std::thread uiThread([&] {
        start.arrive();
        for (int i = 0; i < kRounds; ++i) {
            int32_t r = 0;
            const Bytes got = pinBlockOf(enterPin, &r);
            ui.check(r == 0 && got == pinBlock, "PIN block of round " + std::to_string(i));
        }
    });
    std::thread networkThread([&] {
        start.arrive();
        for (int i = 0; i < kRounds; ++i) {
            const MacCase &c = macs[static_cast<size_t>(i) % macs.size()];
            int32_t r = 0;
            const Bytes got = macOf(c.msg, c.type, &r);
            network.check(r == 0 && got == c.expected,
                          "MAC type " + std::to_string(c.type) + " of " + std::to_string(c.msg.size()) + " bytes");
        }
    });
    uiThread.join();
    networkThread.join();
    g_pinTally = nullptr;
    EXPECT_EQ(ui.wrong.load(), 0) << ui.first;
    EXPECT_EQ(network.wrong.load(), 0) << network.first;
}

TEST_F(Threads, FilesAndKeyLookupsOnTwoThreadsKeepTheirOwnHandles) {
    // One thread keeps three application files open at a time and reads
    // back what it wrote through each handle; the other looks keys up (each
    // lookup borrows a slot of the same table) and enciphers with them.
    int32_t rc = 0;
    const Bytes data = message(32);
    const Bytes enciphered = desOf(data, &rc);
    ASSERT_EQ(rc, 0);
    const Bytes mac = macOf(data, 2, &rc);
    ASSERT_EQ(rc, 0);

    Tally files, keys;
    StartLine start(2);
    std::thread fileThread([&] {
        start.arrive();
        for (int i = 0; i < kRounds; ++i) {
            int32_t handles[3];
            std::string contents[3];
            for (int k = 0; k < 3; ++k) {
                const std::string name = "app" + std::to_string(k) + ".bin";
                handles[k] = Zel_FileOpen(name.c_str(), TERMSDK_FILE_MODE_CREATE);
                files.check(handles[k] >= 0, "open of " + name);
                contents[k] = "round " + std::to_string(i) + " file " + std::to_string(k);
            }
            for (int k = 0; k < 3; ++k) {
                if (handles[k] < 0) continue;
                const auto n = static_cast<int32_t>(contents[k].size());
                files.check(Zel_FileWrite(handles[k], contents[k].data(), n) == n, "write");
            }
            for (int k = 0; k < 3; ++k) {
                if (handles[k] < 0) continue;
                char back[64] = {};
                files.check(Zel_FileSeek(handles[k], 0, 0) == 0, "seek");
                const int32_t got = Zel_FileRead(handles[k], back, sizeof back);
                files.check(std::string(back, got > 0 ? static_cast<size_t>(got) : 0u) == contents[k],
                            "read back of round " + std::to_string(i));
            }
            for (int k = 0; k < 3; ++k) {
                if (handles[k] >= 0) Zel_FileClose(handles[k]);
            }
        }
    });
    std::thread keyThread([&] {
        start.arrive();
        for (int i = 0; i < kRounds; ++i) {
            int32_t r = 0;
            keys.check(desOf(data, &r) == enciphered && r == 0, "Zel_PciDes of round " + std::to_string(i));
            keys.check(macOf(data, 2, &r) == mac && r == 0, "Zel_PciGenMac of round " + std::to_string(i));
        }
    });
    fileThread.join();
    keyThread.join();
    EXPECT_EQ(files.wrong.load(), 0) << files.first;
    EXPECT_EQ(keys.wrong.load(), 0) << keys.first;

    // Every slot came back: all 256 handles can be opened again, lowest first.
    std::vector<int32_t> all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(Zel_FileOpen("app0.bin", TERMSDK_FILE_MODE_READ));
        EXPECT_EQ(all.back(), i);
    }
    for (int32_t h : all) Zel_FileClose(h);
}

}  // namespace
