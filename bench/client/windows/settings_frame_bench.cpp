// One whole frame of the Settings window at its default size of 660 x 400 under Xvfb (software
// OpenGL), on the Station page, with the tree's filter empty and with "port"; p50 and p95 of the
// frame time (goal: 16 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/models.h"
#include "client/models/station_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vui.h"
#include "client/windows/settings_pages.h"
#include "client/windows/settings_window.h"
#include "common/text.h"
#include "tests/support/rl_window.h"

namespace {

RlWindow &window() {
    static RlWindow w;
    static bool opened = w.open(660, 400);
    (void)opened;
    return w;
}

void BM_SettingsFrame(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    vsh_level_set(VSH_FLAT);
    vui_init();
    client_state *cs = client_state_create();
    if (!cs || !client_models_create(cs)) return state.SkipWithError("no client state");
    cs->link_state = ZC_CONNECTED;
    cs_station &st = *cs->station;
    st.config_known = true;
    text_copy(st.callsign, sizeof st.callsign, "K1ABC");
    text_copy(st.grid, sizeof st.grid, "FN42");
    cs->own_position_set = true;
    cs->own_lat = 42.5;
    cs->own_lon = -71.25;
    settings_window_reset();
    sp_sync_fields(cs);
    settings_focus_leaf(cs, "callsign");
    settings_window_filter_set(state.range(0) ? "port" : "");
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        settings_window_draw(nullptr, cs, Rectangle{0, 0, 660, 400});
        vui_end_frame();
        EndDrawing();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    }
    settings_window_reset();
    cs->link_state = 0;
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_SettingsFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
