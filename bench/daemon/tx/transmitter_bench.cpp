// Timings of transmit rendering and the transmitter: one announce frame rendered and shaped, an
// 18-frame short burst, an ACK reply, 100 replies from submission to ready (keyed and played by
// this thread as the audio thread would), and a 10-frame bulk burst streamed at real-time pace
// (underruns counted).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/arena.h"
#include "common/log.h"
#include "common/mqueue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_playback.h"
#include "daemon/tx/tx_render.h"
#include "tests/support/log_events.h"
#include "tests/support/loop_lent.h"

namespace {

const tx_sender kMe{.callsign = "DL1ABC", .token = "JO62qn^7f", .operator_present = 1};

struct render_scratch {
    // 4 MiB, made with the struct and freed with it.
    arena *a = arena_create(4 << 20);
    ~render_scratch() { arena_destroy(a); }
};

// Also selects channel plan 0. time_render and bench_station call it first, so the benchmarks need
// no call of their own.
void quiet_logs() {
    log_init(0);
    log_set_stdout_suppressed(true);
    channel_plan_select(0);
}

tx_announce ack_reply() {
    tx_announce r{};
    tx_transmission_build_reply(&r, &kMe, true, 0, 0, 0, 0x1234);
    return r;
}

// Times one render call (out, count) on a reset scratch arena per iteration.
template <typename F>
void time_render(benchmark::State &state, F render) {
    quiet_logs();
    render_scratch s;
    for (auto _ : state) {
        // The arena serves as scratch and is emptied for each render, while the samples come back
        // in heap memory that the caller frees. After a failure out may still be null, which free
        // accepts.
        arena_reset(s.a);
        float *out = nullptr;
        size_t n = 0;
        if (render(s.a, &out, &n) != 0) state.SkipWithError("render failed");
        std::free(out);
    }
}

void BM_RenderAnnounceFrame(benchmark::State &state) {
    uint8_t air[TX_AIR_LEN];
    build_identity_air(&kMe, 0, air);
    time_render(state, [&](arena *a, float **out, size_t *n) { return tx_render_beacon(air, 1, a, out, n); });
}
BENCHMARK(BM_RenderAnnounceFrame)->Unit(benchmark::kMillisecond);

void BM_RenderShortBurst18(benchmark::State &state) {
    // Only the identity, one opener byte and the frame count are set; the data frames stay zero.
    tx_shortburst sb{};
    build_identity_air(&kMe, 0, sb.identity_air);
    sb.opener_air[0] = 0x25;
    sb.frame_count = TX_SB_MAX_FRAMES;
    time_render(state,
                [&](arena *a, float **out, size_t *n) { return tx_render_shortburst(&sb, 2, a, out, n); });
}
BENCHMARK(BM_RenderShortBurst18)->Unit(benchmark::kMillisecond);

void BM_RenderAckReply(benchmark::State &state) {
    const tx_announce r = ack_reply();
    time_render(state, [&](arena *a, float **out, size_t *n) { return tx_render_reply(&r, 3, a, out, n); });
}
BENCHMARK(BM_RenderAckReply)->Unit(benchmark::kMillisecond);

struct bench_station {
    event_loop *loop = nullptr;
    transmitter *t = nullptr;
    explicit bench_station(uint64_t depth) {
        quiet_logs();
        event_loop_config lc{"N0CALL", "FN31", 1024, 0};
        // The transmitter is given this loop, so the loop is created first and destroyed last.
        loop = event_loop_create(&lc);
        transmitter_config c;
        c.queue_depth = depth;
        t = transmitter_create(loop, &c);
    }
    ~bench_station() {
        transmitter_destroy(t);
        event_loop_destroy(loop);
    }
    void drain_reports() {
        // A timeout of 0 ends the loop as soon as the queue is empty. Nothing here runs the event
        // loop, so the benchmarks drain its queue themselves after each round; each message's
        // payload must be freed.
        loop_message m{};
        while (mqueue_recv_timeout(event_loop_get_main_queue(loop), &m, 0) == 0)
            loop_message_free_payload(&m);
    }
};

// Submits 100 replies and keys, plays and ends each as it becomes ready.
void BM_HundredRepliesToReady(benchmark::State &state) {
    // 128 places leave room for all 100 replies, which are submitted before the first is played.
    bench_station st(128);
    const tx_announce r = ack_reply();
    const tx_submit_request req{.kind = TX_SUBMIT_REPLY, .channel = 1, .announce = &r};
    std::vector<float> block(4096);
    for (auto _ : state) {
        for (int i = 0; i < 100; i++) transmitter_submit(st.t, &req);
        // Read after the last submission, so reaching this number means the whole batch is
        // complete.
        const uint64_t last = transmitter_last_submit_seq(st.t);
        while (transmitter_completed_seq(st.t) < last) {
            // False while no reply is ready to key; the thread gives way and asks again.
            if (!transmitter_begin_burst(st.t)) {
                std::this_thread::yield();
                continue;
            }
            bool done = false;
            while (!done) transmitter_pull(st.t, block.data(), block.size(), &done);
            transmitter_end_burst(st.t);
        }
        st.drain_reports();
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
// Wall time, because this thread also waits for replies to become ready, which its own CPU time
// would not show fully.
BENCHMARK(BM_HundredRepliesToReady)->Unit(benchmark::kMillisecond)->UseRealTime();

// Plays a 10-frame bulk burst 512 samples each 512/12000 s of real time; counts underruns.
void BM_BulkStreamedRealTime(benchmark::State &state) {
    bench_station st(16);
    log_events_start();
    std::vector<uint8_t> msg(8000, 0x5A);
    tx_transmission tx{};
    // 8000 bytes must give at least 10 frames. The count is cut to exactly 10 below, so the length
    // of the burst does not depend on the plan. tx is freed on the failure path too.
    if (tx_transmission_build_bulk(&tx, &kMe, "DL2XYZ", msg.data(), uint32_t(msg.size()), 0, nullptr,
                                   nullptr) != 0 ||
        tx.plan.frame_count < 10) {
        state.SkipWithError("no 10-frame transmission");
        tx_transmission_free(&tx);
        return;
    }
    tx.plan.frame_count = 10;
    float block[512];
    for (auto _ : state) {
        // Drops earlier events, so the counters below cover this burst alone.
        log_events_clear();
        const tx_submit_request req{.kind = TX_SUBMIT_TRANSMISSION, .channel = 1, .transmission = &tx};
        transmitter_submit(st.t, &req);
        while (!transmitter_begin_burst(st.t)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Whole microseconds: 42666 for 512 samples, a fraction under the exact 42666.67.
        const auto period = std::chrono::microseconds(512 * 1000000 / 12000);
        auto next = std::chrono::steady_clock::now();
        bool done = false;
        while (!done) {
            transmitter_pull(st.t, block, 512, &done);
            // Deadlines are counted from the start and not from the last wake-up, so a late
            // wake-up shortens the next wait and the delays do not add up.
            next += period;
            std::this_thread::sleep_until(next);
        }
        transmitter_end_burst(st.t);
        st.drain_reports();
        state.counters["underruns"] = double(log_events_named("tx_stream_underrun").size());
        state.counters["truncated"] = double(log_events_named("tx_burst_truncated").size());
    }
    // The submitted request points at tx, so it is freed only after the burst has ended.
    tx_transmission_free(&tx);
}
BENCHMARK(BM_BulkStreamedRealTime)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
