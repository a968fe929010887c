// The client's CPU while the World Map is open and nothing happens: zevra-client under Xvfb,
// signed in to a real zevrad on its null sound system, the map window open with the side panel
// closed and then on its Maps tab, left idle for the given seconds once it shows and the start's
// toasts are gone (goal: below 1% of a core). Reported as the span's share of one core and the
// frames a second of that span as the client counts them.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/client/windows/idle_station.h"

namespace {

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
        TestChild c;
        if (!st.client(&c, {"--solo", "--nav", "map:48.2,16.4,100", "--draw-stats"}))
            return state.SkipWithError("zevra-client did not start");
        // The start's toasts run out first; the frame count starts again with the idle spell.
        if (!client_road::wait_for([&] { return client_road::log_has(st.log, "Objects (0)"); }, 60000))
            return state.SkipWithError("the World Map did not show");
        sleep(12);
        c.signal(SIGUSR1);
        const double percent = client_road::cpu_percent_once_shown(c, st.log, "Objects (0)", 0, seconds);
        c.signal(SIGTERM);
        c.wait_exit(30000);
        if (percent < 0) return state.SkipWithError("the World Map did not show");
        state.counters["map_idle_cpu_percent"] = percent;
        state.counters["idle_frames_per_s"] = client_road::frames_per_s(c.errors());
    }
}
BENCHMARK(BM_WorldMapIdleCpu)
    ->Args({60, 0})
    ->Args({60, 1})
    ->ArgNames({"seconds", "maps_tab"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
