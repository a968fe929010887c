// The listening time drawn when a transmit hold ends, over a station table of 10,000 stations heard.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/log.h"
#include "daemon/loop/event_loop.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "tests/support/test_temp.h"

namespace {

// Times air_release_listen against an event loop that has been given a filled station table. The
// callsigns K0X to K9999X are all different, so each update names a new station, and filling the
// table stays outside the timed loop. The handlers are attached and the table handed over before
// the first call, and the time passed in grows by one per call.
void BM_ReleaseListen(benchmark::State &state) {
    log_init(0);
    log_set_stdout_suppressed(true);
    TestTempDir dir{"zevra-bench-inhibit"};
    station_manager *sm = station_manager_create((dir.path + "/station.db").c_str(), 3600);
    for (int i = 0; i < int(state.range(0)); ++i) {
        char cs[16];
        std::snprintf(cs, sizeof cs, "K%dX", i);
        station_manager_update(sm, cs, nullptr, 0.0f, false);
    }
    event_loop_config cfg{"W1AW", "FN31", 16, 16};
    event_loop *loop = event_loop_create(&cfg);
    mac_attach(loop);
    calibration_attach(loop);
    nets_handlers_install(loop);
    event_loop_set_station_manager(loop, sm);
    uint64_t now = 1000000;
    for (auto _ : state) benchmark::DoNotOptimize(air_release_listen(loop, now++));
    // The loop goes first because it was given the station table, which must outlive it.
    event_loop_destroy(loop);
    station_manager_destroy(sm);
}
BENCHMARK(BM_ReleaseListen)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
