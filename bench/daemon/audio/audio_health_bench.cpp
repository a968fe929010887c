// The audio health monitor and the fault timeline: one received block queued by the audio thread
// (goal 5 us, no allocation, no lock), a verdict decision with 24 candidates (200 us), the full
// health report (2 ms), the fault timeline report with 256 events (0.5 ms) and the binomial tail
// for n = 1000 (50 us).
#include <benchmark/benchmark.h>

#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "daemon/audio/audio_health.h"
#include "daemon/audio/audio_health_internal.h"
#include "daemon/audio/fault_timeline.h"

namespace {

audio_health *make_monitor() {
    log_set_stdout_suppressed(true);  // the decisions log every verdict
    audio_health_config c;
    c.no_worker = true;
    c.usb_kmsg_path = "/nonexistent/kmsg";
    return audio_health_create(&c);
}

void BM_HealthRxBlock(benchmark::State &state) {
    audio_health *h = make_monitor();
    std::vector<float> block(512, 0.01f);
    for (auto _ : state) {
        audio_health_rx(h, block.data(), block.size(), false);
        h->ring_read.store(h->ring_write.load());  // the worker's drain, outside the measure
    }
    audio_health_destroy(h);
}
BENCHMARK(BM_HealthRxBlock);

// A monitor whose inputs raise 24 candidates: its own six, every analysis verdict and the faults.
audio_health *busy_monitor() {
    audio_health *h = make_monitor();
    audio_health_set_real_device(h, true);
    audio_health_device_open(h, false, "no card");
    audio_health_squelch_open(h, true);
    audio_health_capture_zeros(h, 3000, true);
    audio_health_isolation(h, 0x4, 1, "Another program plays on this card.", "Phone settings.", false);
    {
        platform_lock lock(h->mu);
        for (auto &hist : h->summary.history) {
            hist.bits = 0xff;
            hist.count = 8;
        }
        h->summary.burst_count = 1;
        h->summary.agc_count = 5;
    }
    for (int i = 0; i < 256; i++) audio_health_fault(h, i % 2 ? FAULT_AUDIO_XRUN : FAULT_CAT_TIMEOUT, i);
    return h;
}

void BM_Decide24(benchmark::State &state) {
    audio_health *h = busy_monitor();
    for (auto _ : state) {
        {
            platform_lock lock(h->mu);
            h->verdict_count = 0;  // every candidate is new each time: the whole telling path runs
            h->told_count = 48;    // a full table: told without recording, as often as it is asked
        }
        audio_health_decide(h);
    }
    audio_health_destroy(h);
}
BENCHMARK(BM_Decide24)->Unit(benchmark::kMicrosecond);

void BM_HealthReport(benchmark::State &state) {
    audio_health *h = busy_monitor();
    audio_health_decide(h);
    for (auto _ : state) {
        json_builder b;
        json_builder_create(&b, 65536);
        json_builder_object_start(&b);
        audio_health_render(h, &b);
        json_builder_object_end(&b);
        benchmark::DoNotOptimize(json_builder_finish(&b));
        json_builder_free(&b);
    }
    audio_health_destroy(h);
}
BENCHMARK(BM_HealthReport)->Unit(benchmark::kMicrosecond);

void BM_FaultReport256(benchmark::State &state) {
    fault_timeline *t = ft_create(1000);
    ft_set_context(t, 14074000, true, -12.0f);
    for (uint32_t i = 0; i < 256; i++) {
        if (i % 16 == 0) ft_key(t, (i / 16) % 2 == 0, 1000 + i * 500);
        ft_note(t, static_cast<int>(i % FAULT_KINDS), i, 1000 + i * 500, 1700000000000ull + i);
    }
    for (auto _ : state) {
        json_builder b;
        json_builder_create(&b, 65536);
        ft_render(t, 200000, &b);
        benchmark::DoNotOptimize(json_builder_finish(&b));
        json_builder_free(&b);
    }
    ft_destroy(t);
}
BENCHMARK(BM_FaultReport256)->Unit(benchmark::kMicrosecond);

void BM_BinomialTail1000(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(ft_binom_tail(10, 1000, 0.01));
}
BENCHMARK(BM_BinomialTail1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
