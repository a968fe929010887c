// A roster copy of a full net (127 rows, 1031 bytes) built by the member that answers and read
// and merged by the member that asked, into a roster of another edition (only missing rows are
// added) and of the same edition (every row compared). Goal: at most 200 us for build and merge.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/log.h"
#include "daemon/frames/net_frame.h"
#include "daemon/nets/net_roster_copy.h"
#include "daemon/nets/net_state.h"

namespace {

std::unique_ptr<net_state> full_net() {
    auto ns = std::make_unique<net_state>();
    net_state_init(ns.get());
    net_name_pack("TEST", &ns->net_packed);
    std::strcpy(ns->owner, "N0AAA");
    ns->edition = 7;
    for (int i = 0; i < NET_ROSTER_MAX; i++) {
        char cs[12];
        std::snprintf(cs, sizeof cs, "K%dX%c", i % 10, 'A' + i / 10);
        net_roster_put(ns.get(), cs, uint8_t(i + 1), uint8_t(i % 3 == 0 ? NET_ROW_LEFT : 0));
    }
    return ns;
}

void BM_roster_copy_build_and_merge(benchmark::State &state) {
    log_init(0);
    log_set_stdout_suppressed(true);
    const auto sender = full_net();
    const bool same_edition = state.range(0) != 0;
    auto here = std::make_unique<net_state>();
    uint8_t buf[NET_ROSTER_COPY_MAX];
    for (auto _ : state) {
        state.PauseTiming();
        net_state_init(here.get());
        here->net_packed = sender->net_packed;
        here->last_edition = same_edition ? 7 : 5;
        for (int i = 0; i < 40; i++)
            net_roster_put(here.get(), sender->roster[i * 3].callsign, uint8_t(i * 3 + 1), 0);
        state.ResumeTiming();
        const size_t len = net_roster_copy_build(sender.get(), buf, sizeof buf);
        net_roster_copy c{};
        if (!net_roster_copy_read(buf, len, &c)) state.SkipWithError("copy did not read");
        const net_roster_merge m = net_roster_copy_merge(here.get(), &c, "W1AW");
        benchmark::DoNotOptimize(m);
    }
    state.counters["bytes"] = double(net_roster_copy_build(sender.get(), buf, sizeof buf));
}
BENCHMARK(BM_roster_copy_build_and_merge)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
