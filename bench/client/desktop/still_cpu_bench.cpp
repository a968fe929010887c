// The desktop left still: zevra-desktop-test offline under Xvfb with no window open, given 3 s
// to start and settle, then left still for 10 s and stopped. Its whole CPU comes from getrusage
// of the reaped child; the start-up part (read from /proc when the still span begins) is taken
// off, and the rest is the still span's share of one core. With nothing to animate the frame
// loop waits for events, so that share stays below 1 %.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/client/xvfb.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/proc_cpu.h"

namespace {

void BM_DesktopStillCpu(benchmark::State &state) {
    TestTempDir dir{"zevra-desktop-still-bench"};
    Xvfb x;
    if (!x.start(dir.path, "1280x800x24")) return state.SkipWithError("Xvfb did not start");
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        TestChildOptions o;
        o.env = {"XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
                 "DISPLAY=" + x.name()};
        o.split_stderr = true;
        const double cpu0 = children_cpu_seconds();
        TestChild c;
        if (!c.start(ZEVRA_BIN_DIR "/zevra-desktop-test", {"--no-connect", "--desktop"}, dir.path, o))
            return state.SkipWithError("zevra-desktop-test did not start");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double startup = process_cpu_seconds(c.pid);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        c.signal(SIGTERM);
        const int code = c.wait_exit(30000);
        const double still = children_cpu_seconds() - cpu0 - startup;
        if (code != 0) state.SkipWithError("zevra-desktop-test did not stop cleanly");
        state.counters["startup_cpu_ms"] = 1000.0 * startup;
        state.counters["still_cpu_ms"] = 1000.0 * still;
        state.counters["still_cpu_percent"] = 100.0 * still / seconds;
    }
}
BENCHMARK(BM_DesktopStillCpu)->Arg(10)->ArgName("seconds")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
