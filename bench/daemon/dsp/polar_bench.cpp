// Timings of the short polar codes: encoding, list decoding, hard decoding and the fits.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "daemon/dsp/polar.h"

namespace {

// A set of noisy announce blocks (BPSK over AWGN at ebn0 dB) as LLRs, fixed seed.
std::vector<std::vector<float>> blocks(double ebn0_db, int count) {
    std::mt19937 rng(1234);
    const polar_short_code *code = polar_short_announce();
    double rate = 88.0 / 184.0;
    double sigma2 = 1.0 / (2.0 * rate * std::pow(10.0, ebn0_db / 10.0));
    std::normal_distribution<double> n(0.0, std::sqrt(sigma2));
    std::vector<std::vector<float>> out;
    for (int b = 0; b < count; ++b) {
        uint8_t data[11], bits[184];
        for (auto &d : data) d = (uint8_t)rng();
        polar_short_encode(code, data, bits);
        std::vector<float> llr(184);
        for (int i = 0; i < 184; ++i) llr[i] = (float)(2.0 * ((bits[i] ? -1.0 : 1.0) + n(rng)) / sigma2);
        out.push_back(std::move(llr));
    }
    return out;
}

void BM_Encode(benchmark::State &state) {
    const polar_short_code *code = polar_short_announce();
    uint8_t data[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, air[23];
    for (auto _ : state) {
        polar_short_encode_bytes(code, data, air);
        benchmark::DoNotOptimize(air);
        data[0]++;
    }
}
BENCHMARK(BM_Encode);

// One SCL decode at list size range(0), at 3 dB.
void BM_DecodeList(benchmark::State &state) {
    auto set = blocks(3.0, 64);
    const polar_short_code *code = polar_short_announce();
    int list = (int)state.range(0);
    size_t i = 0;
    uint8_t out[11];
    for (auto _ : state) {
        benchmark::DoNotOptimize(polar_short_decode(code, set[i++ % set.size()].data(), list, out));
    }
}
BENCHMARK(BM_DecodeList)->Arg(1)->Arg(4)->Arg(8)->Arg(32);

void BM_DecodeBytes(benchmark::State &state) {
    const polar_short_code *code = polar_short_announce();
    uint8_t data[11] = {0x21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, air[23], out[11];
    polar_short_encode_bytes(code, data, air);
    air[3] ^= 0x10;
    for (auto _ : state) benchmark::DoNotOptimize(polar_short_decode_bytes(code, air, out));
}
BENCHMARK(BM_DecodeBytes);

void BM_ScFit(benchmark::State &state) {
    auto set = blocks(3.0, 64);
    const polar_short_code *code = polar_short_announce();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(polar_short_sc_fit(code, set[i++ % set.size()].data()));
}
BENCHMARK(BM_ScFit);

void BM_BestFit8(benchmark::State &state) {
    auto set = blocks(3.0, 64);
    const polar_short_code *code = polar_short_announce();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(polar_short_best_fit(code, set[i++ % set.size()].data(), 8));
}
BENCHMARK(BM_BestFit8);

// List-8 fit: without a bar, with a bar the blocks reach (0.5 of sum |llr|), and with a bar
// out of reach (the decoder gives up early, as for noise candidates).
void BM_ListFit8(benchmark::State &state) {
    auto set = blocks(3.0, 64);
    const polar_short_code *code = polar_short_announce();
    std::vector<float> bars;
    for (auto &b : set) {
        float s = 0.0f;
        for (float v : b) s += std::fabs(v);
        bars.push_back(state.range(0) == 0 ? -INFINITY : (state.range(0) == 1 ? 0.5f * s : 0.995f * s));
    }
    size_t i = 0;
    for (auto _ : state) {
        size_t k = i++ % set.size();
        benchmark::DoNotOptimize(polar_short_list_fit_bar(code, set[k].data(), 8, bars[k]));
    }
    state.SetLabel(state.range(0) == 0
                       ? "no bar"
                       : (state.range(0) == 1 ? "bar 0.5 S (reached)" : "bar 0.995 S (gives up)"));
}
BENCHMARK(BM_ListFit8)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
