// The step every heard opener takes on a relay binding (this station expects the frames of one
// message from one station: the inbound relay binding, or the binding of its own relay hop):
// continue the bound transfer (re-anchor), end it (drop, with the reason), or leave it alone. The
// bindings are the receive sessions' records on the loop; the step's own state sits beside them.
// Loop thread only.
#pragma once

#include <cstdint>

#include "daemon/relay/relay_bindings.h"

struct event_loop;

// One heard opener (hop: its relay byte, 0 when not relayed; sb_bytes 0 for a bulk opener);
// *why gets the drop's reason ("lapsed", "another_transfer", "another_carry", "not_carried").
int binding_step(event_loop *loop, binding_state *b, bool active, uint64_t deadline, bool from_bound,
                 const uint8_t *sender, const uint8_t *addressee, uint8_t hop, bool retransmit, uint32_t sb_bytes,
                 uint16_t crc, uint64_t now, const char **why);
