// Speed of the WWV signal path: the down-converter per audio block, the carrier estimator over
// 5 and 90 s, and the time decoder over 90 s, on synthesised WWV with noise.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "daemon/calibration/wwv_carrier.h"
#include "daemon/calibration/wwv_time.h"
#include "tests/support/wwv_synth.h"

namespace {

// Synthesis and down-conversion happen here, before the callers' timed loops, so only the
// estimator or the decoder is measured.
std::vector<wwv_iq> baseband(double seconds) {
    wwv_synth_config cfg;
    cfg.utc_start = 1797225400.25;
    cfg.seconds = seconds;
    cfg.radio_ppm = 0.3;
    cfg.snr_db = 20;
    const std::vector<float> audio = wwv_synth(cfg);
    size_t n = 0;
    std::unique_ptr<wwv_iq[]> bb(wwv_down_all(audio.data(), audio.size(), &n));
    return std::vector<wwv_iq>(bb.get(), bb.get() + n);
}

void BM_WwvDownPush512(benchmark::State &state) {
    wwv_synth_config cfg;
    cfg.seconds = 1;
    const std::vector<float> audio = wwv_synth(cfg);
    // One converter runs through all blocks, as on a live stream, so what it keeps between calls
    // is part of the measurement.
    wwv_down d;
    wwv_down_init(&d);
    wwv_iq out[128];
    size_t at = 0;
    for (auto _ : state) {
        // Goes back to the start when less than a whole block is left, so a push never reads past
        // the audio; a shorter tail is left out. The signal must hold at least 512 samples.
        if (at + 512 > audio.size()) at = 0;
        benchmark::DoNotOptimize(wwv_down_push(&d, audio.data() + at, 512, out, 128));
        at += 512;
    }
}
BENCHMARK(BM_WwvDownPush512)->Unit(benchmark::kMicrosecond);

void BM_WwvCarrierMeasure(benchmark::State &state) {
    // The benchmark's argument is the signal length in seconds, 5 or 90 as registered below.
    const std::vector<wwv_iq> bb = baseband(double(state.range(0)));
    wwv_carrier_result r;
    for (auto _ : state) benchmark::DoNotOptimize(wwv_carrier_measure(bb.data(), bb.size(), 1000.0, 45.0, 10e6, &r));
}
BENCHMARK(BM_WwvCarrierMeasure)->Arg(5)->Arg(90)->Unit(benchmark::kMillisecond);

void BM_WwvTimeDecode90s(benchmark::State &state) {
    const std::vector<wwv_iq> bb = baseband(90);
    // Allocated once and written again by every decode, which keeps the allocation out of the
    // timing.
    auto r = std::make_unique<wwv_time_result>();
    for (auto _ : state) benchmark::DoNotOptimize(wwv_time_decode(bb.data(), bb.size(), 1000.0, 0, nullptr, r.get()));
}
BENCHMARK(BM_WwvTimeDecode90s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
