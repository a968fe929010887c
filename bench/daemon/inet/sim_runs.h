// The figures of air benchmarks that time runs in simulated milliseconds.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// Sets runs_completed, p50, p95 and max of the runs that completed; an error when none did.
inline void bench_report_sim_runs(benchmark::State &state, std::vector<double> ms) {
    if (ms.empty()) {
        state.SkipWithError("no run completed");
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto pct = [&](double p) { return ms[std::min(ms.size() - 1, size_t(p * double(ms.size() - 1) + 0.5))]; };
    state.counters["runs_completed"] = double(ms.size());
    state.counters["p50_sim_ms"] = pct(0.50);
    state.counters["p95_sim_ms"] = pct(0.95);
    state.counters["max_sim_ms"] = ms.back();
}
