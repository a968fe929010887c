// The alert hooks' cost after each frame: alerts_frame_end with the sound worker listing 32 outputs
// (the policy keeps 16), a chosen speaker and the Alerts page open, so the outputs are copied and
// every check runs. Target <= 20 us a frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "client/client_app.h"
#include "client/core/client_state.h"
#include "client/models/alerts_model.h"
#include "client/sound/sound_manual.h"
#include "client/models/alerts_run.h"
#include "tests/support/test_temp.h"

namespace {

int64_t g_now = 1'700'000'000'000;
int64_t bench_clock() { return g_now; }

void BM_AlertsFrameEnd32Outputs(benchmark::State &state) {
    TestTempDir dir("zevra-alerts-frame-bench");
    setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
    sound_device outs[32] = {};
    for (int i = 0; i < 32; i++) std::snprintf(outs[i].name, sizeof outs[i].name, "Output %d", i);
    outs[0].is_default = 1;
    sound_manual_reset(outs, 32);
    client_app *app = client_app_create();
    client_state *cs = app->cs;
    alerts_clock_set(bench_clock);
    sound_out_options opt;
    opt.backend = sound_backend_manual();
    alerts_init(false, &opt);
    for (int i = 0; i < 200; i++) {  // the worker's first listing
        sound_device rows[16];
        bool listed = false;
        sound_out_devices(rows, 16, &listed, nullptr);
        if (listed) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    alerts_frame_end(cs, false);
    alerts_use_speaker(cs, "Output 3");
    for (auto _ : state) {
        g_now += 16;
        alerts_page_seen();
        alerts_frame_begin(cs, true, true);
        alerts_frame_end(cs, false);
    }
    alerts_shutdown(cs);
    alerts_clock_set(nullptr);
    client_app_destroy(app);
}
BENCHMARK(BM_AlertsFrameEnd32Outputs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
