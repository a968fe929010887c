// The hellos this station attaches: gathered from 32 stations heard here and 16 that other members
// of its cluster hear.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/daemon/loop/bench_station.h"
#include "common/platform.h"
#include "daemon/air/air_record.h"
#include "daemon/air/heard_links.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/station_manager.h"

namespace {

// Times the collecting of hello frames on a station prepared once before the loop. The 32 stations
// heard here and the 16 reported by members m1 and m2 have different callsign endings, so the two
// groups never overlap; odd numbers go to m1 and even ones to m2, eight each. Every pass sets the
// hello's next_ms back to 0 and moves the clock on by 60000, so no due time left by the pass
// before carries over.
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

}  // namespace

BENCHMARK_MAIN();
