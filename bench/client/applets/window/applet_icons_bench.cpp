// Applet icons as a full Installed tab would draw them: 128 icons of distinct texts in 40-unit
// squares of a 560 x 480 window under Xvfb (software OpenGL). The icon cache renders at most 4
// new icons a frame, so 128 new ones are rendered over 32 frames; timed: one frame's drawing of
// the 128 while they are being rendered (a new set every 32 frames), and once all are cached.
// The difference is the frame time the renderings add.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_applet_icon.h"
#include "common/payloads/applet_icon.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace {

constexpr int ICONS = 128, SIDE = 40, PER_ROW = 14;

struct Bench {
    TestTempDir dir{"zevra-applet-icons-bench"};
    Xvfb x;
    bool ok = false;
    Bench() {
        if (!x.start(dir.path)) return;
        setenv("DISPLAY", x.name().c_str(), 1);
        InitWindow(560, 480, "applet icons bench");
        if (!IsWindowReady()) return;
        vui_init();
        ok = true;
    }
};

Bench &bench() {
    static Bench b;
    return b;
}

// The icon texts of one set: a circle over a square, each in a colour of its own.
std::vector<std::string> icon_set(int set) {
    std::vector<std::string> texts;
    for (int i = 0; i < ICONS; i++) {
        const int c = (set * ICONS + i) % 4096;
        char t[64];
        std::snprintf(t, sizeof t, "v1 #%03x #fff B0 C1WWW", c);
        texts.push_back(t);
    }
    return texts;
}

// One frame drawing the set, only the drawing timed when a state is given; the number of icons
// drawn (the rest wait for a later frame).
int frame(const std::vector<std::string> &texts, benchmark::State *state = nullptr) {
    if (state) state->PauseTiming();
    BeginDrawing();
    vin_begin_frame();
    vui_begin_frame();
    if (state) state->ResumeTiming();
    int drawn = 0;
    for (int i = 0; i < ICONS; i++) {
        const Rectangle r {float(i % PER_ROW) * SIDE, float(i / PER_ROW) * SIDE, SIDE, SIDE};
        drawn += applet_icon_draw(texts[size_t(i)].c_str(), r) ? 1 : 0;
    }
    rlDrawRenderBatchActive();
    if (state) state->PauseTiming();
    vui_end_frame();
    EndDrawing();
    if (state) state->ResumeTiming();
    return drawn;
}

void BM_HundredTwentyEightIconsWhileRendered(benchmark::State &state) {
    Bench &b = bench();
    if (!b.ok) return state.SkipWithError("no window");
    if (!applet_icon_ok(icon_set(0)[0].c_str())) return state.SkipWithError("the icon text does not parse");
    int set = 1, frames = 0, drawn = 0;
    std::vector<std::string> texts = icon_set(set);
    for (auto _ : state) {
        drawn += frame(texts, &state);
        if (++frames % (ICONS / 4) == 0) {
            state.PauseTiming();
            texts = icon_set(++set);
            state.ResumeTiming();
        }
    }
    state.counters["drawn_per_frame"] = benchmark::Counter(double(drawn) / double(frames));
}
BENCHMARK(BM_HundredTwentyEightIconsWhileRendered)->Unit(benchmark::kMillisecond);

void BM_HundredTwentyEightIconsCached(benchmark::State &state) {
    Bench &b = bench();
    if (!b.ok) return state.SkipWithError("no window");
    const std::vector<std::string> texts = icon_set(1000);
    for (int i = 0; i < ICONS && frame(texts) < ICONS; i++) {
    }
    int drawn = 0, frames = 0;
    for (auto _ : state) {
        drawn += frame(texts, &state);
        frames++;
    }
    if (drawn != frames * ICONS) state.SkipWithError("not every icon was cached");
}
BENCHMARK(BM_HundredTwentyEightIconsCached)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
