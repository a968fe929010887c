// The costs of shown times and cached applet icons without a window: vui_format_epoch in every
// style, and one lookup of an icon the cache already holds.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "client/toolkit/aic_cache.h"
#include "client/toolkit/vui_time.h"

namespace {

void BM_FormatEpochEveryStyle(benchmark::State &state) {
    char buf[64];
    int64_t t = 1700000000;
    int n = 0;
    for (auto _ : state) {
        for (int style = 0; style <= 11; style++) n += vui_format_epoch(t, style, 1700000100, buf, sizeof buf);
        t += 977;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * 12);
}
BENCHMARK(BM_FormatEpochEveryStyle)->Unit(benchmark::kNanosecond);

void BM_AppletIconCachedLookup(benchmark::State &state) {
    static aic_cache c{};
    bool fresh, replaced;
    for (int i = 0; i < AIC_SLOTS; i++) {
        char text[32];
        std::snprintf(text, sizeof text, "v1 B%d", i);
        aic_lookup(&c, text, 32, 0, i / 4, &fresh, &replaced);
    }
    int frame = 1000;
    for (auto _ : state) benchmark::DoNotOptimize(aic_lookup(&c, "v1 B127", 32, 0, frame++, &fresh, &replaced));
    aic_free(&c);
}
BENCHMARK(BM_AppletIconCachedLookup)->Unit(benchmark::kNanosecond);

}  // namespace
BENCHMARK_MAIN();
