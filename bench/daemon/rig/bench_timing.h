// The rig benchmarks' clock (monotonic microseconds, the scripted radio's clock too) and the
// percentile of a set of timings. Single-threaded.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

inline int64_t bench_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The value at fraction p (0..1) of the sorted values; 0 for none.
inline double bench_percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}
