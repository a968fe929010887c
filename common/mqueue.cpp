/*
 * A ring of fixed-size slots under one mutex, with senders waiting on not_full and receivers on
 * not_empty. The blocking and non-blocking calls share send_impl and recv_impl, and each side
 * signals the other after moving a message. mqueue_destroy sets closing under the same lock, wakes
 * both sides and frees the memory once the inside counter has dropped to zero.
 */
#include "common/mqueue.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "common/platform.h"

struct mqueue {
    unsigned char *slots;
    uint64_t capacity;
    uint64_t write_index;
    uint64_t read_index;
    // Tells full from empty, since the two indices are equal in both cases.
    uint64_t count;
    platform_mutex *lock;
    platform_condvar *not_empty;
    platform_condvar *not_full;
    uint8_t closing;
    std::atomic<int> inside;  // threads inside an operation; destroy waits for them to leave
};

namespace {

// Counts the calling thread as inside the queue for the scope.
struct inside_guard {
    mqueue *q;
    explicit inside_guard(mqueue *queue) : q(queue) { q->inside.fetch_add(1); }
    ~inside_guard() { q->inside.fetch_sub(1); }
};

int send_impl(mqueue *q, const void *msg, bool wait) {
    if (!q || !msg) return -1;
    inside_guard in(q);
    platform_lock hold(q->lock);  // released before the thread stops counting as inside
    // Checked again after every wait: another sender may have taken the free slot before this
    // thread got the lock back.
    for (;;) {
        // Tested before the space check, so a closing queue refuses messages even when it has
        // room.
        if (q->closing) return -1;
        if (q->count < q->capacity) {
            memcpy(q->slots + q->write_index * MQUEUE_MSG_SIZE, msg, MQUEUE_MSG_SIZE);
            q->write_index = (q->write_index + 1) % q->capacity;
            q->count++;
            platform_condvar_signal(q->not_empty);
            return 0;
        }
        if (!wait) return -1;
        platform_condvar_wait(q->not_full, q->lock);
    }
}

int recv_impl(mqueue *q, void *out, bool timed, uint32_t ms) {
    if (!q || !out) return -1;
    inside_guard in(q);
    platform_lock hold(q->lock);  // released before the thread stops counting as inside
    for (;;) {
        // Tested before closing, so what was queued is still handed out.
        if (q->count > 0) {
            memcpy(out, q->slots + q->read_index * MQUEUE_MSG_SIZE, MQUEUE_MSG_SIZE);
            q->read_index = (q->read_index + 1) % q->capacity;
            q->count--;
            platform_condvar_signal(q->not_full);
            return 0;
        }
        if (q->closing) return -1;
        if (!timed) {
            platform_condvar_wait(q->not_empty, q->lock);
        } else if (!platform_condvar_wait_timeout(q->not_empty, q->lock, ms)) {
            if (q->count > 0) continue;  // arrived just as the wait timed out
            return -1;
        }
    }
}

}  // namespace

mqueue *mqueue_create(size_t capacity) {
    if (capacity == 0) capacity = 256;
    // Keeps the byte size of the ring, and so every slot offset, within size_t.
    if (capacity > SIZE_MAX / MQUEUE_MSG_SIZE) return nullptr;
    auto *q = static_cast<mqueue *>(calloc(1, sizeof(mqueue)));
    if (!q) return nullptr;
    // calloc only provides zeroed bytes; the atomic has to be constructed in them, and
    // mqueue_destroy ends its life by hand before the free.
    new (&q->inside) std::atomic<int>(0);
    q->capacity = capacity;
    q->slots = static_cast<unsigned char *>(calloc(capacity, MQUEUE_MSG_SIZE));
    q->lock = platform_mutex_create();
    q->not_empty = platform_condvar_create();
    q->not_full = platform_condvar_create();
    if (!q->slots || !q->lock || !q->not_empty || !q->not_full) {
        platform_condvar_destroy(q->not_full);
        platform_condvar_destroy(q->not_empty);
        platform_mutex_destroy(q->lock);
        free(q->slots);
        free(q);
        return nullptr;
    }
    return q;
}

int mqueue_send(mqueue *q, const void *msg) { return send_impl(q, msg, true); }
int mqueue_try_send(mqueue *q, const void *msg) { return send_impl(q, msg, false); }
int mqueue_recv(mqueue *q, void *out) { return recv_impl(q, out, false, 0); }
int mqueue_recv_timeout(mqueue *q, void *out, uint32_t ms) { return recv_impl(q, out, true, ms); }

// A snapshot: other threads may change the count as soon as the lock is released.
size_t mqueue_size(mqueue *q) {
    if (!q) return 0;
    inside_guard in(q);
    platform_lock hold(q->lock);
    return q->count;
}

// Needs no lock, because the capacity does not change after creation.
size_t mqueue_capacity(const mqueue *q) { return q ? q->capacity : 0; }

bool mqueue_is_empty(mqueue *q) { return !q || mqueue_size(q) == 0; }

bool mqueue_is_full(mqueue *q) { return !q || mqueue_size(q) == q->capacity; }

// The counter covers threads already inside an operation. No thread may begin a new call on q once
// this runs, so callers have to stop using the pointer first.
void mqueue_destroy(mqueue *q) {
    if (!q) return;
    {
        platform_lock hold(q->lock);
        q->closing = 1;
        platform_condvar_broadcast(q->not_empty);
        platform_condvar_broadcast(q->not_full);
    }
    // Released waiters still have to take the lock and leave; free nothing until they have.
    while (q->inside.load() > 0) {
        // Polls once a millisecond.
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
    platform_condvar_destroy(q->not_full);
    platform_condvar_destroy(q->not_empty);
    platform_mutex_destroy(q->lock);
    free(q->slots);
    q->inside.~atomic();
    free(q);
}
