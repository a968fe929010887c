// The internet worker: time from a post to its job running (p50 and p99 as counters).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/log.h"
#include "daemon/inet/inet_worker.h"

namespace {

// Shared between the posting thread and the job. A negative waited_us means the job has not run
// yet; posted is written before the post and only read afterwards.
struct Stamp {
    std::chrono::steady_clock::time_point posted;
    std::atomic<double> waited_us{-1};
};

void run(void *data) {
    auto *s = static_cast<Stamp *>(data);
    s->waited_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - s->posted).count();
}

void BM_PostToRun(benchmark::State &state) {
    log_init(0);
    log_set_stdout_suppressed(true);
    inet_worker *w = inet_worker_create();
    std::vector<double> us;
    for (auto _ : state) {
        // Lives on this thread's stack, so the pass must not end before the job has stored
        // waited_us through the pointer; the yield loop ensures that.
        Stamp s;
        s.posted = std::chrono::steady_clock::now();
        inet_worker_post(w, run, nullptr, &s);
        while (s.waited_us < 0) std::this_thread::yield();
        us.push_back(s.waited_us);
    }
    inet_worker_destroy(w);
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        // With 2000 sorted samples these pick indexes 1000 and 1980.
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
}
BENCHMARK(BM_PostToRun)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
