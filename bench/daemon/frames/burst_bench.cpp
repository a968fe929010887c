// Event-loop costs of burst reception (goal: at most 100 us each): one worst-case bulk repair
// round (a 64-frame burst carrying 128 kept segments, every frame poured, the next repair planned
// with all 64 frames missing: 128 items) and filling a 64-frame in-flight burst.
#include <benchmark/benchmark.h>

#include <vector>

#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/burst_table.h"

namespace {

void BM_BulkRepairRoundWorstCase(benchmark::State &state) {
    bulk_plan heard;
    bulk_plan_rx(64, 0, &heard);  // 64 frames of 603 bytes
    // Two kept segments per frame, scattered over a 64 kB message: 128 items when all are lost.
    std::vector<bulk_segment> kept;
    for (uint32_t k = 0; k < 128; k++) kept.push_back({k * 500, k % 2 ? 302u : 301u});
    std::vector<uint8_t> stream(heard.total, 0x5A), message(64 * 1024);
    bulk_plan next;
    bulk_segment items[BULK_MAX_ITEMS];
    uint32_t n = 0;
    int32_t rung = 0;
    for (auto _ : state) {
        for (int i = 0; i < heard.frame_count; i++) {
            const bulk_plan_frame &f = heard.frames[i];
            bulk_retx_pour_frame(kept.data(), uint32_t(kept.size()), f.offset, stream.data() + f.offset,
                                 f.capacity, message.data(), message.size());
        }
        const uint64_t missing = bulk_missing_mask(&heard, 0);
        const int rc = bulk_retx_next(&heard, kept.data(), uint32_t(kept.size()), missing, true, &next, items,
                                      &n, &rung);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(message.data());
    }
    state.counters["items"] = double(n);
}
BENCHMARK(BM_BulkRepairRoundWorstCase);

void BM_InflightFill64(benchmark::State &state) {
    inflight_table *t = inflight_table_create(8);
    const uint8_t key[6] = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> frame(INFLIGHT_BULK_SLOT, 0xA5);
    uint64_t now = 0;
    for (auto _ : state) {
        inflight_open(t, key, INFLIGHT_KIND_BULK, 64, 2, now);
        int rc = 0;
        for (uint32_t i = 0; i < 64; i++) rc = inflight_feed(t, key, i, frame.data(), frame.size(), ++now);
        benchmark::DoNotOptimize(rc);
        inflight_close(t, key);
    }
    inflight_table_destroy(t);
}
BENCHMARK(BM_InflightFill64);

}  // namespace

BENCHMARK_MAIN();
