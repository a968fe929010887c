// The automatic emergency relay on the event loop: a call heard directly is
// relayed once as a relayed-alert chain on the announce channel after a per-station hold-off,
// and a heard all clear as a relayed all-clear frame, unless acknowledged, cleared, relayed by
// another station, or refused by the policy (automatic relay off, listen only, FM repeater);
// every choice is a walk of the EMS table, logged as "emerg_relay_decision". The relay tick runs
// from the loop's tick and hands at most one chain to the transmitter. Also the channel-0
// acknowledgement's stop and cede. Event-loop thread only.
#pragma once
#include <cstdint>

#include "daemon/emergency/el_emergency.h"

struct event_loop;

// A new incident heard directly, a later pass of it, or its reopening.
void maybe_schedule_relay(event_loop *loop, emergency_incident *incident, uint64_t now_ms);
// A direct all clear of a cleared incident: its relay, when the EMS table says so.
void ems_schedule_clear(event_loop *loop, emergency_incident *incident, uint64_t heard_ms);
void emergency_relay_tick(event_loop *loop, uint64_t now_ms);
// True when tx_seq was our last relay (restored as due now).
bool emerg_relay_refused(event_loop *loop, uint64_t tx_seq, uint64_t now_ms);
// True while the station is busy with an emergency relay.
bool emerg_own_relay_busy(event_loop *loop);
// The re-relay spacing: 300 s, or ZEVRA_EMERG_RERELAY_MS when set above 0.
uint64_t emerg_rerelay_ms();

// The channel-0 acknowledgement: another station acknowledged the same call (ceded), or its
// incident was cleared (stopped).
void emergency_ack_ch0_cede(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t kind, const char *to);
void emergency_ack_ch0_stop(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t kind);
