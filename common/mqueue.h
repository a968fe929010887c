// Bounded queue of 32-byte messages copied by value: the one way work crosses between the
// daemon's threads (event loop queues, decoder workers, transmitter requests). Any number of
// senders and receivers on any threads. A message that carries a pointer hands what it points
// to over to the receiver. Never allocates after creation.
#pragma once

#include <cstddef>
#include <cstdint>

#define MQUEUE_MSG_SIZE 32

struct mqueue;

mqueue *mqueue_create(size_t capacity);  // 0 means 256; NULL when it cannot be made
// Copies 32 bytes in, waiting while full; 0, or -1 for NULL or a closing queue.
int mqueue_send(mqueue *q, const void *msg);
int mqueue_try_send(mqueue *q, const void *msg);  // -1 also when full
// Takes the oldest message, waiting while empty; 0, or -1 for NULL or empty and closing.
// A closing queue still hands out what it holds.
int mqueue_recv(mqueue *q, void *out);
int mqueue_recv_timeout(mqueue *q, void *out, uint32_t ms);  // -1 also after ms without a message
size_t mqueue_size(mqueue *q);
size_t mqueue_capacity(const mqueue *q);
bool mqueue_is_empty(mqueue *q);  // true for NULL
bool mqueue_is_full(mqueue *q);   // true for NULL
// Releases every waiting thread (their calls return -1), waits until they have left, then frees
// the queue. Messages still queued are dropped unlooked-at: owners drain heap payloads first.
void mqueue_destroy(mqueue *q);
