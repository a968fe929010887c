// The audio analysis: received noise in 512-sample blocks (goal: at least 200 times real time),
// one window close (goal: 2 ms), one burst end with self-hear (goal: 3 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "daemon/audio/audio_analysis.h"

namespace {

std::vector<float> noise(size_t n, float sigma, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, sigma);
    std::vector<float> v(n);
    for (float &x : v) x = g(rng);
    return v;
}

// Ten minutes of noise per iteration; the counter "x_realtime" is seconds of audio per second.
void BM_AnalysisTenMinutes(benchmark::State &state) {
    const std::vector<float> block = noise(512 * 64, 0.03f, 1);
    audio_analysis *a = aa_create(true);
    uint64_t total = 0;
    for (auto _ : state) {
        for (int i = 0; i < 14063; i++) {  // 10 min / 512 samples
            total += 512;
            aa_rx(a, block.data() + (i % 64) * 512, 512, false, total, total / 12, total / 12);
        }
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] = benchmark::Counter(600.0 * state.iterations(), benchmark::Counter::kIsRate);
    aa_destroy(a);
}
BENCHMARK(BM_AnalysisTenMinutes)->Unit(benchmark::kMillisecond);

void BM_WindowClose(benchmark::State &state) {
    const std::vector<float> block = noise(512, 0.03f, 2);
    audio_analysis *a = aa_create(false);
    uint64_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 1406; i++) {  // 719872 samples: 128 short of the close
            total += 512;
            aa_rx(a, block.data(), 512, false, total, 0, total / 12);
        }
        for (int i = 0; i < 127; i++) {
            total++;
            aa_rx(a, block.data(), 1, false, total, 0, total / 12);
        }
        state.ResumeTiming();
        total++;
        aa_rx(a, block.data(), 1, false, total, 0, total / 12);  // the 720000th sample closes the window
    }
    aa_destroy(a);
}
BENCHMARK(BM_WindowClose)->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_SelfHear(benchmark::State &state) {
    const std::vector<float> tx = noise(512 * 48, 0.1f, 3);
    audio_analysis *a = aa_create(false);
    uint64_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        aa_key_down(a, total / 12, total / 12);
        for (size_t off = 0; off < tx.size(); off += 512) {
            aa_tx(a, tx.data() + off, 512, false, total, total / 12);
            total += 512;
            aa_rx(a, tx.data() + off, 512, true, total, total / 12, total / 12);
        }
        state.ResumeTiming();
        aa_key_up(a, true, false);  // the correlation runs here
    }
    aa_destroy(a);
}
BENCHMARK(BM_SelfHear)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
