// The asking, answering, retry and segment steps of the send side: the twin-id search over 512
// stations and 512 link reports in SQLite, one parked-retry sweep that checks every hold, one RTS
// answer with all its fact gathers and its CTS, and one segmented-sending tick.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/daemon/sendqueue/sendq_bench_station.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/loop/event_loop.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_input.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/tx/transmitter.h"
#include "tests/support/loop_lent.h"

namespace {

struct station : sendq_bench_station {
    transmitter *tx = nullptr;
    station() {
        transmitter_config tc{};
        tc.queue_depth = 1 << 14;
        tx = transmitter_create(loop, &tc);
        event_loop_set_transmitter(loop, tx);
    }
    ~station() {
        event_loop_set_transmitter(loop, nullptr);
        transmitter_destroy(tx);
    }
    // A directed exchange of a 3000-byte bulk with K1ABC on ANNOUNCE_0.
    void open_exchange() {
        tx_begin_record rec{};
        text_copy(rec.addressee, sizeof rec.addressee, "K1ABC");
        callsign_compress("K1ABC", rec.addressee_packed);
        rec.crc = 0x1234;
        rec.corr_id = 9;
        rec.lane = 1;
        rec.rate = 2;
        rec.raw_len = 3000;
        rec.envelope = static_cast<uint8_t *>(std::calloc(1, 3000));
        rec.envelope_len = 3000;
        sendq_exchange_begin(sq, &rec);
    }
};

// No station shares the id: the whole search runs over both tables.
void BM_RtsTwinKnown512(benchmark::State &state) {
    station s;
    const int64_t t = platform_wall_ms() / 1000;
    for (int i = 0; i < 512; i++) {
        char call[12], other[12];
        std::snprintf(call, sizeof call, "W%dA%c%c", i % 10, 'A' + i / 10 % 26, 'A' + i / 260 % 26);
        std::snprintf(other, sizeof other, "K%dB%c%c", i % 10, 'A' + i / 10 % 26, 'A' + i / 260 % 26);
        station_manager_update(s.sm, call, nullptr, 4.0f, true);
        station_manager_record_link(s.sm, call, other, true, 5, 60, false, t, nullptr);
    }
    uint8_t dst[6];
    callsign_compress("N0DST", dst);
    char twin[16];
    int found = 0;
    for (auto _ : state) found += sendq_rts_twin_known(s.sq, dst, twin, sizeof twin);
    state.counters["found"] = found;
}
BENCHMARK(BM_RtsTwinKnown512)->Unit(benchmark::kMillisecond);

// Every hold is asked; the exchange-end hold, the last one, holds.
void BM_RetryParkedSweepAllHolds(benchmark::State &state) {
    station s;
    s.open_exchange();
    for (auto _ : state) {
        const uint64_t now = platform_time_ms();
        air_outstanding(s.sq->loop)->retry_armed = 1;
        air_outstanding(s.sq->loop)->retry_ms = now;
        s.sq->exchange_end_hold_ms = now + 60000;
        tx_retry_parked_sweep(s.sq, now);
    }
}
BENCHMARK(BM_RetryParkedSweepAllHolds)->Unit(benchmark::kMicrosecond);

// A 3-frame RTS from a strong station: the table walks to RTA-12, gathering every fact, and the
// CTS is built and queued.
void BM_RtsAnswerGo(benchmark::State &state) {
    station s;
    mac_lane_result lane{};
    lane.lane = 1;
    lane.snr_db = 10.0f;
    mac_input in{};
    in.lane_result = &lane;
    std::strcpy(in.sender_text, "K1ABC");
    callsign_compress("K1ABC", in.sender);
    in.rts_seen = 1;
    in.rts_frames = 3;
    uint64_t sent = 0;
    for (auto _ : state) {
        in.heard_ms = platform_time_ms();
        s.sq->answering = sendq_answering{};
        sendq_rts_answer(s.sq, MAC_STATE_IDLE, &in);
        sent += s.sq->answering.grant.active;
    }
    state.counters["granted"] = double(sent);
}
BENCHMARK(BM_RtsAnswerGo)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// An active 20-frame transmission waiting for its checkpoint.
void BM_SegTxTickActive(benchmark::State &state) {
    station s;
    s.open_exchange();
    const std::string msg(12000, 'm');
    tx_sender sender{.callsign = "W1AW", .token = "FN31", .operator_present = 1};
    seg_tx_state &seg = s.sq->seg;
    tx_transmission_build_bulk_on(&seg.plan, 0, &sender, "K1ABC", reinterpret_cast<const uint8_t *>(msg.data()),
                                  uint32_t(msg.size()), 0, nullptr, nullptr);
    seg.active = 1;
    seg.next_start = 10;
    seg.lane = 1;
    seg.awaiting_ckpt = 1;
    seg.ckpt_deadline_ms = platform_time_ms() + 3600000;
    for (auto _ : state) seg_tx_tick(s.sq, platform_time_ms());
    state.counters["frames"] = seg.plan.plan.frame_count;
}
BENCHMARK(BM_SegTxTickActive)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
