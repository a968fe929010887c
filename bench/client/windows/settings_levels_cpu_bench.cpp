// The client's CPU while the Levels and Tune section of the Settings window shows: zevra-client
// under Xvfb against a real zevrad on its null sound system, the section asking the meters five
// times a second, left otherwise idle for the given seconds once the meters show. Reported as the
// span's share of one core.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/client/xvfb.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"
#include "tests/client/client_road.h"

namespace {

using client_road::log_has;

void BM_LevelsAndTuneCpu(benchmark::State &state) {
    TestTempDir dir{"zevra-levels-cpu-bench"};
    Xvfb x;
    if (!x.start(dir.path, "1280x800x24")) return state.SkipWithError("Xvfb did not start");
    const int seconds = int(state.range(0));
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    if (!daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw", "--audio", "null"}))
        return state.SkipWithError("zevrad did not start");
    ControlClient probe(port);
    if (control_wait_for_help(probe).empty()) return state.SkipWithError("zevrad did not answer");
    for (auto _ : state) {
        const std::string log = dir.path + "/text.log";
        std::filesystem::remove(log);
        TestChildOptions o;
        o.env = client_road::env_of(dir, x.name());
        o.split_stderr = true;
        TestChild c;
        if (!c.start(ZEVRA_BIN_DIR "/zevra-client",
                     {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw", "--desktop", "--open",
                      "settings", "--solo", "--nav", "settings:levels", "--text-log", log},
                     dir.path, o))
            return state.SkipWithError("zevra-client did not start");
        const double percent = client_road::cpu_percent_once_shown(c, log, "TX level", 0, seconds);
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
