// The loop record's parts as other folders reach them: pointers to the books the loop keeps and
// the handles it holds. Each accepts a null loop.
#include "common/text.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/mac_emit.h"

// A null loop gives an empty string, so the result can be used as text without a null check. The
// pointer leads into the loop's own record and must not outlive it.
const char *event_loop_callsign(const event_loop *loop) { return loop ? loop->callsign : ""; }
uint32_t event_loop_member_salt(const event_loop *loop) { return loop ? loop->member_salt.load() : 0; }
// Without a loop the answer is 0, the listen_only policy.
int32_t event_loop_relay_policy(event_loop *loop) { return loop ? loop->relay_policy.load() : 0; }
transmitter *event_loop_get_transmitter(event_loop *loop) { return loop ? loop->transmitter_h : nullptr; }
mac *event_loop_get_mac(event_loop *loop) { return loop ? loop->mac_h : nullptr; }
net_state *event_loop_get_net(event_loop *loop) { return loop ? loop->net : nullptr; }
// Null can also mean that the loop exists but its mail link is not set; the same holds for the
// send side below.
mail_gateway *event_loop_get_mail(event_loop *loop) { return loop ? loop->mail : nullptr; }
sendq *event_loop_send_side(event_loop *loop) { return loop ? loop->send_side : nullptr; }

void event_loop_set_send_side(event_loop *loop, sendq *sq) {
    if (loop) loop->send_side = sq;
}

uint32_t event_loop_exchange_mac_state(event_loop *loop, uint32_t state) {
    // Storing the new state and fetching the old one is a single atomic step, so a change made by
    // another thread cannot slip in between and go unnoticed.
    return loop ? loop->mac_state.exchange(state) : 0;
}

void event_loop_set_audio_gone(event_loop *loop, bool gone) {
    if (loop) loop->audio_gone.store(gone);
}

// This and the similar accessors below return the address of a part held inside the loop record:
// it is never null for a real loop, and the caller must not free it.
el_relay_route_state *el_relay_route(event_loop *loop) { return loop ? &loop->relay : nullptr; }
tx_outstanding *el_outstanding(event_loop *loop) { return loop ? &loop->outstanding : nullptr; }
tx_longburst *el_longburst(event_loop *loop) { return loop ? &loop->longburst : nullptr; }
nav_book *el_nav(event_loop *loop) { return loop ? &loop->nav : nullptr; }
tx_pacing *el_pacing(event_loop *loop) { return loop ? &loop->pacing : nullptr; }
el_inhibit_state *el_inhibit(event_loop *loop) { return loop ? &loop->inhibit : nullptr; }
mail_just_delivered *el_mail_delivered(event_loop *loop) { return loop ? &loop->mail_delivered : nullptr; }
el_rx_route *el_rx(event_loop *loop) { return loop ? &loop->rx : nullptr; }
mac_reactive_beacon *el_reactive_beacon(event_loop *loop) { return loop ? &loop->beacons.reactive : nullptr; }
// Unlike its neighbours, this returns a stored pointer, so it can be null even when the loop is
// not.
beacon_convergence *el_convergence(event_loop *loop) { return loop ? loop->conv : nullptr; }
const el_rx_ops *event_loop_rx_ops(event_loop *loop) { return loop ? loop->rx.ops : nullptr; }

void el_arq_grade_clear(event_loop *loop) {
    if (loop) loop->arq_grade = 0;
}

void el_reply_to_set(event_loop *loop, const char *callsign) {
    // The destination's size is passed along to bound the copy.
    if (loop) text_copy(loop->reply_to, sizeof loop->reply_to, callsign);
}
