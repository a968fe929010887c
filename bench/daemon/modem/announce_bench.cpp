// Timing of the announce waveform on one core: one burst modulation, the sync correlation at one
// candidate and a sync search over one second of audio, and one demodulation with hunt, tracking
// and decode (median and 99th percentile over repetitions). Times compare with the audio's
// duration: a burst is 0.66 s, the template 0.14 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "daemon/modem/psk.h"
#include "daemon/modem/psk_sync.h"
#include "tests/support/announce_rx.h"
#include "daemon/frames/announce.h"
#include "tests/support/channel_sim.h"

namespace {

double p99(const std::vector<double> &v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, (s.size() * 99) / 100)];
}

// A random frame's burst on 900 Hz through the channel simulator at snr_db (offset 7.3 Hz,
// phase 1.1), after delay samples and before tail samples; draw picks the frame and the noise.
std::vector<float> noisy_burst(uint64_t draw, double snr_db, double delay, size_t tail) {
    uint8_t frame[11];
    std::mt19937_64 rng(draw);
    for (auto &b : frame) b = (uint8_t)rng();
    std::vector<float> burst(ANN_BURST_SAMPLES);
    ann_rx_render(frame, 900.0f, burst.data());
    chansim_params p;
    p.seed = rng();
    p.snr_db = snr_db;
    p.freq_offset_hz = 7.3;
    p.phase_rad = 1.1;
    p.delay_samples = delay;
    p.tail_samples = tail;
    std::vector<float> rx(chansim_output_len(&p, burst.size()));
    chansim_apply(&p, burst.data(), burst.size(), rx.data(), rx.size());
    return rx;
}

// Three SNRs (+10, -6, -10 dB), one burst a repetition, 200 repetitions summed up as median
// and 99th percentile.
void snr_repetitions(benchmark::internal::Benchmark *b) {
    b->Arg(10)
        ->Arg(-6)
        ->Arg(-10)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(200)
        ->ComputeStatistics("p99", p99)
        ->ReportAggregatesOnly(true);
}

void BM_AnnounceModulate(benchmark::State &state) {
    std::vector<uint8_t> bits(184);
    std::mt19937 rng(1);
    for (auto &b : bits) b = rng() & 1;
    std::vector<cf32> out(ANN_MODULATED_SAMPLES);
    for (auto _ : state)
        benchmark::DoNotOptimize(ann_frame_generate(bits.data(), 900.0f, out.data(), out.size()));
    state.counters["audio_s"] = 0.66;
}
BENCHMARK(BM_AnnounceModulate)->Unit(benchmark::kMillisecond);

void BM_SyncCorrelateOneCandidate(benchmark::State &state) {
    std::vector<cf32> t(PSK_SYNC_TEMPLATE_SAMPLES);
    psk_sync_generate(900.0f, t.data(), t.size());
    std::vector<cf32> rx = t;
    for (size_t m = 0; m < rx.size(); m++)
        rx[m] = cf32_mul(rx[m], cf32{std::cos(0.005f * m), std::sin(0.005f * m)});
    for (auto _ : state) {
        float f;
        benchmark::DoNotOptimize(psk_sync_correlate(rx.data(), t.data(), t.size(), 12000.0f, &f));
    }
}
BENCHMARK(BM_SyncCorrelateOneCandidate)->Unit(benchmark::kMicrosecond);

void BM_SyncDetectOneSecond(benchmark::State &state) {
    std::vector<cf32> t(PSK_SYNC_TEMPLATE_SAMPLES);
    psk_sync_generate(900.0f, t.data(), t.size());
    std::vector<float> audio(12000);
    std::mt19937 rng(2);
    std::normal_distribution<float> g(0, 0.3f);
    for (auto &v : audio) v = g(rng);
    for (size_t i = 0; i < t.size(); i++) audio[4000 + i] += t[i].re;
    for (auto _ : state) {
        float ms, ph;
        benchmark::DoNotOptimize(psk_sync_detect(audio.data(), audio.size(), 900.0f, 12000.0f, t.data(),
                                                 t.size(), 0.3f, 1.0f, &ms, &ph));
    }
}
BENCHMARK(BM_SyncDetectOneSecond)->Unit(benchmark::kMillisecond);

// One demodulation with hunt, tracking and decode of a burst at a given SNR; each repetition takes
// a fresh noise draw so that the percentile covers easy and hard bursts alike.
void BM_DemodHuntDecode(benchmark::State &state) {
    static uint64_t draw = 0;
    std::vector<float> rx = noisy_burst(draw++, (double)state.range(0), 600, 600);
    for (auto _ : state) {
        ann_rx_result r;
        benchmark::DoNotOptimize(ann_rx_decode_at(rx.data(), rx.size(), 900.0f, 600, &r));
    }
}
BENCHMARK(BM_DemodHuntDecode)->Apply(snr_repetitions);

// The daemon's share alone: psk_demodulate with the announce settings (hunt, tracking) and the soft
// decode, with the sync's phase measured beforehand.
void BM_DemodulateAndDecodeOnly(benchmark::State &state) {
    static uint64_t draw = 100;
    std::vector<float> rx = noisy_burst(draw++, (double)state.range(0), 0, 120);
    psk_params p;
    ann_rx_params(&p, 900.0f, (float)(1.1 + 2 * M_PI * 7.3 * 810 / 12000.0));
    std::vector<cf32> in(ANN_BURST_SAMPLES + 120);
    for (size_t i = 0; i < in.size(); i++) in[i] = {rx[i], 0.0f};
    std::vector<float> soft(400);
    for (auto _ : state) {
        size_t n = 0;
        psk_demodulate(in.data(), in.size(), soft.data(), soft.size(), &n, &p);
        uint8_t out[11];
        benchmark::DoNotOptimize(announce_air_decode_soft(soft.data(), out, nullptr));
    }
}
BENCHMARK(BM_DemodulateAndDecodeOnly)->Apply(snr_repetitions);

}  // namespace

BENCHMARK_MAIN();
