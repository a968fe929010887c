// Small files from elsewhere that name huge work, each read once by the layer's decoder in a child
// process: the 337-byte font of 19,000-pixel glyphs baked at 67 pixels, and the 1,243-byte model
// naming two million frames of eight bones without data read for its animations (the fuzz
// targets' seeds of these faults). Counters: the child's wall and processor milliseconds and its
// peak resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "client/rl/rl.h"
#include "client/rl/rl_3d.h"
#include "tests/support/test_temp.h"

namespace {

std::string seed(const char *path, bool size_byte) {
    const std::string bytes = test_read_file(std::string(ZEVRA_SOURCE_DIR "/fuzz/corpus/") + path);
    return size_byte && !bytes.empty() ? bytes.substr(1) : bytes;
}

void in_child(benchmark::State &state, const std::function<void()> &read) {
    double wall = 0, cpu = 0, peak = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            read();
            _exit(0);
        }
        int status = 0;
        rusage ru{};
        wait4(pid, &status, 0, &ru);
        wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        cpu = 1e3 * double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              1e-3 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
        peak = double(ru.ru_maxrss) / 1024.0;
    }
    state.counters["wall_ms"] = wall;
    state.counters["cpu_ms"] = cpu;
    state.counters["peak_MB"] = peak;
}

void BM_HugeGlyphFont(benchmark::State &state) {
    const std::string font = seed("fuzz_rl_font/huge_glyphs", true);
    in_child(state, [&] {
        Font f{};
        Image atlas{};
        if (rl_font_bake_foreign(reinterpret_cast<const unsigned char *>(font.data()), int(font.size()), 67,
                                 nullptr, 0, &f, &atlas)) {
            rl_font_free_glyphs(&f);
            UnloadImage(atlas);
        }
    });
}
BENCHMARK(BM_HugeGlyphFont)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FramesWithoutDataModel(benchmark::State &state) {
    const std::string model = seed("fuzz_rl_iqm/frames_without_data.iqm", false);
    in_child(state, [&] {
        int count = 0;
        ModelAnimation *a = rl_iqm_read_animations(
            "hostile.iqm", reinterpret_cast<const unsigned char *>(model.data()), int(model.size()), &count);
        UnloadModelAnimations(a, count);
    });
}
BENCHMARK(BM_FramesWithoutDataModel)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
