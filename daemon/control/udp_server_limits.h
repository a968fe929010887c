// Limits the control server sets on what a network source may cost it: log lines about its
// refused datagrams and commands, and answers sent to it before it has a session. Read by
// udp_server.cpp and control_log.cpp; constants only.
#pragma once

#include <cstdint>

#include "common/rate_limit.h"

// Refusal log lines per source: enough to show what a misbehaving client sends, too few for
// a flood to rotate the run log away (25,000 junk datagrams a second stay under 10 lines).
constexpr rate_limit UDP_REFUSAL_LOG_PER_SOURCE = {.per_second = 2, .burst = 8};
// Refusal log lines from all sources together: spoofed or many addresses share this.
constexpr rate_limit UDP_REFUSAL_LOG_TOTAL = {.per_second = 5, .burst = 16};
// How often the "suppressed N" summary may be written while refusals are being dropped.
constexpr int64_t UDP_REFUSAL_SUMMARY_MS = 10000;
// Sources remembered for these budgets; a flood of new addresses recycles the oldest.
constexpr int UDP_RATE_SOURCES = 256;

// Answer bytes to a source without a live session: public commands answer kilobytes to a
// few-byte request, so a forged sender address would turn the station into an amplifier.
// A client signing in (help, get_commands, auth) needs far less than one burst.
constexpr rate_limit UDP_ANSWER_BYTES_PER_SOURCE = {.per_second = 32768, .burst = 262144};
// The same for all sources without a session together.
constexpr rate_limit UDP_ANSWER_BYTES_TOTAL = {.per_second = 262144, .burst = 1048576};
// And one answer to such a source is at most this many times the request's bytes: a forged
// sender gains next to nothing. A longer answer is replaced by a short "sign in first" refusal
// (a client that wants one before signing in can pad its request).
constexpr size_t UDP_ANSWER_PER_REQUEST_BYTE = 8;

// The receive loop wakes at least this often to write a due summary while no datagram comes.
constexpr int UDP_IDLE_TICK_MS = 1000;
