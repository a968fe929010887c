// The relay bindings' step state (the step is relay_bind.h), kept in the relay engine's record of
// the loop: the transfer each binding has seen so far.
#pragma once

#include <cstdint>

// What the step keeps of a binding (the binding itself, relay_binding, is the receive sessions'
// record on the loop): the transfer it has seen so far.
struct binding_state {
    uint64_t reset_ms;  // the binding time saved at the last reset
    uint64_t binding_ms;
    uint8_t recheck;  // the next relayed opener from the bound station re-checks the binding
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

// The binding step's state of the two bindings, kept in the relay engine's record.
struct relay_binding_steps {
    binding_state inbound;
    binding_state own_hop;
};
