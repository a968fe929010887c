// What the windows' frame benchmarks share: one window under the test X server (software
// OpenGL) with the client's fonts and a configuration folder (and, when asked, a data folder) of
// the run's own, one picture drawn and waited for, and the median and 95th percentile of a run.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/map/draw_stats.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"

// The window of w x h, opened once; data_dir (when given) becomes the client's data folder.
inline RlWindow &bench_window(int w, int h, const char *data_dir = nullptr) {
    static RlWindow win;
    static TestTempDir config {"zevra-bench-config"};
    static bool opened = [&] {
        setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
        if (data_dir) setenv("ZEVRA_DATA_DIR", data_dir, 1);
        if (!win.open(w, h)) return false;
        // The client's fonts beside the built programs, as the client finds them.
        const std::string here = std::filesystem::current_path();
        if (chdir(ZEVRA_BIN_DIR) != 0 || !vs_fonts_load() || chdir(here.c_str()) != 0)
            std::fprintf(stderr, "the client's fonts are not in " ZEVRA_BIN_DIR "/resources/fonts\n");
        return true;
    }();
    (void)opened;
    return win;
}

// One picture of draw(), waited for with the drawing layer's finish; its milliseconds.
template <typename F> double bench_picture(F draw) {
    PollInputEvents();
    vin_begin_frame();
    BeginDrawing();
    ClearBackground(Color {0, 128, 128, 255});
    vui_begin_frame();
    map_draw_finish();
    const double t0 = map_draw_now_ms();
    draw();
    map_draw_finish();
    const double ms = map_draw_now_ms() - t0;
    vui_end_frame();
    EndDrawing();
    return ms;
}

inline void bench_figures(benchmark::State &state, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
}
