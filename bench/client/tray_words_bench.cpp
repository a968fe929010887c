// Fitting the tray with every part present, as the desktop does every frame (target <= 5 us).
#include <benchmark/benchmark.h>

#include "client/tray_words.h"

namespace {

void BM_TrayFitEveryPart(benchmark::State &state) {
    const int widths[TW_PARTS] = {50, 20, 60, 60, 100, 30, 90, 120, 70};
    int out[TW_PARTS];
    int available = 300;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tw_fit(widths, TW_SWITCH_MIN, TW_GAP, available, out));
        benchmark::DoNotOptimize(out);
        available = available == 300 ? 301 : 300;  // not folded away between rounds
    }
}
BENCHMARK(BM_TrayFitEveryPart)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
