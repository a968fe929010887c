// Timing of the receiver on one core: the frames-air feed (how many times faster than real time
// the logical air runs, announces and payloads included), the always-on core with the emergency
// lane over 60 s of noise in 512-sample blocks (CPU share of one core and the 99th percentile of
// one block), 60 s of exact silence against the same with a dither, one emergency ridge check
// (five templates, 97 positions each), and a weak distress call whose second pass the blind search
// finds (its CPU share, its slowest block, the receiver's memory).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "common/log.h"
#include "daemon/audio/null_audio.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/receiver/receiver_internal.h"
#include "tests/support/burst_scene.h"
#include "tests/support/emergency_rx.h"

namespace {

constexpr double kRate = 12000.0;
constexpr size_t kBlock = 512;

size_t g_pinned = 0;
void drop_job(decode_job *job, void *) {
    g_pinned += job->lane == RX_LANE_EMERGENCY && job->pinned;
    decode_job_free(job);
}

// gap_lo_ms, gap_hi_ms: a distress caller's pause between passes (0: none).
receiver *make_receiver(uint32_t gap_lo_ms = 0, uint32_t gap_hi_ms = 0) {
    log_init(0);
    log_set_stdout_suppressed(true);
    receiver_config c{};
    c.sample_rate = float(kRate);
    c.on_decode_job = drop_job;
    c.bulk_armed_only = true;
    c.distress_gap_lo_ms = gap_lo_ms;
    c.distress_gap_hi_ms = gap_hi_ms;
    return receiver_create(&c);
}

double p99(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (v.size() * 99) / 100)];
}

// The frames air as the hub sends it: one bundle per 512-sample block, an announce on lane 2
// (note and payload) every 8176 samples.
void BM_FramesAirFeed(benchmark::State &state) {
    receiver *rx = make_receiver();
    receiver_set_logical(rx, true);
    std::vector<air_frame> frames(2);
    uint64_t key = 1, since = 0;
    size_t blocks = 0;
    for (auto _ : state) {
        size_t n = 0;
        since += kBlock;
        if (since >= 8176) {
            since = 0;
            key++;
            frames[0] = air_frame{};
            frames[0].kind = 1;
            frames[0].lane = 2;
            frames[0].offset = 100;
            frames[0].value = 8040;
            frames[0].key = key;
            frames[0].level_db = 12.0f;
            frames[1] = frames[0];
            frames[1].kind = 2;
            frames[1].flag = 1;
            frames[1].payload_len = 23;
            n = 2;
        }
        receiver_feed_frames(rx, kBlock, frames.data(), n);
        blocks++;
    }
    const double air = double(blocks * kBlock) / kRate;
    state.counters["times_real_time"] =
        benchmark::Counter(air, benchmark::Counter::kIsRate);  // air seconds per second of CPU
    receiver_destroy(rx);
}
BENCHMARK(BM_FramesAirFeed)->Unit(benchmark::kMicrosecond);

// The always-on work of 60 s of band noise with no signal: CPU share and the slowest blocks.
void BM_CoreEmergencyNoise60s(benchmark::State &state) {
    const size_t total = size_t(60 * kRate);
    std::vector<float> noise(total);
    std::mt19937 gen(5);
    std::normal_distribution<float> g(0.0f, 0.05f);
    for (float &v : noise) v = g(gen);
    std::vector<double> block_ms;
    double share = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        receiver *rx = make_receiver();
        block_ms.clear();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t off = 0; off + kBlock <= total; off += kBlock) {
            const auto b0 = std::chrono::steady_clock::now();
            receiver_feed(rx, noise.data() + off, kBlock);
            block_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - b0).count());
        }
        share = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 60.0;
        state.PauseTiming();
        receiver_destroy(rx);
        state.ResumeTiming();
    }
    state.counters["core_percent"] = share * 100.0;
    state.counters["p99_block_ms"] = p99(block_ms);
    state.counters["max_block_ms"] = *std::max_element(block_ms.begin(), block_ms.end());
}
BENCHMARK(BM_CoreEmergencyNoise60s)->Unit(benchmark::kMillisecond)->Iterations(2);

// 60 s of exact silence (a null sound device), range(0) 1, against the same with a dither of one
// part in 10^9, range(0) 0, which keeps every detector at work: the CPU time of each, counted on
// this thread so a loaded machine does not inflate it.
void BM_SilenceFeed60s(benchmark::State &state) {
    const size_t total = size_t(60 * kRate);
    std::vector<float> x(total, 0.0f);
    if (state.range(0) == 0)
        for (size_t i = 0; i < total; i++) x[i] = (i & 1) ? 1e-9f : -1e-9f;
    double share = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        receiver *rx = make_receiver();
        state.ResumeTiming();
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        for (size_t off = 0; off + 1024 <= total; off += 1024) receiver_feed(rx, x.data() + off, 1024);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        share = (double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec)) / 60.0;
        state.PauseTiming();
        receiver_destroy(rx);
        state.ResumeTiming();
    }
    state.counters["core_percent"] = share * 100.0;
}
BENCHMARK(BM_SilenceFeed60s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// One ridge check: an unpinned candidate whose burst is captured, dispatched as one or two jobs.
void BM_EmergencyRidgeCheck(benchmark::State &state) {
    receiver *rx = make_receiver();
    std::vector<float> noise(160000);
    std::mt19937 gen(9);
    std::normal_distribution<float> g(0.0f, 0.05f);
    for (float &v : noise) v = g(gen);
    // Straight into the ring: no detector runs, so only the check is timed.
    std::memcpy(rx->ring, noise.data(), noise.size() * sizeof(float));
    rx->head.store(noise.size());
    for (auto _ : state) {
        emerg_cand_offer(rx, 20000, 3.0f, 2.0f, 12.0f, 0.0f, false, 0.0f);
        emerg_try_dispatch(rx);
        state.PauseTiming();
        for (emerg_job &j : rx->emerg_jobs) j.used = 0;
        std::fill(std::begin(rx->emerg_recent), std::end(rx->emerg_recent), 0);
        state.ResumeTiming();
    }
    receiver_destroy(rx);
}
BENCHMARK(BM_EmergencyRidgeCheck)->Unit(benchmark::kMillisecond);

// Two passes of a call of three frames, 27 s apart, each too weak for its syncs (-25 and -24 dB):
// the second is found blind, the search for the pass before it runs in that block. The CPU time
// is this thread's over the 120 s of audio; pinned_jobs counts the frames taken where a pass put
// them.
void BM_DistressPassFoundBlind(benchmark::State &state) {
    const std::vector<std::vector<float>> b = emerg_rx_render_call("N0AAA TAKING WATER");
    if (b.size() != 3) {
        state.SkipWithError("no call of three frames");
        return;
    }
    const uint64_t first = 200000, next = first + 3 * EMERG_BURST + 27 * 12000;
    scene_params p;
    p.length = size_t(next + 4 * EMERG_BURST);
    p.seed = uint64_t(state.range(0));
    std::vector<scene_burst> frames;
    for (size_t k = 0; k < 3; k++) {
        frames.push_back({.samples = b[k].data(), .count = b[k].size(), .at = first + k * EMERG_BURST, .snr_db = -25.0});
        frames.push_back({.samples = b[k].data(), .count = b[k].size(), .at = next + k * EMERG_BURST, .snr_db = -24.0});
    }
    const std::vector<float> x = burst_scene(p, frames);
    double share = 0.0, worst = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        receiver *rx = make_receiver(15000, 30000);
        g_pinned = 0;
        worst = 0.0;
        state.ResumeTiming();
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        for (size_t off = 0; off + kBlock <= x.size(); off += kBlock) {
            timespec b0{}, b1{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b0);
            receiver_feed(rx, x.data() + off, kBlock);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b1);
            worst = std::max(worst, 1e3 * double(b1.tv_sec - b0.tv_sec) + 1e-6 * double(b1.tv_nsec - b0.tv_nsec));
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        share = (double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec)) / (double(x.size()) / kRate);
        state.PauseTiming();
        receiver_destroy(rx);
        state.ResumeTiming();
    }
    state.counters["core_percent"] = share * 100.0;
    state.counters["max_block_ms"] = worst;
    state.counters["pinned_jobs"] = double(g_pinned);
    state.counters["receiver_mb"] = double(sizeof(receiver)) / 1e6;
}
BENCHMARK(BM_DistressPassFoundBlind)->DenseRange(1101, 1106)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
