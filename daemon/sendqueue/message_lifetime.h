// How long a message is kept trying: a class-1 message four hours, others the station's lifetime
// setting; a deferred or seeking message at least the loop's contact horizon unless the lifetime
// is set.
#pragma once
#include <cstdint>

uint64_t message_lifetime_ms(int32_t msg_class);
// Lifetime of a deferred or seeking message; horizon_s is the loop's contact horizon (0 unknown).
uint64_t deferred_lifetime_ms(uint32_t horizon_s, int32_t msg_class);

struct event_loop;
// The same over the loop's beacon convergence's contact horizon (loop thread; 0 horizon without one).
uint64_t message_lifetime_deferred_ms(event_loop *loop, int32_t msg_class);
// True while the transmit pacing backs off, or when contention was noted less than one deferred
// lifetime before now (monotonic ms). Loop thread.
bool message_lifetime_contention_recent(event_loop *loop, uint64_t now);
