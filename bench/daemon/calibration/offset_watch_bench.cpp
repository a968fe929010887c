// One once-a-second offset sweep with 32 stations heard and the alert up (goal: 50 us).
#include <benchmark/benchmark.h>

#include <string>

#include "common/log.h"
#include "daemon/loop/event_loop.h"
#include "daemon/calibration/offset_watch.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

void BM_OffsetSweep(benchmark::State &state) {
    log_init(0);
    // Silenced before the loop exists, so that log lines neither mix with the benchmark's report
    // nor add console output to the timing.
    log_set_stdout_suppressed(true);
    event_loop_config cfg{"W1AW", "FN31", 64, 64};
    event_loop *loop = event_loop_create(&cfg);
    const uint64_t now = 1000000;
    // The values depend on r alone (6.0, 6.1, 6.2 and so on), so the stations all tell the same
    // offset.
    for (int s = 0; s < OC_STATIONS; s++)
        for (int r = 0; r < OC_RING; r++)
            offset_watch_note_frame(calibration_of(loop), ("K" + std::to_string(s)).c_str(),
                                    6.0f + 0.1f * float(r), true, now - r);
    // Time moves on by one per sweep, so no two sweeps are given the same time.
    uint64_t t = now;
    for (auto _ : state) offset_watch_sweep(calibration_of(loop), ++t);
    event_loop_destroy(loop);
}
BENCHMARK(BM_OffsetSweep);

}  // namespace

BENCHMARK_MAIN();
