// The send side's speed: one gate-table walk, one gatekeeper pass over 16 queued sends with the
// facts gathered from a live loop and station database, and the begin step of a chat line
// (envelope, mode, build, submit to a real transmitter).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/daemon/sendqueue/sendq_bench_station.h"
#include "common/log.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/send_gate.h"
#include "daemon/air/send_submit.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/tx/transmitter.h"
#include "tests/support/loop_lent.h"

namespace {

void BM_SqgDecideAll(benchmark::State &state) {
    sqg_facts f{};
    for (int i = 0; i < SQG_FACT_COUNT; i++) sqg_fact_set(&f, i, 0);
    sqg_fact_set(&f, SQG_LANE_FREE, 1);
    sqg_fact_set(&f, SQG_TAKEN, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(f);
        benchmark::DoNotOptimize(sqg_decide_all(&f));
    }
}
BENCHMARK(BM_SqgDecideAll);

using station = sendq_bench_station;

// Every queued send goes to a station that is busy: the walk gathers every fact up to the pop,
// tries all 16 sends and holds (SQG-23).
void BM_GatekeeperPass16(benchmark::State &state) {
    station s;
    // K1ABC was overheard in a bulk exchange that runs on.
    rx_sessions_attach(s.loop);
    overhear_abandoned &a = rx_sessions_of(s.loop)->abandoned;
    a.until_ms = UINT64_MAX;
    std::snprintf(a.sender_text, sizeof a.sender_text, "K1ABC");
    for (int i = 0; i < 16; i++) {
        const std::string body = "queued line " + std::to_string(i);
        send_request *r = csr_new("K1ABC", reinterpret_cast<const uint8_t *>(body.data()), body.size(),
                                  PAYLOAD_KIND_TEXT, 0, 0, 0);
        csq_push(air_client_send_queue(s.loop), r, 0, 0, nullptr, nullptr);
    }
    for (auto _ : state) drain_client_send_queue(s.loop, s.sq);
    state.counters["depth"] = double(csq_depth(air_client_send_queue(s.loop)));
    rx_sessions_detach(s.loop);
}
BENCHMARK(BM_GatekeeperPass16)->Unit(benchmark::kMicrosecond);

// A 100-byte broadcast chat line from the pending slot to the transmitter's queue.
void BM_BeginChatLine(benchmark::State &state) {
    station s;
    transmitter_config cfg{};
    cfg.queue_depth = 1 << 14;
    transmitter *t = transmitter_create(s.loop, &cfg);
    event_loop_set_transmitter(s.loop, t);
    const std::string body(100, 'c');
    uint64_t keyed = 0;
    for (auto _ : state) {
        s.sq->pending = csr_new(nullptr, reinterpret_cast<const uint8_t *>(body.data()), body.size(),
                                PAYLOAD_KIND_TEXT, 0, 0, 0);
        keyed += do_begin_transmission(s.sq, MAC_STATE_TX_TRANSMISSION, nullptr, nullptr) ==
                 MAC_STATE_TX_TRANSMISSION;
    }
    state.counters["keyed"] = double(keyed);
    event_loop_set_transmitter(s.loop, nullptr);
    transmitter_destroy(t);
}
BENCHMARK(BM_BeginChatLine)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
