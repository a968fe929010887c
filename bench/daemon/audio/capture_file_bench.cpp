// Capture files: the writer's throughput on noise and on silence, a 180-second two-ring capture
// of the diagnostic tap, and reading the header of a 14-second clip.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform.h"
#include "daemon/audio/audio_diag.h"
#include "daemon/audio/capture_file.h"
#include "tests/support/test_temp.h"

namespace {

// Times writing whole capture files, writing a capture out of the diagnostic tap's filled rings,
// and reading one file's header back. Test audio comes from fixed-seed generators, so every run
// works on the same samples. Files go to a temporary folder; the two writing benchmarks give each
// pass a new file name and delete the file with the timer paused.
constexpr size_t kRate = 12000;

std::vector<int16_t> samples(size_t n, bool noise) {
    std::vector<int16_t> v(n, 0);
    uint32_t x = 12345;
    if (noise)
        for (auto &s : v) {
            x = x * 1664525u + 1013904223u;
            // Takes the upper half because the low bits of such a generator repeat after short
            // periods. The first x is 87628868, which gives the sample 1337.
            s = static_cast<int16_t>(x >> 16);
        }
    return v;
}

void write_file(const std::string &path, const std::vector<int16_t> &x) {
    const std::string header = "{\"fmt\":2,\"rx_samples\":" + std::to_string(x.size()) + ",\"tx_samples\":0}";
    ac_writer *w = ac_writer_open(path.c_str(), header.c_str(), x.size(), 0);
    // The last piece is the remainder: 720000 samples make 87 full pieces and one of 7296.
    for (size_t at = 0; at < x.size(); at += 8192) ac_writer_put(w, x.data() + at, std::min<size_t>(8192, x.size() - at));
    ac_writer_close(w, nullptr);
}

void BM_CaptureWriter(benchmark::State &state) {
    const bool noise = state.range(0) != 0;
    TestTempDir dir("zevra-bench");
    const auto x = samples(60 * kRate, noise);
    int i = 0;
    for (auto _ : state) {
        const std::string path = dir.path + "/w" + std::to_string(i++) + ".zvac.zst";
        write_file(path, x);
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
    }
    // Counts the samples before compression, two bytes each: 1440000 bytes a pass.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * x.size() * 2));
    state.SetLabel(noise ? "noise" : "silence");
}
BENCHMARK(BM_CaptureWriter)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_TapCapture180s(benchmark::State &state) {
    TestTempDir dir("zevra-bench");
    audio_diag *d = audio_diag_create(180);
    // Ten seconds of noise (longer than the compressor's window), fed over and over.
    std::vector<float> noise(10 * kRate);
    uint32_t x = 99;
    for (float &s : noise) {
        x = x * 1664525u + 1013904223u;
        // Scales the signed 32-bit value to between -0.1 and 0.1.
        s = static_cast<float>(static_cast<int32_t>(x)) / 2147483648.0f * 0.1f;
    }
    // Three minutes of received audio, with transmitted bursts now and then.
    const size_t block = 600;
    // 3620 blocks of 50 ms make 181 seconds, one more than the tap was created for.
    for (size_t b = 0; b < 181 * kRate / block; b++) {
        // The noise holds exactly 200 blocks, so the offset wraps on a block edge and a block
        // never runs past the end.
        const float *at = noise.data() + (b * block) % noise.size();
        audio_diag_rx(d, at, block, false);
        // The first 100 of every 400 blocks are also sent: 5 seconds in each 20.
        if (b % 400 < 100) audio_diag_tx(d, at, block);
    }
    int i = 0;
    for (auto _ : state) {
        const std::string path = dir.path + "/c" + std::to_string(i++) + ".zvac.zst";
        audio_capture_result r{};
        if (!audio_diag_write_capture(d, path.c_str(), "bench", nullptr, &r)) state.SkipWithError("capture failed");
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
    }
    audio_diag_destroy(d);
}
BENCHMARK(BM_TapCapture180s)->Unit(benchmark::kMillisecond);

void BM_HeaderOf14sClip(benchmark::State &state) {
    TestTempDir dir("zevra-bench");
    const std::string path = dir.path + "/clip_00000001.zvac.zst";
    write_file(path, samples(14 * kRate, true));
    for (auto _ : state) {
        char *h = nullptr;
        benchmark::DoNotOptimize(ac_header_file(path.c_str(), &h));
        // The header text belongs to the caller, so each pass frees its own.
        std::free(h);
    }
}
BENCHMARK(BM_HeaderOf14sClip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
