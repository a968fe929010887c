// The rig thread with the test rig, on real time: how long a key intent takes to reach the radio's
// key call (goal: p99 under 2 ms); how long a stuck transmitter takes to be released from its
// detection (goal: at most 100 ms), from the unkey intent on a rig checked by an immediate read
// (100 ms) and on a validated rig (a poll period plus 100 ms); how long a silent test rig takes to
// be declared lost at 175 ms polling (goal: under 1 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "common/log.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_dummy.h"
#include "daemon/rig/rig_thread.h"
#include "bench/daemon/rig/freq_request.h"

namespace {

constexpr int kPollMs = 175;

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Rig {
    rig_thread *t = nullptr;
    rig_backend *b = nullptr;
    explicit Rig(void (*setup)(rig_backend *) = nullptr) {
        log_init(0);
        log_set_stdout_suppressed(true);
        rig_config c;
        c.kind = RIG_KIND_DUMMY;
        rig_control *rig = rig_control_open(&c);
        b = rig_control_backend_for_test(rig);
        rig_dummy_set_event_clock(b, now_us);
        if (setup) setup(b);
        t = rig_thread_create_poll(rig, kPollMs);
    }
    ~Rig() { rig_thread_destroy(t); }
    // The time of the newest event of a kind, waiting for one newer than after (5 s at most).
    int64_t event_after(char kind, int64_t after) {
        for (int i = 0; i < 500000; i++) {
            rig_dummy_event ev[1024];
            const int n = rig_dummy_events(b, ev, 1024);
            for (int k = n - 1; k >= 0; k--)
                if (ev[k].kind == kind && ev[k].t > after) return ev[k].t;
            if (n >= 1000) rig_dummy_events_clear(b);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return -1;
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Goal: p99 under 5 ms on the test rig.
void BM_FreqRequestToResult(benchmark::State &state) {
    Rig rig;
    std::vector<double> ms;
    uint64_t hz = 7074000;
    for (auto _ : state) {
        const double took = freq_request_ms(rig.t, hz += 10);
        ms.push_back(took);
        state.SetIterationTime(took / 1000.0);
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_FreqRequestToResult)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

void BM_KeyIntentToKeyCall(benchmark::State &state) {
    Rig rig;
    std::vector<double> ms;
    bool on = true;
    for (auto _ : state) {
        const int64_t t0 = now_us();
        rig_thread_post_key(rig.t, on);
        const int64_t at = rig.event_after(on ? 'K' : 'U', t0);
        ms.push_back(double(at - t0) / 1000.0);
        state.SetIterationTime(double(at - t0) / 1e6);
        on = !on;
        // Let a poll come round between keys, as between transmissions.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = percentile(ms, 1.0);
}
BENCHMARK(BM_KeyIntentToKeyCall)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

// Keys, then unkeys a radio whose key does not drop with the unkey; times the release (the line
// drop) from the unkey intent and from the read that found it still transmitting.
void stuck_release(benchmark::State &state, bool validated) {
    std::vector<double> from_intent, from_detection;
    for (auto _ : state) {
        Rig rig(validated ? [](rig_backend *b) {
            rig_dummy_set_stuck(b, true);
            rig_dummy_set_tx_validation(b, 0);
        } : [](rig_backend *b) { rig_dummy_set_stuck(b, true); });
        const int64_t k0 = now_us();
        rig_thread_post_key(rig.t, true);
        rig.event_after('K', k0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int64_t t0 = now_us();
        rig_thread_post_key(rig.t, false);
        while (rig_dummy_keyed(rig.b)) std::this_thread::sleep_for(std::chrono::microseconds(50));
        const int64_t released = now_us();
        // The detection: the first read after the station's own unkey.
        rig_dummy_event ev[1024];
        const int n = rig_dummy_events(rig.b, ev, 1024);
        int64_t unkey = -1, detected = -1;
        for (int i = 0; i < n && detected < 0; i++) {
            if (unkey < 0 && ev[i].kind == 'U' && ev[i].t >= t0) unkey = ev[i].t;
            if (unkey >= 0 && ev[i].kind == 'p' && ev[i].t >= unkey) detected = ev[i].t;
        }
        from_intent.push_back(double(released - t0) / 1000.0);
        from_detection.push_back(double(released - (detected > 0 ? detected : t0)) / 1000.0);
        state.SetIterationTime(double(released - t0) / 1e6);
    }
    state.counters["from_intent_max_ms"] = percentile(from_intent, 1.0);
    state.counters["from_detection_max_ms"] = percentile(from_detection, 1.0);
    state.counters["poll_ms"] = kPollMs;
}
void BM_StuckReleaseAutoPoll(benchmark::State &state) { stuck_release(state, false); }
void BM_StuckReleaseValidated(benchmark::State &state) { stuck_release(state, true); }
BENCHMARK(BM_StuckReleaseAutoPoll)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StuckReleaseValidated)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// A test rig that stops answering: from the first unanswered moment to the declared loss.
void BM_LossOfSilentRig(benchmark::State &state) {
    std::vector<double> ms;
    for (auto _ : state) {
        Rig rig;
        rig_config c;
        c.kind = RIG_KIND_DUMMY;
        rig_thread_force_recovery_for_test(rig.t, &c);
        rig_thread_hold_rebind_for_test(rig.t, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const int64_t t0 = now_us();
        rig_dummy_set_silent(rig.b, true);
        rig_snapshot s{};
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            rig_thread_snapshot(rig.t, &s);
        } while (!s.device_lost && now_us() - t0 < 5000000);
        const int64_t lost = now_us();
        ms.push_back(double(lost - t0) / 1000.0);
        state.SetIterationTime(double(lost - t0) / 1e6);
    }
    state.counters["max_ms"] = percentile(ms, 1.0);
}
BENCHMARK(BM_LossOfSilentRig)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
