// The figures of air benchmarks that time runs in simulated milliseconds.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/air_hub_run.h"

// The runs to make: ZEVRA_BENCH_RUNS when set to a positive number, else the benchmark's own.
inline int bench_sim_runs_wanted(int fallback) {
    const char *v = std::getenv("ZEVRA_BENCH_RUNS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

// A callsign of its own for each run: the slots a station draws hash its callsign, so runs that
// all use one pair would time one draw again and again. prefix is one or two letters.
inline std::string bench_sim_callsign(const std::string &prefix, int seed) {
    const auto n = uint32_t(seed) * 2654435761u;
    return prefix + char('0' + seed % 10) + char('A' + n % 26) + char('A' + (n >> 8) % 26) +
           char('A' + (n >> 16) % 26);
}

// Links of one level between every two of the nodes (in both directions).
inline std::vector<std::string> bench_sim_links(int nodes, int db) {
    std::vector<std::string> links;
    for (int from = 1; from <= nodes; from++)
        for (int to = 1; to <= nodes; to++)
            if (from != to)
                links.push_back(std::to_string(from) + ":" + std::to_string(to) + ":" + std::to_string(db));
    return links;
}

// True when ZEVRA_BENCH_LOGS names a folder for the runs' station logs (set AirHubOptions::keep_logs).
inline bool bench_sim_logs_wanted() {
    const char *dir = std::getenv("ZEVRA_BENCH_LOGS");
    return dir && *dir;
}

// Copies each node's log of a run into ZEVRA_BENCH_LOGS/name/node_N.log, to see where the time
// of a run goes; nothing when the variable is not set.
inline void bench_sim_keep_logs(const AirHubRun &run, int nodes, const std::string &name) {
    if (!bench_sim_logs_wanted()) return;
    const std::filesystem::path to = std::filesystem::path(std::getenv("ZEVRA_BENCH_LOGS")) / name;
    std::error_code ec;
    std::filesystem::create_directories(to, ec);
    for (int n = 1; n <= nodes; n++)
        std::filesystem::copy_file(run.log_path(n), to / ("node_" + std::to_string(n) + ".log"),
                                   std::filesystem::copy_options::overwrite_existing, ec);
}

// A run that did not complete says why on stderr (the figures count only completed runs).
inline double bench_sim_failed(int seed, const char *why) {
    std::fprintf(stderr, "run %d did not complete: %s\n", seed, why);
    return -1;
}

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
