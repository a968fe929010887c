// ACK turnaround: from the last segment of a directed chat line (SB_COMPLETE_DELIVER: completion,
// delivery into the station database, the acknowledgement keyed) to the ACK burst ready in a real
// transmitter. Reported per iteration as manual time; the p50 and p99 rows are the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "common/platform.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/mac/mac_exec.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_playback.h"
#include "tests/daemon/rxsessions/rx_station.h"
#include "tests/support/loop_lent.h"
#include "tests/support/test_temp.h"

namespace {

// Times how long a station takes to have its acknowledgement ready once the last segment of a chat
// line is in. Each iteration rebuilds a receive session by hand, feeds all segments but the last,
// runs the completion action and yields until the transmitter holds a burst. That burst is then
// played out, since one left behind would make the next wait end at once. The percentiles pick the
// sorted sample at p times the count, capped at the last; an empty vector has no last sample, so
// the caller checks first.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void BM_AckTurnaround(benchmark::State &state) {
    log_init(0);
    log_set_stdout_suppressed(true);
    channel_plan_select(0);
    TestTempDir dir{"zevra-ack-bench"};
    station_manager *sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
    RxLoop st("B1BBB");
    event_loop *loop = st.loop;
    event_loop_set_station_manager(loop, sm);
    air_inhibit_hold_at_once(loop, false);
    air_inhibit_set_phase(loop, 0);
    transmitter_config cfg{};
    transmitter *tx = transmitter_create(loop, &cfg);
    el_transmitter_ops ops{};
    ops.submit = transmitter_submit;
    ops.last_submit_seq = transmitter_last_submit_seq;
    event_loop_set_transmitter_ops(loop, &ops);
    event_loop_set_transmitter(loop, tx);
    sendq *sq = sendq_create(loop);
    std::vector<double> samples;
    std::vector<float> buf(4096);
    uint32_t serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The serial number gives each iteration a different text, so no delivery repeats an
        // earlier message.
        const bytes body = B("chat line number " + std::to_string(++serial));
        const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
        packed_cs a("A1AAA"), b("B1BBB");
        rx_sb_session *ss = rx_sb_open(loop, a);
        *ss = rx_sb_session{};
        ss->active = 1;
        std::memcpy(ss->sender, a.b, 6);
        text_copy(ss->sender_text, sizeof ss->sender_text, "A1AAA", 10);
        std::memcpy(ss->addressee, b.b, 6);
        ss->opener_ms = platform_time_ms();
        ss->reply_lane = 1;
        mac_input op{};
        std::memcpy(op.sender, a.b, 6);
        op.cap = uint32_t(env.size());
        op.msg_crc = message_crc("A1AAA", "B1BBB", body);
        sb_size_at_opener(loop, ss, &op);
        // Segments carry 10 bytes each. For a 25-byte envelope in three segments last is 2:
        // segments 0 and 1 are fed ahead of the clock, and the 5 bytes from offset 20 travel in
        // the input below.
        const uint16_t last = uint16_t(ss->segment_count - 1);
        for (uint16_t i = 0; i < last; i++)
            inflight_feed(st.rx()->inflight, a.b, i, env.data() + i * 10, 10, ss->opener_ms);
        mac_input in{};
        std::memcpy(in.sender, a.b, 6);
        text_copy(in.sender_text, sizeof in.sender_text, "A1AAA", 10);
        in.sb_segment_index = last;
        std::memcpy(in.sb_segment, env.data() + last * 10, env.size() - last * 10);
        mac_facts f{};
        state.ResumeTiming();
        // Taken after the timer resumes, so the sample leaves out the setup and the cost of
        // ResumeTiming itself.
        const auto t0 = std::chrono::steady_clock::now();
        mac_exec(sq, MAC_ACT_SB_COMPLETE_DELIVER, MAC_STATE_RX_TRANSMISSION, &f, &in);
        while (!transmitter_burst_ready(tx)) std::this_thread::yield();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        samples.push_back(us);
        // Air the ACK as the audio thread would, so the next one starts from an idle transmitter.
        bool done = false;
        if (transmitter_begin_burst(tx)) {
            // The bound ends the loop even if done is never set.
            for (int i = 0; i < 100000 && !done; i++) transmitter_pull(tx, buf.data(), buf.size(), &done);
            transmitter_end_burst(tx);
        }
        state.ResumeTiming();
    }
    if (!samples.empty()) {
        state.counters["p50_us"] = percentile(samples, 0.50);
        state.counters["p99_us"] = percentile(samples, 0.99);
    }
    sendq_destroy(sq);
    // The loop lets go of the transmitter, and below of the database, before each is destroyed,
    // because the loop itself lives until the end of the function.
    event_loop_set_transmitter(loop, nullptr);
    transmitter_destroy(tx);
    event_loop_set_station_manager(loop, nullptr);
    station_manager_destroy(sm);
}
BENCHMARK(BM_AckTurnaround)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
