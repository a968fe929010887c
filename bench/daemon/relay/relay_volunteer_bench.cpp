// Volunteering: the scoring of one heard relay request on a station whose database holds 256
// heard stations and 256 link reports about the destination (p50 and p99 in ms), and the offer
// draws of 2, 4, 8 and 16 volunteers hearing the same requests: how often a pair lands in the
// same slot on the same lane, and the median time of the first offer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "daemon/relay/relay_volunteer.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/relay/relay_station.h"

namespace {

// The value nearest fraction p of a sorted copy, so the caller's order is kept; 0 for no samples.
// The index is rounded, not cut: for 300 samples and p = 0.99, 0.99 * 299 + 0.5 is 296.51, so
// index 296, the fourth largest.
double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void relay_volunteer_scoring_256(benchmark::State &state) {
    log_set_stdout_suppressed(true);
    RelayStation v("V1VVV");
    station_manager *sm = v.sm();
    const int64_t now_s = platform_wall_ms() / 1000;
    station_manager_update(sm, "D1DDD", nullptr, 3.0f, true);
    for (int i = 0; i < 256; i++) {
        char cs[12];
        // The last two letters count in base 26, so i = 0 gives K0XAA and i = 255 gives K5XJV.
        // They repeat only after 676 names, which keeps the 256 stations distinct.
        std::snprintf(cs, sizeof cs, "K%dX%c%c", i % 10, 'A' + i / 26 % 26, 'A' + i % 26);
        station_manager_update(sm, cs, nullptr, float(i % 20 - 10), true);
        station_manager_record_link(sm, cs, "D1DDD", true, i % 20 - 10, 30, false, now_s, nullptr);
    }
    std::vector<double> ms;
    uint16_t crc = 1;
    for (auto _ : state) {
        // A fresh crc makes each pass a new request. Building it here and resetting after the time
        // is taken keeps both out of p50 and p99, though not out of the library's own iteration
        // time.
        const relay_volunteer_input in = relay_request_heard(crc++, 1000000);
        const auto t0 = std::chrono::steady_clock::now();
        do_relay_score_maybe_volunteer(v.st.loop, 0, &in);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        relay_volunteer_reset(v.st.loop, "bench", "bench");
    }
    state.counters["p50_ms"] = pct(ms, 0.50);
    state.counters["p99_ms"] = pct(ms, 0.99);
}
BENCHMARK(relay_volunteer_scoring_256)->Iterations(300)->Unit(benchmark::kMillisecond);

struct Lane {
    // Channel of the latest submit on this volunteer; -1 until the first one.
    int32_t channel = -1;
};

void relay_offer_draws(benchmark::State &state) {
    log_set_stdout_suppressed(true);
    const int n = int(state.range(0));
    std::vector<std::unique_ptr<RxLoop>> loops;
    std::vector<Lane> lanes(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        loops.push_back(std::make_unique<RxLoop>(("V" + std::to_string(i) + "VVV").c_str()));
        event_loop *loop = loops.back()->loop;
        event_loop_set_relay_policy(loop, 3);
        air_inhibit_hold_at_once(loop, false);
        air_inhibit_set_phase(loop, 0);
        // The handle is really a Lane, which the submit op below casts back, so no op that reads
        // it as a real transmitter may be installed here. lanes is sized once and never grown,
        // which keeps these pointers valid through the draws.
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&lanes[size_t(i)]));
        el_transmitter_ops o{};
        o.submit = [](transmitter *t, const tx_submit_request *q) {
            reinterpret_cast<Lane *>(t)->channel = q->channel;
            return 0;
        };
        event_loop_set_transmitter_ops(loop, &o);
    }
    double pairs = 0, overlaps = 0;
    std::vector<double> first;
    uint16_t crc = 1;
    const uint64_t heard = 1000000;
    for (auto _ : state) {
        std::vector<std::pair<uint64_t, int32_t>> offers;
        for (int i = 0; i < n; i++) {
            event_loop *loop = loops[size_t(i)]->loop;
            const relay_volunteer_input in = relay_request_heard(crc, heard);
            do_relay_score_maybe_volunteer(loop, 0, &in);
            // Firing at the drawn due time itself replaces the wait. The submit op has to run
            // inside this call for the lane read next to be this offer's.
            const uint64_t due = relay_engine_of(loop)->volunteer.offer_due;
            relay_offer_fire(loop, due);
            offers.push_back({due - heard, lanes[size_t(i)].channel});
            relay_volunteer_reset(loop, "bench", "bench");
        }
        crc++;
        uint64_t earliest = UINT64_MAX;
        for (int i = 0; i < n; i++) {
            earliest = std::min(earliest, offers[size_t(i)].first);
            for (int j = i + 1; j < n; j++) {
                pairs++;
                // Times are cut into 2000 ms slots: offers 2000 and 3999 ms after the request
                // share slot 1, while 1999 and 2000 do not, although only 1 ms apart. Each round
                // adds n * (n - 1) / 2 pairs, 120 for 16 volunteers.
                overlaps += offers[size_t(i)].first / 2000 == offers[size_t(j)].first / 2000 &&
                            offers[size_t(i)].second == offers[size_t(j)].second;
            }
        }
        first.push_back(double(earliest) / 1000.0);
    }
    state.counters["same_lane_overlap_per_pair"] = pairs ? overlaps / pairs : 0;
    state.counters["median_first_offer_s"] = pct(first, 0.5);
}
BENCHMARK(relay_offer_draws)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Iterations(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
