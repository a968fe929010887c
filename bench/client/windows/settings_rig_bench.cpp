// The Rig control page on the UI thread's frame budget: building the radio list from a full
// catalogue with a two-word search, one frame of the page (summary, guided choice, facts and manual
// configuration) under Xvfb with that catalogue, and one frame of the Levels and Tune section at its
// 5 frames a second (p50 and p95 reported; goal 16 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/client/windows/window_frame.h"
#include "client/core/client_state.h"
#include "client/models/audio_model.h"
#include "client/models/levels_model.h"
#include "client/models/models.h"
#include "client/models/rig_catalogue.h"
#include "client/windows/settings_rig_page.h"
#include "client/windows/settings_sound.h"

namespace {

constexpr Color kGrey {192, 192, 192, 255};

void fill(cs_rigs *rigs) {
    rigs->file_count = 0;
    for (int i = 0; i < RIG_FILES_MAX; i++) {
        rig_file_row &r = rigs->files[rigs->file_count++];
        r = rig_file_row{};
        std::snprintf(r.file, sizeof r.file, "MK%03d-%d.ini", i, i % 7);
        std::snprintf(r.name, sizeof r.name, "Maker%02d TX-%03d mk%d", i % 17, i, i % 3);
        r.usable = r.audio_data = r.cat_ptt = true;
        r.cat_keying = 1;
        r.cat_iface = r.key_iface = -1;
    }
    rigs->port_count = 4;
    for (int i = 0; i < 4; i++) {
        rigs->ports[i] = serial_port_row{};
        std::snprintf(rigs->ports[i].port_path, sizeof rigs->ports[i].port_path, "/dev/ttyUSB%d", i);
    }
}

void BM_RadioListEntries(benchmark::State &state) {
    static cs_rigs rigs;
    fill(&rigs);
    static srig_radio_entry out[SRIG_RADIO_ENTRIES];
    for (auto _ : state) benchmark::DoNotOptimize(srig_radio_entries(&rigs, "maker05 tx", "MK200-4.ini", out, SRIG_RADIO_ENTRIES));
}
BENCHMARK(BM_RadioListEntries)->Unit(benchmark::kMicrosecond);

void BM_RigControlFrame(benchmark::State &state) {
    if (!bench_ui_window(800, 600)) return state.SkipWithError("no window under Xvfb");
    client_state *cs = client_state_create();
    client_models_create(cs);
    fill(cs->rigs);
    srig_page page;
    srig_pick_radio(&page, cs, "MK200-4.ini");
    std::snprintf(page.g.port, sizeof page.g.port, "/dev/ttyUSB1");
    std::vector<double> ms;
    double now = 1;
    for (auto _ : state) {
        ms.push_back(bench_frame(
            [&] {
                int y = 8;
                y += srig_summary(&page, cs, 8, y, 780);
                y += srig_body(&page, cs, 8, y, 780, now);
                y += srig_more(&page, cs, 8, y, 780);
                srig_manual(&page, cs, 8, y, 780);
            },
            kGrey));
        now += 0.016;
    }
    bench_figures(state, ms, "p50_ms");
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_RigControlFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The Levels and Tune section with the sound devices and the sound card levels, at its 5 frames a
// second of station time (the meters asked each 0.2 s; no link, so nothing goes out).
void BM_LevelsAndTuneFrame(benchmark::State &state) {
    if (!bench_ui_window(800, 600)) return state.SkipWithError("no window under Xvfb");
    client_state *cs = client_state_create();
    client_models_create(cs);
    for (int i = 0; i < 3; i++) {
        audio_backend_row &b = cs->audio->backends[cs->audio->backend_count++];
        b = audio_backend_row{};
        std::snprintf(b.name, sizeof b.name, "%s", i == 0 ? "alsa" : i == 1 ? "pulse" : "null");
        b.is_current = i == 2;
    }
    std::snprintf(cs->audio->hw_levels_result, sizeof cs->audio->hw_levels_result,
                  "Capture: 40%%\nMic boost: off\nPlayback: 70%%");
    cs->levels->known = true;
    ssnd_page page;
    std::vector<double> ms;
    double now = 1;
    int k = 0;
    for (auto _ : state) {
        cs->levels->rx_rms_dbfs = -30.0f + float(k % 10);
        cs->levels->rx_peak_dbfs = -20.0f + float(k % 7);
        k++;
        ms.push_back(bench_frame([&] { ssnd_body(&page, cs, 8, 8, 780, now); }, kGrey));
        now += 0.2;
    }
    bench_figures(state, ms, "p50_ms");
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_LevelsAndTuneFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
