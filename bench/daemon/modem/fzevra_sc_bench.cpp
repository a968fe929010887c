// CPU time of the FZevra single-carrier carriage on one core: rendering 16 blocks, and decoding a
// 16-block burst clean (every codeword at nominal timing), through noise with clock error (the
// tracker carries timing between codewords) and with a carrier offset (the loop settings are
// tried in turn). Median and 99th percentile over repetitions; a 16-block burst is 1.77 s of air.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/fzevra_sc.h"
#include "tests/support/channel_sim.h"
#include "tests/support/fzevra_sc_phase.h"

namespace {

constexpr fzevra_render_params kParams = {12000.0f, 1200.0f, 1500.0f, 0.0f};
constexpr size_t kSync = 802;

double p99(const std::vector<double> &v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, (s.size() * 99) / 100)];
}

std::vector<uint8_t> blocks16() {
    std::mt19937 rng(5);
    std::vector<uint8_t> b(16 * 11);
    for (auto &x : b) x = (uint8_t)rng();
    return b;
}

struct received {
    std::vector<cf32> in;
    float phase;
};

received burst(double snr_db, double freq_hz, double ppm, bool noise) {
    arena *a = arena_create(1 << 20);
    auto b = blocks16();
    std::vector<float> audio(fzevra_carriage_render_samples(16, &kParams) + 400, 0.0f);
    fzevra_carriage_render(b.data(), 16, &kParams, audio.data(), audio.size(), a);
    arena_destroy(a);
    chansim_params cp;
    cp.seed = 3;
    cp.noise = noise;
    cp.snr_db = snr_db;
    cp.freq_offset_hz = freq_hz;
    cp.clock_ppm = ppm;
    cp.burst_end = fzevra_carriage_render_samples(16, &kParams);
    std::vector<float> rx(chansim_output_len(&cp, audio.size()));
    chansim_apply(&cp, audio.data(), audio.size(), rx.data(), rx.size());
    std::vector<cf32> tpl(kSync);
    fzevra_sync_generate(&kParams, tpl.data(), tpl.size());
    received r;
    r.phase =
        fzevra_sc_measured_slot_phase(rx.data(), tpl.data(), kSync, kParams.carrier_hz, kParams.sample_rate);
    for (size_t i = kSync; i < rx.size(); i++) r.in.push_back({rx[i], 0.0f});
    return r;
}

void BM_Render16(benchmark::State &state) {
    arena *a = arena_create(1 << 20);
    auto b = blocks16();
    std::vector<float> out(fzevra_carriage_render_samples(16, &kParams));
    for (auto _ : state) {
        benchmark::DoNotOptimize(fzevra_carriage_render(b.data(), 16, &kParams, out.data(), out.size(), a));
        arena_reset(a);
    }
    arena_destroy(a);
}
BENCHMARK(BM_Render16)->Unit(benchmark::kMillisecond)->Repetitions(20)->ComputeStatistics("p99", p99);

void decode(benchmark::State &state, const received &r) {
    arena *a = arena_create(1 << 20);
    std::vector<uint8_t> out(16 * 11);
    size_t n = 0;
    for (auto _ : state) {
        n = fzevra_carriage_decode_burst_k(r.in.data(), r.in.size(), &kParams, r.phase, out.data(), 16, a,
                                           nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(n);
    }
    state.counters["blocks"] = (double)n;
    arena_destroy(a);
}

void BM_Decode16Clean(benchmark::State &state) { decode(state, burst(0, 0, 0, false)); }
void BM_Decode16Ppm200At6dB(benchmark::State &state) { decode(state, burst(6, 0, 200, true)); }
void BM_Decode16Offset5HzAt10dB(benchmark::State &state) { decode(state, burst(10, 5, 0, true)); }
// Offset and clock error at 6 dB: every later codeword starts from its predecessor's known symbols.
void BM_Decode16Offset5HzPpm200At6dB(benchmark::State &state) { decode(state, burst(6, 5, 200, true)); }
// A burst too weak for any setting: the cost of trying all seven on the first codeword.
void BM_Decode16NoSettingDecodes(benchmark::State &state) { decode(state, burst(-6, 5, 0, true)); }

BENCHMARK(BM_Decode16Clean)->Unit(benchmark::kMillisecond)->Repetitions(20)->ComputeStatistics("p99", p99);
BENCHMARK(BM_Decode16Ppm200At6dB)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ComputeStatistics("p99", p99);
BENCHMARK(BM_Decode16Offset5HzAt10dB)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ComputeStatistics("p99", p99);
BENCHMARK(BM_Decode16Offset5HzPpm200At6dB)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ComputeStatistics("p99", p99);
BENCHMARK(BM_Decode16NoSettingDecodes)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ComputeStatistics("p99", p99);

}  // namespace

BENCHMARK_MAIN();
