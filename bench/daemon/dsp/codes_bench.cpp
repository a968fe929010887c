// Timings on one core of the long-block codes and their neighbours: LDPC encoding and decoding
// (targets: 9720 encode at most 1 ms, 9720 decode at 15 iterations at most 10 ms, 648 decode at
// most 0.5 ms), the FEC chain, hard and soft RS(23,11) (Chase 8 and 16) and narrowband excision
// over 131072 points (at most 5 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "common/arena.h"
#include "daemon/dsp/fec_chain.h"
#include "daemon/dsp/ldpc.h"
#include "daemon/dsp/nb_excise.h"
#include "daemon/dsp/rs.h"
#include "daemon/dsp/rs_soft.h"

namespace {

struct arena_holder {
    arena *a = arena_create(0);
    ~arena_holder() { arena_destroy(a); }
};

std::vector<uint8_t> random_bits(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = rng() & 1;
    return v;
}

// Channel values of a codeword at an Eb/N0, as the modems hand them over (trunc(8 LLR), +-127).
std::vector<int8_t> channel(const std::vector<uint8_t> &cw, double rate, double ebn0_db, uint32_t seed) {
    std::mt19937 rng(seed);
    const double sigma2 = 1.0 / (2.0 * rate * std::pow(10.0, ebn0_db / 10.0));
    std::normal_distribution<double> noise(0.0, std::sqrt(sigma2));
    std::vector<int8_t> q(cw.size());
    for (size_t i = 0; i < cw.size(); ++i) {
        const double llr = 8.0 * 2.0 * ((cw[i] ? -1.0 : 1.0) + noise(rng)) / sigma2;
        q[i] = (int8_t)std::max(-127.0, std::min(127.0, std::trunc(llr)));
    }
    return q;
}

void BM_LdpcEncode9720(benchmark::State &state) {
    const int rate = (int)state.range(0);
    const ldpc_ru *ru = ldpc_ru_get(rate);
    std::vector<uint8_t> data = random_bits((size_t)ldpc_get_k(rate), 1), cw(9720);
    for (auto _ : state) {
        ldpc_ru_encode(ru, data.data(), cw.data());
        benchmark::DoNotOptimize(cw.data());
    }
}
BENCHMARK(BM_LdpcEncode9720)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Decoding that never converges: all 15 iterations (the worst case).
void BM_LdpcDecodeFull(benchmark::State &state) {
    const int size = (int)state.range(0);
    arena_holder ar;
    const ldpc_matrix *mx = ldpc_get_matrix_sz(size, 0);
    ldpc_decoder *dec = ldpc_decoder_create_for_matrix(mx, 0, ar.a);
    std::vector<int8_t> soft(mx->n);
    std::mt19937 rng(3);
    for (auto &s : soft) s = (int8_t)((int)(rng() % 41) - 20);
    std::vector<uint8_t> out(mx->k);
    for (auto _ : state) benchmark::DoNotOptimize(ldpc_decode(dec, soft.data(), out.data()));
    state.SetLabel(std::to_string(mx->n) + " bits, 15 iterations");
}
BENCHMARK(BM_LdpcDecodeFull)->Arg(LDPC_SIZE_9720)->Arg(LDPC_SIZE_648)->Unit(benchmark::kMicrosecond);

// Decoding near the operating point (rate 1/2 at 2.2 dB).
void BM_LdpcDecodeOperating(benchmark::State &state) {
    const int size = (int)state.range(0);
    arena_holder ar;
    const ldpc_matrix *mx = ldpc_get_matrix_sz(size, 0);
    ldpc_decoder *dec = ldpc_decoder_create_for_matrix(mx, 0, ar.a);
    std::vector<uint8_t> data = random_bits(mx->k, 4), cw(mx->n), out(mx->k);
    ldpc_ru_encode(ldpc_ru_get_sz(size, 0), data.data(), cw.data());
    std::vector<std::vector<int8_t>> sets;
    for (uint32_t s = 0; s < 16; ++s) sets.push_back(channel(cw, 0.5, 2.2, s));
    size_t i = 0;
    long iterations = 0, runs = 0;
    for (auto _ : state) {
        int it = ldpc_decode(dec, sets[i++ % sets.size()].data(), out.data());
        iterations += it < 0 ? 15 : it;
        ++runs;
    }
    state.counters["iterations"] = (double)iterations / (double)runs;
}
BENCHMARK(BM_LdpcDecodeOperating)->Arg(LDPC_SIZE_9720)->Arg(LDPC_SIZE_648)->Unit(benchmark::kMicrosecond);

void BM_FecChainEncode(benchmark::State &state) {
    arena_holder ar, work;
    fec_chain *chain = fec_chain_create((int)state.range(0), ar.a);
    fec_chain_set_work_arena(chain, work.a);
    std::vector<uint8_t> bytes(600, 0x5A);
    byte_array payload{.data = bytes.data(), .length = bytes.size(), .capacity = bytes.size()};
    std::vector<uint8_t> out(FEC_CODEWORD_BYTES);
    byte_array coded{.data = out.data(), .length = 0, .capacity = out.size()};
    for (auto _ : state) {
        arena_reset(work.a);
        benchmark::DoNotOptimize(fec_chain_encode(chain, &payload, &coded));
    }
}
BENCHMARK(BM_FecChainEncode)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_RsCorrectHard(benchmark::State &state) {
    rs_ensure_initialized();
    uint8_t block[23] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    rs_append(block, 11, 12);
    for (int k : {2, 9, 17}) block[k] ^= 0x33;
    for (auto _ : state) {
        uint8_t copy[23];
        std::memcpy(copy, block, 23);
        benchmark::DoNotOptimize(rs_correct(copy, 23, 12, 0));
    }
}
BENCHMARK(BM_RsCorrectHard);

// Soft RS at Chase depth range(0) with erasure trials up to range(1) bytes, on noisy blocks.
void BM_RsSoft(benchmark::State &state) {
    rs_ensure_initialized();
    uint8_t block[23] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    rs_append(block, 11, 12);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.6f);
    std::vector<float> soft(184);
    for (int i = 0; i < 184; ++i) soft[i] = ((block[i / 8] & (0x80 >> (i % 8))) ? -1.0f : 1.0f) + noise(rng);
    rs_soft_config cfg{.chase_bits = (int)state.range(0),
                       .max_erasures = (int)state.range(1),
                       .max_distance_ratio = 0,
                       .max_false_accept = 1e-6};
    uint8_t out[23];
    for (auto _ : state) benchmark::DoNotOptimize(rs_soft_decode_23_11(soft.data(), &cfg, out, nullptr));
    state.SetLabel("Chase " + std::to_string(state.range(0)) + ", erasures " +
                   std::to_string(state.range(1)));
}
BENCHMARK(BM_RsSoft)->Args({8, 0})->Args({8, 4})->Args({16, 0})->Args({16, 4})->Unit(benchmark::kMicrosecond);

// Excision in 131072 samples of real audio (two transforms and the search over 300 .. 3000 Hz).
void BM_ExciseReal131072(benchmark::State &state) {
    const size_t n = 131072;
    std::mt19937 rng(6);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> base(n);
    for (size_t i = 0; i < n; ++i) {
        base[i] = noise(rng) + std::sin(2.0f * std::numbers::pi_v<float> * 1234.0f * (float)i / 12000.0f);
    }
    std::vector<float> x(n);
    for (auto _ : state) {
        state.PauseTiming();
        x = base;
        state.ResumeTiming();
        benchmark::DoNotOptimize(nb_excise_real(x.data(), n, 12000.0f, 300.0f, 3000.0f, nullptr, 0));
    }
}
BENCHMARK(BM_ExciseReal131072)->Unit(benchmark::kMillisecond);

// Excision in a spectrum the caller holds: 131072 points, 2700 Hz searched.
void BM_ExciseSpectrum131072(benchmark::State &state) {
    const size_t n = 131072;
    const float bin_hz = 12000.0f / (float)n;
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<cf32> base(n);
    for (auto &b : base) b = {noise(rng), noise(rng)};
    base[(size_t)(1234.0f / bin_hz)] = {300.0f, 0.0f};
    const uint64_t first = (uint64_t)(300.0f / bin_hz), last = (uint64_t)(3000.0f / bin_hz);
    std::vector<float> work(2 * (last - first + 1));
    std::vector<cf32> s(n);
    for (auto _ : state) {
        state.PauseTiming();
        s = base;
        state.ResumeTiming();
        benchmark::DoNotOptimize(nb_excise(s.data(), first, last, bin_hz, work.data(), n, nullptr, 0));
    }
}
BENCHMARK(BM_ExciseSpectrum131072)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
