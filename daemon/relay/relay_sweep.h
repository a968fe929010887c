// The relay-pending sweep: on every timer tick it airs results held for requesters heard again,
// settles rows whose lifetime ran out, re-parks outbox rows left airing without an owner, and when
// the air allows takes one due seeking or deferred row to send it directly or ask for a relay
// again. Run from the send side's tick hook on the event-loop thread; it owns nothing.
#pragma once
#include <cstdint>

struct event_loop;

// The relay timing of one 100 ms tick: the seek and deferred waits step, then one sweep pass.
void relay_pending_tick(event_loop *loop, uint64_t now);
// One pass of the sweep; nothing without a station database.
void relay_pending_sweep(event_loop *loop, uint64_t now);
// Puts an outbox row back on the ordinary send path (state pending, queued for a retry) and notes
// the relay row's deadline, step and heard flag for a later escalation; logged under word. True
// when queued; otherwise the row keeps its state. cooldown_ms is not used.
bool relay_pending_rekey_direct(event_loop *loop, int64_t tx_id, const char *dest, uint16_t crc16,
                                uint64_t deadline, uint64_t cooldown_ms, int32_t status, bool heard,
                                bool direct_only, const char *word);
