// Queue throughput: producers send 32-byte messages, one consumer receives them all.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/mqueue.h"
#include "common/platform.h"

namespace {

// Times a queue with one or more producer threads sending and the benchmark's own thread
// receiving. Each pass makes a new queue, starts the producers, receives exactly as many messages
// as they send, then joins them and destroys the queue, all within the measured time.
struct msg {
    uint64_t seq, a, b, c;
};

struct producer_arg {
    mqueue *q;
    uint64_t count;
};

void produce(void *p) {
    auto *arg = static_cast<producer_arg *>(p);
    for (uint64_t i = 0; i < arg->count; i++) {
        msg m{i, 0, 0, 0};
        mqueue_send(arg->q, &m);
    }
}

void BM_QueueThroughput(benchmark::State &state) {
    const int producers = static_cast<int>(state.range(0));
    const uint64_t per_producer = 100000;
    for (auto _ : state) {
        mqueue *q = mqueue_create(256);
        // Filled completely before a thread starts: each thread holds a pointer to its element,
        // which must stay put until the join.
        std::vector<producer_arg> args(producers, producer_arg{q, per_producer});
        std::vector<platform_thread *> threads;
        for (auto &a : args) threads.push_back(platform_thread_create(produce, &a));
        msg out;
        // With 4 producers this takes 400000 messages.
        for (uint64_t i = 0; i < per_producer * producers; i++) mqueue_recv(q, &out);
        for (auto *t : threads) platform_thread_join(t);
        mqueue_destroy(q);
    }
    state.SetItemsProcessed(state.iterations() * per_producer * producers);
}

}  // namespace

BENCHMARK(BM_QueueThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
