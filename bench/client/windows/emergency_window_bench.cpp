// The Emergency window at 1280 x 800 under Xvfb (software OpenGL): one whole frame of its Heard
// tab over 16 distress calls, with the banner flashing across the top (target p95 at most 16 ms;
// the mean is reported).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/client/windows/window_frame.h"
#include "client/core/client_state.h"
#include "client/models/emergency_incidents.h"
#include "client/models/models.h"
#include "client/windows/emergency_window.h"
#include "tests/client/window_record.h"

namespace {

void BM_EmergencyWindowFrame16(benchmark::State &state) {
    if (!bench_ui_window(1280, 800)) return state.SkipWithError("no window");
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
    emergency_focus_tab(cs, 1);
    TestWindow win(emergency_window_make, emergency_window_free, cs);
    for (auto _ : state)
        bench_frame([&] {
            emergency_window_draw(win.get(), cs, Rectangle{0, 23, 1280, 737});
            emergency_banner_draw(cs, 0);
        });
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_EmergencyWindowFrame16)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
