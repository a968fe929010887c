// What the net does around the seat's moves, on the loop thread: the effects of the seat actions
// that follow a new net control (owner known, successor named, alternate marks, the end of a
// followed heartbeat, net closed, seat lost or passed...), the goodbye order and the claim start,
// the heartbeat's helpers (extras, edge frames, the chain submitted as a net heartbeat) and the
// small questions the seat asks (can the station transmit, the live size, evidence that members
// are alive, the best alternate to stand in).
#pragma once

#include <cstdint>

#include "daemon/frames/net_frame.h"

struct event_loop;

// The station may key: a transmitter, sound, no inhibit, not receive-only.
bool el_net_can_transmit(event_loop *loop);
// Why a voluntary net frame waits, for its wait note: the announce gate's reason, else "busy".
const char *el_net_hold_reason(const event_loop *loop);
// Stations heard here within the recent-contact window against the edges; whether one remains.
bool el_net_edges_heard(event_loop *loop, uint64_t now);
int el_net_edge_frames_heard(event_loop *loop, uint64_t now, uint8_t (*out)[11], int max);
// Builds one chain of the frames and submits it on a lane as a net heartbeat; true when queued.
// With admin set the lane is the plain voluntary pick without the announce gate's draw.
bool el_net_submit_heartbeat_chain(event_loop *loop, const uint8_t (*frames)[11], int n, uint64_t now, bool admin,
                                   int32_t *slot_out = nullptr, int32_t kind = -1);
// Submits one chain of the frames on a plan slot, keyed no earlier than at_ms (0: at once), with
// the tx_kind given; true when queued.
bool el_net_submit_chain_on(event_loop *loop, const uint8_t (*frames)[11], int n, int32_t slot, uint64_t at_ms,
                            int32_t kind);
// The same for one frame that names its sender itself, keyed alone without an identity frame; a
// NET_TURN given its slot's time is a turn no chain-listen hold keeps back.
bool el_net_submit_lone_on(event_loop *loop, const uint8_t *frame, int32_t slot, uint64_t at_ms, int32_t kind);

// Renumbers duplicate live numbers; how many rows were renumbered.
int el_net_roster_unique_numbers(event_loop *loop, const char *why);
// The alternate (or with successor the successor's number) and the highest roster number.
void el_net_anchor_extras(event_loop *loop, bool successor, uint8_t *alt, uint8_t *top);
// The net control's own roster frame; false when it has none.
bool el_net_self_frame(event_loop *loop, uint8_t *frame);
// The best live alternate to stand in (rank below limit, 4 for 0): its row or -1, the rank found.
int el_net_standin_best_alternate(event_loop *loop, int limit, int32_t *rank_out);
// The tick's stand-in alternate check: a net control acting for the owner asks the seat whether a
// better-ranked alternate heard lately should take the seat ("standin_alt"; at most once a second).
void el_net_tick_standin_alternate(event_loop *loop, uint64_t now);

// The seat moved as the members' choice: kind "volunteer" (this station took it), "seat" (another
// member took it from this station) or "owner" (the owner is told who runs its net); to is the new
// net control and to_live the live count it stands on (plus one; 0 unknown). Logs and notifies.
void el_net_choice_notice(event_loop *loop, const char *kind, const char *to, uint32_t to_live);
void el_net_owner_stepped_down(event_loop *loop, const char *callsign);
void el_net_on_net_closed(event_loop *loop, uint64_t net);
void el_net_on_seat_lost(event_loop *loop, const char *to, int reason, uint64_t now);
void el_net_name_collision(event_loop *loop, const char *rival, uint32_t their_live, uint32_t our_live, bool keep);
void el_net_on_merge_lost(event_loop *loop, const char *to, uint64_t now);
void el_net_on_left_nc_anchor(event_loop *loop, const char *sender, uint64_t now);
void el_net_follow_successor_named(event_loop *loop, const net_heartbeat *hb, uint64_t now);
void el_net_set_name(event_loop *loop, uint64_t packed);
void el_net_follow_edges_drop(event_loop *loop);
void el_net_follow_owner_back(event_loop *loop, const char *owner, uint64_t now);
void el_net_rejoin(event_loop *loop, bool stagger, uint64_t now);
void el_net_provisional_rejoin(event_loop *loop, const char *why, uint64_t now);
void el_net_follow_merged_away(event_loop *loop, uint64_t now);
void el_net_follow_seat_passed(event_loop *loop, const char *to, uint64_t now);
void el_net_follow_nc_cs_set(event_loop *loop, const char *sender, const net_heartbeat *hb);
void el_net_follow_owner_known(event_loop *loop, const char *callsign);
void el_net_follow_alt_marks(event_loop *loop, const char *sender, const net_heartbeat *hb);
void el_net_follow_end(event_loop *loop, const net_heartbeat *hb);
// The goodbye: kind 0 step down, 1 close the net, 2 hand on to the standin alternate (row), 3 a
// close request; row -1 names no successor.
void el_net_order_goodbye(event_loop *loop, int kind, int row, uint64_t now);
// kind 0 "net_admin_acked", 1 "net_admin_resent", 2 "net_admin_gave_up".
void el_log_net_admin_ack(int kind, const char *op, const char *net, uint32_t resends, const char *by);
// The acknowledgement wait's draw.
uint32_t el_net_ack_draw_ms(event_loop *loop, uint32_t entropy, uint32_t resends);
