// One frame of the Station window's Send queue tab with 64 waiting messages (software OpenGL under
// Xvfb), wide (1280 px: one row a message) and stacked (640 px: every row a card); p50 and p95 in
// the counters. Goal <= 16 ms a frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/models.h"
#include "client/models/outbox_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "client/windows/station_window.h"
#include "tests/support/rl_window.h"

namespace {

RlWindow &window() {
    static RlWindow w;
    static bool opened = w.open(1280, 800);
    (void)opened;
    return w;
}

client_state *queue_of_64() {
    static client_state *cs = [] {
        client_state *s = client_state_create();
        client_models_create(s);
        const char *const states[] = {"pending", "airing", "deferred", "transferred"};
        for (int i = 0; i < 64; i++) {
            const int k = outbox_model_upsert(s->outbox, 100 + i);
            cs_outbox_row &r = s->outbox->rows[size_t(k)];
            std::snprintf(r.state, sizeof r.state, "%s", states[i % 4]);
            std::snprintf(r.kind, sizeof r.kind, "%s", i % 3 ? "TEXT" : "MAIL");
            std::snprintf(r.dst, sizeof r.dst, "K%dABC", i);
            std::snprintf(r.what, sizeof r.what, "A waiting message number %d of some length", i);
            r.bytes = 40 + i;
            r.attempts = i % 3;
            r.created_ms = r.updated_ms = 1700000000000LL + i * 1000LL;
            r.mine = true;
        }
        s->outbox->count = 64;
        for (int i = 0; i < CS_SEND_QUEUE_ROWS; i++) {
            s->send_queue[i].id = 100 + i * 2;
            std::snprintf(s->send_queue[i].dst, sizeof s->send_queue[i].dst, "K%dABC", i * 2);
        }
        s->send_queue_rows = CS_SEND_QUEUE_ROWS;
        s->send_queue_depth = 48;
        return s;
    }();
    return cs;
}

void frame_bench(benchmark::State &state, float width) {
    if (!window().ok) return state.SkipWithError("no window");
    vui_init();
    client_state *cs = queue_of_64();
    station_focus_tab(1);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        station_window_draw(nullptr, cs, Rectangle{0, 0, width, 760});
        vui_end_frame();
        EndDrawing();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    }
}

void BM_SendQueueFrameWide64(benchmark::State &state) { frame_bench(state, 1280); }
void BM_SendQueueFrameStacked64(benchmark::State &state) { frame_bench(state, 640); }
BENCHMARK(BM_SendQueueFrameWide64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendQueueFrameStacked64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
