// Two real zevrad processes on the simulated air (hub program, sample clock on), argument 0 the
// frames air and 1 the audio air (rendered, detected and demodulated): the time from `send` to
// "message_acked" in wall and sample-clock seconds with free pacing, and the CPU of one idle
// daemon with the air paced at real time (goal <= 2.5 % of one core).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/daemon/core/station_pair.h"

namespace {

// The log clock (seconds) of the first output line holding text; -1 when none.
double log_seconds(const std::string &out, const char *text) {
    const size_t at = out.find(text);
    if (at == std::string::npos) return -1;
    const size_t line = out.rfind('\n', at);
    const size_t open = out.find('[', line == std::string::npos ? 0 : line);
    return open == std::string::npos ? -1 : std::strtod(out.c_str() + open + 1, nullptr);
}

// User plus system CPU seconds of a process so far.
double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; rest >> field; i++) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

const char *air_of(const benchmark::State &state) { return state.range(0) ? "audio" : "frames"; }

void SendToAcked(benchmark::State &state) {
    state.SetLabel(air_of(state));
    for (auto _ : state) {
        state.PauseTiming();
        AirHubRun run(ZEVRA_BIN_DIR);
        AirHubOptions o;
        o.air = air_of(state);
        StationOperator a, b;
        if (!station_pair_start(run, o, a, b)) {
            state.SkipWithError("the stations did not start");
            return;
        }
        a.subscribe("notifications");
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello from A\"");
        if (!a.wait_event({"message_acked"}, 20000)) {
            state.SkipWithError("no acknowledgement");
            return;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        const std::string out = run.nodes[0]->output();
        state.counters["wall_s"] = wall;
        state.counters["air_s"] = log_seconds(out, "tx_bulk_ack_delivered") - log_seconds(out, "tx_send_queued");
        state.ResumeTiming();
    }
}
BENCHMARK(SendToAcked)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void IdleDaemonCpu(benchmark::State &state) {
    state.SetLabel(air_of(state));
    AirHubRun run(ZEVRA_BIN_DIR);
    AirHubOptions o;
    o.air = air_of(state);
    o.free_pacing = false;
    StationOperator a, b;
    if (!station_pair_start(run, o, a, b)) {
        state.SkipWithError("the stations did not start");
        return;
    }
    for (auto _ : state) {
        const pid_t pid = run.nodes[0]->pid;
        const double c0 = cpu_seconds(pid);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["cpu_pct"] = 100.0 * (cpu_seconds(pid) - c0) / wall;
    }
}
BENCHMARK(IdleDaemonCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
