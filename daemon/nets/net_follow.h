// What the net does around the seat's moves, on the loop thread: the effects of the seat actions
// that follow a new net control (owner known, successor named, alternate marks, the end of a
// followed heartbeat, net closed, seat lost or passed...), the goodbye order and the claim start,
// the heartbeat's helpers (extras, edge frames, the chain submitted as a net heartbeat) and the
// small questions the seat asks (can the station transmit, the live size, evidence that members
// are alive, the best alternate to stand in).
#pragma once

#include <cstdint>

#include "daemon/frames/net_frame.h"
#include "daemon/nets/nets.h"

struct event_loop;

// The station may key: a transmitter, sound, no inhibit, not receive-only.
bool net_can_transmit(nets *np);
// Why a voluntary net frame waits, for its wait note: the announce gate's reason, else "busy".
const char *net_hold_reason(nets *np);
// Stations heard here within the recent-contact window against the edges; whether one remains.
bool net_edges_heard(nets *np, uint64_t now);
int net_edge_frames_heard(nets *np, uint64_t now, uint8_t (*out)[11], int max);
// Builds one chain of the frames and submits it on a lane as a net heartbeat; true when queued.
// With admin set the lane is the plain voluntary pick without the announce gate's draw.
bool net_submit_heartbeat_chain(nets *np, const uint8_t (*frames)[11], int n, uint64_t now, bool admin,
                                int32_t *slot_out = nullptr, int32_t kind = -1);
// Submits one chain of the frames on a plan slot, keyed no earlier than at_ms (0: at once), with
// the tx_kind given; true when queued.
bool net_submit_chain_on(nets *np, const uint8_t (*frames)[11], int n, int32_t slot, uint64_t at_ms,
                         int32_t kind);
// The same for one frame that names its sender itself, keyed alone without an identity frame; a
// NET_TURN given its slot's time is a turn no chain-listen hold keeps back.
bool net_submit_lone_on(nets *np, const uint8_t *frame, int32_t slot, uint64_t at_ms, int32_t kind);

// Renumbers duplicate live numbers; how many rows were renumbered.
int net_roster_unique_numbers(nets *np, const char *why);
// The alternate (or with successor the successor's number) and the highest roster number.
void net_anchor_extras(nets *np, bool successor, uint8_t *alt, uint8_t *top);
// The net control's own roster frame; false when it has none.
bool net_self_frame(nets *np, uint8_t *frame);
// The best live alternate to stand in (rank below limit, 4 for 0): its row or -1, the rank found.
int net_standin_best_alternate(nets *np, int limit, int32_t *rank_out);
// The tick's stand-in alternate check: a net control acting for the owner asks the seat whether a
// better-ranked alternate heard lately should take the seat ("standin_alt"; at most once a second).
void net_tick_standin_alternate(nets *np, uint64_t now);

// The seat moved as the members' choice: kind "volunteer" (this station took it), "seat" (another
// member took it from this station) or "owner" (the owner is told who runs its net); to is the new
// net control and to_live the live count it stands on (plus one; 0 unknown). Logs and notifies.
void net_choice_notice(nets *np, const char *kind, const char *to, uint32_t to_live);
void net_owner_stepped_down(nets *np, const char *callsign);
void net_on_net_closed(nets *np, uint64_t net);
void net_on_seat_lost(nets *np, const char *to, int reason, uint64_t now);
void net_name_collision(nets *np, const char *rival, uint32_t their_live, uint32_t our_live, bool keep);
void net_on_merge_lost(nets *np, const char *to, uint64_t now);
void net_on_left_nc_anchor(nets *np, const char *sender, uint64_t now);
void net_follow_successor_named(nets *np, const net_heartbeat *hb, uint64_t now);
void net_follow_edges_drop(nets *np);
void net_follow_owner_back(nets *np, const char *owner, uint64_t now);
void net_rejoin(nets *np, bool stagger, uint64_t now);
void net_provisional_rejoin(nets *np, const char *why, uint64_t now);
void net_follow_merged_away(nets *np, uint64_t now);
// This station passed the seat to `to`, whose heartbeat hb (nullptr: unknown) counts its live members;
// fewer than this station holds hands the members over to it.
void net_follow_seat_passed(nets *np, const char *to, const net_heartbeat *hb, uint64_t now);
void net_follow_nc_cs_set(nets *np, const char *sender, const net_heartbeat *hb);
void net_follow_owner_known(nets *np, const char *callsign);
void net_follow_alt_marks(nets *np, const char *sender, const net_heartbeat *hb);
void net_follow_end(nets *np, const net_heartbeat *hb);
// The goodbye: kind 0 step down, 1 close the net, 2 hand on to the standin alternate (row), 3 a
// close request; row -1 names no successor.
void net_order_goodbye(nets *np, int kind, int row, uint64_t now);
// kind 0 "net_admin_acked", 1 "net_admin_resent", 2 "net_admin_gave_up", 3 "net_admin_resends_done"
// (the resends of an announcement nobody was asked to confirm are over).
void net_log_admin_ack(int kind, const char *op, const char *net, uint32_t resends, const char *by);
// The acknowledgement wait's draw.
uint32_t net_ack_draw_ms(nets *np, uint32_t entropy, uint32_t resends);
