// The costs of the Stations, Notifications and Station status windows in a frame (software OpenGL
// under Xvfb): the heard sheet's cell texts for 256 stations, and one frame with the Stations
// window, the Notifications window and the status page side by side (p50 and p95 in the counters).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/client/windows/window_frame.h"
#include "client/core/client_state.h"
#include "client/models/models.h"
#include "client/models/notify.h"
#include "client/models/stations_model.h"
#include "client/windows/notifications_window.h"
#include "client/windows/station_status.h"
#include "client/windows/stations_window.h"
#include "tests/client/window_record.h"

namespace {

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
    if (!bench_ui_window(1280, 800)) return state.SkipWithError("no window");
    client_state *cs = filled_state();
    TestWindow win(stations_window_make, stations_window_free, cs);
    TestWindow notifications(notifications_window_make, notifications_window_free, cs);
    status_page status;
    std::vector<double> ms;
    for (auto _ : state)
        ms.push_back(bench_frame([&] {
            stations_window_draw(win.get(), cs, Rectangle{0, 0, 640, 400});
            notifications_window_draw(notifications.get(), cs, Rectangle{640, 0, 640, 400});
            status_draw_body(cs, &status, Rectangle{0, 400, 1280, 400});
        }));
    bench_figures(state, ms, "p50_ms");
}
BENCHMARK(BM_ThreeWindowsFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
