// The step every heard opener takes on a relay binding (this station expects the frames of one
// message from one station: the inbound relay binding, or the binding of its own relay hop):
// continue the bound transfer (re-anchor), end it (drop, with the reason), or leave it alone. The
// bindings are the receive sessions' records on the loop; the step's own state sits beside them.
// Loop thread only.
#pragma once

#include <cstdint>

struct event_loop;

// What the step keeps of a binding (the binding itself, relay_binding, is the receive sessions'
// record on the loop): the transfer it has seen so far.
struct binding_state {
    uint64_t reset_ms;    // the binding time saved at the last reset
    uint64_t binding_ms;
    uint8_t recheck;      // the next relayed opener from the bound station re-checks the binding
    uint8_t dest_bound;
    uint8_t dest[6];
    uint8_t crc_bound;
    uint16_t crc;
    uint8_t crc2_bound;
    uint16_t crc2;  // the long-burst message the transfer continues as
    uint8_t carry;  // it continues as the chunks of a long burst
    uint8_t series_armed;
};

enum binding_result : int { BINDING_NONE = 0, BINDING_REANCHOR = 1, BINDING_DROP = 2 };

// One heard opener (hop: its relay byte, 0 when not relayed; sb_bytes 0 for a bulk opener);
// *why gets the drop's reason ("lapsed", "another_transfer", "another_carry", "not_carried").
int binding_step(event_loop *loop, binding_state *b, bool active, uint64_t deadline, bool from_bound,
                 const uint8_t *sender, const uint8_t *addressee, uint8_t hop, bool retransmit, uint32_t sb_bytes,
                 uint16_t crc, uint64_t now, const char **why);
