// What the loop asks of the relay engine (daemon/relay, above the loop): the relay answer table's
// word on holding a mail here, over a relay request's answer facts (relay_facts.h); the routing of
// the relay and mail frames heard and of the carrier's data; whether a hand-off is under way. The
// relay engine's one const table, installed by its attach before the loop runs and removed when it
// stops. Without it no row decides (the answer is "relay_answer_no_row", so nothing is held), a
// relay or mail frame goes no further, and no hand-off is under way. Loop thread only.
#pragma once
#include <cstdint>

struct announce_route;
struct event_loop;
struct mac_input;

struct el_relay_route_ops {
    // The refusal word of the held-mail rows over RF_COUNT facts; null when the mail may be held.
    const char *(*held_refusal)(const uint8_t *facts);
    // A relay or mail frame heard: true when it goes on to the MAC.
    bool (*route)(event_loop *loop, announce_route *route, mac_input *in);
    // An opener, short-burst data or long-burst manifest heard (the own search's carrier).
    void (*carrier_data_heard)(event_loop *loop, const announce_route *route, const mac_input *in);
    // An opener on an announce lane after that sender's relay-for probe.
    void (*for_probe_then_opener)(event_loop *loop, int32_t lane, const uint8_t *sender, uint64_t now_ms);
    // A hand-off of ours is under way (the send side is busy with it).
    bool (*handoff_active)(event_loop *loop);
};
// Installs the relay engine's table (kept by pointer); refused (false, logged "loop_table_taken")
// while another is installed; the same table again is a no-op; null empties it.
bool event_loop_set_relay_route_ops(event_loop *loop, const el_relay_route_ops *ops);

// The word that refuses holding a mail with these facts here; null when it may be held.
const char *el_relay_held_refusal(event_loop *loop, const uint8_t *facts);
bool el_relay_route(event_loop *loop, announce_route *route, mac_input *in);
void el_relay_carrier_data_heard(event_loop *loop, const announce_route *route, const mac_input *in);
void el_relay_for_probe_then_opener(event_loop *loop, int32_t lane, const uint8_t *sender, uint64_t now_ms);
bool el_relay_handoff_active(event_loop *loop);
