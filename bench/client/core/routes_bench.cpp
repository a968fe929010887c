// Dispatch of one stream event to the model that registered it, with 100 rows registered (p50,
// p99 over single dispatches), and of one answer by its handler name.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client/core/client_routes.h"

namespace {

constexpr int kRows = 100;
// Both handlers only add to this, so the measured time is the search for the row and the call, not
// the work of a model.
int g_heard = 0;

void on_event(client_state *, const char *, const char *) { g_heard++; }
void on_answer(client_state *, const char *, const char *) { g_heard++; }

// 50 event rows (streams s00..s49, every fifth typed) and 50 answer rows, as ten models of ten.
struct Registered {
    // The rows hold pointers into these strings, so names has to live as long as rows and stay
    // unchanged once the rows are built.
    std::vector<std::string> names;
    std::vector<cr_row> rows;
    Registered() {
        // The library may run a benchmark function more than once, and each run builds this struct
        // again. Without the reset the rows would add up past 100.
        cr_reset();
        names.reserve(kRows * 2);
        for (int i = 0; i < kRows; i++) {
            char name[32];
            std::snprintf(name, sizeof name, i < kRows / 2 ? "s%02d" : "cs_model_%02d_on_resp", i);
            names.push_back(name);
        }
        // A second loop, because a growing vector moves its strings, and a short one such as "s00"
        // keeps its text inside itself; a pointer taken earlier could dangle. Row 25 becomes
        // stream s25 with type "done" (25 % 5 == 0), and row 77 answers to cs_model_77_on_resp.
        for (int i = 0; i < kRows; i++) {
            if (i < kRows / 2)
                rows.push_back({.stream = names[i].c_str(), .type = i % 5 == 0 ? "done" : nullptr, .on_event = on_event,
                                .answer = nullptr, .on_answer = nullptr});
            else
                rows.push_back({.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = names[i].c_str(),
                                .on_answer = on_answer});
        }
        for (int m = 0; m < 10; m++) cr_register("bench model", rows.data() + m * 10, 10);
    }
};

// Sorts the caller's samples in place. With 1,000 samples p50 is index 500 and p99 index 990; with
// none, no counter is set.
void report_percentiles(benchmark::State &state, std::vector<double> &ns) {
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
}

void BM_EventDispatch100Rows(benchmark::State &state) {
    Registered r;
    // The stream and type fit row 25, one of the typed rows, so the dispatch also has to compare
    // the type.
    const char *event = "{\"stream\":\"s25\",\"type\":\"done\",\"id\":42,\"text\":\"a line of the stream\"}";
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(cr_event(nullptr, "s25", event));
        const auto t1 = std::chrono::steady_clock::now();
        // Samples stop at the reserved 1,048,576 or so, and the vector never grows in the loop.
        // The percentiles of a longer run therefore describe its first dispatches.
        if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    report_percentiles(state, ns);
    cr_reset();
}
BENCHMARK(BM_EventDispatch100Rows);

void BM_AnswerDispatch100Rows(benchmark::State &state) {
    Registered r;
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(cr_answer(nullptr, "cs_model_77_on_resp", "{\"type\":\"ok\"}", nullptr));
        const auto t1 = std::chrono::steady_clock::now();
        if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    report_percentiles(state, ns);
    // The routes are cleared while r still exists, so no registered row is left pointing at freed
    // names.
    cr_reset();
}
BENCHMARK(BM_AnswerDispatch100Rows);

}  // namespace

BENCHMARK_MAIN();
