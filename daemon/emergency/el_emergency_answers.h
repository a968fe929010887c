// Answers to heard distress calls on the event loop: acknowledgements
// heard on the distress channel or in relay chains, applied to the heard incidents and to the
// station's own call (which an acknowledgement of its seq and CRC-16 stops); all clears heard
// directly or relayed, which close an incident (a later pass reopens it); and the reception of
// relay frames of subtypes 6, 7 and 13 with their assembler and relayer table. Event-loop thread.
#pragma once
#include <cstdint>

#include "daemon/emergency/el_emergency.h"

struct event_loop;

// One relay frame (family 1, subtype 6, 7 or 13) of an announce chain; sender: the chain's
// identity (null or empty when the chain named none).
void emergency_relay_rx(event_loop *loop, const uint8_t *frame, const char *sender, uint64_t heard_ms);
// An all clear of (seq, crc16) with call kind kind; via null when heard directly.
void emergency_clear_rx(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t kind, const char *via,
                        uint64_t heard_ms);
// A completed acknowledgement burst of the distress channel.
void emergency_ch0_ack_rx(event_loop *loop, const emergency_message *m, uint64_t heard_ms);
// One acknowledgement (sent_by_us: the operator's own).
void emergency_ack_apply(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t kind, const char *acked_by,
                         const char *contact, bool sent_by_us, uint64_t heard_ms);
// The SOS table at its point "ack": SOS-23 the own call with the other kind, SOS-24 the own call,
// SOS-25 not ours.
uint8_t sos_ack_point(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t kind);
// The incident counts as cleared: an all clear heard and no pass heard since.
bool incident_cleared(const emergency_incident *incident);
