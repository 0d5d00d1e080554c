#include "TestEnv.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/ProcessState.h"

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
    previous_ = fs::current_path().string();
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path p = base / ("termsdk-test-" + std::to_string(std::rand()) + "-" + std::to_string(attempt) + "-" +
                                   std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFF));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p.string();
            break;
        }
    }
    if (path_.empty()) {
        ADD_FAILURE() << "cannot create a temporary directory";
        return;
    }
    fs::current_path(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    if (!path_.empty()) fs::remove_all(path_, ec);
}

namespace {
uint32_t g_tick = 1000;
uint64_t g_slept = 0;
std::vector<uint32_t> g_sleeps;
platform::LocalTime g_local{2015, 8, 22, 9, 5, 7};
int64_t g_calendar = 1440234307;  // 2015-08-22 09:05:07 UTC
std::vector<platform::LocalTime> g_set;

uint32_t vTick() { return g_tick; }
void vSleep(uint32_t ms) {
    g_tick += ms;
    g_slept += ms;
    g_sleeps.push_back(ms);
}
bool vLocal(platform::LocalTime &out) {
    out = g_local;
    return true;
}
int64_t vCalendar() { return g_calendar; }
bool vSetLocal(const platform::LocalTime &t) {
    g_set.push_back(t);
    g_local = t;
    return true;
}
}  // namespace

void resetLibrary() { termsdk::resetProcessState(); }

void VirtualClock::install(uint32_t startTick) {
    g_tick = startTick;
    g_slept = 0;
    g_sleeps.clear();
    g_set.clear();
    static const platform::Overrides overrides{vTick, vSleep, vLocal, vCalendar, vSetLocal, nullptr, nullptr};
    platform::setOverrides(&overrides);
}

namespace {
bool failingSource(void *buffer, size_t n) {
    // A failing source may have written part of the buffer.
    if (n > 0) static_cast<unsigned char *>(buffer)[0] = 0xA5;
    return false;
}
}  // namespace

void failRandomSources(bool first, bool second) {
    const platform::Overrides overrides{
        vTick, vSleep, vLocal, vCalendar, vSetLocal, first ? failingSource : nullptr, second ? failingSource : nullptr};
    platform::setOverrides(&overrides);
}
void VirtualClock::uninstall() { platform::setOverrides(nullptr); }
uint32_t VirtualClock::now() { return g_tick; }
void VirtualClock::advance(uint32_t ms) { g_tick += ms; }
void VirtualClock::set(uint32_t tick) { g_tick = tick; }
uint64_t VirtualClock::sleptMs() { return g_slept; }
const std::vector<uint32_t> &VirtualClock::sleeps() { return g_sleeps; }
void VirtualClock::setLocalTime(const platform::LocalTime &t) { g_local = t; }
void VirtualClock::setCalendarSeconds(int64_t s) { g_calendar = s; }
const std::vector<platform::LocalTime> &VirtualClock::timesSet() { return g_set; }

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string readLog() {
    std::string s = readFile("transaction.log");
#ifdef _WIN32
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out.push_back(s[i]);
    }
    return out;
#else
    return s;
#endif
}

void clearLog() { std::remove("transaction.log"); }

#ifdef _WIN32
int openDescriptorCount() {
    // GetProcessHandleCount is not implemented everywhere (Wine gives 0).
    // Handle values are multiples of 4 handed out lowest first, so probing
    // each value up to 8192 handles finds every handle of a test process.
    // GoogleTest's thread-local storage on Windows opens a handle for its
    // watcher thread at the first use on a thread (a SCOPED_TRACE, say):
    // take that one-time handle before counting, not between two counts.
    { const ::testing::ScopedTrace warmUp(__FILE__, __LINE__, ""); }
    int n = 0;
    for (uintptr_t value = 4; value < (uintptr_t{1} << 15); value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++n;
    }
    return n;
}
#else
int openDescriptorCount() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}
#endif

long long scaledMs(long long ms) {
    static const double scale = [] {
        const char *text = std::getenv("TERMSDK_TEST_TIME_SCALE");
        if (text == nullptr) return 1.0;
        char *end = nullptr;
        const double v = std::strtod(text, &end);
        return end != text && *end == '\0' && v >= 1.0 && v <= 1000.0 ? v : 1.0;
    }();
    return static_cast<long long>(static_cast<double>(ms) * scale);
}

}  // namespace testsupport
