// The sound-card backend's device thread over an in-memory PCM: one period's pass (512 frames
// captured, 512 played) while a burst plays.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/log.h"
#include "daemon/audio/alsa_audio.h"
#include "daemon/audio/audio_device.h"

namespace {

struct Pcm {
    int play = 1, cap = 2;
    long cap_left = 0;  // frames the next read may give
    uint64_t now = 1000;
};

Pcm *pc(void *ctx) { return static_cast<Pcm *>(ctx); }

const alsa_pcm_ops kOps = {
    .open = [](void *ctx, void **pcm, const char *, int dir) -> int {
        *pcm = dir == ALSA_DIR_CAPTURE ? &pc(ctx)->cap : &pc(ctx)->play;
        return 0;
    },
    .close = [](void *, void *) {},
    .set_params = [](void *, void *, int, int, int) -> int { return 0; },
    .max_channels = [](void *, void *) -> int { return 1; },
    .start = [](void *, void *) -> int { return 0; },
    .stop = [](void *, void *) -> int { return 0; },
    .recover = [](void *, void *, int) -> int { return 0; },
    .room = [](void *, void *) -> long { return 512; },
    .queued = [](void *, void *) -> long { return 512; },
    .write = [](void *, void *, const float *, long n) -> long { return n; },
    .read = [](void *ctx, void *, float *frames, long n) -> long {
        const long got = n < pc(ctx)->cap_left ? n : pc(ctx)->cap_left;
        for (long i = 0; i < got; i++) frames[i] = 0.25f;
        pc(ctx)->cap_left -= got;
        return got;
    },
    .paced = [](void *, void *) -> bool { return true; },
    .now_ms = [](void *ctx) -> uint64_t { return pc(ctx)->now; },
    .ctx = nullptr,
};

void BM_DevicePassPerPeriod(benchmark::State &state) {
    log_init(0);
    log_set_stdout_suppressed(true);
    log_set_category_level(LOG_CAT_AUDIO, LOG_WARN);
    Pcm pcm;
    alsa_pcm_ops ops = kOps;
    ops.ctx = &pcm;
    audio_open_config c{};
    alsa_device *d = alsa_open_with(&c, &ops, false);
    std::vector<float> block(512, 0.1f), got(512);
    for (auto _ : state) {
        audio_write_alsa(d, block.data(), 512, 0);
        pcm.cap_left = 512;
        pcm.now += 43;
        alsa_device_pass(d, pcm.now);
        benchmark::DoNotOptimize(audio_read_alsa(d, got.data(), 512, 0));
    }
    audio_close_alsa(d);
}
BENCHMARK(BM_DevicePassPerPeriod)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
