// The nets' hot paths: a seat decision over random valid facts of every event (each loop tick
// decides at least one), this station's candidate rank from 256 link reports and 32 stations heard,
// saving a 127-row net to a WAL database, and the named view of a 127-row roster.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/frames/net_frame.h"
#include "daemon/nets/ncv_rank.h"
#include "daemon/nets/net_state.h"
#include "daemon/nets/net_view.h"
#include "daemon/nets/seat_table.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "tests/support/test_temp.h"

namespace {

void quiet_log() {
    log_init(0);
    log_set_stdout_suppressed(true);
}

// The fixed seed gives the same facts in every run, so timings can be compared. The remainder
// keeps each fact within its own count of values: one with 3 values gets 0, 1 or 2.
std::vector<seat_facts> random_facts(int n) {
    std::mt19937 rng(52);
    std::vector<seat_facts> all(static_cast<size_t>(n));
    for (seat_facts &f : all)
        for (int i = 0; i < SEAT_FACT_COUNT; i++) f.v[i] = uint8_t(rng() % seat_fact_values(uint32_t(i)));
    return all;
}

// Each decision timed on its own; p50 and p99 reported in microseconds.
void BM_seat_decide(benchmark::State &state) {
    const std::vector<seat_facts> facts = random_facts(4096);
    std::vector<double> us;
    us.reserve(1 << 20);
    size_t i = 0;
    for (auto _ : state) {
        // Facts and events step together and wrap separately: i = 4097 takes facts[1] again, with
        // event 4097 % SEAT_EVENT_COUNT.
        const seat_facts &f = facts[i % facts.size()];
        const uint32_t event = uint32_t(i % SEAT_EVENT_COUNT);
        seat_outcome o;
        const auto t0 = std::chrono::steady_clock::now();
        seat_decide(event, &f, &o);
        const auto t1 = std::chrono::steady_clock::now();
        // Keeps the outcome in use, so the compiler cannot drop the decision; it stands after t1
        // to stay out of the sample.
        benchmark::DoNotOptimize(o);
        if (us.size() < us.capacity()) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        i++;
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        // Indexes into the sorted samples: 1000 of them give us[500] and us[990]. The p99 index is
        // below size() for any non-empty vector.
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
}
BENCHMARK(BM_seat_decide);

// Returns null when the database cannot be created; otherwise the caller owns the manager and must
// destroy it.
station_manager *rank_db(const std::string &path, int64_t now) {
    station_manager *sm = station_manager_create(path.c_str(), 3600);
    if (!sm) return nullptr;
    char a[16], b[16];
    for (int i = 0; i < 32; i++) {
        std::snprintf(a, sizeof a, "K%dHRD", i);
        station_manager_update(sm, a, "FN31", float(i % 9), true);
    }
    for (int i = 0; i < 256; i++) {
        std::snprintf(a, sizeof a, "K%dHRD", i % 32);
        // Numbers run 0 to 39, so K32HRD to K39HRD appear in links without being among the 32
        // stations heard. The two ends never match: i = 5 links K5HRD to K38HRD, and i = 6 links
        // K6HRD to K5HRD.
        std::snprintf(b, sizeof b, "K%dHRD", (i * 7 + 3) % 40);
        // Pairs recur after 160 reports, so the last 96 name pairs already recorded, each dated
        // 160 s earlier. Ages run from 0 to 255 s before now.
        station_manager_record_link(sm, a, b, i % 3 != 0, i % 12, uint32_t(i % 600), false, now - i % 900, nullptr);
    }
    return sm;
}

void BM_ncv_self_rank(benchmark::State &state) {
    quiet_log();
    TestTempDir dir{"zevra-bench-rank"};
    const int64_t now = time(nullptr);
    station_manager *sm = rank_db(dir.path + "/rank.db", now);
    if (!sm) {
        state.SkipWithError("no database");
        return;
    }
    // now was read once before the loop, so the reports do not age between iterations and each one
    // ranks the same data.
    for (auto _ : state) benchmark::DoNotOptimize(ncv_self_rank(sm, "K5HRD", 1800, uint64_t(now)));
    station_manager_destroy(sm);
}
BENCHMARK(BM_ncv_self_rank)->Unit(benchmark::kMicrosecond);

net_state full_net() {
    net_state ns;
    net_state_init(&ns);
    net_name_pack("BENCH", &ns.net_packed);
    std::snprintf(ns.net_name, sizeof ns.net_name, "BENCH");
    ns.seat_standing = NET_SEAT_HOLDING;
    ns.own_number = 1;
    ns.edition = 5;
    for (int i = 0; i < NET_ROSTER_MAX; i++) {
        // i % 32 runs through all values of the low five bits, so the rows carry varied flags
        // instead of one uniform state.
        char cs[16];
        std::snprintf(cs, sizeof cs, "KC%04dXY", i);
        net_roster_put(&ns, cs, uint8_t(i + 1), uint8_t(i % 32));
    }
    return ns;
}

void BM_net_persist(benchmark::State &state) {
    quiet_log();
    TestTempDir dir{"zevra-bench-persist"};
    station_manager *sm = station_manager_create((dir.path + "/persist.db").c_str(), 3600);
    if (!sm) {
        state.SkipWithError("no database");
        return;
    }
    net_state ns = full_net();
    for (auto _ : state) {
        // The mask wraps 15 to 0, keeping the term in 0 to 15 while two saves in a row always
        // differ.
        ns.term = uint16_t((ns.term + 1) & 15);  // a real change each time
        benchmark::DoNotOptimize(net_persist(&ns, sm));
    }
    station_manager_destroy(sm);
}
BENCHMARK(BM_net_persist)->Unit(benchmark::kMicrosecond);

// Times filling the view and turning it into JSON text together; the net is built once, outside
// the loop.
void BM_net_named_view(benchmark::State &state) {
    const net_state ns = full_net();
    for (auto _ : state) {
        net_named_view v;
        net_view_fill(&ns, false, 0, &v);
        std::string j = net_view_json_text(&v);
        benchmark::DoNotOptimize(j);
    }
}
BENCHMARK(BM_net_named_view)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
