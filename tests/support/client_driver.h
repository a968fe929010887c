// Drives the client core without a window, as the frame loop will: a replaceable clock for the
// whole process (stepped by tests), a wake signal from the link's reader thread, and ticks until
// a condition holds, waiting on the wake signal between ticks. Single-threaded use.
#pragma once

#include <cstdint>
#include <functional>

struct zevra_client;

// The process's client clock: starts at 1,000,000 ms and moves only when a test steps it.
void client_clock_install();
int64_t client_clock_now();
void client_clock_step(int64_t ms);
// The wake callback to install on a link; counts wakes.
void client_wake_cb();
uint64_t client_wake_count();
// Calls tick() until done() holds, waiting for a wake (at most 50 ms real time) between calls;
// false when real_timeout_ms passed first.
bool client_tick_until(const std::function<void()> &tick, const std::function<bool()> &done, int real_timeout_ms);
