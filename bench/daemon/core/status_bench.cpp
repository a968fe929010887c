// The dashboard status on a running zevrad over UDP: get_status round trips (p50 and p90) on a
// station whose every member has something to say: the clock set from internet time, its own drill
// call repeating, 300 stations heard and a message waiting ("joined" is 1 when the clock, own-call
// and radio-offset members are in the answer). Every client polls it once a second, so the goal is
// p50 <= 1 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/daemon/core/running_station.h"
#include "common/platform.h"
#include "daemon/stationdb/stations.h"

namespace {

void seed_heard(station_manager *sm) {
    for (int i = 0; i < 300; i++) {
        const std::string call = "N" + std::to_string(i % 10) + "B" + std::string(1, char('A' + i / 26 % 26)) +
                                 std::string(1, char('A' + i % 26));
        station_manager_update(sm, call.c_str(), "FN31", float(i % 20) - 10.0f, true);
    }
}

// The members whose answers come from the clock, the own call and the offset watch.
const std::vector<std::string> kJoined = {"\"time_set_by\":\"internet\"", "\"sos_beacon\":{", "\"offc_state\":"};

// Made once and stopped at exit with its daemon.
RunningStation *busy_station(benchmark::State &state) {
    static std::unique_ptr<RunningStation> held;
    if (held) return held.get();
    held = std::make_unique<RunningStation>();
    RunningStation *st = held.get();
    if (!st->start(seed_heard, {"--transmit-at-start"})) {
        state.SkipWithError("zevrad did not start");
        return nullptr;
    }
    const std::string now = std::to_string(platform_wall_ms() + 1500);
    st->op.cmd("\"command\":\"set_station_time\",\"unix_ms\":" + now +
               ",\"time_source\":\"internet\",\"uncertainty_ms\":200");
    st->op.cmd("\"command\":\"send_emergency\",\"call_kind\":\"drill\",\"identity\":\"N0AAA\",\"detail\":\"BENCH\"");
    st->op.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"waits for its turn\"");
    return st;
}

void BM_GetStatus(benchmark::State &state) {
    RunningStation *st = busy_station(state);
    if (!st) return;
    // Timed once every member has its say (a station without them answers after a few seconds).
    const std::string status = st->op.cmd_until("\"command\":\"get_status\"", kJoined, 5000);
    state.counters["joined"] = StationOperator::holds(status, kJoined) ? 1 : 0;
    std::vector<double> ms;
    for (auto _ : state) {
        double t = 0;
        const std::string r = st->timed("\"command\":\"get_status\"", &t);
        if (r.find("\"type\":\"status\"") == std::string::npos) {
            state.SkipWithError(("unexpected answer: " + r).c_str());
            return;
        }
        ms.push_back(t);
    }
    state.counters["p50_ms"] = bench_quantile(ms, 0.50);
    state.counters["p90_ms"] = bench_quantile(ms, 0.90);
}
BENCHMARK(BM_GetStatus)->Iterations(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
