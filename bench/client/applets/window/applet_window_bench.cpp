// The applets' windows: 1,000 ui.button calls in one drawing frame (target 2 ms or less; the
// software renderer's flush at the frame's end is not counted), and the
// per-frame step with 40 idle applets and 512 events waiting (target 1 ms or less), in a window
// under Xvfb (software OpenGL).
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/applets/host/applet_host.h"
#include "client/applets/libs/applet_libs.h"
#include "client/applets/rl/applet_frame.h"
#include "client/applets/window/applet_windows.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace {

// The applets' clock is this number and not the real time. It stands still unless the frame-step
// benchmark adds a sixtieth, so timers behave the same on a slow or a fast machine.
double g_now = 100;
double bench_clock() { return g_now; }

void put(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    test_write_file(path, text);
}

// Any early return in the constructor leaves ok false, and each benchmark checks ok before it
// touches the window or an applet. Members are destroyed in reverse order, so the X server goes
// before the temporary directory it was started in.
struct Bench {
    TestTempDir dir{"zevra-applet-window-bench"};
    Xvfb x;
    vdesktop desk;
    client_state *cs = nullptr;
    bool ok = false;
    Bench() {
        const std::string fonts = dir.path + "/resources/fonts";
        std::filesystem::create_directories(fonts);
        // vs_fonts_load takes no path, so the fonts are laid out under resources/fonts and the
        // current directory is moved there before the load. A font missing from the system makes
        // copy_file throw instead of leaving ok false.
        for (const char *f : {"DejaVuSansMono.ttf", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
            std::filesystem::copy_file(std::string("/usr/share/fonts/truetype/dejavu/") + f, fonts + "/" + f);
        std::filesystem::current_path(dir.path);
        if (!x.start(dir.path)) return;
        // DISPLAY has to be set before InitWindow, because the connection to the X server is made
        // from it when the window opens.
        setenv("DISPLAY", x.name().c_str(), 1);
        InitWindow(640, 480, "applet window bench");
        if (!IsWindowReady() || !vs_fonts_load()) return;
        vui_init();
        const std::string shipped = dir.path + "/prog/resources/applets", data = dir.path + "/data";
        std::filesystem::create_directories(shipped + "/toolbox");
        test_write_file(shipped + "/toolbox/main.lua", "applet.title = 'Toolbox'\n");
        // The 1,000 buttons share 20 rows, 50 on each: i = 39 gives 39 % 20 = 19 and y = 380, so
        // the lowest button ends at 398, inside the 440-high frame. The label is the same for all,
        // and the last argument differs for each i.
        put(shipped + "/buttons/main.lua",
                             "function applet.draw(w, h)\n"
                             "  for i = 1, 1000 do ui.button(0, (i % 20) * 20, 100, 18, 'B', 'b' .. i) end\n"
                             "end\n");
        // With toolbox and buttons these 38 make the 40 that ok asks for; changing the loop's
        // count means changing that check too. The handler and draw do next to nothing, so the
        // step's time is mainly the host's own work.
        for (int i = 0; i < 38; i++)
            put(shipped + "/idle" + std::to_string(i) + "/main.lua",
                                 "local n = 0\nzevra.on('mail', function() n = n + 1 end)\n"
                                 "function applet.draw() end\n");
        vdesktop_init(&desk);
        cs = client_state_create();
        applet_zevra_set_station(cs);
        const std::string prog = dir.path + "/prog";
        const applets_setup s{prog.c_str(), data.c_str(), bench_clock};
        applets_register_all(&desk, &s);
        for (int i = 0; i < applet_count(); i++) applet_start(applet_at(i));
        ok = applet_count() == 40;
        if (!ok) std::fprintf(stderr, "bench: %d applets found, 40 expected\n", applet_count());
    }
};

// The benchmark library may call a benchmark function several times while it settles on an
// iteration count. The static keeps the window, the desktop and the forty started applets from
// being set up again on each call.
Bench &bench() {
    static Bench b;
    return b;
}

void BM_ThousandButtonsInOneFrame(benchmark::State &state) {
    Bench &b = bench();
    if (!b.ok) return state.SkipWithError("no window, fonts or applets");
    applet_rec *a = applet_find("buttons");
    // Timed: the applet's draw with its 1,000 calls; the frame around it and the software
    // renderer's flush at its end are not.
    for (auto _ : state) {
        state.PauseTiming();
        BeginDrawing();
        vin_begin_frame();
        vui_begin_frame();
        state.ResumeTiming();
        applet_frame_begin(a, Rectangle{0, 0, 600, 440}, true, true);
        // The lambda has no captures, so the size reaches it through the void pointer. It pushes
        // 600 and 440 and returns 2, the number of arguments for the applet's draw(w, h).
        int wh[2] = {600, 440};
        applet_call_with(
            a, "draw",
            [](lua_State *L, void *d) {
                const int *v = static_cast<const int *>(d);
                lua_pushinteger(L, v[0]);
                lua_pushinteger(L, v[1]);
                return 2;
            },
            wh);
        applet_frame_end(a);
        state.PauseTiming();
        vui_end_frame();
        EndDrawing();
        state.ResumeTiming();
    }
    // A Lua error in draw would leave the applet not running and the remaining frames nearly free,
    // so a fast result counts only if the applet still runs after the last one.
    if (applet_run(a) != APPLET_RUNNING) state.SkipWithError(applet_error(a));
}
BENCHMARK(BM_ThousandButtonsInOneFrame)->Unit(benchmark::kMillisecond);

void BM_FrameStepFortyAppletsWith512Events(benchmark::State &state) {
    Bench &b = bench();
    if (!b.ok) return state.SkipWithError("no window, fonts or applets");
    for (auto _ : state) {
        // Filling the queue is left out of the time. At 14 events each, 36 idle applets queue 504,
        // the next one adds 8 to reach 512, and the last of the 38 adds none.
        state.PauseTiming();
        // Up to 512 events waiting: "mail" events queued by the idle applets for themselves.
        for (int i = 0, queued = 0; i < applet_count() && queued < 512; i++) {
            applet_rec *a = applet_at(i);
            // rfind with position 0 can match only at the start, so this is a prefix test. It
            // passes over toolbox and buttons, which have no "mail" handler.
            if (std::string(applet_name(a)).rfind("idle", 0) != 0) continue;
            for (int k = 0; k < 14 && queued < 512; k++, queued++)
                applet_protected(
                    a,
                    [](lua_State *L) {
                        lua_getglobal(L, "zevra");
                        lua_getfield(L, -1, "__fake_event");
                        lua_pushstring(L, "mail");
                        lua_pushstring(L, "{\"n\":1}");
                        lua_call(L, 2, 0);
                        return 0;
                    },
                    nullptr, "bench");
        }
        state.ResumeTiming();
        // The same value goes to applets_frame and comes back from bench_clock, so each step looks
        // like the next frame at 60 frames a second however long it really took.
        g_now += 1.0 / 60;
        applets_frame(b.cs, g_now);
    }
    // Read once, after the last step: 0 means the steps kept up with the 512 events, and anything
    // above 0 was still waiting.
    state.counters["waiting_after"] = applet_zevra_events_queued();
}
BENCHMARK(BM_FrameStepFortyAppletsWith512Events)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
