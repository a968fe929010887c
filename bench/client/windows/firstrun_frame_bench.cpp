// One whole frame of "Set up the station" at its default size of 640 x 620 under Xvfb (software
// OpenGL), signed in with three of the eight steps done; p50 and p95 of the frame time.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/client/windows/window_frame.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/models.h"
#include "client/models/release_model.h"
#include "client/models/station_model.h"
#include "client/windows/firstrun_window.h"
#include "tests/client/window_record.h"
#include "common/text.h"

namespace {

void BM_FirstRunFrame(benchmark::State &state) {
    if (!bench_ui_window(640, 620)) return state.SkipWithError("no window");
    client_state *cs = client_state_create();
    if (!cs || !client_models_create(cs)) return state.SkipWithError("no client state");
    cs->link_state = ZC_CONNECTED;
    cs_station &st = *cs->station;
    st.config_known = true;
    text_copy(st.callsign, sizeof st.callsign, "K1ABC");
    text_copy(st.grid, sizeof st.grid, "FN42");
    st.tx_inhibited = false;
    cs->release->health_known = true;
    cs->release->telemetry_known = true;
    text_copy(cs->release->telemetry_state, sizeof cs->release->telemetry_state, "on");
    cs->release->notice_acknowledged = true;
    TestWindow win(firstrun_window_make, firstrun_window_free, cs);
    std::vector<double> ms;
    for (auto _ : state) ms.push_back(bench_frame([&] { firstrun_draw(win.get(), cs, Rectangle{0, 0, 640, 620}); }));
    bench_figures(state, ms, "p50_ms");
    cs->link_state = 0;
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_FirstRunFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
