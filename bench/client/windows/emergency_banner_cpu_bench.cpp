// The client's CPU while a real distress call flashes the banner: zevra-client under Xvfb against
// a scripted station that reports one call heard, left otherwise idle for the given seconds once
// the banner shows and the start's toasts are gone. Reported as the span's share of one core, and
// the frames a second of the whole run as the client counts them: the loop draws only as often as
// the flash needs, not as fast as it can.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
#include "tests/support/proc_cpu.h"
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
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!log_has(log, "Emergency heard from N0ONE") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const bool shown = log_has(log, "Emergency heard from N0ONE");
        // The start's toasts and their animation run out first: the span is the flash alone.
        if (shown) std::this_thread::sleep_for(std::chrono::seconds(12));
        const double cpu0 = process_cpu_seconds(c.pid);
        if (shown) std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double spent = process_cpu_seconds(c.pid) - cpu0;
        c.signal(SIGTERM);
        c.wait_exit(30000);
        done = true;
        station.join();
        if (!shown) return state.SkipWithError("the banner did not show");
        state.counters["flash_cpu_ms"] = 1000.0 * spent;
        state.counters["flash_cpu_percent"] = 100.0 * spent / seconds;
        // The client's own count of the frames of its whole run, printed as it exits.
        const std::string err = c.errors();
        const size_t at = err.find("[client] frames ");
        unsigned long long frames = 0, unfocused = 0;
        double run_s = 0;
        if (at != std::string::npos &&
            std::sscanf(err.c_str() + at, "[client] frames %llu (%llu unfocused) in %lf s", &frames, &unfocused,
                        &run_s) == 3 &&
            run_s > 0)
            state.counters["frames_per_s"] = double(frames) / run_s;
    }
}
BENCHMARK(BM_EmergencyBannerCpu)->Arg(30)->ArgName("seconds")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
