// The desktop's costs at 1280 x 800 under Xvfb (software OpenGL): the input pass with 32 windows
// and no input, and a whole frame with six windows of plain content.
#include <benchmark/benchmark.h>

#include "client/desktop/vdesktop.h"
#include "client/rl/rl.h"
#include "client/rl/vcr.h"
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

// One filled rectangle is all the content, so the frame's time is mostly the desktop's own
// drawing.
void fill(vd_window *, client_state *, Rectangle r) { vcr_DrawRectangleRec(r, Color{0xe0, 0xe0, 0xd0, 255}); }

const char *const k_ids[32] = {"w00", "w01", "w02", "w03", "w04", "w05", "w06", "w07", "w08", "w09", "w10",
                               "w11", "w12", "w13", "w14", "w15", "w16", "w17", "w18", "w19", "w20", "w21",
                               "w22", "w23", "w24", "w25", "w26", "w27", "w28", "w29", "w30", "w31"};
// Global, so the kinds outlive both static desktops that have them registered. There are 32
// entries, which is the most open_windows may be asked for.
vcomponent g_kinds[32];

void open_windows(vdesktop *d, int n) {
    // The reset makes repeated runs start from no windows. Both benchmarks use the same g_kinds,
    // but each sets its entries again before opening.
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
    // Called once, outside the loop, so every pass sees the same frame of input and no event
    // handling is timed.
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
        // The order is that of a real frame: events are polled, then taken as this frame's input,
        // then handled, and the windows are drawn after that. EndDrawing is inside the time here,
        // so the flush and swap count.
        PollInputEvents();
        vin_begin_frame();
        vdesktop_handle_input(&d, nullptr);
        BeginDrawing();
        vdesktop_draw(&d, nullptr);
        EndDrawing();
    }
}
BENCHMARK(BM_FrameSixWindows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
