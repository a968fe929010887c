// The relay-pending sweep on a station database file: one 100 ms tick (the seek and deferred waits
// stepped, then a sweep pass with the air open to a seek) over 0, 100 and 500 relay rows none of
// which is due (p50 and p99 in ms, rows written per tick), and one due seek taken, drawn and
// asked again (the sweep's own work, without the drawn wait itself).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "common/platform.h"
#include "daemon/relay/relay_seek.h"
#include "daemon/relay/relay_sweep.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/station_manager_internal.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/relay/relay_station.h"

namespace {

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// This thread's CPU time in ms: unlike the wall time it does not count time the thread was
// preempted on a loaded machine.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Seeking, deferred and held rows in equal parts, created now: none is due for a cool-down.
void seed_rows(RelayStation &a, int n, uint64_t t0) {
    for (int i = 0; i < n; i++) {
        char dest[12];
        std::snprintf(dest, sizeof dest, "D%dX%c%c", i % 10, 'A' + i / 26 % 26, 'A' + i % 26);
        const uint16_t crc = uint16_t(0x100 + i);
        const int64_t deadline = int64_t(t0) + 90000000;
        switch (i % 3) {
            case 0: station_manager_relay_pending_seek(a.sm(), crc, dest, 0, deadline, 0, false, 40, 0); break;
            case 1: station_manager_relay_pending_defer(a.sm(), crc, "V1VVV", dest, 0, deadline, 0, false, 40, 0); break;
            default: station_manager_relay_pending_hold(a.sm(), crc, dest, 0, deadline); break;
        }
    }
}

void el_relay_pending_sweep_idle(benchmark::State &state) {
    log_set_stdout_suppressed(true);
    RelayStation a("A1AAA");
    const uint64_t t0 = platform_time_ms();
    seed_rows(a, int(state.range(0)), t0);
    station_manager_update(a.sm(), "P1PPP", nullptr, 4.0f, true);
    el_rx_route_of(a.st.loop)->last_peer_frame_ms = t0;  // the air is open to a seek
    const int64_t changes = sqlite3_total_changes64(a.sm()->db);
    std::vector<double> ms, cpu;
    uint64_t t = t0;
    for (auto _ : state) {
        t += 100;
        const auto start = std::chrono::steady_clock::now();
        const double c0 = cpu_ms();
        relay_pending_tick(a.st.loop, t);
        cpu.push_back(cpu_ms() - c0);
        ms.push_back(ms_since(start));
    }
    state.counters["p50_ms"] = pct(ms, 0.50);
    state.counters["p99_ms"] = pct(ms, 0.99);
    state.counters["cpu_p99_ms"] = pct(cpu, 0.99);
    state.counters["writes_per_tick"] =
        double(sqlite3_total_changes64(a.sm()->db) - changes) / double(std::max<size_t>(ms.size(), 1));
}
BENCHMARK(el_relay_pending_sweep_idle)->Arg(0)->Arg(100)->Arg(500)->Iterations(1000)->Unit(benchmark::kMillisecond);

void el_relay_due_seek_asked_again(benchmark::State &state) {
    log_set_stdout_suppressed(true);
    RelayStation a("A1AAA");
    const uint64_t cooldown = relay_seek_cooldown_period_ms();
    seed_rows(a, 100, platform_time_ms());
    station_manager_update(a.sm(), "P1PPP", nullptr, 4.0f, true);
    std::vector<double> ms, cpu;
    uint16_t crc = 0x8000;
    for (auto _ : state) {
        const uint64_t now = platform_time_ms();
        station_manager_relay_pending_seek(a.sm(), crc++, "Q1QQQ", 0, int64_t(now) + 9000000, 0, false, 40, 0);
        const uint64_t due = now + cooldown + 1000;
        el_rx_route_of(a.st.loop)->last_peer_frame_ms = due;
        const auto start = std::chrono::steady_clock::now();
        const double c0 = cpu_ms();
        relay_pending_sweep(a.st.loop, due);            // taken: its record made, put back to wait
        relay_seek_stand_tick(a.st.loop, due + 100);    // drawn
        relay_seek_stand_tick(a.st.loop, due + 20000);  // the wait is over
        relay_pending_sweep(a.st.loop, due + 20000);    // asked again
        cpu.push_back(cpu_ms() - c0);
        ms.push_back(ms_since(start));
        if (!a.eng().search.active) state.SkipWithError("the seek was not asked again");
        relay_search_clear(a.st.loop, &a.eng());
        event_loop_swap_mac_state(a.st.loop, MAC_STATE_IDLE);
        a.tx.aired.clear();
    }
    state.counters["p50_ms"] = pct(ms, 0.50);
    state.counters["p99_ms"] = pct(ms, 0.99);
    state.counters["cpu_p99_ms"] = pct(cpu, 0.99);
}
BENCHMARK(el_relay_due_seek_asked_again)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
