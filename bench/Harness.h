// A small benchmark harness: each benchmark times the library call and its
// raw baseline in the same run, alternating between the two in batches (or
// call by call), and reports the ratio of the median times per operation.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Case {
    std::string name;      // what the library does
    std::string baseline;  // what the raw baseline does
    double target = 0;     // the ratio aimed at; 0 for information only
    // Prepares the case (files, keys, connections); false with a reason
    // when it cannot run here (then it is reported as skipped).
    std::function<bool(std::string &why)> setUp;
    std::function<void()> library;
    std::function<void()> raw;
    // Optional check that both sides computed the same thing.
    std::function<bool(std::string &why)> check;
    std::function<void()> tearDown;
    // Times single calls instead of batches: each library call is followed
    // (or, every other time, preceded) by one raw call, and the ratio is of
    // the median single-call times. For calls that wait on a service, where
    // a batch of one side would meet the service in a different state than
    // the other side's batch.
    bool callByCall = false;
};

struct Settings {
    int rounds = 9;          // alternating library / raw batches
    double minBatchMs = 60;  // a batch repeats the call until it lasts this long
    std::string filter;      // run only cases whose name contains this
};

struct Outcome {
    std::string name, baseline;
    double target = 0;
    bool skipped = false;
    std::string note;
    double libraryNs = 0, rawNs = 0, ratio = 0;
};

std::vector<Case> &registry();
struct Register {
    explicit Register(Case c) { registry().push_back(std::move(c)); }
};

Outcome run(const Case &c, const Settings &s);

}  // namespace bench
