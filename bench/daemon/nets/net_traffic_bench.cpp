// A net message heard by a member of a 127-row net (net_on_message): classed, its id checked
// against the rings, the bulletin's CRC kept, logged and noticed. New messages and repeats, each
// timed on its own; p50 and p99 in microseconds (the goal is 10 us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/loop/event_loop.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"
#include "daemon/nets/net_traffic.h"
#include "daemon/nets/net_state.h"
#include "daemon/nets/nets.h"

namespace {

// The own station W1AW takes number 5 in place of N0005, matching own_number below and the
// callsign run() gives the loop. N0001 holds number 1 and is both the net control and the one
// followed; N0042, the other sender in run(), is an ordinary row.
void fill_member(net_state *ns, uint64_t now) {
    net_state_init(ns);
    net_name_pack("BENCH", &ns->net_packed);
    std::strcpy(ns->net_name, "BENCH");
    for (int i = 1; i <= NET_ROSTER_MAX; i++) {
        char cs[12];
        std::snprintf(cs, sizeof cs, "N%04d", i);
        net_roster_put(ns, i == 5 ? "W1AW" : cs, uint8_t(i), 0);
    }
    ns->cycle_period_s = 300;
    ns->nc_heard_ms = now;
    std::strcpy(ns->nc_callsign, "N0001");
    std::strcpy(ns->followed_nc, "N0001");
    ns->own_number = 5;
}

void run(benchmark::State &state, bool repeats) {
    log_init(0);
    log_set_stdout_suppressed(true);
    event_loop_config cfg{"W1AW", "FN31pr", 256, 128};
    event_loop *loop = event_loop_create(&cfg);
    mac_attach(loop);
    calibration_attach(loop);
    nets_handlers_install(loop);
    nets *np = nets_create();
    net_state *ns = nets_state(np);
    fill_member(ns, platform_time_ms());
    nets_attach(loop, np);
    std::string body(120, 'b');
    std::vector<double> us;
    // Reserved up front so that no push_back reallocates during the run; samples past 1,048,576
    // are dropped.
    us.reserve(1 << 20);
    uint32_t i = 0;
    for (auto _ : state) {
        // Ten digits and a terminating zero overwrite bytes 0 to 10, so each new body differs near
        // its start; the length passed stays 120, as body.size() does not stop at the zero.
        if (!repeats) std::snprintf(body.data(), 12, "%010u", i);
        const bool bulletin = i % 2 == 0;
        const auto t0 = std::chrono::steady_clock::now();
        // i | 1 is odd, so never 0, and neighbours share it: i = 2, a bulletin from N0001, and i =
        // 3, a plain message from N0042, both pass 3.
        net_on_message(nets_of(loop), bulletin ? "N0001" : "N0042", "0BENCH", uint16_t(i | 1),
                       reinterpret_cast<const uint8_t *>(body.data()), body.size(), true, bulletin);
        const auto t1 = std::chrono::steady_clock::now();
        if (us.size() < us.capacity())
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        i++;
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    // Detached first, so that the loop is not left attached to np when it is destroyed.
    nets_attach(loop, nullptr);
    nets_destroy(np);
    event_loop_destroy(loop);
}

void BM_net_message_new(benchmark::State &state) { run(state, false); }
void BM_net_message_repeat(benchmark::State &state) { run(state, true); }

}  // namespace

BENCHMARK(BM_net_message_new);
BENCHMARK(BM_net_message_repeat);
BENCHMARK_MAIN();
