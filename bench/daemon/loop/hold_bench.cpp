// The station's holds and voluntary announces: the chain-listen release drawn over 10,000
// stations heard, and the beacon driver's tick when nothing is due.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/daemon/loop/bench_station.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/air_record.h"
#include "daemon/air/beacons.h"
#include "daemon/air/chain_listen.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/beacon_convergence.h"

namespace {

// Both benchmarks call one function directly on a Station whose loop is not running, after setting
// up the state it reads. BM_ChainPublish puts a hold into the loop's air record and catches the
// published result in a local variable through a fake transmitter. BM_BeaconDriverNothingDue
// attaches a converged state and ticks with a clock that rises by 1 ms per call.
void BM_ChainPublish(benchmark::State &state) {
    Station st("zevra-bench-chain");
    st.hear(int(state.range(0)), "K%dX");
    uint64_t hold_until = 0;
    el_transmitter_ops ops{};
    // The transmitter pointer set below is really the address of hold_until, so this callback
    // casts it back and stores the time there.
    ops.set_listen_hold = [](transmitter *t, uint64_t, uint64_t until) { *reinterpret_cast<uint64_t *>(t) = until; };
    event_loop_set_transmitter_ops(st.loop, &ops);
    event_loop_set_transmitter(st.loop, reinterpret_cast<transmitter *>(&hold_until));
    air_record_of(st.loop)->chain.holds[1][AIR_CHAIN_NICENESS] = air_chain_hold{.until_ms = 9000, .since_ms = 1, .sender = "K1NET"};
    for (auto _ : state) {
        chain_publish(st.loop);
        benchmark::DoNotOptimize(hold_until);
    }
}
BENCHMARK(BM_ChainPublish)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_BeaconDriverNothingDue(benchmark::State &state) {
    Station st("zevra-bench-driver");
    beacon_convergence conv{};
    convergence_init(&conv, 0, nullptr, nullptr);
    conv.phase = CONV_CONVERGED;
    // This is 2^63 - 1, which a clock starting at 1,000,000 does not reach; half the range also
    // leaves room to add to it without wrapping.
    conv.next_beacon_ms = ~uint64_t(0) / 2;
    air_set_convergence(st.loop, &conv);
    uint64_t now = 1000000;
    beacon_driver_tick_at(st.loop, now);  // the idle-scale check of the minute
    for (auto _ : state) beacon_driver_tick_at(st.loop, ++now);
}
BENCHMARK(BM_BeaconDriverNothingDue)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
