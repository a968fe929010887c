// Timing of the emergency 8-FSK channel on one core: rendering a distress burst (chirp and 62
// tones, with the transmitter's arena buffers), demodulating and decoding its frame at three SNRs
// (median and 99th percentile over repetitions), and the chirp search over one second of audio.
// air_fraction compares the time with the burst's 10.88 s on air.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "common/arena.h"
#include "daemon/dsp/polar.h"
#include "daemon/modem/fsk8.h"
#include "daemon/modem/preamble.h"
#include "tests/support/channel_sim.h"
#include "tests/support/emergency_rx.h"

namespace {

constexpr double kBurstSeconds = (double)EMERG_RX_BURST_SAMPLES / 12000.0;

double p99(const std::vector<double> &v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, (s.size() * 99) / 100)];
}

void air_fraction(benchmark::State &state, double air_seconds) {
    // Elapsed time over (iterations x air time).
    const auto flags = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
    state.counters["air_fraction"] = benchmark::Counter((double)state.iterations() * air_seconds, flags);
}

// The transmitter's work for one frame: the emergency code, the slot-0 preamble and 186 bits of
// 8-FSK with arena work buffers.
void BM_EmergencyRender(benchmark::State &state) {
    arena *a = arena_create(0);
    fsk_params p;
    nb8fsk_params_init(&p, 12000.0f, a, 186);
    std::vector<cf32> pre(EMERGENCY_SYNC_SAMPLES), body(EMERG_RX_FRAME_SAMPLES);
    uint8_t data[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    uint8_t bits[186] = {};
    for (auto _ : state) {
        polar_short_encode(polar_short_emergency(), data, bits);
        benchmark::DoNotOptimize(preamble_generate_complete(0, pre.data(), pre.size()));
        benchmark::DoNotOptimize(fsk_modulate(bits, 186, body.data(), body.size(), &p));
    }
    air_fraction(state, kBurstSeconds);
    arena_destroy(a);
}
BENCHMARK(BM_EmergencyRender)->Unit(benchmark::kMillisecond);

// Soft values of the 62 symbols and the polar list decode, one fresh noise draw a repetition.
void BM_EmergencyDemodDecode(benchmark::State &state) {
    static uint64_t draw = 0;
    std::mt19937_64 rng(++draw);
    uint8_t data[11];
    for (auto &b : data) b = (uint8_t)rng();
    std::vector<float> burst(EMERG_RX_BURST_SAMPLES);
    emerg_rx_render(data, burst.data(), burst.size());
    chansim_params cp;
    cp.seed = rng();
    cp.snr_db = (double)state.range(0);
    std::vector<float> audio(chansim_output_len(&cp, burst.size()));
    chansim_apply(&cp, burst.data(), burst.size(), audio.data(), audio.size());
    uint8_t out[11];
    for (auto _ : state) benchmark::DoNotOptimize(emerg_rx_decode_at(audio.data(), audio.size(), 11520, out));
    air_fraction(state, kBurstSeconds);
}
BENCHMARK(BM_EmergencyDemodDecode)
    ->Arg(-10)
    ->Arg(-18)
    ->Arg(-21)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

// emergency_sync_detect over one second of offsets (12000 + 11520 samples) at step range(0).
void BM_ChirpSearchOneSecond(benchmark::State &state) {
    std::vector<float> t(EMERGENCY_SYNC_SAMPLES);
    emergency_sync_generate(t.data(), t.size(), 12000.0f);
    std::vector<float> audio(12000 + t.size());
    std::mt19937 rng(2);
    std::normal_distribution<float> g(0, 1.0f);
    for (auto &v : audio) v = g(rng);
    for (size_t i = 0; i < t.size(); i++) audio[5000 + i] += 0.3f * t[i];
    for (auto _ : state) {
        float ms;
        benchmark::DoNotOptimize(emergency_sync_detect(audio.data(), audio.size(), 12000.0f, t.data(),
                                                       t.size(), 5.0f, 1.0f, (size_t)state.range(0), &ms));
    }
    air_fraction(state, 1.0);
}
BENCHMARK(BM_ChirpSearchOneSecond)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
