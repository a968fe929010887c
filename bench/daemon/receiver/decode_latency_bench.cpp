// Announce decode latency in the station's own chain: a real receiver fed in 512-sample blocks,
// two real decoder workers and a real event loop. Each trial feeds noise and one announce burst
// (12 dB, a random announce lane) as fast as the receiver takes them, then the blocks after the
// burst's last sample at the pace of the air (512 samples every 42.7 ms), and measures from the
// moment the block holding that last sample was handed to the receiver to the moment the frame is handled on the
// loop. Reports p50 and p95 over the trials after the first, and the first apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "common/log.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/receiver.h"
#include "daemon/receiver/rx_decode.h"
#include "tests/support/announce_rx.h"
#include "tests/support/channel_sim.h"
#include "tests/support/loop_lent.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr size_t k_block = 512;
constexpr size_t k_lead = 6000;    // noise before each burst
constexpr size_t k_tail = 12000;   // noise after it: more than any dispatch waits for
constexpr int k_trials = 40;

// The loop's side: when each frame was handled.
struct arrivals {
    std::mutex m;
    std::condition_variable cv;
    size_t frames = 0;
    clock_type::time_point last;
};

void take_frame(event_loop *, loop_message *msg, void *user) {
    auto *a = static_cast<arrivals *>(user);
    {
        std::lock_guard<std::mutex> hold(a->m);
        a->frames++;
        a->last = clock_type::now();
    }
    a->cv.notify_all();
    loop_message_free_payload(msg);
}

void drop(event_loop *, loop_message *msg, void *) { loop_message_free_payload(msg); }

// A receiver whose jobs go, stamped, to two decoder workers of a running loop.
struct station {
    event_loop *loop = nullptr;
    std::thread runner;
    std::vector<decoder_worker *> workers;
    receiver *rx = nullptr;
    arrivals got;

    static void post_job(decode_job *job, void *user) {
        event_loop_post_decode_job(static_cast<station *>(user)->loop, job);
    }

    station() {
        event_loop_config cfg{"W1AW", "FN31", 64, 64};
        loop = event_loop_create(&cfg);
        event_loop_set_handler(loop, LOOP_MSG_FRAME_DECODED, take_frame, &got);
        event_loop_set_handler(loop, LOOP_MSG_FRAME_UNDECODED, drop, nullptr);
        runner = std::thread([this] { event_loop_run(loop); });
        receiver_config c{};
        c.sample_rate = 12000.0f;
        c.on_decode_job = post_job;
        c.user = this;
        c.bulk_armed_only = true;
        rx = receiver_create(&c);
        decoder_set_job_fn(rx_decode_job, rx);
        for (int i = 1; i <= 2; i++) workers.push_back(decoder_worker_create(loop, i));
    }
    ~station() {
        for (decoder_worker *w : workers) decoder_worker_destroy(w);
        decoder_set_job_fn(nullptr, nullptr);
        event_loop_shutdown(loop);
        runner.join();
        event_loop_destroy(loop);
        receiver_destroy(rx);
    }
};

// Noise, one burst at k_lead on a random announce lane, noise after it.
std::vector<float> trial_audio(uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::array<uint8_t, 11> frame;
    for (uint8_t &b : frame) b = uint8_t(rng());
    const int32_t lanes[] = {RX_LANE_ANNOUNCE_0, RX_LANE_ANNOUNCE_1, RX_LANE_ANNOUNCE_2, RX_LANE_BULK_ANN};
    std::vector<float> burst(ANN_BURST_SAMPLES);
    ann_rx_render(frame.data(), channel_plan_center_hz(lanes[rng() % 4]), burst.data());
    chansim_params p;
    p.seed = rng();
    p.snr_db = 12.0;
    p.delay_samples = double(k_lead);
    p.tail_samples = k_tail;
    std::vector<float> out(chansim_output_len(&p, burst.size()));
    chansim_apply(&p, burst.data(), burst.size(), out.data(), out.size());
    return out;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

void BM_AnnounceDecodeLatency(benchmark::State &state) {
    log_init(0);
    log_set_stdout_suppressed(true);
    std::vector<double> ms;
    int lost = 0;
    double cold_ms = 0.0;
    for (auto _ : state) {
        station s;
        // Trial 0 is the station's first burst: it also builds the tables, reference waveforms and
        // transform plans made on first use. It is reported apart and left out of the percentiles.
        for (int t = 0; t <= k_trials; t++) {
            const std::vector<float> audio = trial_audio(uint64_t(t) + 1);
            const size_t burst_end = k_lead + ANN_BURST_SAMPLES;
            size_t before;
            {
                std::lock_guard<std::mutex> hold(s.got.m);
                before = s.got.frames;
            }
            clock_type::time_point fed_last{}, next{};
            for (size_t off = 0; off < audio.size(); off += k_block) {
                if (off >= burst_end) std::this_thread::sleep_until(next);
                // The block that holds the burst's last sample is handed over now.
                if (off < burst_end && off + k_block >= burst_end) fed_last = clock_type::now();
                receiver_feed(s.rx, audio.data() + off, std::min(k_block, audio.size() - off));
                next = clock_type::now() + std::chrono::microseconds(k_block * 1000000 / 12000);
                std::lock_guard<std::mutex> hold(s.got.m);
                if (s.got.frames > before) break;
            }
            std::unique_lock<std::mutex> hold(s.got.m);
            if (!s.got.cv.wait_for(hold, std::chrono::seconds(2), [&] { return s.got.frames > before; })) {
                lost++;
                continue;
            }
            const double took = std::chrono::duration<double, std::milli>(s.got.last - fed_last).count();
            if (t == 0)
                cold_ms = took;
            else
                ms.push_back(took);
        }
    }
    state.counters["trials"] = double(ms.size());
    state.counters["lost"] = lost;
    state.counters["first_ms"] = cold_ms;
    if (!ms.empty()) {
        state.counters["p50_ms"] = percentile(ms, 0.5);
        state.counters["p95_ms"] = percentile(ms, 0.95);
    }
}
BENCHMARK(BM_AnnounceDecodeLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
