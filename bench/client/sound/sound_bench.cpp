// The alert sound's costs: rendering the emergency tone and the "bell" and "wind" presets, and the
// device's fill function mixing sixteen voices for one 512-frame block.
// Targets: emergency <= 2 ms, bell and wind <= 5 ms each, the mix <= 50 us.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "client/sound/sound_manual.h"
#include "client/sound/sound_out.h"
#include "client/sound/synth.h"

namespace {

void BM_RenderEmergencyTone(benchmark::State &state) {
    std::vector<float> out(static_cast<size_t>(alert_tone_frames(ALERT_TONE_EMERGENCY)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(alert_tone_render(ALERT_TONE_EMERGENCY, 1.0f, out.data(),
                                                   static_cast<int32_t>(out.size())));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderEmergencyTone)->Unit(benchmark::kMillisecond);

void BM_RenderPreset(benchmark::State &state, const char *name) {
    const synth_sound *s = synth_preset(name);
    std::vector<float> out(static_cast<size_t>(synth_frames(s)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(synth_render(s, 1.0f, out.data(), static_cast<int32_t>(out.size())));
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_RenderPreset, bell, "bell")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderPreset, wind, "wind")->Unit(benchmark::kMillisecond);

// Sixteen looping voices (four owners of four) on the manual backend; one 512-frame block pulled
// through the fill function per iteration.
void BM_MixSixteenVoices(benchmark::State &state) {
    sound_device speaker{};
    std::snprintf(speaker.name, sizeof speaker.name, "Speakers");
    sound_manual_reset(&speaker, 1);
    sound_out_options opt;
    opt.backend = sound_backend_manual();
    if (!sound_out_init(&opt)) {
        state.SkipWithError("the worker did not start");
        return;
    }
    const int frames = 48000;
    float *samples = static_cast<float *>(std::malloc(sizeof(float) * frames));
    for (int i = 0; i < frames; i++) samples[i] = static_cast<float>((i % 97) - 48) / 200.0f;
    sound_clip *clip = sound_out_clip_new(samples, frames);
    int started = 0;
    for (int v = 0; v < 16; v++) {
        // A full request queue refuses a voice for a moment: try again until the worker caught up.
        for (int tries = 0; tries < 1000000; tries++) {
            if (sound_out_voice_play(clip, 0.3f, 1.0f + 0.01f * static_cast<float>(v), true, v / 4, &speaker)) {
                started++;
                break;
            }
            std::this_thread::yield();
        }
    }
    float block[512];
    for (int i = 0; i < 1000000 && !sound_manual_pull(block, 512); i++) {
    }
    for (auto _ : state) {
        sound_manual_pull(block, 512);
        benchmark::DoNotOptimize(block[511]);
    }
    state.counters["voices"] = started;
    sound_out_clip_release(clip);
    sound_out_shutdown();
}
BENCHMARK(BM_MixSixteenVoices)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
