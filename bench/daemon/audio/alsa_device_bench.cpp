// The sound-card backend's device thread over an in-memory PCM: one period's pass (512 frames
// captured, 512 played) while a burst plays (goal <= 20 us of CPU), and how long a period the
// card has captured takes to reach the capture ring through the running device thread (goal: a
// period, 42.7 ms, plus 10 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "common/log.h"
#include "daemon/audio/alsa_audio.h"
#include "daemon/audio/audio_device.h"

namespace {

struct Pcm {
    int play = 1, cap = 2;
    std::atomic<long> cap_left{0};  // frames captured and not yet read (set from another thread too)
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
        const long got = std::min(n, pc(ctx)->cap_left.load());
        for (long i = 0; i < got; i++) frames[i] = 0.25f;
        pc(ctx)->cap_left.fetch_sub(got);
        return got;
    },
    .paced = [](void *, void *) -> bool { return true; },
    .now_ms = [](void *ctx) -> uint64_t { return pc(ctx)->now; },
    .ctx = nullptr,
};

void quiet_log() {
    log_init(0);
    log_set_stdout_suppressed(true);
    log_set_category_level(LOG_CAT_AUDIO, LOG_WARN);
}

void BM_DevicePassPerPeriod(benchmark::State &state) {
    quiet_log();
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

// The card captures a period when told, on the monotonic clock; the running device thread reads it
// on its own next pass.
void BM_CaptureReachesTheRing(benchmark::State &state) {
    quiet_log();
    Pcm card;
    alsa_pcm_ops ops = kOps;
    ops.ctx = &card;
    ops.now_ms = [](void *) -> uint64_t {
        using namespace std::chrono;
        return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
    audio_open_config c{};
    alsa_device *d = alsa_open_with(&c, &ops, true);
    std::vector<float> got(512);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        card.cap_left.fetch_add(512);
        if (audio_read_alsa(d, got.data(), 512, 1000) != 512) {
            state.SkipWithError("the captured period never reached the ring");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    audio_close_alsa(d);
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_CaptureReachesTheRing)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
