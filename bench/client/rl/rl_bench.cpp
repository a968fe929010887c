// The drawing layer's costs: recording 10,000 drawing calls into a block's stream and replaying
// them into the batch, and one whole frame of 1,000 rectangles and 200 texts at 1280 x 800 in a
// window under Xvfb with Mesa's software OpenGL (median and slowest frame as counters).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "client/rl/vcr.h"
#include "tests/support/rl_window.h"

namespace {

RlWindow *window(int w, int h) {
    static std::unique_ptr<RlWindow> win;
    if (!win) {
        win = std::make_unique<RlWindow>();
        if (!win->open(w, h)) {
            std::fprintf(stderr, "no window under Xvfb\n");
            std::abort();
        }
    }
    return win.get();
}

void record_10000() {
    vcr_record_begin();
    for (int i = 0; i < 10000; i++)
        vcr_DrawRectangleRec({float(i % 1280), float(i % 800), 20, 10}, Color{uint8_t(i), 40, 90, 255});
    vcr_record_end();
}

void BM_Record10000Ops(benchmark::State &state) {
    record_10000();  // the stream's memory is kept from here on, as from frame to frame
    for (auto _ : state) {
        record_10000();
        benchmark::DoNotOptimize(vcr_block_state()->ops.used);
    }
}
BENCHMARK(BM_Record10000Ops)->Unit(benchmark::kMillisecond);

// Replaying into the batch; the batch is drawn outside the timing.
void BM_Replay10000Ops(benchmark::State &state) {
    window(1280, 800);
    record_10000();
    BeginDrawing();
    for (auto _ : state) {
        vcr_replay_all();
        state.PauseTiming();
        rlDrawRenderBatchActive();
        state.ResumeTiming();
    }
    EndDrawing();
}
BENCHMARK(BM_Replay10000Ops)->Unit(benchmark::kMillisecond);

void BM_Frame1000Rects200Texts(benchmark::State &state) {
    window(1280, 800);
    Font f = vcr_LoadFontEx("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 18, nullptr, 0);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        BeginDrawing();
        vcr_ClearBackground(Color{0, 128, 128, 255});
        for (int i = 0; i < 1000; i++)
            vcr_DrawRectangle((i * 37) % 1200, (i * 53) % 760, 60, 30, Color{uint8_t(i * 7), 192, 192, 255});
        for (int i = 0; i < 200; i++)
            vcr_DrawTextEx(f, "Station heard 14.070 MHz", {float((i * 61) % 1100), float((i * 29) % 780)}, 18, 0, BLACK);
        EndDrawing();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    vcr_UnloadFont(f);
}
BENCHMARK(BM_Frame1000Rects200Texts)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor under every frame: clearing and swapping an empty 1280 x 800 window.
void BM_EmptyFrame(benchmark::State &state) {
    window(1280, 800);
    for (auto _ : state) {
        BeginDrawing();
        vcr_ClearBackground(Color{0, 128, 128, 255});
        EndDrawing();
    }
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
