// CPU per bulk OFDM frame on one core: rendering (preamble, modulation, transmit band filter) and
// receiving (analytic filter, sync search, demodulation, LDPC decoding). The frame lasts 5.98 s on air.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/ofdm.h"
#include "tests/support/ofdm_link.h"

namespace {

void BM_OfdmRender(benchmark::State &state) {
    arena *a = arena_create(1 << 22);
    ofdm_params p = ofdm_params_init(12000, 50, 28, a);
    p.tx_filter_off = 1;
    ofdm_enable_bit_interleaver(&p, 9720);
    std::mt19937 rng(1);
    std::vector<uint8_t> bits(9720);
    for (auto &b : bits) b = rng() & 1;
    std::vector<cf32> iq(352 + 71456);
    std::vector<float> real(iq.size()), audio(iq.size());
    for (auto _ : state) {
        size_t n = ofdm_preamble_generate(&p, iq.data(), iq.size());
        n += ofdm_modulate(bits.data(), bits.size(), iq.data() + n, iq.size() - n, &p);
        for (size_t i = 0; i < n; i++) real[i] = iq[i].re;
        ofdm_tx_band_filter(real.data(), n, 0, n, 2048, audio.data(), &p);
        benchmark::DoNotOptimize(audio.data());
    }
    arena_destroy(a);
}
BENCHMARK(BM_OfdmRender)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p99",
                        [](const std::vector<double> &v) {
                            std::vector<double> s = v;
                            std::sort(s.begin(), s.end());
                            return s[(s.size() * 99) / 100];
                        })
    ->Repetitions(20)
    ->Iterations(1);

// The whole link, and its receive side alone (the link minus a render-and-channel-only run).
void BM_OfdmLink(benchmark::State &state) {
    ofdm_link *link = ofdm_link_create();
    ofdm_link_case c;
    c.channel.snr_db = 6;
    c.channel.freq_offset_hz = 12;
    c.channel.clock_ppm = 200;
    for (auto _ : state) {
        ofdm_link_result r = ofdm_link_run(link, c);
        c.channel.seed++;
        if (!r.exact) state.SkipWithError("frame lost at +6 dB");
    }
    ofdm_link_destroy(link);
}
BENCHMARK(BM_OfdmLink)->Unit(benchmark::kMillisecond)->Repetitions(20)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
