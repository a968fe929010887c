// The pickup sweep over 32 deferred mails to everyone after a gateway was heard: once with every
// row backing off (all 32 read, none sent), once with every row due (eight sent again, then put back).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/daemon/sendqueue/sendq_bench_station.h"
#include "common/mqueue.h"
#include "common/platform.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_message.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/sendqueue/pickup_sweep.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/stations.h"

namespace {

// Times the sweep that sends deferred outbox mails again once a gateway has been heard. Both
// benchmarks fill a fresh database with the same rows and record a gateway; they differ in how
// often each row has already been put on the air, which decides whether the sweep finds it waiting
// or due. The second also empties the loop's queue and defers the rows again after each sweep,
// outside the timing, so that the next sweep finds them due once more.
constexpr int k_rows = 32;

// Returns the ids of k_rows mails of 300 bytes, each moved into OUTBOX_AIRING tries times and then
// deferred: 6 leaves a row backing off, 0 leaves it due at once.
std::vector<int64_t> deferred_rows(station_manager *sm, int tries) {
    std::vector<int64_t> ids;
    const std::string body(300, 'm');
    for (int i = 0; i < k_rows; ++i) {
        const int64_t id =
            station_manager_outbox_add(sm, nullptr, "", 0, reinterpret_cast<const uint8_t *>(body.data()),
                                       body.size(), OUTBOX_PENDING, OUTBOX_KIND_MAIL);
        for (int t = 0; t < tries; ++t) station_manager_outbox_set_state(sm, id, OUTBOX_AIRING, nullptr);
        station_manager_outbox_set_state(sm, id, OUTBOX_DEFERRED, "no pickup: waiting for a gateway");
        ids.push_back(id);
    }
    return ids;
}

void hear_gateway(sendq_bench_station &st) {
    station_manager_update(st.sm, "N0GGG", "FN42", 3.0f, true);
    station_manager_set_caps_inet(st.sm, "N0GGG", true, platform_wall_ms() / 1000);
}

void BM_PickupSweepAllBackingOff(benchmark::State &state) {
    sendq_bench_station st;
    deferred_rows(st.sm, 6);
    hear_gateway(st);
    for (auto _ : state) {
        const uint64_t now = platform_time_ms();
        // Set anew for each sweep, with the sweep's own time put 2500 ms later, so the gateway
        // counts as heard 2.5 s ago however long the benchmark runs.
        st.sq->pickup_sweep.gateway_heard_ms = now;
        sendq_mail_pickup_sweep(st.sq, now + 2500, platform_wall_ms());
        benchmark::DoNotOptimize(st.sq->pickup_sweep.gateway_heard_ms);
    }
    state.counters["nudge_held"] = st.sq->pickup_sweep.nudge_held;  // 1: every row was read and found waiting
}
BENCHMARK(BM_PickupSweepAllBackingOff)->Unit(benchmark::kMicrosecond);

void BM_PickupSweepEightResent(benchmark::State &state) {
    sendq_bench_station st;
    const std::vector<int64_t> ids = deferred_rows(st.sm, 0);
    hear_gateway(st);
    int64_t resent = 0, sweeps = 0;
    for (auto _ : state) {
        const uint64_t now = platform_time_ms();
        st.sq->pickup_sweep.gateway_heard_ms = now;
        sendq_mail_pickup_sweep(st.sq, now + 2500, platform_wall_ms());
        state.PauseTiming();
        loop_message msg;
        while (mqueue_recv_timeout(event_loop_get_main_queue(st.loop), &msg, 0) == 0) {
            // Counts each posted message, whatever its type.
            resent++;
            if (msg.type == LOOP_MSG_CLIENT_SEND)
                csq_release(air_client_send_queue(st.loop), static_cast<send_request *>(msg.payload));
            loop_message_free_payload(&msg);
        }
        sweeps++;
        // All 32 rows go back, including those this sweep did not send.
        for (int64_t id : ids) station_manager_outbox_set_state(st.sm, id, OUTBOX_DEFERRED, nullptr);
        state.ResumeTiming();
    }
    state.counters["resent_per_sweep"] = sweeps ? double(resent) / double(sweeps) : 0.0;
}
BENCHMARK(BM_PickupSweepEightResent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
