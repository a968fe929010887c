// The timer thread: posts a timer tick to the event loop every interval (the daemon uses 100 ms).
// In sample-clock mode ticks fall on multiples of the interval on the sample clock and wait for
// the audio and decoders to catch up. Created and destroyed by the daemon record (main thread);
// the thread only posts messages and touches the loop's atomic counters.
#pragma once
#include <cstdint>

struct event_loop;
struct timer_thread;

// Starts the thread and returns once it has logged "Timer thread started: interval=%u ms"; null
// with the cause logged for a null loop, a zero interval or a thread that cannot be made.
timer_thread *timer_thread_create(event_loop *loop, uint32_t interval_ms);
// Stops and joins the thread ("Timer thread stopped"), then frees it. Null is ignored.
void timer_thread_destroy(timer_thread *timer);
