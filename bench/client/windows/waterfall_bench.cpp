// The Waterfall window's costs under Xvfb (software OpenGL), each picture waited for with glFinish:
// the window at its 640 x 360 with the flat view over a full ring of lines and one new station
// row a picture (10 rows a second at 10 pictures a second), with the flat body's own figures
// from --draw-stats' counters printed after; the isometric view over 300 drawings, with the
// detail level it settled on and its median; and the CPU of a signed-in zevra-client with the
// Waterfall open but not the active window, against a real zevrad on its null sound system (a
// quiet air: rows of silence); and receiving: the Waterfall the active window of a client signed
// in to a zevrad on the hub's audio air with white noise (10 rows a second, each its own).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/toolkit/draw_stats.h"
#include "client/models/audio_model.h"
#include "client/models/models.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/windows/waterfall_cfg.h"
#include "client/windows/waterfall_iso.h"
#include "client/windows/waterfall_window.h"
#include "bench/client/windows/idle_station.h"
#include "tests/client/window_record.h"
#include "tests/support/air_hub_run.h"
#include "tests/support/bench_client.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

namespace {

constexpr int kW = 640, kH = 360;

RlWindow &window() {
    static RlWindow w;
    static TestTempDir config{"zevra-wf-bench-config"};
    static bool opened = [] {
        // The settings record is read from a folder of the run's own, never the operator's.
        setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
        if (!w.open(kW, kH)) return false;
        // The client's fonts beside the built programs, as the client finds them.
        const std::string here = std::filesystem::current_path();
        if (chdir(ZEVRA_BIN_DIR) != 0 || !vs_fonts_load() || chdir(here.c_str()) != 0)
            std::fprintf(stderr, "the client's fonts are not in " ZEVRA_BIN_DIR "/resources/fonts\n");
        return true;
    }();
    (void)opened;
    return w;
}

// A station row: noise about -70 dB with a signal in the 900 Hz channel.
void push_row(client_state *cs, std::mt19937 &rng) {
    std::normal_distribution<double> noise(70, 12);
    uint8_t row[SPECTRUM_BINS];
    for (int i = 0; i < SPECTRUM_BINS; i++) row[i] = uint8_t(std::clamp(noise(rng), 0.0, 255.0));
    for (int i = 78; i < 102; i++) row[i] = uint8_t(200 + rng() % 50);
    spectrum_ring_push(&cs->audio->spectrum_rows, row, SPECTRUM_BINS);
    cs->audio->spectrum = spectrum_format{.bin_hz = 10, .db_lo = -90, .db_hi = -10, .n = SPECTRUM_BINS, .at_ms = 0};
}

client_state *station_view(std::mt19937 &rng, int rows) {
    vsh_level_set(VSH_FLAT);
    vui_init();
    client_state *cs = client_state_create();
    if (!cs || !client_models_create(cs)) return nullptr;
    for (int i = 0; i < rows; i++) push_row(cs, rng);
    return cs;
}

// One picture of the window, waited for; its milliseconds.
double picture(client_state *cs, vd_window *w) {
    PollInputEvents();
    vin_begin_frame();
    BeginDrawing();
    ClearBackground(Color{0, 128, 128, 255});
    vui_begin_frame();
    draw_stats_finish();
    const double t0 = draw_stats_now_ms();
    waterfall_window_draw(w, cs, Rectangle{0, 0, kW, kH});
    draw_stats_finish();
    const double ms = draw_stats_now_ms() - t0;
    vui_end_frame();
    EndDrawing();
    return ms;
}

void figures(benchmark::State &state, std::vector<double> ms, const char *prefix) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters[std::string(prefix) + "median_ms"] = ms[ms.size() / 2];
    state.counters[std::string(prefix) + "p95_ms"] = ms[std::min(ms.size() - 1, size_t(ms.size() * 0.95))];
}

void set_view(int view) {
    wf_settings *s = wf_cfg();
    s->view = view;
    s->speed = 1;
    s->fps = 10;
}

// The isometric view: 300 drawings with its detail control on (the draw statistics off), the
// level it settled on and the window's median over the last 100; then 100 drawings more with
// the draw statistics on (which hold the level), whose body figures the flat run prints. Runs
// first: the statistics stay on for the rest of the program.
void BM_WaterfallIsometricDetail(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    std::mt19937 rng(11);
    client_state *cs = station_view(rng, 100);
    if (!cs) return state.SkipWithError("no client state");
    TestWindow win(waterfall_window_make, waterfall_window_free, cs);
    set_view(1);
    std::vector<double> ms;
    for (auto _ : state) {
        ms.clear();
        for (int i = 0; i < 300; i++) {
            push_row(cs, rng);
            const double t = picture(cs, win.get());
            if (i >= 200) ms.push_back(t);
        }
    }
    figures(state, ms, "window_");
    state.counters["detail_level"] = wf_iso_detail_level(waterfall_window_iso(win.get()));
    draw_stats_enable();
    for (int i = 0; i < 100; i++) {
        push_row(cs, rng);
        picture(cs, win.get());
    }
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_WaterfallIsometricDetail)->Unit(benchmark::kMillisecond)->Iterations(1);

// The flat view over a full picture, one new row each picture. The window's figures are
// counters; the bodies' own (between --draw-stats' marks, both views) are printed after the run.
void BM_WaterfallFlatPicture(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    std::mt19937 rng(7);
    client_state *cs = station_view(rng, 1100);
    if (!cs) return state.SkipWithError("no client state");
    TestWindow win(waterfall_window_make, waterfall_window_free, cs);
    set_view(0);
    draw_stats_enable();
    std::vector<double> ms;
    for (int i = 0; i < 30; i++) picture(cs, win.get());
    for (auto _ : state) {
        push_row(cs, rng);
        ms.push_back(picture(cs, win.get()));
    }
    figures(state, ms, "window_");
    draw_stats_report();
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_WaterfallFlatPicture)->Unit(benchmark::kMillisecond)->Iterations(600);

// zevra-client signed in to zevrad with the Waterfall open behind the active window, left
// alone for the given seconds once the station's rows show (and the start's toasts ran out): its
// share of one core. With the
// second argument 0 the same client without the Waterfall, for the share the rest of the
// client takes on this machine.
void BM_WaterfallInactiveCpu(benchmark::State &state) {
    IdleStation st{"zevra-wf-cpu-bench"};
    const std::string failed = st.start();
    if (!failed.empty()) return state.SkipWithError(failed.c_str());
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        TestChild c;
        std::vector<std::string> args = {"--desktop", "--solo"};
        if (state.range(1)) args.insert(args.end(), {"--open", "waterfall"});
        args.insert(args.end(), {"--open", "notifications"});
        if (!st.client(&c, args)) return state.SkipWithError("zevra-client did not start");
        // The station's rows in the strip (or the other window), then 12 s for the start's toasts.
        const char *shown = state.range(1) ? "301 bins, 10 Hz apart, -90 to -10 dB" : "Notifications";
        const double percent = client_road::cpu_percent_once_shown(c, st.log, shown, 12, seconds);
        c.signal(SIGTERM);
        c.wait_exit(30000);
        if (percent < 0) return state.SkipWithError("the windows did not show");
        state.counters["cpu_percent"] = percent;
    }
}
BENCHMARK(BM_WaterfallInactiveCpu)
    ->Args({60, 1})
    ->Args({60, 0})
    ->ArgNames({"seconds", "waterfall"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Receiving: one zevrad on the hub's audio air in real time, hearing white noise, and a client
// under Xvfb with the Waterfall open and active (its picture rate 10 a second), left alone for
// the given seconds once the station's rows show: the client's share of one core and how its
// frames were shown.
void BM_WaterfallReceivingCpu(benchmark::State &state) {
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.nodes = 1;
    o.free_pacing = false;
    o.sample_clock = false;
    o.noise_snr = "0";
    o.extra = {"--password", "pw"};
    if (!run.start(o)) return state.SkipWithError("the hub and its station did not start");
    TestTempDir dir{"zevra-wf-rx-bench"};
    Xvfb x;
    if (!x.start(dir.path, "1280x800x24")) return state.SkipWithError("Xvfb did not start");
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        const std::string log = dir.path + "/text.log";
        std::filesystem::remove(log);
        TestChild c;
        TestChildOptions co;
        co.env = client_road::env_of(dir, x.name());
        co.split_stderr = true;
        if (!bench_client_start(&c, {"--host", "127.0.0.1", "--port", std::to_string(run.ports[0]), "--password", "pw",
                                     "--text-log", log, "--desktop", "--solo", "--open", "waterfall", "--draw-stats"},
                                dir.path, co))
            return state.SkipWithError("zevra-client did not start");
        if (!client_road::wait_for([&] { return client_road::log_has(log, "301 bins, 10 Hz apart"); }, 60000))
            return state.SkipWithError("the station's rows did not show");
        sleep(12);
        c.signal(SIGUSR1);
        const double cpu0 = process_cpu_seconds(c.pid);
        sleep(unsigned(seconds));
        const double percent = 100.0 * (process_cpu_seconds(c.pid) - cpu0) / seconds;
        c.signal(SIGTERM);
        c.wait_exit(30000);
        state.counters["cpu_percent"] = percent;
        const std::string err = c.errors();
        const auto [frames, span] = frames_of(err);
        state.counters["frames_per_s"] = span > 0 ? double(frames) / span : 0;
        const shown_stats shown = shown_of(err, frames);
        if (shown.read && span > 0) state.counters["whole_per_min"] = 60.0 * shown.whole / span;
        if (shown.pixels_percent >= 0) state.counters["pixels_drawn_percent"] = shown.pixels_percent;
    }
}
BENCHMARK(BM_WaterfallReceivingCpu)
    ->Args({60})
    ->ArgNames({"seconds"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
