// One tune tick of a run waiting for its release time: the conditions gathered from the whole
// station, the wait, the status published and the self test's tick (goal: 20 us).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/daemon/loop/bench_station.h"
#include "common/platform.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/loop/event_loop.h"

namespace {

void BM_TuneTickWaiting(benchmark::State &state) {
    Station s("zevra-bench-tune");
    s.hear(30, "K%dTUN");
    // A transmitter that takes nothing: the station counts as having a radio.
    static int idle_tx;
    el_transmitter_ops ops{};
    event_loop_set_transmitter_ops(s.loop, &ops);
    event_loop_set_transmitter(s.loop, reinterpret_cast<transmitter *>(&idle_tx));
    air_set_tx_inhibit(s.loop, false, "operator");
    uint64_t now = platform_time_ms();
    loop_message msg{LOOP_MSG_TUNE_START, nullptr, 20, now};
    handle_tune_start(s.loop, &msg, nullptr);
    calibration_of(s.loop)->tune.release_ms = now + 3600000;  // the drawn release lies ahead: the run waits
    for (auto _ : state) tune_run_tick(calibration_of(s.loop), ++now);
    if (std::strcmp(tune_run_status(calibration_of(s.loop)).state, "waiting") != 0)
        state.SkipWithError("the run is not waiting");
}
BENCHMARK(BM_TuneTickWaiting);

}  // namespace

BENCHMARK_MAIN();
