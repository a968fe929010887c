// The owner's instructions and recall on the loop thread. An owner off the seat sends the net
// control an instruction (remove, alternate, period, hand over, close, level, report) up to three
// times until it sees the net control act on it, and tells the operator when it does not; the net
// control obeys only the owner. The owner can also take the seat back. Also the net control's own
// operations that the instructions and the operator reach: remove a member, hand the seat over.
#pragma once

#include <cstdint>

struct event_loop;

// The station owns its net, is not seated, and knows another station as net control.
bool el_net_owner_off_seat(const event_loop *loop);
// The owner's request (kind 1..7; callsign for remove, alternate and hand-over; value: rank,
// period code or level).
void el_net_owner_instruct(event_loop *loop, uint8_t kind, const char *callsign, uint8_t value, uint64_t now);
void el_net_tick_instruct(event_loop *loop, uint64_t now);
// An instruct frame heard (sender: the station the chain named, may be empty).
void el_net_on_instruct(event_loop *loop, const char *sender, const uint8_t *frame, uint64_t heard);
void el_net_owner_recall(event_loop *loop, uint64_t now);
// The operator's report request (refused unless the station owns a net it does not run).
void el_net_report_request(event_loop *loop, uint64_t now);

// The net control's operations; true when done.
bool el_net_nc_remove(event_loop *loop, const char *callsign);
bool el_net_nc_hand_over(event_loop *loop, const char *callsign, bool delegate, uint64_t now);
// The operator's delegation: the seat handed to callsign for the owner.
void el_net_delegate(event_loop *loop, const char *callsign, uint64_t now);
