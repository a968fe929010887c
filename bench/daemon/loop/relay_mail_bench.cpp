// Relay requests heard with 100,000 stored messages (the answer facts read the store), and the
// own MAIL row found among 32 rows of a state.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/daemon/loop/bench_station.h"
#include "common/log.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/mac/announce_decode.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/relay/relay_mail_route.h"
#include "daemon/relay/relay_route.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"

namespace {

// Both benchmarks fill a station database first and then call one relay function directly, with no
// loop running. BM_RelayRequestFacts packs a single relay request and routes it again in each
// iteration, as if heard from K1ASK a millisecond later. BM_OwnDirectedRow queues 32 deferred
// mails and repeats one lookup over them.
void BM_RelayRequestFacts(benchmark::State &state) {
    Station st("zevra-bench-relay", int(state.range(0)));
    state.counters["messages"] = double(station_manager_message_total(st.sm));
    relay_request q{.type = RELAY_TYPE_REQUEST, .dest = {}, .msg_crc = 0x1234, .want_fwd = 1, .for_held = 0,
                    .clear_mail = 0, .mail_ok = 1};
    // K3DST is also the receiver of the messages that Station stored.
    callsign_compress("K3DST", q.dest);
    uint8_t frame[11];
    pack_relay_request(&q, frame);
    uint64_t now = 1000000;
    for (auto _ : state) {
        // The route and the input are built anew each time, so nothing written to them carries
        // over; only the packed frame is shared.
        announce_route r{};
        r.kind = FC_RELAY_REQUEST;
        r.lane = 1;
        r.frame = frame;
        mac_input in{};
        in.now_ms = now++;
        // The same CRC as in the packed request, so the frame and the facts beside it agree.
        in.msg_crc = 0x1234;
        std::strcpy(in.sender_text, "K1ASK");
        callsign_compress("K1ASK", in.sender);
        benchmark::DoNotOptimize(relay_route(st.loop, &r, &in));
    }
}
BENCHMARK(BM_RelayRequestFacts)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_OwnDirectedRow(benchmark::State &state) {
    Station st("zevra-bench-mail");
    char body[48];
    for (int i = 0; i < 32; ++i) {
        // The number makes the 32 bodies differ from one another.
        std::snprintf(body, sizeof body, "mail number %d", i);
        station_manager_outbox_add(st.sm, nullptr, "K9DST", 0, reinterpret_cast<const uint8_t *>(body),
                                   std::strlen(body), OUTBOX_DEFERRED, OUTBOX_KIND_MAIL);
    }
    for (auto _ : state) benchmark::DoNotOptimize(relay_own_directed_row(st.loop, OUTBOX_DEFERRED, 0x4321));
}
BENCHMARK(BM_OwnDirectedRow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
