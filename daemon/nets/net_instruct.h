// The owner's instructions and recall on the loop thread. An owner off the seat sends the net
// control an instruction (remove, alternate, period, hand over, close, level, report) up to three
// times until it sees the net control act on it, and tells the operator when it does not; the net
// control obeys only the owner. The owner can also take the seat back. Also the net control's own
// operations that the instructions and the operator reach: remove a member, hand the seat over.
#pragma once

#include <cstdint>
#include "daemon/nets/nets.h"

struct event_loop;

// The station owns its net, is not seated, and knows another station as net control.
bool net_owner_off_seat(nets *np);
// The owner's request (kind 1..7; callsign for remove, alternate and hand-over; value: rank,
// period code or level).
void net_owner_instruct(nets *np, uint8_t kind, const char *callsign, uint8_t value, uint64_t now);
void net_tick_instruct(nets *np, uint64_t now);
// An instruct frame heard (sender: the station the chain named, may be empty).
void net_on_instruct(nets *np, const char *sender, const uint8_t *frame, uint64_t heard);
void net_owner_recall(nets *np, uint64_t now);
// The operator's report request (refused unless the station owns a net it does not run).
void net_report_request(nets *np, uint64_t now);

// The net control's operations; true when done.
bool net_nc_remove(nets *np, const char *callsign);
bool net_nc_hand_over(nets *np, const char *callsign, bool delegate, uint64_t now);
// The operator's delegation: the seat handed to callsign for the owner.
void net_delegate(nets *np, const char *callsign, uint64_t now);
