// FFT and FFT band-pass filter timings at the lengths the modems use.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "daemon/dsp/fft.h"
#include "daemon/dsp/fft_filter.h"

namespace {

std::vector<cf32> noise(size_t n) {
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0, 1);
    std::vector<cf32> x(n);
    for (auto &v : x) v = {g(rng), g(rng)};
    return x;
}

void BM_FftComplex(benchmark::State &state) {
    size_t n = (size_t)state.range(0);
    auto x = noise(n);
    std::vector<cf32> y(n);
    for (auto _ : state) {
        fft_radix2(x.data(), y.data(), n, false);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_FftComplex)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(8192)
    ->Arg(16384)
    ->Arg(32768)
    ->Unit(benchmark::kMicrosecond);

void BM_FftReal(benchmark::State &state) {
    size_t n = (size_t)state.range(0);
    auto c = noise(n);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; i++) x[i] = c[i].re;
    std::vector<cf32> out(n / 2 + 1), scratch(n);
    for (auto _ : state) {
        fft_rfft(x.data(), n, out.data(), scratch.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FftReal)->Arg(4096)->Arg(8192)->Unit(benchmark::kMicrosecond);

// The analytic band-pass of one announce burst (8402 samples: a 32768-point transform pair).
void BM_BandpassAnalyticBurst(benchmark::State &state) {
    auto x = noise(8402);
    for (auto &v : x) v.im = 0;
    std::vector<cf32> work(x.size());
    for (auto _ : state) {
        work = x;
        fft_filter_bandpass_analytic(work.data(), work.size(), 12000.0f, 550.0f - 189.0f, 550.0f + 189.0f,
                                     nullptr);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_BandpassAnalyticBurst)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
