// One frame of the Station window's Send queue tab with 64 waiting messages (software OpenGL under
// Xvfb), wide (1280 px: one row a message) and stacked (640 px: every row a card); p50 and p95 in
// the counters. Goal <= 16 ms a frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/client/windows/window_frame.h"
#include "client/core/client_state.h"
#include "client/models/models.h"
#include "client/models/outbox_model.h"
#include "client/models/nav_model.h"
#include "client/windows/station_window.h"
#include "tests/client/window_record.h"

namespace {

// Built on the first call and kept to the program's end, so both widths, and the repeated calls
// the library makes while it settles the iteration count, draw from the same state; a change made
// to it in one run carries into the next.
client_state *queue_of_64() {
    static client_state *cs = [] {
        client_state *s = client_state_create();
        client_models_create(s);
        const char *const states[] = {"pending", "airing", "deferred", "transferred"};
        for (int i = 0; i < 64; i++) {
            const int k = outbox_model_upsert(s->outbox, 100 + i);
            cs_outbox_row &r = s->outbox->rows[size_t(k)];
            // The remainders mix the rows: 16 in each state, and every third one MAIL. i % 3 also
            // sets attempts below, so the MAIL rows have 0 attempts and the TEXT rows 1 or 2.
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
            // Ids and callsigns step by two to pair with every other outbox row: entry 3 is id 106
            // to K6ABC, the same as outbox message 6.
            s->send_queue[i].id = 100 + i * 2;
            std::snprintf(s->send_queue[i].dst, sizeof s->send_queue[i].dst, "K%dABC", i * 2);
        }
        s->send_queue_rows = CS_SEND_QUEUE_ROWS;
        s->send_queue_depth = 48;
        return s;
    }();
    return cs;
}

// The window is asked for at 1280 x 800 in both runs and only the rectangle given to the draw
// narrows, so the two figures differ by the layout's width alone.
void frame_bench(benchmark::State &state, float width) {
    if (!bench_ui_window(1280, 800)) return state.SkipWithError("no window");
    client_state *cs = queue_of_64();
    nav_model_focus(cs->nav, "station", 1, nullptr);  // the send queue's tab
    TestWindow win(station_window_make, station_window_free, cs);
    std::vector<double> ms;
    for (auto _ : state) ms.push_back(bench_frame([&] { station_window_draw(win.get(), cs, Rectangle{0, 0, width, 760}); }));
    bench_figures(state, ms, "p50_ms");
}

void BM_SendQueueFrameWide64(benchmark::State &state) { frame_bench(state, 1280); }
void BM_SendQueueFrameStacked64(benchmark::State &state) { frame_bench(state, 640); }
BENCHMARK(BM_SendQueueFrameWide64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendQueueFrameStacked64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
