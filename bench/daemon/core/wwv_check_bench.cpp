// A whole WWV check on a real zevrad with the test radio, on the hub's audio air with the sample
// clock (the hub plays WWV 2.5 s ahead of the station's clock; the radio's dial reads 0.5 ppm
// high): how long the check takes in simulated seconds (the daemon's log clock from the command to
// "wwv_check_end") and in real seconds, the time error of the clock it set (step_ms against the
// 2.5 s played; goal 50 ms) and the error of the fitted correction (goal 0.01 ppm).
// ZEVRA_WWV_CHECK_RUNS (default 1) sets the number of checks, each on a fresh station.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/daemon/core/wwv_station.h"

namespace {

constexpr int64_t kDeltaMs = 2500;
constexpr double kRadioPpm = 0.5;

struct CheckRun {
    bool done = false;
    double sim_s = -1, real_s = -1, time_err_ms = 1e9, ppm_err = 1e9;
};

CheckRun one_check() {
    CheckRun r;
    AirHubRun run(ZEVRA_BIN_DIR);
    StationOperator op;
    if (!wwv_station_start(run, op, kDeltaMs, kRadioPpm)) return r;
    ZevradChild &z = *run.nodes[0];
    const auto t0 = std::chrono::steady_clock::now();
    op.cmd("\"command\":\"wwv_check\"");
    if (!z.wait_for_output("wwv_check_end", 1800000)) return r;
    r.real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string out = z.output();
    const size_t start = station_output_line(out, {"cmd_wwv_check"});
    const size_t end = station_output_line(out, {"wwv_check_end"});
    r.done = station_output_line(out, {"wwv_check_end", "end=done"}) != std::string::npos;
    r.sim_s = station_line_seconds(out, end) - station_line_seconds(out, start);
    const size_t set = station_output_line(out, {"wwv_time_set", "ok=true"});
    if (set != std::string::npos) r.time_err_ms = station_line_number(out, set, "step_ms") - double(kDeltaMs);
    const size_t cal = station_output_line(out, {"freq_cal_set"});
    if (cal != std::string::npos) r.ppm_err = station_line_number(out, cal, "ppm") - kRadioPpm;
    return r;
}

void BM_WwvWholeCheck(benchmark::State &state) {
    const char *env = std::getenv("ZEVRA_WWV_CHECK_RUNS");
    const int runs = env && std::atoi(env) > 0 ? std::atoi(env) : 1;
    double sim = 0, real = 0, worst_time = 0, worst_ppm = 0;
    int done = 0;
    for (auto _ : state) {
        for (int i = 0; i < runs; i++) {
            const CheckRun r = one_check();
            if (!r.done) continue;
            done++;
            sim += r.sim_s;
            real += r.real_s;
            worst_time = std::fmax(worst_time, std::fabs(r.time_err_ms));
            worst_ppm = std::fmax(worst_ppm, std::fabs(r.ppm_err));
        }
    }
    state.counters["checks_done"] = done;
    state.counters["sim_s"] = done ? sim / done : -1;
    state.counters["real_s"] = done ? real / done : -1;
    state.counters["worst_time_err_ms"] = done ? worst_time : -1;
    state.counters["worst_ppm_err"] = done ? worst_ppm : -1;
    std::printf(
        "wwv whole check: %d of %d done, %.1f simulated s, %.1f real s, time error <= %.1f ms "
        "(goal 50), correction error <= %.4f ppm (goal 0.01)\n",
        done, runs, done ? sim / done : -1.0, done ? real / done : -1.0, worst_time, worst_ppm);
}
BENCHMARK(BM_WwvWholeCheck)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
