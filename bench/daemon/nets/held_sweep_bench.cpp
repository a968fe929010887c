// Net control's slow sweep over 64 held rows (two for each of 32 addressees, all heard): every
// row's body is looked up (the stored copy, then the author's stored mail) in a store of 2000
// messages, none found, so each sweep walks and loads all 64. Goal: at most 5 ms a sweep.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/daemon/loop/bench_station.h"
#include "daemon/air/air_record.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/mail_held.h"
#include "daemon/stationdb/messages.h"
#include "daemon/nets/net_state.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/nets/nets.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

void BM_held_slow_sweep_64_rows(benchmark::State &state) {
    Station st("zevra-bench-held", 2000);
    air_set_tx_inhibit(st.loop, false, "launch");
    air_record_of(st.loop)->inhibit.release_ms = 0;
    el_transmitter_ops ops{};
    ops.tx_pending = [](transmitter *) { return false; };
    ops.submit = [](transmitter *, const tx_submit_request *) { return 0; };
    event_loop_set_transmitter_ops(st.loop, &ops);
    int dummy = 0;
    event_loop_set_transmitter(st.loop, reinterpret_cast<transmitter *>(&dummy));
    TestNets ns;
    net_state_init(ns.get());
    net_name_pack("TNET", &ns->net_packed);
    std::strcpy(ns->net_name, "TNET");
    std::strcpy(ns->nc_callsign, "W1AW");
    net_roster_put(ns.get(), "W1AW", 1, 0);
    ns->own_number = 1;
    ns->seat_standing = NET_SEAT_HOLDING;
    nets_attach(st.loop, ns.rec);
    char to[32][12];
    for (int i = 0; i < 32; i++) {
        std::snprintf(to[i], sizeof to[i], "K%dZ%c", i % 10, 'A' + i / 10);
        net_roster_put(ns.get(), to[i], uint8_t(i + 2), 0);
        std::memcpy(ns->held.heard[i].callsign, to[i], sizeof to[i]);
    }
    // CRC-16 values no stored message has: every lookup runs and finds nothing.
    uint16_t crc = 0xA000;
    for (int i = 0; i < 64; i++) {
        const char *author = i % 2 ? "K1ASK" : "K2OTH";
        while (station_manager_message_len_by_crc16(st.sm, crc, author, nullptr) > 0) crc++;
        station_manager_mail_held_put(st.sm, to[i % 32], author, crc++, "TNET", "handed", 0);
    }
    uint64_t now = 1000000;
    for (auto _ : state) {
        state.PauseTiming();
        for (held_try &t : ns->held.tries) t = held_try{};
        for (int i = 0; i < 32; i++) ns->held.heard[i].at_ms = now;
        now += 1000;
        state.ResumeTiming();
        mail_held_slow_sweep(nets_of(st.loop), now);
        if (!ns->held.tries[0].row_id) {
            state.SkipWithError("the sweep looked at no row");
            break;
        }
    }
    nets_attach(st.loop, nullptr);
}
BENCHMARK(BM_held_slow_sweep_64_rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
