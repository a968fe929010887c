// Timings of the announce air block: hard decoding, soft decoding on its paths (direct,
// whole-block turn, coherent but undecodable, noise stopped by the gate) and the code fit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "daemon/frames/announce.h"

namespace {

void ideal_soft(const uint8_t *air, float a, float *soft) {
    for (int i = 0; i < ANNOUNCE_SOFT_VALUES; ++i) soft[i] = ((air[i / 8] >> (7 - i % 8)) & 1) ? -a : a;
}

void BM_AirDecodeHard(benchmark::State &state) {
    uint8_t frame[11] = {0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, air[23], out[11];
    announce_air_encode(frame, air);
    air[2] ^= 0x08;
    for (auto _ : state) benchmark::DoNotOptimize(announce_air_decode(air, 23, out));
}
BENCHMARK(BM_AirDecodeHard);

// range(0): 0 direct, 1 whole block turned, 2 coherent QPSK that is no codeword (all five
// extra decodes), 3 noise (stopped by the coherence gate).
void BM_AirDecodeSoft(benchmark::State &state) {
    uint8_t frame[11] = {0x21, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, air[23], out[11];
    announce_air_encode(frame, air);
    float soft[184];
    std::mt19937 rng(3);
    ideal_soft(air, 2.0f, soft);
    switch (state.range(0)) {
        case 1:
            for (int k = 0; k < 92; ++k) {
                float a = soft[2 * k];
                soft[2 * k] = soft[2 * k + 1];
                soft[2 * k + 1] = -a;
            }
            break;
        case 2:
            for (float &v : soft) v = (rng() & 1) ? 2.0f : -2.0f;
            break;
        case 3: {
            std::normal_distribution<float> n(0.0f, 2.0f);
            for (float &v : soft) v = n(rng);
            break;
        }
        default:
            break;
    }
    static const char *labels[] = {"direct", "turned", "coherent garbage", "noise"};
    state.SetLabel(labels[state.range(0)]);
    int rec = 0;
    for (auto _ : state) benchmark::DoNotOptimize(announce_air_decode_soft(soft, out, &rec));
}
BENCHMARK(BM_AirDecodeSoft)->DenseRange(0, 3);

void BM_CodeFit(benchmark::State &state) {
    uint8_t frame[11] = {0x00, 0x11}, air[23];
    announce_air_encode(frame, air);
    float soft[184];
    std::mt19937 rng(4);
    std::normal_distribution<float> n(0.0f, 0.6f);
    ideal_soft(air, 1.0f, soft);
    for (float &v : soft) v += n(rng);
    bool sc = state.range(0) == 0;
    float bar = state.range(0) == 2 ? 150.0f : -INFINITY;
    state.SetLabel(sc ? "sc" : (state.range(0) == 2 ? "list 8, bar 150" : "list 8, no bar"));
    for (auto _ : state) benchmark::DoNotOptimize(announce_code_fit(soft, 92, sc, bar));
}
BENCHMARK(BM_CodeFit)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
