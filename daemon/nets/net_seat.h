// The net-control seat on the loop: the entry points that raise seat events (the tick, a heard
// heartbeat, a finished transmission, a presence, the operator's close), the player that gathers
// an event's facts, decides it, logs it and plays its actions, the heartbeat sender, the
// resignation, the close and hand-over announcement resent until a member repeats it, and the
// seat's clocks and status. Loop thread only, except ncv_post_close (any thread).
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
void seat_run(nets *np, seat_ev *ev);
// Feeds a stored heartbeat again as if it had just been heard from callsign.
void seat_redispatch(nets *np, uint64_t now, const char *callsign, const net_heartbeat *hb, const char *via,
                     bool gave_up);

// Entry points.
void ncv_tick(nets *np, uint64_t now);
void ncv_on_anchor(nets *np, const char *sender, const net_heartbeat *hb, uint64_t now);
void ncv_on_tx_complete(nets *np, bool aired, uint64_t now);
void ncv_on_presence(nets *np, const char *sender, uint64_t now);
void ncv_on_nc_joined(nets *np, const char *sender, uint64_t now);
void ncv_on_set_aside_joined(nets *np, const char *sender, uint64_t now);
void ncv_pending_repeat_named(nets *np, const char *sender, uint8_t number, const char *named, uint64_t now);
void ncv_standin_alternate(nets *np, uint64_t now);
void ncv_close_handle(nets *np);
// Loop message 31 (the close command).
void handle_ncv_close(event_loop *loop, loop_message *msg, void *user);
// Any thread: posts the close command; -1 without a loop, else the post's answer.
int ncv_post_close(event_loop *loop);

// The heartbeat: 1 when submitted, else 0.
int ncv_emit_anchor(nets *np, uint64_t now, bool closing, bool unslotted);
// When a heartbeat due now may key after this station's own airing: at once without its slot
// (every station that heard that airing still holds for its chain), not yet (the members that
// heard it are releasing their held traffic), or in its slot as at any other time.
enum ncv_anchor_when : int { NCV_ANCHOR_IN_SLOT = 0, NCV_ANCHOR_NOW = 1, NCV_ANCHOR_WAIT = 2 };
int ncv_anchor_timing(nets *np, uint64_t now);
void ncv_resign(nets *np, const char *why);
void ncv_closing_note(nets *np, const net_heartbeat *hb, const char *sender, uint64_t now);
void ncv_choice_note(nets *np, const char *callsign, uint8_t term, uint32_t live, uint8_t edition,
                     uint64_t now);
// Member signs: a follower heard (kind 6 rule) and the members'-choice follow sign (kind given).
void ncv_follower_heard(nets *np, const char *callsign, uint64_t now);
void ncv_member_follows(nets *np, uint64_t now, int kind);

// Clocks: the cycle (ZEVRA_NCV_CYCLE_S when set, else the net's, else 300 s), the vacancy time,
// whether the net control counts as alive, and the term of a closing announced or noted.
uint32_t ncv_cycle_s(nets *np);
bool ncv_cycle_overridden();
uint64_t ncv_vacant_ms(nets *np);
bool ncv_nc_alive(nets *np, uint64_t now);
uint32_t ncv_closed_term(nets *np, uint64_t net);
bool ncv_layer_on(nets *np);
void net_get_status(nets *np, net_status *out);
// The summary's JSON members ("ncv", "self", "term", "cycle_seq", "cycle_period_s",
// "roster_count" (the roster's size), "nc_live" (the stations net control's last heartbeat counts
// as heard, itself included), "last_anchor_at").
void net_status_json(const net_status *st, json_builder *b);
// Refreshes the nets part's published view and sends the "net" stream's event.
void net_publish_status(nets *np);
// The nets part (its record and published view); null clears both.
void nets_attach(event_loop *loop, nets *n);

// Helpers around following the seat.
uint32_t net_claim_period_s(nets *np);
uint32_t net_live_size(nets *np);
// Live rows other than the own (members_out) and how many of them were heard here lately: within
// the vacancy time, or the recent-contact window when that is longer, since a member of a quiet
// net speaks only with its slow beacons.
uint32_t net_alive_evidence(nets *np, uint32_t *members_out);
void net_start_claim(nets *np, int kind, uint64_t due_ms, bool unslotted);
