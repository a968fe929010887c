// The station's holds and voluntary announces: hellos gathered from 32 local and 16 cluster
// stations, the chain-listen release drawn over 10,000 stations heard, and the beacon driver's
// tick when nothing is due.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/daemon/loop/bench_station.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/loop/beacons.h"
#include "daemon/loop/chain_listen.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/air/air_record.h"
#include "daemon/air/heard_links.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "daemon/tx/beacon_convergence.h"

namespace {

void BM_HelloCollect(benchmark::State &state) {
    Station st("zevra-bench-hello");
    st.hear(32, "K%dLC");
    const int64_t now_ms = int64_t(platform_wall_ms());
    for (const char *id : {"m1", "m2"}) {
        cluster_member_record m{};
        std::snprintf(m.member_id, sizeof m.member_id, "%s", id);
        station_manager_cluster_upsert(st.sm, &m, 1);
        station_manager_cluster_seen(st.sm, id, now_ms);
    }
    for (int i = 0; i < 16; ++i) {
        char detail[96];
        std::snprintf(detail, sizeof detail, "{\"cs\":\"K%dCL\",\"snr\":%d,\"hage\":1}", i, i - 4);
        station_manager_cluster_station_apply(st.sm, detail, i % 2 ? "m1" : "m2", nullptr);
    }
    uint8_t frames[3][11];
    uint64_t now = 1000000;
    for (auto _ : state) {
        air_record_of(st.loop)->hello.next_ms = 0;
        benchmark::DoNotOptimize(air_hello_collect(st.loop, now, nullptr, frames, 3));
        now += 60000;
    }
}
BENCHMARK(BM_HelloCollect)->Unit(benchmark::kMicrosecond);

void BM_ChainPublish(benchmark::State &state) {
    Station st("zevra-bench-chain");
    st.hear(int(state.range(0)), "K%dX");
    uint64_t hold_until = 0;
    el_transmitter_ops ops{};
    ops.set_listen_hold = [](transmitter *t, uint64_t, uint64_t until) { *reinterpret_cast<uint64_t *>(t) = until; };
    event_loop_set_transmitter_ops(st.loop, &ops);
    event_loop_set_transmitter(st.loop, reinterpret_cast<transmitter *>(&hold_until));
    st.loop->chain.holds[1][EL_CHAIN_NICENESS] = el_chain_hold{.until_ms = 9000, .since_ms = 1, .sender = "K1NET"};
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
    conv.next_beacon_ms = ~uint64_t(0) / 2;
    event_loop_set_convergence(st.loop, &conv);
    uint64_t now = 1000000;
    beacon_driver_tick_at(st.loop, now);  // the idle-scale check of the minute
    for (auto _ : state) beacon_driver_tick_at(st.loop, ++now);
}
BENCHMARK(BM_BeaconDriverNothingDue)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
