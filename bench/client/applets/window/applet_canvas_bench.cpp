// An applet's canvas: 1,000 rl.DrawRectangle and 100 rl.DrawText calls in one ui.canvas a frame,
// in a window under Xvfb (software OpenGL). Timed: the applet's draw, which draws the canvas
// texture and then the texture into the window; the frame's own flush and swap are not.
// Target <= 4 ms.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/applets/host/applet_host.h"
#include "client/applets/rl/applet_frame.h"
#include "client/applets/window/applet_windows.h"
#include "client/desktop/vdesktop.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace {

// Times how long an applet takes to fill one canvas with many small shapes and texts. A fixture
// built once starts a virtual display, opens a window and starts a painter applet from a script it
// writes itself; each iteration then opens a frame untimed, times the applet's draw call up to the
// batch flush, and closes the frame untimed. The clock given to the applets stands still at 100.
double g_now = 100;
double bench_clock() { return g_now; }

struct Bench {
    TestTempDir dir{"zevra-applet-canvas-bench"};
    Xvfb x;
    vdesktop desk;
    // Stays false on each early return of the constructor, so the benchmark can tell a failed
    // setup from a usable one.
    bool ok = false;
    Bench() {
        const std::string shipped = dir.path + "/prog/resources/applets", data = dir.path + "/data";
        std::filesystem::create_directories(shipped + "/toolbox");
        std::filesystem::create_directories(shipped + "/painter");
        test_write_file(shipped + "/toolbox/main.lua", "applet.title = 'Toolbox'\n");
        // The shapes form grids that fit the canvas: rectangle 999 lands at x = 39 * 15 = 585, y =
        // 24 * 15 = 360 and ends at 597, 372; text 99 starts at 450, 360.
        test_write_file(shipped + "/painter/main.lua",
                        "function applet.draw(w, h)\n"
                        "  ui.canvas(0, 0, 600, 400, function(cw, ch)\n"
                        "    rl.ClearBackground(rl.RAYWHITE)\n"
                        "    for i = 0, 999 do rl.DrawRectangle((i % 40) * 15, (i // 40) * 15, 12, 12, rl.BLUE) end\n"
                        "    for i = 0, 99 do rl.DrawText('line ' .. i, (i % 4) * 150, (i // 4) * 15, 10, rl.BLACK) end\n"
                        "  end)\n"
                        "end\n");
        if (!x.start(dir.path)) return;
        // Must precede InitWindow, which connects to the display named in the environment.
        setenv("DISPLAY", x.name().c_str(), 1);
        InitWindow(640, 480, "applet canvas bench");
        if (!IsWindowReady()) return;
        vui_init();
        vdesktop_init(&desk);
        const std::string prog = dir.path + "/prog";
        const applets_setup s{prog.c_str(), data.c_str(), bench_clock};
        applets_register_all(&desk, &s);
        applet_rec *a = applet_find("painter");
        ok = a && applet_start(a);
        if (!ok) std::fprintf(stderr, "bench: the painter applet did not start\n");
    }
};

// Pushes the w and h arguments of applet.draw and returns how many it pushed; they match the
// rectangle given to applet_frame_begin.
int push_size(lua_State *L, void *) {
    lua_pushinteger(L, 600);
    lua_pushinteger(L, 440);
    return 2;
}

void BM_CanvasOfThousandRectanglesAndHundredTexts(benchmark::State &state) {
    // Static, so repeated calls by the library share one window and one running applet.
    static Bench b;
    if (!b.ok) return state.SkipWithError("no window or applet");
    applet_rec *a = applet_find("painter");
    for (auto _ : state) {
        state.PauseTiming();
        BeginDrawing();
        vin_begin_frame();
        vui_begin_frame();
        state.ResumeTiming();
        applet_frame_begin(a, Rectangle{0, 0, 600, 440}, true, true);
        applet_call_with(a, "draw", push_size, nullptr);
        applet_frame_end(a);
        // Draws what rlgl still holds queued while the timer runs; otherwise that work would fall
        // to EndDrawing, outside the measurement.
        rlDrawRenderBatchActive();
        state.PauseTiming();
        vui_end_frame();
        EndDrawing();
        state.ResumeTiming();
    }
    // The loop ignores the draw call's result, so an applet that is no longer running shows up
    // here, with its own message.
    if (applet_run(a) != APPLET_RUNNING) state.SkipWithError(applet_error(a));
}
BENCHMARK(BM_CanvasOfThousandRectanglesAndHundredTexts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
