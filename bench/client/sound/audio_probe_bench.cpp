// The sound file probe over a 5-minute MP3 (128 kbit/s, 44100 Hz, stereo, 11,485 frames behind
// an ID3 tag): every frame is walked, none decoded. Target <= 10 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "client/sound/audio_probe.h"

namespace {

std::vector<uint8_t> five_minute_mp3() {
    std::vector<uint8_t> d = {'I', 'D', '3', 4, 0, 0, 0, 0, 8, 0};  // a 1024-byte tag
    d.resize(10 + 1024, 0);
    const int frames = 300 * 44100 / 1152 + 1;
    for (int f = 0; f < frames; f++) {
        // MPEG 1 layer III at 128 kbit/s: 417 bytes, one more with the padding bit (every third).
        const bool pad = f % 3 == 2;
        const size_t len = 417 + (pad ? 1 : 0);
        const size_t at = d.size();
        d.resize(at + len, 0x55);
        d[at] = 0xFF, d[at + 1] = 0xFB, d[at + 2] = uint8_t(0x90 | (pad ? 2 : 0)), d[at + 3] = 0x40;
    }
    return d;
}

void BM_ProbeFiveMinuteMp3(benchmark::State &state) {
    const std::vector<uint8_t> mp3 = five_minute_mp3();
    audio_probe_info info{};
    char reason[160];
    for (auto _ : state) {
        const bool ok = audio_probe(".mp3", mp3.data(), mp3.size(), 134217728, &info, reason, sizeof reason);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["seconds"] = double(info.frames) / double(info.sample_rate);
    state.counters["MB"] = double(mp3.size()) / 1e6;
}
BENCHMARK(BM_ProbeFiveMinuteMp3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
