// Receive actions of the MAC executor and the finishing of a received burst's lane: frames placed
// into their sessions, completion with its acknowledgement, and at a lane's burst end the choice
// between an ACK, a dNAK for the missing frames, a kept partial or a dropped burst. Called by the
// MAC executor (mac_exec.h) and the loop's receive-burst tick, on the event-loop thread only.
#pragma once

#include <cstdint>

#include "daemon/loop/link_note.h"

struct event_loop;
struct sendq;
struct mac_facts;
struct mac_input;
struct rx_bulk_session;
struct rx_sb_session;

// True when a bulk (short-burst) lane's burst-end deadline has passed (bulk: and no bulk decode is
// in flight, or 500 ms more have passed).
bool bulk_lane_due(event_loop *loop, uint64_t now);
bool sb_lane_due(event_loop *loop, uint64_t now);
// True when an acknowledgement or dNAK was keyed; the session is closed either way.
bool finalize_bulk_lane(event_loop *loop, rx_bulk_session *s);
bool finalize_sb_lane(event_loop *loop, sendq *sq, rx_sb_session *s);
// Finishes overheard broadcast lanes whose burst end has passed.
void rx_finalize_passive_broadcasts(event_loop *loop, sendq *sq, uint64_t now);
// The same for the loop's receive-burst tick (its finalize_passive seam), with the send side
// installed on the loop when there is one.
void mac_finalize_passive_broadcasts(event_loop *loop, uint64_t now);

// The relay-for note heard on the opener's lane from its sender just before it, taken from the
// relay (relay_for_take); empty when none is fresh.
link_note mac_relay_for_at_opener(event_loop *loop, const mac_input *opener);

// The executor's receive actions; each returns the MAC state that holds afterwards. The openers
// step the relay bindings and give the session its link note by the binding's answer. sq is the
// send side installed on the loop, or null: the sessions, delivery and acknowledgements run on
// the loop alone, and only the send side's own steps (yields, withdrawals, the end-of-exchange
// stagger, the relay bindings it keeps) are left out.
uint32_t rx_act_open_sb(event_loop *loop, sendq *sq, const mac_input *opener);
uint32_t rx_act_open_bulk(event_loop *loop, sendq *sq, const mac_input *opener);
uint32_t rx_act_open_lb(event_loop *loop, const mac_input *opener, uint32_t proposed);
uint32_t rx_act_bulk_place(event_loop *loop, const mac_input *in);
uint32_t rx_act_bulk_complete(event_loop *loop, const mac_input *in);
uint32_t rx_act_sb_place(event_loop *loop, const mac_input *in);
uint32_t rx_act_sb_complete(event_loop *loop, sendq *sq, const mac_input *in);
uint32_t rx_act_finalize(event_loop *loop, sendq *sq, const mac_input *in);
uint32_t rx_act_drop_sessions(event_loop *loop);
uint32_t rx_act_abort_recover(event_loop *loop, const mac_facts *facts, const mac_input *in);
