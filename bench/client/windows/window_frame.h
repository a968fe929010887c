// What the windows' frame benchmarks share: one window under the test X server (software
// OpenGL) with the client's fonts and a configuration folder (and, when asked, a data folder) of
// the run's own, one picture drawn and waited for, and the median and 95th percentile of a run.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/toolkit/draw_stats.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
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

// The window with the toolkit made ready for a run: the first theme, flat shading, no input held.
// Null when no window opens under the X server.
inline RlWindow *bench_ui_window(int w, int h, const char *data_dir = nullptr) {
    RlWindow &win = bench_window(w, h, data_dir);
    if (!win.ok) return nullptr;
    vs_theme_set(0);
    vsh_level_set(VSH_FLAT);
    vin_reset();
    vui_init();
    return &win;
}

// One whole frame of draw() on a desk of colour bg, from the input poll to the picture's swap;
// its milliseconds.
template <typename F> double bench_frame(F draw, Color bg = Color {0, 128, 128, 255}) {
    const auto t0 = std::chrono::steady_clock::now();
    PollInputEvents();
    vin_begin_frame();
    BeginDrawing();
    ClearBackground(bg);
    vui_begin_frame();
    draw();
    vui_end_frame();
    EndDrawing();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One picture of draw(), waited for with the drawing layer's finish; its milliseconds.
template <typename F> double bench_picture(F draw) {
    PollInputEvents();
    vin_begin_frame();
    BeginDrawing();
    ClearBackground(Color {0, 128, 128, 255});
    vui_begin_frame();
    draw_stats_finish();
    const double t0 = draw_stats_now_ms();
    draw();
    draw_stats_finish();
    const double ms = draw_stats_now_ms() - t0;
    vui_end_frame();
    EndDrawing();
    return ms;
}

// The median (under the counter named median) and the 95th percentile of a run.
inline void bench_figures(benchmark::State &state, std::vector<double> ms, const char *median = "median_ms") {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters[median] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
}
