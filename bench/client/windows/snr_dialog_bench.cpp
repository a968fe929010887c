// The "Signal over time" dialog with 1,000 readings at 1280 x 800 under Xvfb (software OpenGL):
// the plot record built from the answer, and one whole frame of the dialog drawn.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/client/windows/window_frame.h"
#include "client/core/client_state.h"
#include "client/models/models.h"
#include "client/models/snr_plot_model.h"
#include "client/windows/snr_dialog.h"

namespace {

// 1,000 readings over 24 hours, some averaging several.
std::string answer() {
    // The step of 86400 ms is a thousandth of the 24-hour span, so reading 0 falls on from_ms and
    // reading 999 on from_ms + 86313600, still before to_ms.
    const int64_t from = 1765929600000;
    std::string a = "{\"type\":\"ok\",\"callsign\":\"K1ABC\",\"from_ms\":" + std::to_string(from) +
                    ",\"to_ms\":" + std::to_string(from + 86400000LL) + ",\"total_readings\":2500,\"points\":[";
    for (int i = 0; i < 1000; i++) {
        // 37 and 41 share no factor, so v takes all 41 values from -20 to 20 before it repeats, in
        // jumps: -20, 17, 13, 9.
        const int v = (i * 37) % 41 - 20;
        // The readings cycle through 1 to 4, 250 times over, which adds up to the 2500 in
        // total_readings.
        a += std::string(i ? "," : "") + "{\"ts_ms\":" + std::to_string(from + int64_t(i) * 86400) +
             ",\"snr_db\":" + std::to_string(v) + ",\"lo_db\":" + std::to_string(v - 2) + ",\"hi_db\":" +
             std::to_string(v + 3) + ",\"readings\":" + std::to_string(1 + i % 4) + "}";
    }
    return a + "]}";
}


void BM_SnrPlotBuild1000(benchmark::State &state) {
    cs_snr_plot *p = snr_plot_create();
    // Made once ahead of the loop, so building the text is not timed; sp_begin is, once for each
    // parse.
    const std::string a = answer();
    for (auto _ : state) {
        sp_begin(p, "K1ABC", 86400);
        benchmark::DoNotOptimize(sp_parse(p, a.c_str()));
    }
    snr_plot_destroy(p);
}
BENCHMARK(BM_SnrPlotBuild1000)->Unit(benchmark::kMicrosecond);

void BM_SnrDialogFrame1000(benchmark::State &state) {
    if (!bench_ui_window(1280, 800)) return state.SkipWithError("no window");
    client_state *cs = client_state_create();
    if (!cs || !client_models_create(cs)) return state.SkipWithError("no client state");
    snr_dialog_open(cs, "K1ABC");
    sp_begin(cs->snr, "K1ABC", 86400);
    // Without the parsed answer the frames would be timed without their 1,000 readings.
    if (!sp_parse(cs->snr, answer().c_str())) return state.SkipWithError("the answer was not applied");
    for (auto _ : state) bench_frame([&] { snr_dialog(cs); });
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_SnrDialogFrame1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
