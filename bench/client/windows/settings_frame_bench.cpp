// One whole frame of the Settings window at its default size of 660 x 400 under Xvfb (software
// OpenGL), on the Station page, with the tree's filter empty and with "port"; p50 and p95 of the
// frame time (goal: 16 ms).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/client/windows/window_frame.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/models.h"
#include "client/models/station_model.h"
#include "client/windows/settings_pages.h"
#include "client/windows/settings_window.h"
#include "common/text.h"
#include "tests/client/window_record.h"

namespace {

void BM_SettingsFrame(benchmark::State &state) {
    if (!bench_ui_window(660, 400)) return state.SkipWithError("no window");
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
    TestWindow win(settings_window_make, settings_window_free, cs);
    std::vector<double> ms;
    for (auto _ : state) ms.push_back(bench_frame([&] { settings_window_draw(win.get(), cs, Rectangle{0, 0, 660, 400}); }));
    bench_figures(state, ms, "p50_ms");
    settings_window_reset();
    cs->link_state = 0;
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_SettingsFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
