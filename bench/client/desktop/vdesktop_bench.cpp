// The desktop's costs at 1280 x 800 under Xvfb (software OpenGL): the input pass with 32 windows
// and no input, and a whole frame with six windows of plain content, drawn in full (the picture
// cache off) and, with the cache on and the desktop still, every window put back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "client/desktop/vdesktop.h"
#include "client/rl/rl.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vcache.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "tests/support/rl_window.h"

namespace {

RlWindow &window() {
    static RlWindow w;
    static bool opened = w.open(1280, 800);
    (void)opened;
    return w;
}

void fill(vd_window *, client_state *, Rectangle r) { vcr_DrawRectangleRec(r, Color{0xe0, 0xe0, 0xd0, 255}); }

const char *const k_ids[32] = {"w00", "w01", "w02", "w03", "w04", "w05", "w06", "w07", "w08", "w09", "w10",
                               "w11", "w12", "w13", "w14", "w15", "w16", "w17", "w18", "w19", "w20", "w21",
                               "w22", "w23", "w24", "w25", "w26", "w27", "w28", "w29", "w30", "w31"};
vcomponent g_kinds[32];

void open_windows(vdesktop *d, int n) {
    vdesktop_init(d);
    for (int i = 0; i < n; i++) {
        g_kinds[i] = vcomponent{};
        g_kinds[i].id = g_kinds[i].title = k_ids[i];
        g_kinds[i].draw = fill;
        vdesktop_register_component(d, &g_kinds[i]);
        vdesktop_open(d, &g_kinds[i]);
    }
}

void BM_InputPass32Windows(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    static vdesktop d;
    open_windows(&d, 32);
    vin_begin_frame();
    for (auto _ : state) vdesktop_handle_input(&d, nullptr);
    benchmark::DoNotOptimize(d.focus);
}
BENCHMARK(BM_InputPass32Windows)->Unit(benchmark::kMicrosecond);

void BM_FrameSixWindows(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    vui_init();
    static vdesktop d;
    open_windows(&d, 6);
    for (auto _ : state) {
        PollInputEvents();
        vin_begin_frame();
        vdesktop_handle_input(&d, nullptr);
        BeginDrawing();
        vdesktop_draw(&d, nullptr);
        EndDrawing();
    }
}
BENCHMARK(BM_FrameSixWindows)->Unit(benchmark::kMillisecond);

double p50(const std::vector<double> &v) {
    std::vector<double> s(v);
    std::sort(s.begin(), s.end());
    return s.empty() ? 0.0 : s[s.size() / 2];
}

// The same frame with the picture cache in the given mode (0 off, 1 on); on, the first frames
// keep every window and the start-up checks are skipped, so each timed frame puts pictures back.
void BM_FrameSixWindowsCache(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    vui_init();
    static vdesktop d;
    open_windows(&d, 6);
    vcache_test_reset();
    vcache_set_mode(int(state.range(0)));
    vcache_test_startup_checks(0);
    auto frame = [] {
        PollInputEvents();
        vin_begin_frame();
        vdesktop_handle_input(&d, nullptr);
        BeginDrawing();
        vdesktop_draw(&d, nullptr);
        EndDrawing();
    };
    for (int i = 0; i < 20; i++) frame();
    const vcache_counts before = vcache_counts_get();
    for (auto _ : state) frame();
    const vcache_counts after = vcache_counts_get();
    state.counters["reused_per_frame"] = double(after.reused - before.reused) / double(state.iterations());
    vcache_test_reset();
}
BENCHMARK(BM_FrameSixWindowsCache)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("cache")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p50", p50)
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
