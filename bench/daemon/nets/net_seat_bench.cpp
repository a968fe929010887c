// The net-control seat's cost on the loop thread with a 127-row roster: one seat event run
// (gathered, decided, logged and played) and the net's idle part of a loop tick, as the net
// control and as a member; and the net control's tick while it calls a roll of 126 members (the
// pass running, half of them heard so far).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/loop/event_loop.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/net_roll.h"
#include "daemon/nets/net_state.h"
#include "daemon/nets/seat_player.h"
#include "daemon/nets/nets.h"

namespace {

void quiet_log() {
    log_init(0);
    log_set_stdout_suppressed(true);
}

// A net of 127 rows; the own station is net control (holding) or member 5 following N0001.
void fill_net(net_state *ns, bool holding, uint64_t now) {
    net_state_init(ns);
    net_name_pack("BENCH", &ns->net_packed);
    std::strcpy(ns->net_name, "BENCH");
    for (int i = 1; i <= NET_ROSTER_MAX; i++) {
        char cs[12];
        std::snprintf(cs, sizeof cs, "N%04d", i);
        net_roster_put(ns, i == 5 ? "W1AW" : cs, uint8_t(i), 0);
    }
    ns->edition = 1;
    ns->term = 3;
    ns->cycle_period_s = 300;
    ns->nc_heard_ms = now;
    if (holding) {
        ns->seat_standing = NET_SEAT_HOLDING;
        std::strcpy(ns->nc_callsign, "W1AW");
        std::strcpy(ns->owner, "W1AW");
        ns->seat.next_anchor_ms = now + 3'600'000;
        ns->seat.member_heard_ms = now;
    } else {
        std::strcpy(ns->nc_callsign, "N0001");
        std::strcpy(ns->followed_nc, "N0001");
        ns->own_number = 5;
    }
}

void percentiles(benchmark::State &state, std::vector<double> &us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// The net control is calling a roll of members 2 to 127 whose pass runs until far after the
// benchmark: every tick walks the pass clock and the pass end.
void start_roll(net_state *ns, uint64_t now) {
    ns->roll_active = 1;
    ns->roll_seq = 1;
    net_roll_call &R = ns->roll;
    R.called_here = 1;
    R.first = 2;
    R.last = NET_ROSTER_MAX;
    R.edition = ns->edition;
    R.slot0_ms = now + 400;
    R.deadline_ms = now + 3'600'000;
    for (int n = 1; n <= NET_ROSTER_MAX; n += 2) net_set_add(&R.heard, uint8_t(n));
    ns->roll_hold_until = R.deadline_ms;
}

void run_bench(benchmark::State &state, bool holding, bool whole_tick, bool roll = false) {
    quiet_log();
    event_loop_config cfg{"W1AW", "FN31pr", 256, 128};
    event_loop *loop = event_loop_create(&cfg);
    mac_attach(loop);
    calibration_attach(loop);
    nets_handlers_install(loop);
    nets *np = nets_create();
    net_state *ns = nets_state(np);
    const uint64_t now0 = platform_time_ms();
    fill_net(ns, holding, now0);
    if (roll) start_roll(ns, now0);
    nets_attach(loop, np);
    std::vector<double> us;
    us.reserve(1 << 20);
    uint64_t now = now0;
    for (auto _ : state) {
        now += 100;
        const auto t0 = std::chrono::steady_clock::now();
        if (whole_tick) {
            ncv_tick(nets_of(loop), now);
            net_tick(nets_of(loop), now);
        } else {
            seat_ev ev{};
            ev.kind = SEAT_EV_TICK;
            ev.now = now;
            ev.rank = 1;
            ev.best_alt_row = -1;
            seat_run(nets_of(loop), &ev);
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (us.size() < us.capacity()) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        if (now - now0 > 60'000) now = now0;  // stay within the cycle: the tick stays idle
    }
    percentiles(state, us);
    nets_attach(loop, nullptr);
    nets_destroy(np);
    event_loop_destroy(loop);
}

void BM_seat_run_tick_127(benchmark::State &state) { run_bench(state, state.range(0) != 0, false); }
void BM_net_tick_idle_127(benchmark::State &state) { run_bench(state, state.range(0) != 0, true); }
void BM_net_tick_nc_roll_127(benchmark::State &state) { run_bench(state, true, true, true); }

}  // namespace

BENCHMARK(BM_seat_run_tick_127)->Arg(1)->Arg(0)->ArgNames({"nc"});
BENCHMARK(BM_net_tick_idle_127)->Arg(1)->Arg(0)->ArgNames({"nc"});
BENCHMARK(BM_net_tick_nc_roll_127);
BENCHMARK_MAIN();
