// Relay bindings of own sends: the opener hooks that keep the inbound and own-hop bindings in step
// with what is heard. Loop thread only. (Which relay frame an own send carries is the send side's,
// sendq_relay_for.h.)
#pragma once

#include <cstdint>

#include "daemon/relay/relay_bind.h"
#include "daemon/sendqueue/sendq_relay_hold.h"

struct sendq;
struct event_loop;
struct relay_binding;
struct mac_input;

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
