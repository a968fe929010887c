// The client's CPU while a real distress call flashes the banner: zevra-client under Xvfb against
// a scripted station that reports one call heard, left otherwise idle for the given seconds once
// the banner shows and the start's toasts are gone. Reported as the span's share of one core, and
// the frames a second of the whole run as the client counts them: the loop draws only as often as
// the flash needs, not as fast as it can.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/control_datagram.h"
#include "tests/client/xvfb.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/client/client_road.h"

namespace {

using client_road::log_has;

void BM_EmergencyBannerCpu(benchmark::State &state) {
    TestTempDir dir{"zevra-banner-cpu-bench"};
    Xvfb x;
    if (!x.start(dir.path, "1280x800x24")) return state.SkipWithError("Xvfb did not start");
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        FakeDaemon fake;
        std::atomic<bool> done{false}, pushed{false};
        std::thread station([&] {
            std::string cmd;
            while (!done.load()) {
                if (!fake.next_command(&cmd, 20)) continue;
                const std::string name = fake_command_name(cmd);
                fake.answer(cmd, name == "auth" ? "{\"type\":\"auth\",\"client_id\":9,\"role\":\"operator\"}"
                                                : "{\"type\":\"ok\"}");
                if (name == "subscribe" && !pushed.exchange(true))
                    fake.send(CTRL_TYPE_EVENT,
                              "{\"stream\":\"emergency\",\"type\":\"emergency_received\",\"incident_seq\":1,\"crc16\":"
                              "21,\"call_kind\":\"real\",\"identity\":\"N0ONE\",\"detail\":\"BOAT TAKING WATER\","
                              "\"severity\":1,\"nature\":2,\"env\":1}");
            }
        });
        const std::string log = dir.path + "/text.log";
        std::filesystem::remove(log);
        TestChildOptions o;
        o.env = client_road::env_of(dir, x.name());
        o.split_stderr = true;
        TestChild c;
        if (!c.start(ZEVRA_BIN_DIR "/zevra-client",
                     {"--host", "127.0.0.1", "--port", std::to_string(fake.port), "--password", "x", "--open",
                      "emergency", "--solo", "--nav", "emergency:declare", "--text-log", log, "--draw-stats"},
                     dir.path, o)) {
            done = true;
            station.join();
            return state.SkipWithError("zevra-client did not start");
        }
        // The start's toasts and their animation run out first: the span is the flash alone.
        const double percent =
            client_road::cpu_percent_once_shown(c, log, "Emergency heard from N0ONE", 12, seconds);
        c.signal(SIGTERM);
        c.wait_exit(30000);
        done = true;
        station.join();
        if (percent < 0) return state.SkipWithError("the banner did not show");
        state.counters["flash_cpu_ms"] = 10.0 * percent * seconds;
        state.counters["flash_cpu_percent"] = percent;
        // The client's own count of the frames of its whole run, printed as it exits.
        state.counters["frames_per_s"] = client_road::frames_per_s(c.errors());
    }
}
BENCHMARK(BM_EmergencyBannerCpu)->Arg(30)->ArgName("seconds")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
