// Small helpers shared by the loop's receive-side modules (frame handling, announce decoding,
// lane chains, the tick) and the MAC's routing above it. Loop thread only.
#pragma once
#include <cstdint>

#include "common/log.h"

struct event_loop;

// The FZevra channel plan is active.
bool el_on_fzevra();
// Air time in ms of one FZevra carriage codeword (the codeword stride) at the default render.
uint64_t el_fzevra_codeword_ms();
// Air time of a FZevra carriage of this many blocks (the default render).
uint64_t el_fzevra_air_ms(size_t blocks);
// The text is this station's callsign (either case).
bool el_is_own_callsign(const event_loop *loop, const char *callsign);
// Two callsign texts name the same station (either case); false when either is null or empty.
bool el_same_callsign(const char *a, const char *b);
// CRC-16 of a packed callsign; 0 when it is all zero.
uint16_t el_packed_crc(const uint8_t *packed);
bool el_packed_is_zero(const uint8_t *packed);
// This station's packed callsign; false when it does not pack.
bool el_own_packed(const event_loop *loop, uint8_t *out);

// The lane and ask form of the own exchange are the send side's: it tells them here when it keys
// (lane_index -1: none).
void el_exchange_lane_set(event_loop *loop, int32_t lane_index, bool ask_named);

// The announce lane name for logs ("ANNOUNCE_0".."ANNOUNCE_2", "BULK_ANN").
const char *el_announce_lane_name(int32_t lane_index);
// Counts one decoded frame and tells the rig state a decode came (the receiver is not deaf).
void el_note_decoded(event_loop *loop);
// True when the FZevra plan is active and the station's row has its fm_slow capability (bit 2 of
// the FZevra capability byte); false for no manager, an empty or unpackable callsign, another plan
// or an unknown station. Bursts aimed at such stations get a longer lead.
bool el_fm_slow_hear_cs(event_loop *loop, const char *callsign);
bool el_fm_slow_hear_cc(event_loop *loop, const uint8_t *packed);


