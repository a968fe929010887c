// Drives the client core without a window, as the frame loop will: a replaceable clock for the
// whole process (stepped by tests), a wake signal from the link's reader thread, ticks until a
// condition holds, waiting on the wake signal between ticks, and the commands a scripted daemon
// receives and answers while the link ticks. Single-threaded use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct FakeDaemon;
struct client_state;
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
// The next command the scripted daemon receives while tick() runs between its 20 ms waits; ""
// after ms (scaled test time) of silence.
std::string client_next_command(FakeDaemon &fake, const std::function<void()> &tick, int ms);
// Answers a command and ticks until the link took the answer in (within 10 s scaled), then three
// ticks more, so what the answer set off has run.
void client_reply(FakeDaemon &fake, const std::function<void()> &tick, const std::string &command,
                  const std::string &answer);
// Signs the client state in to the scripted daemon on its port: the link connects, the daemon
// answers the sign-in with this client id; true once the link says connected (within 10 s scaled).
bool client_sign_in(client_state *cs, FakeDaemon &fake, int client_id);
