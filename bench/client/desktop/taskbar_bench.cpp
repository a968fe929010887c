// The taskbar's costs: the start menu's search over 96 kinds, and one desktop frame at 1280 x 800
// with 32 minimised windows (so only the taskbar draws), with the start menu open over 96 kinds
// (software OpenGL under Xvfb).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/desktop/menu_tree.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vstart.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "tests/support/rl_window.h"

namespace {

RlWindow &window() {
    static RlWindow w;
    // The static initialiser runs once, so only the first call opens the window. Callers read ok
    // on the returned object to learn whether that worked.
    static bool opened = w.open(1280, 800);
    (void)opened;
    return w;
}

const char *const k_groups[] = {"Communicate", "Heard & Map", "Radio", "This station", "Tools", "Tools/Games", "Help"};

// Each component points into ids and titles, so both vectors are filled before the first c_str()
// is taken and must not change afterwards.
struct Kinds {
    std::vector<std::string> ids, titles;
    std::vector<vcomponent> kinds;
    Kinds() {
        for (int i = 0; i < 96; i++) {
            ids.push_back("kind" + std::to_string(i));
            // Every third title is a "Mail view", which makes 32 of them against 64 "Map tool"
            // titles.
            titles.push_back((i % 3 ? "Map tool " : "Mail view ") + std::to_string(i));
        }
        kinds.resize(96);
        for (int i = 0; i < 96; i++) {
            kinds[size_t(i)] = vcomponent{};
            kinds[size_t(i)].id = ids[size_t(i)].c_str();
            kinds[size_t(i)].title = titles[size_t(i)].c_str();
            kinds[size_t(i)].menu_group = k_groups[i % 7];
            kinds[size_t(i)].draw = [](vd_window *, client_state *, Rectangle) {};
        }
    }
};

Kinds &kinds() {
    static Kinds k;
    return k;
}

void BM_StartMenuSearch96(benchmark::State &state) {
    std::vector<menu_entry> e;
    for (int i = 0; i < 96; i++) e.push_back({k_groups[i % 7], kinds().titles[size_t(i)].c_str()});
    // Both parts of "ma vie" occur only in the 32 "Mail view" titles, so the matches fit in the 40
    // result slots; the "Map tool" titles hold just the first.
    int res[40];
    for (auto _ : state) benchmark::DoNotOptimize(mt_search(e.data(), 96, "ma vie", res, 40));
}
BENCHMARK(BM_StartMenuSearch96)->Unit(benchmark::kMicrosecond);

void frames(benchmark::State &state, bool menu) {
    if (!window().ok) return state.SkipWithError("no window");
    static vdesktop d;
    // The desktop is static and is used by both frame benchmarks, so each call empties it before
    // registering the kinds again.
    vdesktop_init(&d);
    vui_init();
    for (int i = 0; i < 96; i++) vdesktop_register_component(&d, &kinds().kinds[size_t(i)]);
    for (int i = 0; i < 32; i++) {
        vdesktop_open(&d, &kinds().kinds[size_t(i)]);
        // Minimising by i works because the desktop was empty and nothing else is opened: window i
        // is the one just opened.
        vdesktop_minimize(&d, i);
    }
    // The loop handles no input, so nothing closes the menu between frames.
    if (menu) vstart_open(&d);
    for (auto _ : state) {
        vin_begin_frame();
        BeginDrawing();
        vdesktop_draw(&d, nullptr);
        rlDrawRenderBatchActive();
        EndDrawing();
    }
}

void BM_TaskbarFrame32Windows(benchmark::State &state) { frames(state, false); }
BENCHMARK(BM_TaskbarFrame32Windows)->Unit(benchmark::kMillisecond);

void BM_StartMenuFrame96Kinds(benchmark::State &state) { frames(state, true); }
BENCHMARK(BM_StartMenuFrame96Kinds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
