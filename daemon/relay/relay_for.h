// Relay-for frames and relay bindings of own sends: whether an own send is carried for another
// station (a relay-for frame naming it and the message's CRC) or is a relay hand-off (a hand-off
// frame), the opener hooks that keep the inbound and own-hop bindings in step with what is heard,
// and the abort announce of an own transmission. Loop thread only.
#pragma once

#include <cstdint>

#include "daemon/relay/relay_bind.h"
#include "daemon/sendqueue/sendq_relay_asks.h"

struct sendq;
struct event_loop;
struct relay_binding;
struct mac_input;

enum relay_pick : int {
    RELAY_PICK_NONE = 0,
    RELAY_PICK_HANDOFF = 1,
    RELAY_PICK_SLOT = 2,
    RELAY_PICK_COURIER = 3,
    RELAY_PICK_HELD = 4,
    RELAY_PICK_CARRY = 5,
};

// Which frame an own send gets (relay_pick), without building it.
int relay_for_pick_of(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial);
// Writes the relay-for or hand-off block (23 bytes) into out and returns 1; 0 when none applies.
int relay_for_air_if_relaying(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial,
                              uint8_t *out);
// As above, with a relay-for frame's probe flag set (the ask's extra block).
int relay_for_probe_air(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial,
                        uint8_t *out);
// As relay_for_air_if_relaying; a relay-for frame also marks the opener block carried.
int relay_for_fold(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial, uint8_t *out,
                   uint8_t *opener_air);
// The binding holds a callsign and it is this text.
bool relay_binding_files(const relay_binding *b, const char *callsign);
// Steps the inbound / own-hop binding (the receive sessions' records) with a heard opener;
// binding_result (none without receive sessions).
int relay_inbound_opener(sendq *sq, const uint8_t *sender, const uint8_t *addressee, uint8_t hop,
                         bool retransmit, uint32_t sb_bytes, uint16_t crc, uint64_t now, uint64_t span_ms,
                         uint32_t frames, const char *mode);
int relay_own_hop_opener(sendq *sq, const uint8_t *sender, const uint8_t *addressee, uint8_t hop,
                         bool retransmit, uint32_t sb_bytes, uint16_t crc, uint64_t now, uint64_t span_ms,
                         const char *mode);
// The opener's relay byte: its carried flag as heard (0 for an opener that is not relayed).
uint8_t relay_opener_relay_byte(const mac_input *opener);
// Both bindings stepped with an opener heard, directed or overheard; a re-anchored binding lives
// window_ms past the opener. mode is "bulk" or "sb". Gives the inbound binding's binding_result.
int relay_bindings_opener_heard(sendq *sq, const mac_input *input, uint64_t window_ms, const char *mode);
// A newer short-burst series from sender supersedes the bindings it served.
void relay_inbound_series_superseded(sendq *sq, const uint8_t *sender);
// Airs an abort announce for the message; 1 when submitted (lane 0: a free announce lane).
int relay_emit_abort_announce(sendq *sq, uint16_t crc, uint8_t code, uint64_t now, const char *addressee,
                              bool as_announce, int32_t lane);
