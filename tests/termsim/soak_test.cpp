// The soak: many scripted EMV sales in one termsim process (--repeat), with
// the process's resident memory and open descriptors sampled from /proc as
// the sales go by. After a warm-up both must stay flat: a sale that keeps a
// receipt line, a reader frame, a card command, a socket or a file open
// would show as growth over thousands of sales.
//
// TERMSIM_SOAK_SALES sets the number of sales (default 10000),
// TERMSIM_SOAK_BINARY another termsim to run (a copy that a rebuild of the
// tree cannot replace during a long run).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TestEnv.h"

namespace {

long residentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

long openDescriptors(pid_t pid) {
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr) return -1;
    long n = 0;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

struct Sample {
    long sale, rssKb, fds;
};

TEST(TermsimSoak, ScriptedEmvSalesKeepMemoryAndDescriptorsFlat) {
    const char *env = std::getenv("TERMSIM_SOAK_SALES");
    const long sales = env != nullptr ? std::strtol(env, nullptr, 10) : 10000;
    ASSERT_GE(sales, 20) << "TERMSIM_SOAK_SALES";
    testsupport::TempDir dir;
    const std::string workdir = dir.path() + "/data";
    const std::string repeat = std::to_string(sales);
    const char *binary = std::getenv("TERMSIM_SOAK_BINARY");
    if (binary == nullptr || binary[0] == '\0') binary = TERMSIM_BINARY;

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        // A small amount keeps the amount editor short; the floor limit 0
        // still sends every sale online.
        execl(binary, binary, "--headless", "--workdir", workdir.c_str(), "--repeat", repeat.c_str(), "--script",
              "1 5 ENTER INSERT 1234 ENTER ENTER", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);

    // The sales are counted on termsim's status lines; the samples are
    // taken while a sale's receipt is being printed.
    const std::string approved = "\n# emv: APPROVED";
    const std::string declined = "\n# emv: DECLINED";
    const std::string ended = "\n# sale ended";
    const long warmUp = std::max(10L, sales / 10);
    const long step = std::max(1L, sales / 10);
    std::vector<Sample> samples;
    long done = 0, failed = 0;
    std::string carry = "\n";
    std::string lastLines;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        std::string text = carry + std::string(buf, static_cast<size_t>(n));
        for (size_t at = text.find(approved); at != std::string::npos; at = text.find(approved, at + 1)) {
            ++done;
            if (done == warmUp || (done > warmUp && done % step == 0) || done == sales - 1)
                samples.push_back({done, residentKb(pid), openDescriptors(pid)});
        }
        for (const std::string *bad : {&declined, &ended})
            for (size_t at = text.find(*bad); at != std::string::npos; at = text.find(*bad, at + 1)) ++failed;
        // Keep a partial last line for the next read.
        const size_t nl = text.rfind('\n');
        carry = text.substr(nl);
        lastLines = text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << lastLines;
    EXPECT_EQ(done, sales) << lastLines;
    EXPECT_EQ(failed, 0) << lastLines;

    for (const Sample &s : samples) std::printf("sale %6ld  rss %6ld kB  descriptors %ld\n", s.sale, s.rssKb, s.fds);
    ASSERT_GE(samples.size(), 2u);
    const Sample &first = samples.front();
    const Sample &last = samples.back();
    ASSERT_GT(first.rssKb, 0);
    EXPECT_EQ(last.fds, first.fds) << "descriptors grew from sale " << first.sale << " to " << last.sale;
    // Flat: at most 1 MiB more than after the warm-up, whatever the count
    // (a leak of 100 bytes a sale is 1 MB over 10,000 sales).
    EXPECT_LE(last.rssKb, first.rssKb + 1024) << "memory grew from sale " << first.sale << " to " << last.sale;
}

}  // namespace
