// The client's CPU while the World Map's right-click menu stands open and nothing else happens:
// zevra-client under Xvfb, signed in to a real zevrad on its null sound system, the map open
// (solo), the menu opened by a right click in its middle and left open for the given seconds once
// the start's toasts are gone (goal: no more than the still desktop's); the map without its menu
// (menu = 0) and the still desktop alone beside it, measured the same way. Reported as the span's share of one core and the frames
// a second of the client's whole run. ZEVRA_BENCH_CLIENT_BEFORE may name another zevra-client (an
// older build) to measure beside this build's in the same run (before = 1).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/client/windows/idle_station.h"

namespace {

// The menu's first row, drawn while it stands open.
constexpr const char *kMenuRow = "Place a map object here";

// The zevra-client to measure: this build's, or the older one named for the before runs ("" when
// none is named).
std::string client_program(bool before) {
    if (!before) return ZEVRA_BIN_DIR "/zevra-client";
    const char *other = std::getenv("ZEVRA_BENCH_CLIENT_BEFORE");
    return other ? other : "";
}

// One spell: the client started with args, shown drawn and the start's toasts gone (12 s); with
// the map's menu opened by a right click in the middle first when asked, then measured over
// seconds.
void cpu_run(benchmark::State &state, IdleStation &st, bool before, const std::vector<std::string> &options,
             const char *shown, bool menu, const char *counter, int seconds) {
    const std::string program = client_program(before);
    if (program.empty()) return state.SkipWithError("ZEVRA_BENCH_CLIENT_BEFORE names no client");
    std::filesystem::remove(st.log);
    std::vector<std::string> args = {"--host",     "127.0.0.1", "--port",     std::to_string(st.port),
                                     "--password", "pw",        "--text-log", st.log};
    args.insert(args.end(), options.begin(), options.end());
    TestChild c;
    TestChildOptions o;
    o.env = client_road::env_of(st.dir, st.x.name());
    o.split_stderr = true;
    if (!c.start(program, args, st.dir.path, o)) return state.SkipWithError("zevra-client did not start");
    if (!client_road::wait_for([&] { return client_road::log_has(st.log, shown); }, 60000))
        return state.SkipWithError("the window did not show");
    sleep(12);
    if (menu) {
        if (!client_road::xdo(st.x.name(), st.dir.path,
                              {"mousemove", "--window", "%1", "640", "400", "sleep", "0.3", "click", "3"}) ||
            !client_road::wait_for([&] { return client_road::log_has(st.log, kMenuRow); }, 20000))
            return state.SkipWithError("the map's menu did not open");
        sleep(2);
    }
    const double percent = client_road::cpu_percent_once_shown(c, st.log, shown, 0, seconds);
    c.signal(SIGTERM);
    c.wait_exit(30000);
    if (percent < 0) return state.SkipWithError("nothing measured");
    state.counters[counter] = percent;
    state.counters["frames_per_s"] = client_road::frames_per_s(c.errors());
}

void BM_WorldMapMenuOpenCpu(benchmark::State &state) {
    IdleStation st{"zevra-map-menu-bench"};
    const std::string failed = st.start();
    if (!failed.empty()) return state.SkipWithError(failed.c_str());
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        std::filesystem::create_directories(st.dir.path + "/data/client_data");
        std::ofstream(st.dir.path + "/data/client_data/map_layers.txt")
            << "stations=1\npois=1\nweather=1\ncities=1\nlegend=1\nnet=1\nlinks=1\nlinkpanel=1\npacks=1\n"
               "hintdone=1\ndaycolors=0\ngrid=1\npanel=0\n";
        const bool menu = state.range(2) != 0;
        cpu_run(state, st, state.range(1) != 0, {"--solo", "--nav", "map:48.2,16.4,100", "--draw-stats"},
                "Objects (0)", menu, menu ? "map_menu_cpu_percent" : "map_still_cpu_percent", seconds);
    }
}
BENCHMARK(BM_WorldMapMenuOpenCpu)
    ->Args({30, 1, 1})
    ->Args({30, 0, 1})
    ->Args({30, 0, 0})
    ->ArgNames({"seconds", "before", "menu"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The still desktop beside it: signed in, no window open, the start's toasts gone.
void BM_StillDesktopCpu(benchmark::State &state) {
    IdleStation st{"zevra-still-desk-bench"};
    const std::string failed = st.start();
    if (!failed.empty()) return state.SkipWithError(failed.c_str());
    const int seconds = int(state.range(0));
    for (auto _ : state)
        cpu_run(state, st, state.range(1) != 0, {"--solo", "--draw-stats"}, "Zevra", false,
                "desktop_cpu_percent", seconds);
}
BENCHMARK(BM_StillDesktopCpu)
    ->Args({30, 1})
    ->Args({30, 0})
    ->ArgNames({"seconds", "before"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
