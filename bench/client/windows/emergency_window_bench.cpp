// The Emergency window at 1280 x 800 under Xvfb (software OpenGL): one whole frame of its Heard
// tab over 16 distress calls, with the banner flashing across the top (target p95 at most 16 ms;
// the mean is reported).
#include <benchmark/benchmark.h>

#include <string>

#include "client/core/client_state.h"
#include "client/models/emergency_incidents.h"
#include "client/models/models.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vui.h"
#include "client/windows/emergency_window.h"
#include "tests/support/rl_window.h"

namespace {

RlWindow &window() {
    static RlWindow w;
    static bool opened = w.open(1280, 800);
    (void)opened;
    return w;
}

void BM_EmergencyWindowFrame16(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    vsh_level_set(VSH_FLAT);
    vui_init();
    client_state *cs = client_state_create();
    if (!cs || !client_models_create(cs)) return state.SkipWithError("no client state");
    static const char *const kinds[] = {"real", "drill", "conflict", "real"};
    for (int i = 0; i < 16; i++) {
        const std::string e = "{\"type\":\"emergency_received\",\"incident_seq\":" + std::to_string(i) +
                              ",\"crc16\":" + std::to_string(100 + i) + ",\"call_kind\":\"" + kinds[i % 4] +
                              "\",\"identity\":\"N0S" + std::to_string(i) +
                              "\",\"detail\":\"TAKING WATER FOUR ABOARD\",\"position_valid\":true,\"lat\":39.7,"
                              "\"lon\":-75.5}";
        emergency_incidents_apply_event(cs, e.c_str());
    }
    emergency_focus_tab(1);
    for (auto _ : state) {
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        emergency_window_draw(nullptr, cs, Rectangle{0, 23, 1280, 737});
        emergency_banner_draw(cs, 0);
        vui_end_frame();
        EndDrawing();
    }
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_EmergencyWindowFrame16)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
