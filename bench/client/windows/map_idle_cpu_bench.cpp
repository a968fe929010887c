// The client's CPU while the World Map is open and nothing happens: zevra-client under Xvfb,
// signed in to a real zevrad on its null sound system, the map window open with the side panel
// closed and then on its Maps tab, left idle for the given seconds once it shows and the start's
// toasts are gone (goal: below 1% of a core); and the same with the desktop alone, no window
// open. Reported as the span's share of one core, the frames a second of that span as the client
// counts them, its frames drawn whole a minute and the share of its frames that had nothing to
// show.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/client/windows/idle_station.h"

namespace {

// One idle spell: the client started with args, waited for until shown is drawn, left 12 s for
// the start's toasts, then measured over seconds; the figures go to the counters.
void idle_run(benchmark::State &state, IdleStation &st, const std::vector<std::string> &args, const char *shown,
              const char *not_shown, const char *counter, int seconds) {
    TestChild c;
    if (!st.client(&c, args)) return state.SkipWithError("zevra-client did not start");
    if (!client_road::wait_for([&] { return client_road::log_has(st.log, shown); }, 60000))
        return state.SkipWithError(not_shown);
    sleep(12);
    c.signal(SIGUSR1);
    const double percent = client_road::cpu_percent_once_shown(c, st.log, shown, 0, seconds);
    c.signal(SIGTERM);
    c.wait_exit(30000);
    if (percent < 0) return state.SkipWithError(not_shown);
    state.counters[counter] = percent;
    state.counters["idle_frames_per_s"] = client_road::frames_per_s(c.errors());
    // How the spell's frames were shown (SIGUSR1 started the counts with it).
    const std::string err = c.errors();
    const auto [frames, span] = frames_of(err);
    const shown_stats how = shown_of(err, frames);
    if (how.read && span > 0) {
        state.counters["whole_per_min"] = 60.0 * how.whole / span;
        state.counters["nothing_share"] = frames ? how.nothing / double(frames) : 0;
    }
}

void BM_WorldMapIdleCpu(benchmark::State &state) {
    IdleStation st{"zevra-map-idle-bench"};
    const std::string failed = st.start();
    if (!failed.empty()) return state.SkipWithError(failed.c_str());
    const int seconds = int(state.range(0));
    const bool maps_tab = state.range(1) != 0;
    for (auto _ : state) {
        // The zoom hint dismissed, every layer on, the panel as asked.
        std::filesystem::create_directories(st.dir.path + "/data/client_data");
        std::ofstream(st.dir.path + "/data/client_data/map_layers.txt")
            << "stations=1\npois=1\nweather=1\ncities=1\nlegend=1\nnet=1\nlinks=1\nlinkpanel=1\npacks=1\n"
               "hintdone=1\ndaycolors=0\ngrid=1\npanel="
            << (maps_tab ? 2 : 0) << "\n";
        idle_run(state, st, {"--solo", "--nav", "map:48.2,16.4,100", "--draw-stats"}, "Objects (0)",
                 "the World Map did not show", "map_idle_cpu_percent", seconds);
    }
}
BENCHMARK(BM_WorldMapIdleCpu)
    ->Args({60, 0})
    ->Args({60, 1})
    ->ArgNames({"seconds", "maps_tab"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The desktop alone: signed in, no window open, the start's toasts gone.
void BM_DesktopIdleCpu(benchmark::State &state) {
    IdleStation st{"zevra-desk-idle-bench"};
    const std::string failed = st.start();
    if (!failed.empty()) return state.SkipWithError(failed.c_str());
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        idle_run(state, st, {"--solo", "--draw-stats"}, "Zevra", "the desktop did not show", "desktop_idle_cpu_percent",
                 seconds);
    }
}
BENCHMARK(BM_DesktopIdleCpu)->Args({60})->ArgNames({"seconds"})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
