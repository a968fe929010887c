// Times one operator frequency request through a running rig thread: from its post to its result
// in the published snapshot (5 s at most). Real time.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "daemon/rig/rig_thread.h"

inline double freq_request_ms(rig_thread *t, uint64_t hz) {
    using clock = std::chrono::steady_clock;
    rig_snapshot s{};
    rig_thread_snapshot(t, &s);
    const int32_t before = s.result_count;
    const auto t0 = clock::now();
    rig_thread_post_set_freq(t, hz);
    do {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        rig_thread_snapshot(t, &s);
    } while (s.result_count == before && clock::now() - t0 < std::chrono::seconds(5));
    return std::chrono::duration<double, std::milli>(clock::now() - t0).count();
}
