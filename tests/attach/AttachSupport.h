// What the attach tests share: frames built with the protocol's encoder,
// wall-clock deadlines that stretch on a loaded machine, a file's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "termsim_protocol.h"

namespace attachtest {

using Bytes = std::vector<uint8_t>;

// A deadline of ms, times TERMSDK_TEST_TIME_SCALE when that is set (the
// sanitizers, Wine, a loaded machine); never a bound on how fast something
// must be.
inline std::chrono::milliseconds scaled(int ms) {
    const char *f = std::getenv("TERMSDK_TEST_TIME_SCALE");
    const int k = f != nullptr && std::atoi(f) > 0 ? std::atoi(f) : 1;
    return std::chrono::milliseconds(ms * k);
}

// One frame of type with the fields fill puts.
inline Bytes frame(uint8_t type, const std::function<void(tsp_writer &)> &fill = nullptr) {
    Bytes buf(TSP_MAX_FRAME + 16);
    tsp_writer w;
    tsp_writer_init(&w, buf.data(), buf.size());
    tsp_begin(&w, type);
    if (fill) fill(w);
    buf.resize(tsp_end(&w));
    return buf;
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace attachtest
