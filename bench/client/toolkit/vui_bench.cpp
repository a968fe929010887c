// The interactive toolkit's costs: wrapping 4 KiB of text into editor lines, one frame's input
// snapshot with the frame core's begin and end around 200 buttons and no input, and a frame with
// eight toasts on screen at 1280 x 800 (software OpenGL under Xvfb, the built-in font).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vtl.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_widgets.h"
#include "tests/support/rl_window.h"

namespace {

RlWindow &window() {
    static RlWindow w;
    static bool opened = w.open(1280, 800);
    (void)opened;
    return w;
}

float mono(const char *, int, void *) { return 8; }

void BM_VtlWrap4K(benchmark::State &state) {
    std::string text;
    const char *words[] = {"station ", "heard ", "relay ", "mail ", "net ", "QSL ", "beacon ", "73\n"};
    for (int i = 0; text.size() < 4096; i++) text += words[i % 8];
    text.resize(4096);
    static vtl_line lines[2048];
    int n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n += vtl_wrap(text.c_str(), 400, mono, nullptr, lines, 2048));
}
BENCHMARK(BM_VtlWrap4K)->Unit(benchmark::kMicrosecond);

// The snapshot and the frame core around 200 widget hit-tests, drawing nothing.
void BM_Frame200Widgets(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    vui_init();
    int clicks = 0;
    for (auto _ : state) {
        vin_begin_frame();
        vui_begin_frame();
        for (int i = 0; i < 200; i++) {
            const Rectangle r{float(i % 20) * 60, float(i / 20) * 40, 56, 36};
            clicks += vui_widget_press_release(1000 + i, r);
            vui_register_focusable(1000 + i);
        }
        vui_end_frame();
    }
    benchmark::DoNotOptimize(clicks);
}
BENCHMARK(BM_Frame200Widgets)->Unit(benchmark::kMicrosecond);

// The same frame without toasts: the clear and the swap alone, for comparison.
void BM_FrameNoToasts(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    vui_init();
    vui_toast_reset();
    for (auto _ : state) {
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        vui_end_frame();
        EndDrawing();
    }
}
BENCHMARK(BM_FrameNoToasts)->Unit(benchmark::kMillisecond);

void BM_FrameEightToasts(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    vui_init();
    vui_toast_reset();
    vui_toast_life_set(0);
    for (int i = 0; i < 8; i++)
        vui_toast_push_nav(i % 4, "Mail from DL1ABC: the net moves to 7.088 MHz at 18:00 UTC tonight.", "mail");
    for (auto _ : state) {
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        vui_end_frame();
        EndDrawing();
    }
    vui_toast_reset();
}
BENCHMARK(BM_FrameEightToasts)->Unit(benchmark::kMillisecond)->ComputeStatistics("p50", [](const std::vector<double> &v) {
    std::vector<double> s(v);
    std::sort(s.begin(), s.end());
    return s.empty() ? 0.0 : s[s.size() / 2];
})->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
