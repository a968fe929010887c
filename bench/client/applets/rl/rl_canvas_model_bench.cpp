// An applet's canvas frame under Xvfb as the client draws it: a 400 x 300 canvas in a 3-D camera
// drawing the skinned grid of 10,082 triangles (read from the applet's own .glb) posed by its
// animation and through a fragment shader, every call going through the rl library's checks.
// Target 8 ms a frame; median and slowest as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/applets/host/applet_host.h"
#include "client/applets/rl/applet_frame.h"
#include "client/applets/window/applet_windows.h"
#include "client/desktop/vdesktop.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "tests/client/applets/applet_fixture.h"
#include "tests/client/applets/model_files.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace {

// Measures whole client frames in which one applet poses, shades and draws an animated model. The
// script loads the model, its animations and the shader once, when the applet starts; its bench
// function then moves the pose on by one animation frame per call, wrapping at frameCount. The
// benchmark opens a window, puts script and model into an applet tree, starts the applet and
// records the wall time of each frame for its counters.
const char *const k_main =
    "local model = rl.LoadModel('grid.glb')\n"
    "local anims = rl.LoadModelAnimations('grid.glb')\n"
    "local tint = rl.LoadShaderFromMemory('void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; "
    "gl_FrontColor = gl_Color; }', 'void main() { gl_FragColor = gl_Color * vec4(1.0, 0.8, 0.8, 1.0); }')\n"
    "local cam = {position = {0, 0, 2}, target = {0, 0, 0}, up = {0, 1, 0}, fovy = 45, projection = 0}\n"
    "local frame = 0\n"
    "function applet.bench()\n"
    "  frame = frame + 1\n"
    "  ui.canvas(0, 0, 400, 300, function()\n"
    "    rl.ClearBackground(rl.BLACK)\n"
    "    rl.UpdateModelAnimation(model, anims[1], frame % anims[1].frameCount)\n"
    "    rl.BeginMode3D(cam) rl.BeginShaderMode(tint) rl.DrawModel(model, {0, 0, 0}, 1, rl.WHITE)\n"
    "    rl.EndShaderMode() rl.EndMode3D()\n"
    "  end)\n"
    "end\n";

void BM_CanvasSkinnedGltfWithShader(benchmark::State &state) {
    // Opened before the applet starts, since the script's top level loads a model and a shader,
    // which need a live OpenGL context.
    RlWindow win;
    if (!win.open(640, 480)) {
        state.SkipWithError("no window under Xvfb");
        return;
    }
    client_clock_install();
    vsh_level_set(VSH_FLAT);
    vs_theme_set(0);
    vin_reset();
    vui_init();
    applets_reset();
    AppletTree t;
    const std::string dir = AppletTree::put(t.user, "bench", k_main);
    test_write_file(dir + "/grid.glb", model_files::grid_glb());
    // Static, so the desktop handed to applets_register_all outlives this call; the library may
    // call the function several times while it settles the iteration count.
    static vdesktop d;
    vdesktop_init(&d);
    applets_setup s{"/nonexistent", t.data.c_str(), test_clock};
    applets_register_all(&d, &s);
    applet_host_init(t.shipped.c_str(), t.user.c_str());
    applets_rescan_and_register();
    applet_rec *a = applet_find("bench");
    if (!a || !applet_start(a)) {
        state.SkipWithError(a ? applet_error(a) : "no applet");
        return;
    }
    std::vector<double> ms;
    // The clock spans the whole frame, from input polling to the buffer swap in EndDrawing, not
    // just the applet's share.
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        applet_frame_begin(a, Rectangle{10, 20, 400, 300}, true, true);
        // The result is kept until the frame is closed, so a failing script still leaves every
        // begin call matched by its end.
        const bool ok = applet_call(a, "bench");
        applet_frame_end(a);
        vui_end_frame();
        EndDrawing();
        // SkipWithError does not leave the loop by itself, hence the break; the failed frame adds
        // no sample.
        if (!ok) {
            state.SkipWithError(applet_error(a));
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        // With an even count this is the upper of the two middle samples: of 4 sorted times, index
        // 2.
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["max_ms"] = ms.back();
    }
    applet_host_shutdown();
    applets_reset();
}
BENCHMARK(BM_CanvasSkinnedGltfWithShader)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
