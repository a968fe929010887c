// Event loop throughput, one gatekeeper pass over a full client send queue, and one slot draw.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/log.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/slot_draw.h"

namespace {

void quiet_log() {
    static bool once = [] {
        log_init(0);
        log_set_stdout_suppressed(true);
        log_set_category_level(LOG_CAT_GENERAL, LOG_WARN);
        return true;
    }();
    (void)once;
}

void count_message(event_loop *, loop_message *, void *user) {
    static_cast<std::atomic<uint64_t> *>(user)->fetch_add(1, std::memory_order_relaxed);
}

// Messages posted by `threads` posters and handled by the loop, per second (the daemon's 256 queue).
void BM_LoopMessages(benchmark::State &state) {
    quiet_log();
    const int threads = int(state.range(0));
    const int per_thread = 20000;
    event_loop_config cfg{"W1AW", "FN31", 256, 128};
    event_loop *loop = event_loop_create(&cfg);
    std::atomic<uint64_t> handled{0};
    event_loop_set_handler(loop, LOOP_MSG_BEACON_NOW, count_message, &handled);
    std::thread runner([&] { event_loop_run(loop); });
    uint64_t target = 0;
    for (auto _ : state) {
        target += uint64_t(threads) * per_thread;
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t)
            posters.emplace_back([&] {
                loop_message m{LOOP_MSG_BEACON_NOW, nullptr, 0, 0};
                for (int i = 0; i < per_thread; ++i) event_loop_post(loop, &m);
            });
        for (auto &p : posters) p.join();
        while (handled.load() < target) std::this_thread::yield();
    }
    state.SetItemsProcessed(int64_t(target));
    event_loop_shutdown(loop);
    runner.join();
    event_loop_destroy(loop);
}
BENCHMARK(BM_LoopMessages)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The queue side of one gatekeeper pass with 16 sends queued: read the head, count the sends
// a gate row looks at, take the head and put it back (what a pass that holds the head does).
void BM_GatekeeperPass16(benchmark::State &state) {
    client_send_queue q;
    csq_init(&q);
    for (int i = 0; i < 16; ++i)
        csq_push(&q, send_request_create(i % 2 ? "W1AW" : "0CQCQCQ", 0, "hello there", 11), 16, 0, nullptr,
                 nullptr);
    auto to_station = [](void *, const send_request *r) { return r->dst_call[0] != 0; };
    for (auto _ : state) {
        uint32_t id = 0, tag = 0, len = 0;
        char dst[12];
        csq_peek_head(&q, &id, dst, sizeof dst, &tag, &len);
        benchmark::DoNotOptimize(csq_count_where(&q, to_station, nullptr));
        send_request *head = csq_pop_head(&q);
        csq_push_front(&q, head);
        benchmark::DoNotOptimize(id);
    }
    csq_destroy(&q);
}
BENCHMARK(BM_GatekeeperPass16);

void BM_SlotDrawCompute(benchmark::State &state) {
    uint32_t e = 0;
    for (auto _ : state) {
        slot_draw_input in{"DL1ABC", 0x1234, ++e, slot_tag("rofr"), 1600, 400, 6, SLOT_DRAW_FLOORED_HALF, 2};
        benchmark::DoNotOptimize(slot_draw_compute(&in));
    }
}
BENCHMARK(BM_SlotDrawCompute);

// With its "slot_draw" log event (history ring only; terminal suppressed).
void BM_SlotDrawLogged(benchmark::State &state) {
    quiet_log();
    uint32_t e = 0;
    for (auto _ : state) {
        slot_draw_input in{"DL1ABC", 0x1234, ++e, slot_tag("rofr"), 1600, 400, 6, SLOT_DRAW_FLOORED_HALF, 2};
        benchmark::DoNotOptimize(slot_draw(&in));
    }
}
BENCHMARK(BM_SlotDrawLogged);

}  // namespace

BENCHMARK_MAIN();
