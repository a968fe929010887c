// The costs of the Stations, Notifications and Station status windows in a frame (software OpenGL
// under Xvfb): the heard sheet's cell texts for 256 stations, and one frame with the Stations
// window, the Notifications window and the status page side by side (p50 and p95 in the counters).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/models.h"
#include "client/models/notify.h"
#include "client/models/stations_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "client/windows/notifications_window.h"
#include "client/windows/station_status.h"
#include "client/windows/stations_window.h"
#include "tests/support/rl_window.h"

namespace {

RlWindow &window() {
    static RlWindow w;
    static bool opened = w.open(1280, 800);
    (void)opened;
    return w;
}

client_state *filled_state() {
    static client_state *cs = [] {
        client_state *s = client_state_create();
        client_models_create(s);
        // Signed in: the station's own callsign known, so the sheet shows its rows.
        std::snprintf(s->station_callsign, sizeof s->station_callsign, "%s", "N9OWN");
        for (int i = 0; i < 256; i++) {
            char obj[256];
            std::snprintf(obj, sizeof obj,
                          "{\"callsign\":\"K%dABC\",\"snr\":%d.5,\"lat\":%d.5,\"lon\":%d.25,\"profile\":\"FDM\","
                          "\"dial_hz\":14078000,\"last_heard\":%lld}",
                          i, i % 30 - 10, i % 80, i % 170 - 85, 1700000000000LL + i * 1000LL);
            stations_model_apply_station(s, obj, obj + std::strlen(obj));
        }
        for (int i = 0; i < 64; i++) cs_notify(s, i % 4, "A notification of some length for the list", "", "x", false, 0);
        return s;
    }();
    return cs;
}

void BM_HeardSheetCells256(benchmark::State &state) {
    client_state *cs = filled_state();
    char buf[256];
    for (auto _ : state)
        for (int r = 0; r < 256; r++)
            for (int c = 0; c < STATIONS_COLS; c++) {
                stations_cell(cs, r, c, buf, sizeof buf);
                benchmark::DoNotOptimize(buf);
            }
}
BENCHMARK(BM_HeardSheetCells256)->Unit(benchmark::kMillisecond);

void BM_ThreeWindowsFrame(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    vui_init();
    client_state *cs = filled_state();
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        stations_window_draw(nullptr, cs, Rectangle{0, 0, 640, 400});
        notifications_window_draw(nullptr, cs, Rectangle{640, 0, 640, 400});
        status_draw_body(cs, Rectangle{0, 400, 1280, 400});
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
BENCHMARK(BM_ThreeWindowsFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
