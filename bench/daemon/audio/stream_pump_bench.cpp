// Live streams: one spectrum row (301 bins of a 1200-point DFT) and one 1200-sample audio event.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/base64.h"
#include "daemon/audio/spectrum_stream.h"
#include "daemon/audio/stream_pump.h"

namespace {

// At 12000 samples a second, the bins of a 1200-point DFT lie 10 Hz apart, so 1234 Hz falls
// between bins 123 and 124 and its energy spreads over neighbouring bins.
std::vector<float> tone(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; i++) v[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 1234.0 * i / 12000.0));
    return v;
}

void BM_SpectrumRow(benchmark::State &state) {
    // The stream state is set up once and carried through all iterations, so the timing leaves out
    // its initialisation.
    auto s = std::make_unique<spectrum_stream>();
    spectrum_stream_init(s.get());
    const auto x = tone(SPECTRUM_BLOCK);
    uint8_t row[SPECTRUM_BINS];
    for (auto _ : state) {
        spectrum_row_compute(s.get(), x.data(), row);
        benchmark::DoNotOptimize(row);
    }
}
BENCHMARK(BM_SpectrumRow)->Unit(benchmark::kMicrosecond);

void BM_AudioEvent1200(benchmark::State &state) {
    const auto x = tone(1200);
    // 1200 floats are 4800 bytes, or 6400 base64 characters; the extra 256 leave room for the JSON
    // around them.
    std::vector<char> text(base64_encoded_size(1200 * 4) + 256);
    for (auto _ : state)
        benchmark::DoNotOptimize(stream_audio_json("audio_rx", 12000, x.data(), x.size(), text.data(), text.size()));
}
BENCHMARK(BM_AudioEvent1200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
