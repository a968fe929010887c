// Roster requests, roster copies and the hand-off of members to a new net control, on the loop
// thread: a member that lacks the roster asks for it (up to three times), members that hear the
// ask answer in drawn slots with a roster copy sent as a message and stand down when another
// member answers first; a copy received fills the roster. A station that lost the seat hands its
// members to the new net control as passed-along joins, fifteen to a chain, and checks that the
// new net control lists them. The net tick, the net frame dispatcher, the receive side and the
// frame router call in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include "daemon/nets/nets.h"

struct event_loop;

// The operator's roster request (number 0: anyone may answer); refused, logged, without a net or
// as net control.
void net_roster_request(nets *np, uint8_t number, uint64_t now);
// A member heard only through a relay that lacks rows of the roster asks that relay for it (once
// per relay), when the net is safety critical or the station owns it.
void net_tick_roster_edge(nets *np);
// Tick steps: the request, the answer slot, the hand-off.
void net_tick_roster_req(nets *np, uint64_t now);
void net_tick_roster_ans(nets *np, uint64_t now);
void net_tick_handoff(nets *np, uint64_t now);
// A roster request frame heard (sender: the station the chain named, may be empty).
void net_on_roster_req(nets *np, const char *sender, const uint8_t *frame, uint64_t heard);
// A directed exchange heard between two other stations (from sends to to).
void net_on_directed_heard(nets *np, const char *from, const char *to);
// A NET_ROSTER payload of record kind 1 delivered from sender.
void net_on_roster_copy(nets *np, const char *sender, const uint8_t *payload, size_t len);
// Builds the hand-off list from the live rows (the own row and except_callsign left out; with
// only_listed_here only rows listed here); its size.
int net_handoff_arm(nets *np, const char *except_callsign, bool only_listed_here, uint64_t now);
// The new net control's roster frame named callsign.
void net_handoff_listed(nets *np, const char *callsign);
