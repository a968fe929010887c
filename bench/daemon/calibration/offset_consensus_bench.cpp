// One consensus evaluation over a full table: 32 stations of 5 readings each (goal: 20 us).
#include <benchmark/benchmark.h>

#include <string>

#include "daemon/calibration/offset_consensus.h"

namespace {

void BM_OffsetConsensusEvaluate(benchmark::State &state) {
    oc_state st;
    oc_init(&st);
    const int64_t now = 1000000;
    for (int s = 0; s < OC_STATIONS; s++)
        for (int r = 0; r < OC_RING; r++)
            oc_note(&st, ("K" + std::to_string(s)).c_str(), 6.0f + 0.37f * float((s * 7 + r * 3) % 11) - 2.0f,
                    now - r * 1000);
    oc_result res;
    for (auto _ : state) {
        oc_evaluate(&st, now, &res);
        benchmark::DoNotOptimize(res);
    }
}
BENCHMARK(BM_OffsetConsensusEvaluate);

}  // namespace

BENCHMARK_MAIN();
