// Two real zevrad processes on the simulated air (hub program, sample clock on), argument 0 the
// frames air and 1 the audio air (rendered, detected and demodulated): the time from `send` to
// "message_acked" in wall and sample-clock seconds with free pacing, and the CPU of one idle
// daemon with the air paced at real time (goal <= 2.5 % of one core). On the audio air at real
// time, while A sends B lines back to back: B's CPU (goal <= 7 %), the decode latency from the
// last sample of a burst to the loop's delivery decision (goal p50 <= 15 ms, p95 <= 50 ms) and the
// ACK turnaround from delivery to the ACK burst ready in B's transmitter (goal <= 20 ms), both read
// from B's run log in sample-clock ms (the clock moves in audio blocks and waits for decodes in
// flight, so these count the pipeline's blocks, not CPU time; the ACK's render time is wall ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/proc_cpu.h"

namespace {

// The log clock (seconds) of the first output line holding text; -1 when none.
double log_seconds(const std::string &out, const char *text) {
    const size_t at = out.find(text);
    if (at == std::string::npos) return -1;
    const size_t line = out.rfind('\n', at);
    const size_t open = out.find('[', line == std::string::npos ? 0 : line);
    return open == std::string::npos ? -1 : std::strtod(out.c_str() + open + 1, nullptr);
}

// The number after "key=" in a log line (-1 when absent).
double field(const std::string &line, const char *key) {
    const size_t at = line.find(std::string(" ") + key + "=");
    return at == std::string::npos ? -1 : std::strtod(line.c_str() + at + std::strlen(key) + 2, nullptr);
}

double log_line_seconds(const std::string &line) {
    const size_t open = line.find('[');
    return open == std::string::npos ? -1 : std::strtod(line.c_str() + open + 1, nullptr);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// From a receiving station's log: the decode latency of each delivered burst (the loop's delivery
// decision after the end of the last burst detected, the sample clock counting 12 samples a ms
// from the first one captured) and the ACK turnaround (delivery to the next burst rendered).
void read_receiver_log(const std::string &out, std::vector<double> *decode_ms, std::vector<double> *ack_ms,
                       std::vector<double> *ack_render_ms) {
    std::istringstream in(out);
    std::string line;
    double last_end_ms = -1, delivered_s = -1;
    while (std::getline(in, line)) {
        const double t = log_line_seconds(line);
        if (line.find("rx_dispatch") != std::string::npos) {
            const double sync = field(line, "sync_abs"), n = field(line, "samples");
            if (sync >= 0 && n > 0) last_end_ms = (sync + n) / 12.0;
        } else if (line.find("mac_decision") != std::string::npos &&
                   line.find("SB_COMPLETE_DELIVER") != std::string::npos && last_end_ms >= 0) {
            decode_ms->push_back(t * 1000.0 - last_end_ms);
        } else if (line.find("rx_message_delivered") != std::string::npos) {
            delivered_s = t;
        } else if (line.find("tx_burst_encoded") != std::string::npos && delivered_s >= 0) {
            ack_ms->push_back((t - delivered_s) * 1000.0);
            ack_render_ms->push_back(field(line, "render_ms"));  // wall time of the render itself
            delivered_s = -1;
        }
    }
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
        const double c0 = process_cpu_seconds(pid);
        const auto t0 = std::chrono::steady_clock::now();
        // ZEVRA_IDLE_SECONDS lengthens the window, e.g. to attach a profiler to the daemon.
        const char *seconds = std::getenv("ZEVRA_IDLE_SECONDS");
        std::this_thread::sleep_for(std::chrono::seconds(seconds ? std::max(1, std::atoi(seconds)) : 5));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["cpu_pct"] = 100.0 * (process_cpu_seconds(pid) - c0) / wall;
    }
}
BENCHMARK(IdleDaemonCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReceivingAudioAir(benchmark::State &state) {
    constexpr int kLines = 8;
    for (auto _ : state) {
        AirHubRun run(ZEVRA_BIN_DIR);
        AirHubOptions o;
        o.air = "audio";
        o.free_pacing = false;
        StationOperator a, b;
        if (!station_pair_start(run, o, a, b)) {
            state.SkipWithError("the stations did not start");
            return;
        }
        a.subscribe("notifications");
        const pid_t pid = run.nodes[1]->pid;
        const double c0 = process_cpu_seconds(pid);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kLines; i++)
            a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"line " + std::to_string(i) + " from A\"");
        if (!a.wait_event({"message_acked"}, 60000, kLines)) {
            state.SkipWithError("not every line was acknowledged");
            return;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["b_cpu_pct"] = 100.0 * (process_cpu_seconds(pid) - c0) / wall;
        std::vector<double> decode, ack, render;
        read_receiver_log(run.nodes[1]->output(), &decode, &ack, &render);
        state.counters["bursts"] = double(decode.size());
        state.counters["decode_p50_ms"] = percentile(decode, 0.5);
        state.counters["decode_p95_ms"] = percentile(decode, 0.95);
        state.counters["ack_p50_ms"] = percentile(ack, 0.5);
        state.counters["ack_p95_ms"] = percentile(ack, 0.95);
        state.counters["ack_render_p50_ms"] = percentile(render, 0.5);
        state.counters["ack_render_p95_ms"] = percentile(render, 0.95);
    }
}
BENCHMARK(ReceivingAudioAir)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
