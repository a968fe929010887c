// One whole frame of "Set up the station" at its default size of 640 x 620 under Xvfb (software
// OpenGL), signed in with three of the eight steps done; p50 and p95 of the frame time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/models.h"
#include "client/models/release_model.h"
#include "client/models/station_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vui.h"
#include "client/windows/firstrun_window.h"
#include "common/text.h"
#include "tests/support/rl_window.h"

namespace {

RlWindow &window() {
    static RlWindow w;
    static bool opened = w.open(640, 620);
    (void)opened;
    return w;
}

void BM_FirstRunFrame(benchmark::State &state) {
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
    st.tx_inhibited = false;
    cs->release->health_known = true;
    cs->release->telemetry_known = true;
    text_copy(cs->release->telemetry_state, sizeof cs->release->telemetry_state, "on");
    cs->release->notice_acknowledged = true;
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        firstrun_draw(nullptr, cs, Rectangle{0, 0, 640, 620});
        vui_end_frame();
        EndDrawing();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    }
    cs->link_state = 0;
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_FirstRunFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
