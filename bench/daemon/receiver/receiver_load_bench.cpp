// The receiver with all its detectors on 60 s of audio in 512-sample blocks (CPU share of one core,
// 99th percentile and maximum of one block): idle noise; a busy minute with bursts on all four
// announce lanes, an armed bulk grid with its OFDM frames and one emergency burst; and the FZevra
// plan with carriage bursts. Then the announce demodulator per job (p50 and p99): a clean plain
// decode, a burst 40 Hz off (wide-offset retry), a two-path burst the plain step misses (second
// stage) and noise on which every stage fails.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <cmath>
#include <random>
#include <vector>

#include "common/arena.h"
#include "common/log.h"
#include "daemon/dsp/fft_filter.h"
#include "common/cpu_meter.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/modem/psk.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/announce_rx.h"
#include "daemon/receiver/receiver.h"
#include "daemon/tx/tx_bulk_encode.h"
#include "tests/support/announce_rx.h"
#include "tests/support/channel_sim.h"
#include "tests/support/emergency_rx.h"

namespace {

constexpr size_t k_block = 512;
// 60 s at 12000 samples a second is 720000 samples. In blocks of 512 that makes 1406 full blocks
// and a last one of 128.
constexpr size_t k_minute = 60 * 12000;

// The callback owns the job it is given. Freeing it at once, with no decoding, keeps the cost of
// decoding out of the receiver's figures.
void drop_job(decode_job *job, void *) { decode_job_free(job); }

receiver *make_receiver() {
    log_init(0);
    log_set_stdout_suppressed(true);
    receiver_config c{};
    c.sample_rate = 12000.0f;
    c.on_decode_job = drop_job;
    c.bulk_armed_only = true;
    return receiver_create(&c);
}

// Takes v by value, so sorting leaves the caller's order alone. The index is size * p rounded down
// and held to the last element: 1407 block times at 0.99 give index 1392, with 14 values above it.
// v must not be empty, since size() - 1 would wrap around.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

// Mixes on top of what is already there, so bursts may overlap. A burst that runs past the end of
// audio is cut off there, and one placed beyond the end adds nothing.
void add(std::vector<float> &audio, const std::vector<float> &burst, size_t at, float gain) {
    for (size_t i = 0; i < burst.size() && at + i < audio.size(); i++) audio[at + i] += gain * burst[i];
}

std::vector<float> noise_minute(uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 0.02f);
    std::vector<float> x(k_minute);
    for (float &v : x) v = g(rng);
    return x;
}

// The seed fixes the 11 frame bytes, so equal arguments give the same burst. The buffer gets its
// full length before rendering because the renderer is handed only a bare pointer.
std::vector<float> announce_burst(float carrier, uint32_t seed) {
    std::mt19937 rng(seed);
    uint8_t frame[11];
    for (uint8_t &b : frame) b = uint8_t(rng());
    std::vector<float> b(ANN_BURST_SAMPLES);
    ann_rx_render(frame, carrier, b.data());
    return b;
}

// The calling thread's CPU time in ms, to the nanosecond (a shared machine's wall clock says little).
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// Feeds the minute block by block, timing each block on the thread's CPU clock.
void feed_minute(benchmark::State &state, const std::vector<float> &audio,
                 void (*before)(receiver *rx, uint64_t head) = nullptr) {
    std::vector<double> block_ms;
    double cpu_us = 0.0;
    for (auto _ : state) {
        // Each iteration starts from a fresh receiver, so nothing carries over from the last one.
        // block_ms is cleared as well, so the percentile and maximum describe the final iteration
        // only.
        receiver *rx = make_receiver();
        block_ms.clear();
        const uint64_t t0 = cpu_meter_thread_cpu_us();
        for (size_t off = 0; off < audio.size(); off += k_block) {
            // off is the number of samples fed so far. The hook runs before the block's clock is
            // read, so its cost stays out of block_ms but does count in cpu_us.
            if (before) before(rx, off);
            const double b0 = thread_cpu_ms();
            receiver_feed(rx, audio.data() + off, std::min(k_block, audio.size() - off));
            block_ms.push_back(thread_cpu_ms() - b0);
        }
        cpu_us = double(cpu_meter_thread_cpu_us() - t0);
        receiver_destroy(rx);
    }
    // 60e6 is one minute in microseconds, so 1.2e6 us of CPU time gives 2 percent. The share is
    // right only for audio one minute long.
    state.counters["cpu_pct"] = cpu_us / 60e6 * 100.0;
    state.counters["p99_ms"] = percentile(block_ms, 0.99);
    state.counters["max_ms"] = *std::max_element(block_ms.begin(), block_ms.end());
}

void BM_ReceiverIdleMinute(benchmark::State &state) { feed_minute(state, noise_minute(1)); }
BENCHMARK(BM_ReceiverIdleMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr size_t k_grid_at = 20 * 12000;
constexpr int k_grid_frames = 4;

void arm_grid(receiver *rx, uint64_t head) {
    if (head == k_grid_at - 12000) receiver_arm_bulk(rx, k_grid_at, k_grid_frames, BULK_FRAME_SAMPLES, 0, 0, false);
}

void BM_ReceiverBusyMinute(benchmark::State &state) {
    std::vector<float> audio = noise_minute(2);
    // Announce bursts on all four lanes, one every two seconds on each, staggered.
    const int32_t lanes[] = {RX_LANE_ANNOUNCE_0, RX_LANE_ANNOUNCE_1, RX_LANE_ANNOUNCE_2, RX_LANE_BULK_ANN};
    // Each burst gets its own seed, hence its own frame bytes, and the loop stops before a burst
    // that would not fit whole.
    for (size_t t = 12000, i = 0; t + ANN_BURST_SAMPLES < audio.size(); t += 6000, i++)
        add(audio, announce_burst(channel_plan_center_hz(lanes[i % 4]), uint32_t(i)), t, 0.3f);
    // A bulk burst of four frames where the armed grid expects it.
    std::vector<uint8_t> payload(2000, 0x5A);
    bulk_plan plan{};
    // The four frames take offsets 0, 500, 1000 and 1500 with 500 bytes each. Together they cover
    // the 2000 bytes of payload and plan.total, so these numbers have to change together.
    for (int f = 0; f < k_grid_frames; f++)
        plan.frames[plan.frame_count++] = {.rung = 0, .offset = uint32_t(f * 500), .capacity = 500};
    plan.total = 2000;
    arena *a = arena_create(size_t(4) << 20);
    std::vector<float> frames(size_t(k_grid_frames) * BULK_FRAME_SAMPLES);
    bulk_encode_into(&plan, payload.data(), payload.size(), a, frames.data(), frames.size());
    arena_destroy(a);
    add(audio, frames, k_grid_at, 0.3f);
    // One emergency burst.
    uint8_t data[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<float> emerg(200000);
    // 200000 samples is only the room offered to the renderer. The vector is then cut to the
    // length it returns, which the placement below relies on.
    emerg.resize(emerg_rx_render(data, emerg.data(), emerg.size()));
    // Placed by its end: whatever its length, the burst finishes at sample 600000, 50 s into the
    // minute.
    add(audio, emerg, 50 * 12000 - emerg.size(), 0.3f);
    feed_minute(state, audio, arm_grid);
}
BENCHMARK(BM_ReceiverBusyMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReceiverFzevraMinute(benchmark::State &state) {
    // The plan is process-wide state. It is selected before the lane's centre is looked up and
    // stays in force while the receiver runs.
    channel_plan_select(1);
    std::vector<float> audio = noise_minute(3);
    const fzevra_render_params p = {12000.0f, 1200.0f, channel_plan_center_hz(RX_LANE_ANNOUNCE_0), 0.0f};
    arena *a = arena_create(size_t(1) << 22);
    std::vector<uint8_t> blocks(33, 0x3C);
    std::vector<float> burst(fzevra_carriage_render_samples(3, &p));
    fzevra_carriage_render(blocks.data(), 3, &p, burst.data(), burst.size(), a);
    arena_destroy(a);
    for (size_t t = 12000; t + burst.size() < audio.size(); t += 24000) add(audio, burst, t, 0.3f);
    feed_minute(state, audio);
    // Back to plan 0, so the benchmarks that run later in this process do not inherit plan 1.
    channel_plan_select(0);
}
BENCHMARK(BM_ReceiverFzevraMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- the announce demodulator per job ----

struct job_case {
    std::vector<float> audio;
    // Index in audio of the burst's first sample; for a noise-only case, where it would have been.
    int64_t start;
    float phase;
};

job_case make_case(double snr, double offset_hz, int fading, bool noise_only, uint64_t seed) {
    const float carrier = 900.0f;
    std::vector<float> burst = announce_burst(carrier, uint32_t(seed));
    chansim_params p;
    p.seed = seed;
    p.snr_db = snr;
    p.freq_offset_hz = offset_hz;
    p.fading = fading;
    p.path_delay_ms = 2.5;
    p.doppler_spread_hz = 0.05;
    // Must equal c.start below, which tells the decoder where the burst begins.
    p.delay_samples = 8120.0;
    p.tail_samples = 200;
    if (noise_only) {
        // The power is measured before the burst is zeroed, so the noise is still scaled against a
        // real burst's level although no signal remains.
        p.signal_power = chansim_burst_power(burst.data(), burst.size(), 0, burst.size());
        std::fill(burst.begin(), burst.end(), 0.0f);
    }
    job_case c;
    c.audio.resize(chansim_output_len(&p, burst.size()));
    chansim_apply(&p, burst.data(), burst.size(), c.audio.data(), c.audio.size());
    c.start = 8120;
    std::vector<cf32> t(PSK_SYNC_TEMPLATE_SAMPLES), x(PSK_SYNC_TEMPLATE_SAMPLES + 600);
    psk_sync_generate(carrier, t.data(), t.size());
    for (size_t i = 0; i < x.size(); i++) x[i] = {c.audio[size_t(c.start) + i], 0.0f};
    // The samples went in as real values with a zero imaginary part. The filter keeps 711 to 1089
    // Hz around the 900 Hz carrier and makes them analytic, so the correlation has a usable phase.
    fft_filter_bandpass_analytic(x.data(), x.size(), 12000.0f, carrier - 189.0f, carrier + 189.0f, nullptr);
    const cf32 corr = psk_sync_correlate(x.data(), t.data(), t.size(), 12000.0f, nullptr);
    c.phase = std::atan2(corr.im, corr.re);
    return c;
}

void decode_cases(benchmark::State &state, double snr, double offset_hz, int fading, bool noise_only, int want) {
    std::vector<job_case> cases;
    // Tries seeds 1 to 399 in order and stops at 20 kept cases, so every run picks the same ones.
    for (uint64_t s = 1; cases.size() < 20 && s < 400; s++) {
        job_case c = make_case(snr, offset_hz, fading, noise_only, s);
        // Keep the cases that end at the stage asked for (any, for noise).
        psk_params p;
        psk_params_init(&p, PSK_TYPE_QPSK, nullptr, 0);
        p.carrier_hz = 900.0f;
        arena *a = arena_create(size_t(4) << 20);
        uint8_t f[11];
        announce_rx_report r;
        announce_rx_decode(&p, a, c.audio.data(), int64_t(c.audio.size()), c.start, 0, c.phase, 0.0f, f, &r);
        arena_destroy(a);
        // want is compared with the decoder's outcome code; asking for 2 also accepts 4. With
        // noise_only the outcome is ignored, so the first 20 seeds are all kept.
        if (noise_only || r.outcome == want || (want == 2 && r.outcome == 4)) cases.push_back(std::move(c));
    }
    psk_params p;
    psk_params_init(&p, PSK_TYPE_QPSK, nullptr, 0);
    p.carrier_hz = 900.0f;
    // Created once, outside the loop, so setting up the arena is not part of the timed call.
    arena *a = arena_create(size_t(4) << 20);
    std::vector<double> ms;
    size_t i = 0;
    for (auto _ : state) {
        // Goes round the cases in turn: with 20 of them, 100 iterations time each one five times.
        const job_case &c = cases[i++ % cases.size()];
        uint8_t f[11];
        announce_rx_report r;
        const uint64_t t0 = cpu_meter_thread_cpu_us();
        benchmark::DoNotOptimize(
            announce_rx_decode(&p, a, c.audio.data(), int64_t(c.audio.size()), c.start, 0, c.phase, 0.0f, f, &r));
        ms.push_back(double(cpu_meter_thread_cpu_us() - t0) / 1000.0);
    }
    arena_destroy(a);
    state.counters["cases"] = double(cases.size());
    state.counters["p50_ms"] = percentile(ms, 0.5);
    // With 100 samples or fewer the index lands on the last element, so this is the slowest
    // decode: 40 samples give index 39.
    state.counters["p99_ms"] = percentile(ms, 0.99);
}

void BM_AnnounceDecodePlain(benchmark::State &state) { decode_cases(state, 10.0, 3.0, CHANSIM_FLAT, false, 1); }
void BM_AnnounceDecodeWide40(benchmark::State &state) { decode_cases(state, 10.0, 40.0, CHANSIM_FLAT, false, 5); }
void BM_AnnounceDecodeTwoPath(benchmark::State &state) {
    decode_cases(state, 14.0, 0.0, CHANSIM_CUSTOM, false, 2);
}
void BM_AnnounceDecodeNoise(benchmark::State &state) { decode_cases(state, 0.0, 0.0, CHANSIM_FLAT, true, 0); }
BENCHMARK(BM_AnnounceDecodePlain)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_AnnounceDecodeWide40)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_AnnounceDecodeTwoPath)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_AnnounceDecodeNoise)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
