#include "Harness.h"

#include <algorithm>
#include <chrono>

namespace bench {

std::vector<Case> &registry() {
    static std::vector<Case> cases;
    return cases;
}

namespace {
using Clock = std::chrono::steady_clock;

double nsPerOp(const std::function<void()> &fn, size_t iterations) {
    const auto start = Clock::now();
    for (size_t i = 0; i < iterations; ++i) fn();
    const auto ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return ns / static_cast<double>(iterations);
}

// Enough iterations for one batch to last minBatchMs.
size_t calibrate(const std::function<void()> &fn, double minBatchMs) {
    size_t n = 1;
    for (;;) {
        const double per = nsPerOp(fn, n);
        const double batchMs = per * static_cast<double>(n) / 1e6;
        if (batchMs >= minBatchMs / 4 || n >= (1u << 24)) {
            const double want = minBatchMs * 1e6 / std::max(per, 1.0);
            return std::max<size_t>(1, static_cast<size_t>(want));
        }
        n *= 4;
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}
}  // namespace

Outcome run(const Case &c, const Settings &s) {
    Outcome o;
    o.name = c.name;
    o.baseline = c.baseline;
    o.target = c.target;
    std::string why;
    if (c.setUp && !c.setUp(why)) {
        o.skipped = true;
        o.note = why;
        return o;
    }
    if (c.check && !c.check(why)) {
        o.note = "results differ: " + why;
    }
    const size_t libN = calibrate(c.library, s.minBatchMs);
    std::vector<double> lib, raw;
    if (c.callByCall) {
        // libN single calls of each side per round, the two sides taking
        // turns call by call (and which goes first, too).
        for (int r = 0; r < s.rounds; ++r) {
            for (size_t i = 0; i < libN; ++i) {
                if ((i + static_cast<size_t>(r)) % 2 == 0) {
                    lib.push_back(nsPerOp(c.library, 1));
                    raw.push_back(nsPerOp(c.raw, 1));
                } else {
                    raw.push_back(nsPerOp(c.raw, 1));
                    lib.push_back(nsPerOp(c.library, 1));
                }
            }
        }
        o.libraryNs = median(lib);
        o.rawNs = median(raw);
        o.ratio = o.rawNs > 0 ? o.libraryNs / o.rawNs : 0;
        if (c.tearDown) c.tearDown();
        return o;
    }
    const size_t rawN = calibrate(c.raw, s.minBatchMs);
    for (int r = 0; r < s.rounds; ++r) {
        // Alternate which side goes first, so a drift in the machine's speed
        // falls on both.
        if (r % 2 == 0) {
            lib.push_back(nsPerOp(c.library, libN));
            raw.push_back(nsPerOp(c.raw, rawN));
        } else {
            raw.push_back(nsPerOp(c.raw, rawN));
            lib.push_back(nsPerOp(c.library, libN));
        }
    }
    o.libraryNs = median(lib);
    o.rawNs = median(raw);
    o.ratio = o.rawNs > 0 ? o.libraryNs / o.rawNs : 0;
    if (c.tearDown) c.tearDown();
    return o;
}

}  // namespace bench
