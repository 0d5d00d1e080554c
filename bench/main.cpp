// Runs the benchmarks and prints, for each, the library's time per
// operation, its raw baseline's and their ratio. Never fails on a time; it
// fails only when a case's library and raw results differ.
//   termsdk_bench [--filter=TEXT] [--rounds=N] [--min-ms=MS] [--smoke] [--markdown]
#include <gcrypt.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Harness.h"

namespace {

std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

std::string human(double ns) {
    char buf[32];
    if (ns >= 1e6) {
        std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
    } else if (ns >= 1e3) {
        std::snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
    } else {
        std::snprintf(buf, sizeof buf, "%.0f ns", ns);
    }
    return buf;
}

}  // namespace

int main(int argc, char **argv) {
    bench::Settings s;
    bool markdown = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--filter=", 0) == 0) s.filter = a.substr(9);
        else if (a.rfind("--rounds=", 0) == 0) s.rounds = std::max(1, std::atoi(a.c_str() + 9));
        else if (a.rfind("--min-ms=", 0) == 0) s.minBatchMs = std::max(0.1, std::atof(a.c_str() + 9));
        else if (a == "--smoke") s.rounds = 1, s.minBatchMs = 0.1;
        else if (a == "--markdown") markdown = true;
        else {
            std::fprintf(stderr, "usage: %s [--filter=TEXT] [--rounds=N] [--min-ms=MS] [--smoke] [--markdown]\n",
                         argv[0]);
            return 2;
        }
    }
    // libgcrypt is finished here, before the library's first call, as the
    // header asks of applications that use it themselves.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

    // The library's files (keys, the log) go to a directory of our own.
    std::string dir = (std::filesystem::temp_directory_path() / "termsdk-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return 1;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    std::printf("machine: %u CPUs (nproc), %s\n", std::thread::hardware_concurrency(), cpuModel().c_str());
    std::printf("settings: %d rounds, batches of at least %.1f ms\n\n", s.rounds, s.minBatchMs);
    if (markdown) {
        std::printf("| benchmark | library | raw baseline | ratio | target |\n|---|---|---|---|---|\n");
    }
    bool differ = false;
    for (const bench::Case &c : bench::registry()) {
        if (!s.filter.empty() && c.name.find(s.filter) == std::string::npos) continue;
        const bench::Outcome o = bench::run(c, s);
        std::string target = o.target > 0 ? "within " + std::to_string(o.target).substr(0, 4) + "x" : "information";
        if (o.skipped) {
            std::printf(markdown ? "| %s | skipped: %s | | | %s |\n" : "%-44s skipped: %s (%s)\n", o.name.c_str(),
                        o.note.c_str(), target.c_str());
            continue;
        }
        if (!o.note.empty()) differ = true;
        if (markdown) {
            std::printf("| %s | %s | %s: %s | %.2fx | %s%s%s |\n", o.name.c_str(), human(o.libraryNs).c_str(),
                        o.baseline.c_str(), human(o.rawNs).c_str(), o.ratio, target.c_str(), o.note.empty() ? "" : "; ",
                        o.note.c_str());
        } else {
            std::printf("%-44s %12s   raw %12s   ratio %6.2fx   (%s)%s%s\n    raw: %s\n", o.name.c_str(),
                        human(o.libraryNs).c_str(), human(o.rawNs).c_str(), o.ratio, target.c_str(),
                        o.note.empty() ? "" : "  ", o.note.c_str(), o.baseline.c_str());
        }
        std::fflush(stdout);
    }
    std::error_code ec;
    std::filesystem::current_path(previous, ec);
    std::filesystem::remove_all(dir, ec);
    return differ ? 1 : 0;
}
