/*
 * Checks a bounded queue of fixed-size messages, first from one thread and then with threads
 * blocked in send or receive. Helper threads get a pointer to a small struct naming the queue and
 * their role, and the main thread releases them by receiving, destroying the queue or draining it.
 * Sequence numbers in the messages reveal loss and reordering.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "common/mqueue.h"
#include "common/platform.h"

namespace {

struct msg {
    uint64_t seq;
    uint64_t producer;
    uint64_t pad[2];
};
// The queue moves MQUEUE_MSG_SIZE bytes per message, so a struct of another size would be overrun
// or cut short.
static_assert(sizeof(msg) == MQUEUE_MSG_SIZE, "a message is 32 bytes");

msg make(uint64_t seq, uint64_t producer = 0) { return msg{seq, producer, {0, 0}}; }

struct waiter {
    mqueue *q;
    bool sending;
    // 99 is neither 0 nor -1, the results the tests expect, so it means that the call has not
    // returned. Atomic because another thread reads it.
    std::atomic<int> result{99};
};

void wait_on_queue(void *p) {
    auto *w = static_cast<waiter *>(p);
    msg m = make(7);
    w->result = w->sending ? mqueue_send(w->q, &m) : mqueue_recv(w->q, &m);
}

}  // namespace

TEST(Mqueue, CapacityOrderAndFull) {
    // A requested capacity of 0 selects the default of 256.
    mqueue *d = mqueue_create(0);
    EXPECT_EQ(mqueue_capacity(d), 256u);
    mqueue_destroy(d);

    mqueue *q = mqueue_create(2);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(mqueue_is_empty(q));
    msg a = make(1), b = make(2), c = make(3), out{};
    EXPECT_EQ(mqueue_try_send(q, &a), 0);
    EXPECT_EQ(mqueue_try_send(q, &b), 0);
    EXPECT_TRUE(mqueue_is_full(q));
    EXPECT_EQ(mqueue_try_send(q, &c), -1);
    EXPECT_EQ(mqueue_recv(q, &out), 0);
    EXPECT_EQ(out.seq, 1u);
    EXPECT_EQ(mqueue_try_send(q, &c), 0);
    EXPECT_EQ(mqueue_size(q), 2u);
    EXPECT_EQ(mqueue_recv(q, &out), 0);
    EXPECT_EQ(out.seq, 2u);
    EXPECT_EQ(mqueue_recv(q, &out), 0);
    EXPECT_EQ(out.seq, 3u);
    mqueue_destroy(q);

    EXPECT_EQ(mqueue_send(nullptr, &a), -1);
    EXPECT_EQ(mqueue_recv(nullptr, &out), -1);
    // A null queue counts as both empty and full, so a caller that checks first neither receives
    // nor sends.
    EXPECT_TRUE(mqueue_is_empty(nullptr));
    EXPECT_TRUE(mqueue_is_full(nullptr));
    EXPECT_EQ(mqueue_size(nullptr), 0u);
    mqueue_destroy(nullptr);
}

TEST(Mqueue, RecvTimeout) {
    mqueue *q = mqueue_create(4);
    msg out{};
    uint64_t t0 = platform_raw_ms();
    EXPECT_EQ(mqueue_recv_timeout(q, &out, 50), -1);
    uint64_t waited = platform_raw_ms() - t0;
    // One millisecond less than the timeout, to allow for clock granularity. The upper bound is
    // generous so that a busy machine does not fail the test.
    EXPECT_GE(waited, 49u);
    EXPECT_LT(waited, 1000u);
    msg a = make(5);
    mqueue_send(q, &a);
    EXPECT_EQ(mqueue_recv_timeout(q, &out, 50), 0);
    EXPECT_EQ(out.seq, 5u);
    // The queue is empty at this point, so a null output must be refused before waiting, or the
    // call would block forever.
    EXPECT_EQ(mqueue_recv(q, nullptr), -1);
    mqueue_destroy(q);
}

TEST(Mqueue, BlockedSenderWakesWhenRoomAppears) {
    mqueue *q = mqueue_create(1);
    msg a = make(1), out{};
    mqueue_send(q, &a);
    waiter w{q, true};
    platform_thread *t = platform_thread_create(wait_on_queue, &w);
    // Gives the thread time to reach the full queue and block there.
    platform_sleep_ms(30);
    EXPECT_EQ(w.result.load(), 99);  // still blocked
    EXPECT_EQ(mqueue_recv(q, &out), 0);
    platform_thread_join(t);
    EXPECT_EQ(w.result.load(), 0);
    EXPECT_EQ(mqueue_recv(q, &out), 0);
    EXPECT_EQ(out.seq, 7u);
    mqueue_destroy(q);
}

TEST(Mqueue, DestroyReleasesEveryWaiter) {
    // Receivers blocked on an empty queue, senders blocked on a full one.
    mqueue *empty = mqueue_create(1);
    mqueue *full = mqueue_create(1);
    msg a = make(1);
    mqueue_send(full, &a);
    // Held by pointer because a struct with an atomic member cannot be copied or moved when the
    // vector grows.
    std::vector<waiter *> ws;
    std::vector<platform_thread *> ts;
    for (int i = 0; i < 4; i++) {
        // Even indexes receive from the empty queue and odd ones send to the full one, two threads
        // each.
        ws.push_back(new waiter{i % 2 ? full : empty, i % 2 == 1});
        ts.push_back(platform_thread_create(wait_on_queue, ws.back()));
    }
    // All four threads should be inside their calls before the queues go away, since a call
    // started later would use a destroyed queue.
    platform_sleep_ms(50);
    mqueue_destroy(empty);
    mqueue_destroy(full);
    // Joining comes before the results are read and the waiters deleted, because each thread
    // writes into its own waiter.
    for (auto *t : ts) platform_thread_join(t);
    for (auto *w : ws) {
        EXPECT_EQ(w->result.load(), -1);
        delete w;
    }
}

namespace {
struct throughput {
    mqueue *q;
    uint64_t producer;
    uint64_t count;
};
void produce(void *p) {
    auto *t = static_cast<throughput *>(p);
    for (uint64_t i = 0; i < t->count; i++) {
        msg m = make(i, t->producer);
        mqueue_send(t->q, &m);
    }
}
}  // namespace

TEST(Mqueue, ManyProducersKeepPerProducerOrder) {
    mqueue *q = mqueue_create(8);
    const uint64_t per = 5000;
    throughput args[4];
    platform_thread *ts[4];
    for (uint64_t p = 0; p < 4; p++) {
        args[p] = {q, p, per};
        ts[p] = platform_thread_create(produce, &args[p]);
    }
    uint64_t next[4] = {0, 0, 0, 0};
    // Receiving must come before joining: the queue holds 8 messages and 20000 are sent, so the
    // producers block until this loop makes room.
    for (uint64_t i = 0; i < 4 * per; i++) {
        msg out{};
        // The timeout turns a lost message into a failure instead of a hang.
        ASSERT_EQ(mqueue_recv_timeout(q, &out, 5000), 0);
        ASSERT_LT(out.producer, 4u);
        // Messages of different producers may interleave freely, so each producer has its own
        // expected number.
        EXPECT_EQ(out.seq, next[out.producer]);
        next[out.producer]++;
    }
    for (auto *t : ts) platform_thread_join(t);
    EXPECT_TRUE(mqueue_is_empty(q));
    mqueue_destroy(q);
}
