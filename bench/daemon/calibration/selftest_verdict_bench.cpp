// One self-test verdict over nine metered tones and its stored result object (goal: 20 us).
#include <benchmark/benchmark.h>

#include "daemon/calibration/selftest_verdict.h"

namespace {

void BM_SelftestVerdictAndJson(benchmark::State &state) {
    rst_tone tones[9];
    const float hz[] = {300, 500, 700, 1000, 1500, 2000, 2400, 2700, 3000};
    for (int i = 0; i < 9; i++) {
        tones[i].hz = hz[i];
        tones[i].po_count = 4;
        // Readings rise by 0.01 within a tone, and the base drops by 0.03 per step of i % 4: tone
        // 5 gets 0.47, 0.48, 0.49 and 0.50. Over all tones they stay between 0.41 and 0.53.
        for (int r = 0; r < 4; r++) tones[i].po[r] = 0.5f - 0.03f * float(i % 4) + 0.01f * float(r);
    }
    rst_result_info info;
    info.at_ms = 1700000000000;
    info.rig = "IC-7300.ini";
    info.firmware = "1.42";
    char out[4096];
    for (auto _ : state) {
        // Each iteration starts with a new record, and the verdict must fill it before the JSON
        // reads it.
        rst_verdict_rec v;
        rst_verdict(tones, 9, false, 0.5, &v);
        benchmark::DoNotOptimize(rst_result_json(tones, 9, &v, false, info, out, sizeof out));
    }
}
BENCHMARK(BM_SelftestVerdictAndJson);

}  // namespace

BENCHMARK_MAIN();
