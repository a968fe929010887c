// What the loop asks of the relay engine (daemon/relay, above the loop): the relay answer table's
// word on holding a mail here, over a relay request's answer facts (relay_facts.h). The relay
// engine's one const table, installed by its attach before the loop runs and removed when it
// stops. Without it no row decides (the answer is "relay_answer_no_row", so nothing is held).
// Whether a hand-off of ours is under way is a hold the relay engine writes. Loop thread only.
#pragma once
#include <cstdint>

struct event_loop;

struct el_relay_route_ops {
    // The refusal word of the held-mail rows over RF_COUNT facts; null when the mail may be held.
    const char *(*held_refusal)(const uint8_t *facts);
};
// Installs the relay engine's table (kept by pointer); refused (false, logged "loop_table_taken")
// while another is installed; the same table again is a no-op; null empties it.
bool event_loop_set_relay_route_ops(event_loop *loop, const el_relay_route_ops *ops);

// The word that refuses holding a mail with these facts here; null when it may be held.
const char *el_relay_held_refusal(event_loop *loop, const uint8_t *facts);
// A hand-off of ours is under way (the send side is busy with it): set by the relay engine when
// it hears the hand-off for its volunteer place, cleared when that place ends.
bool el_relay_handoff_active(event_loop *loop);
void el_relay_handoff_hold(event_loop *loop, bool on);
