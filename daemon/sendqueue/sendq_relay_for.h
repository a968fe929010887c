// The relay frame an own send carries: whether it is carried for another station (a relay-for
// frame naming the mail's author and the message's CRC) or is a relay hand-off (a hand-off frame),
// read from the relay engine's holds and the send side's mail roles; and the abort announce of an
// own transmission. Loop thread only.
#pragma once

#include <cstdint>

struct sendq;

enum relay_pick : int {
    RELAY_PICK_NONE = 0,
    RELAY_PICK_HANDOFF = 1,
    RELAY_PICK_SLOT = 2,
    RELAY_PICK_COURIER = 3,
    RELAY_PICK_HELD = 4,
    RELAY_PICK_CARRY = 5,
};

// Which frame an own send gets (relay_pick), without building it.
int sendq_relay_for_pick_of(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial);
// Writes the relay-for or hand-off block (23 bytes) into out and returns 1; 0 when none applies.
int sendq_relay_for_air(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial, uint8_t *out);
// As above, with a relay-for frame's probe flag set (the ask's extra block).
int sendq_relay_for_probe_air(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial,
                              uint8_t *out);
// As sendq_relay_for_air; a relay-for frame also marks the opener block carried.
int sendq_relay_for_fold(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial,
                         uint8_t *out, uint8_t *opener_air);
// Airs an abort announce for the message; 1 when submitted (lane 0: a free announce lane).
int sendq_relay_abort_announce(sendq *sq, uint16_t crc, uint8_t code, uint64_t now, const char *addressee,
                               bool as_announce, int32_t lane);
