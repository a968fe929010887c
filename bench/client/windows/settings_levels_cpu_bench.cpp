// The client's CPU while the Levels and Tune section of the Settings window shows: zevra-client
// under Xvfb against a real zevrad on its null sound system, the section asking the meters five
// times a second, left otherwise idle for the given seconds once the meters show. Reported as the
// span's share of one core.
#include <benchmark/benchmark.h>

#include <signal.h>

#include "bench/client/windows/idle_station.h"

namespace {

void BM_LevelsAndTuneCpu(benchmark::State &state) {
    IdleStation st{"zevra-levels-cpu-bench"};
    const std::string failed = st.start();
    if (!failed.empty()) return state.SkipWithError(failed.c_str());
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        TestChild c;
        if (!st.client(&c, {"--desktop", "--open", "settings", "--solo", "--nav", "settings:levels"}))
            return state.SkipWithError("zevra-client did not start");
        const double percent = client_road::cpu_percent_once_shown(c, st.log, "TX level", 0, seconds);
        c.signal(SIGTERM);
        c.wait_exit(30000);
        if (percent < 0) return state.SkipWithError("the Levels and Tune section did not show");
        state.counters["levels_cpu_ms"] = 10.0 * percent * seconds;
        state.counters["levels_cpu_percent"] = percent;
    }
}
BENCHMARK(BM_LevelsAndTuneCpu)->Arg(30)->ArgName("seconds")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
