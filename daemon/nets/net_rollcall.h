// The roll call on the loop: the net control calls a roll, times its passes and keys the tallies;
// members hear the roll and check in their slots (again in the tail when missed), vouch for the
// members they heard, and leave the net with a leaving check-in. Frames come from the net
// dispatcher (net_ops.cpp) with the sender, the plan slot they were heard on and the time;
// the net tick runs the two tick steps. Loop thread only.
#pragma once

#include <cstdint>
#include "daemon/nets/nets.h"

struct event_loop;
struct net_set;

// Heard frames (sender empty when no identity came with the frame; lane is the plan slot).
void net_on_roll(nets *np, const char *sender, const uint8_t *frame, int32_t lane, uint64_t heard);
void net_on_checkin(nets *np, const char *sender, const uint8_t *frame, int32_t lane, uint64_t heard);
void net_on_tally(nets *np, const char *sender, const uint8_t *frame, int32_t lane, uint64_t heard);

// The operator's (or an order's) wish for a roll of first..last (0: the default range).
void net_order_roll(nets *np, uint8_t first, uint8_t last, uint64_t now);

// Tick steps: the member's check-ins, the net control's roll, the member's leave outside a roll
// and the roll's pause.
void net_tick_member_roll(nets *np, uint64_t now);
void net_tick_nc_roll(nets *np, uint64_t now);
void net_tick_leave(nets *np, uint64_t now);
// The roll's pause: while an emergency reception hold is on (or, at the net control, while it
// relays or acknowledges an emergency) the running roll is paused; when the hold ends its roll hold
// runs on by the paused time ("net_roll_paused"). (A roll called elsewhere ends with its hold once
// no pause runs: the member's step.)
void net_tick_roll_pause(nets *np, uint64_t now);

// A distress call heard, relayed or sent: a running roll is abandoned and the sequence restarts.
void net_on_distress(nets *np, const char *why);
// The net control's reach after a roll ("net_roll_reach"); tells the operator once per member named
// when that member would run the net better ("net_seat_poor").
void net_reach_report(nets *np, const net_set &called, const net_set &missing, const net_set &direct,
                      const net_set &through);
// A distress call heard through callsign's relay: during a roll this station called, a roster
// member relaying is noted once ("net_roll_relayed_sos_heard").
void net_roll_note_relayed_sos(nets *np, const char *callsign);

// Keys one check-in at at_ms on the plan slot; true when queued.
bool net_key_checkin(nets *np, uint8_t seq, uint8_t number, uint32_t rem, uint8_t status, uint8_t heard,
                     int32_t lane, uint64_t at_ms);
// The station's check-in status: the operator's marks and the operator-present bit.
uint8_t net_own_status(nets *np);
// A member's leaving check-in heard: marks its row left (the net control lists it so).
void net_mark_left(nets *np, int row);
