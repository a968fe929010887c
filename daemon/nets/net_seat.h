// The net-control seat on the loop: the entry points that raise seat events (the tick, a heard
// heartbeat, a finished transmission, a presence, the operator's close), the player that gathers
// an event's facts, decides it, logs it and plays its actions, the heartbeat sender, the
// resignation, the close and hand-over announcement resent until a member repeats it, and the
// seat's clocks and status. Loop thread only, except event_loop_ncv_close (any thread).
#pragma once

#include <cstdint>

#include "daemon/frames/net_frame.h"
#include "daemon/nets/nets.h"

struct event_loop;
struct json_builder;
struct loop_message;
struct nets;
struct seat_ev;


// Gathers, decides, logs and plays one seat event.
void seat_run(event_loop *loop, seat_ev *ev);
// Feeds a stored heartbeat again as if it had just been heard from callsign.
void seat_redispatch(event_loop *loop, uint64_t now, const char *callsign, const net_heartbeat *hb,
                     const char *via, bool gave_up);

// Entry points.
void ncv_tick(event_loop *loop, uint64_t now);
void el_ncv_on_anchor(event_loop *loop, const char *sender, const net_heartbeat *hb, uint64_t now);
void el_ncv_on_tx_complete(event_loop *loop, bool aired, uint64_t now);
void el_ncv_on_presence(event_loop *loop, const char *sender, uint64_t now);
void el_ncv_on_nc_joined(event_loop *loop, const char *sender, uint64_t now);
void el_ncv_on_set_aside_joined(event_loop *loop, const char *sender, uint64_t now);
void el_ncv_pending_repeat_named(event_loop *loop, const char *sender, uint8_t number, const char *named,
                                 uint64_t now);
void el_ncv_standin_alternate(event_loop *loop, uint64_t now);
void el_ncv_close_handle(event_loop *loop);
// Loop message 31 (the close command).
void handle_ncv_close(event_loop *loop, loop_message *msg, void *user);
// Any thread: posts the close command; -1 without a loop, else the post's answer.
int event_loop_ncv_close(event_loop *loop);

// The heartbeat: 1 when submitted, else 0.
int ncv_emit_anchor(event_loop *loop, uint64_t now, bool closing, bool unslotted);
void ncv_resign(event_loop *loop, const char *why);
void ncv_closing_note(event_loop *loop, const net_heartbeat *hb, const char *sender, uint64_t now);
void ncv_choice_note(event_loop *loop, const char *callsign, uint8_t term, uint32_t live, uint8_t edition,
                     uint64_t now);
// Member signs: a follower heard (kind 6 rule) and the members'-choice follow sign (kind given).
void el_ncv_follower_heard(event_loop *loop, const char *callsign, uint64_t now);
void el_ncv_member_follows(event_loop *loop, uint64_t now, int kind);

// Clocks: the cycle (ZEVRA_NCV_CYCLE_S when set, else the net's, else 300 s), the vacancy time,
// whether the net control counts as alive, and the term of a closing announced or noted.
uint32_t el_ncv_cycle_s(const event_loop *loop);
bool el_ncv_cycle_overridden();
uint64_t el_ncv_vacant_ms(const event_loop *loop);
bool el_ncv_nc_alive(event_loop *loop, uint64_t now);
uint32_t el_ncv_closed_term(const event_loop *loop, uint64_t net);
bool el_ncv_layer_on(const event_loop *loop);
void event_loop_get_net_status(const event_loop *loop, net_status *out);
// The summary's JSON members ("ncv", "self", "term", "cycle_seq", "cycle_period_s",
// "roster_count" (the roster's size), "nc_live" (the stations net control's last heartbeat counts
// as heard, itself included), "last_anchor_at").
void net_status_json(const net_status *st, json_builder *b);
// Refreshes the nets part's published view and sends the "net" stream's event.
void el_net_publish_status(event_loop *loop);
// The nets part (its record and published view); null clears both.
void event_loop_set_nets(event_loop *loop, nets *n);

// Helpers around following the seat.
uint32_t el_net_claim_period_s(const event_loop *loop);
uint32_t el_net_live_size(const event_loop *loop);
// Live rows other than the own (members_out) and how many of them were heard here lately: within
// the vacancy time, or the recent-contact window when that is longer, since a member of a quiet
// net speaks only with its slow beacons.
uint32_t el_net_alive_evidence(event_loop *loop, uint32_t *members_out);
void el_net_start_claim(event_loop *loop, int kind, uint64_t due_ms, bool unslotted);
