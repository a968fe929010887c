#include "daemon/sendqueue/loop_world.h"

#include <cstring>

#include "daemon/loop/beacons.h"
#include "daemon/loop/chain_listen.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/mac_emit.h"
#include "daemon/loop/nav_book.h"
#include "daemon/loop/pacing.h"
#include "daemon/loop/tx_kind.h"
#include "daemon/receiver/receiver.h"
#include "daemon/relay/relay_notes.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/mac/mac_exec.h"
#include "daemon/relay/relay_for.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/mac/rx_finalize.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/loop/client_send_queue.h"
#include "daemon/tx/tx_playback.h"

namespace {

sendq *queue_of(void *ctx) { return static_cast<sendq *>(ctx); }
event_loop *loop_of(void *ctx) { return queue_of(ctx)->loop; }

// ---- the loop's world table ----

bool seg_tx_active(void *ctx) { return queue_of(ctx)->seg.active != 0; }

void seg_tx_abort_slot(void *ctx) {
    if (queue_of(ctx)->seg.active) seg_tx_abort(queue_of(ctx));
}

bool result_listen_hold(void *ctx, uint64_t now_ms) { return el_relay_result_listen_hold(loop_of(ctx), now_ms) != 0; }

uint64_t overhear_listen_until(void *ctx) {
    const rx_sessions *rx = rx_sessions_of(loop_of(ctx));
    return rx ? rx->listen.until_ms : 0;
}

bool frame_sense(void *ctx, uint64_t now_ms) { return el_frame_sense(queue_of(ctx), now_ms) != 0; }
bool fm_voice_hold(void *ctx, uint64_t now_ms) { return el_fm_voice_hold(queue_of(ctx), now_ms) != 0; }
uint64_t yield_until(void *ctx) { return queue_of(ctx)->yield_until_ms; }

// A reply or CTS the station owes and whose window has not closed.
bool answer_owed(void *ctx, uint64_t now_ms) {
    for (const sendq_owed_reply &o : queue_of(ctx)->owed)
        if (o.seq && now_ms < o.deadline_ms) return true;
    return false;
}

// ---- the send side's world table ----

// The binding word of announce lane 0..2: the state of the frame chain that holds the lane
// (0 while no station's chain runs there).
uint32_t lane_binding(void *ctx, int lane) {
    if (lane < 0 || lane >= 3) return 0;
    return loop_of(ctx)->rx.lanes[lane].chain_state;
}

bool nav_lane_busy(void *ctx, int lane, uint64_t now) { return nav_announce_busy(&loop_of(ctx)->nav, lane, now); }
bool nav_bulk_lane_busy(void *ctx, uint64_t now) { return nav_bulk_busy(&loop_of(ctx)->nav, now); }
uint64_t nav_bulk_until(void *ctx) { return loop_of(ctx)->nav.lanes[NAV_BULK_LANE].busy_until; }
uint64_t nav_slot_hold(void *ctx, uint32_t key, uint32_t slots, uint64_t now) {
    return nav_bulk_slot_hold_ms(&loop_of(ctx)->nav, key, slots, now);
}

void nav_hold(void *ctx, int lane, uint64_t until, uint16_t id, bool has_id) {
    nav_apply_held_by(&loop_of(ctx)->nav, lane, until, has_id ? 1 : 0, id, 0);
}

bool pacing_open(void *ctx, uint64_t now) { return tx_pacing_gate_open(&loop_of(ctx)->pacing, now); }
uint64_t pacing_hold(void *ctx, uint64_t now) { return tx_pacing_hold_ms(&loop_of(ctx)->pacing, now); }
uint32_t pacing_spacing(void *ctx) {
    const uint64_t b = loop_of(ctx)->pacing.backoff_ms;
    return b > UINT32_MAX ? UINT32_MAX : uint32_t(b);
}

bool exchange_active(void *ctx) { return tx_outstanding_is_active(&loop_of(ctx)->outstanding); }

bool emerg_rx_hold(void *ctx, uint64_t now) { return el_emerg_rx_hold(loop_of(ctx), now); }
uint64_t chain_listen_until(void *ctx) { return el_chain_listen_release(loop_of(ctx)); }

bool fm_squelch_busy(void *ctx) {
    const receiver *r = event_loop_get_receiver(loop_of(ctx));
    return r && receiver_fm_squelch_busy(r);
}
bool receiver_pending(void *ctx) {
    const receiver *r = event_loop_get_receiver(loop_of(ctx));
    return r && receiver_data_pending(r);
}

bool peer_busy(void *ctx, const char *dst, uint64_t now) { return el_overhear_peer_busy(loop_of(ctx), dst, now); }
bool abandoned_bulk_airing(void *ctx, uint64_t now) {
    return el_overhear_abandoned_bulk_airing(loop_of(ctx), now);
}
uint64_t peer_receiving_until(void *ctx) { return queue_of(ctx)->answering.peer.until; }

// The own relay request has a relay selected and its hand-off not yet sent.
bool relay_handoff_due(void *ctx) {
    const rx_sessions *rx = rx_sessions_of(loop_of(ctx));
    return rx && rx->relay.search.active && rx->relay.search.handoff_due;
}

// A relay send is current only while the relay engine's hand-off (carry) is in flight under the
// serial the send was made with; a carry checked at the begin step also needs its hand-off
// serial, when it has one, to be current. Null when current, else the kind logged.
const char *relay_stale_kind(void *ctx, const send_request *send, bool at_begin) {
    event_loop *loop = loop_of(ctx);
    relay_handoff_view h{};
    relay_transfer_view t{};
    const bool handoff_ok = !send->handoff_serial || (relay_handoff_of(loop, &h) && h.active && h.in_flight &&
                                                      h.serial == send->handoff_serial);
    bool carry_ok = !send->carry_serial || (relay_transfer_of(loop, &t) && t.active && t.in_flight &&
                                            t.serial == send->carry_serial);
    if (at_begin && send->carry_serial && !handoff_ok) carry_ok = false;
    if (handoff_ok && carry_ok) return nullptr;
    return send->handoff_serial && !send->carry_serial ? "handoff" : "carry";
}

bool vox_on_hf(void *ctx) { return transmitter_vox_unsupported(loop_of(ctx)->transmitter_h); }
bool rig_keying_lost(void *ctx) { return transmitter_keying_lost(loop_of(ctx)->transmitter_h); }
int32_t announce_pick(void *ctx, uint64_t now) { return announce_pick_or_default(loop_of(ctx), now); }

// The release listen after a transmit hold raises the exchange-end hold: the gate's stagger facts
// and the retry sweep both wait it out.
void drain_hold_raise(void *ctx, uint64_t until_ms) {
    sendq *sq = static_cast<sendq *>(ctx);
    if (until_ms > sq->exchange_end_hold_ms) sq->exchange_end_hold_ms = until_ms;
}

}  // namespace

void sendq_world_install(sendq *sq) {
    if (!sq || !sq->loop) return;
    el_world_ops w{};
    w.ctx = sq;
    w.seg_tx_active = seg_tx_active;
    w.seg_tx_abort = seg_tx_abort_slot;
    w.result_listen_hold = result_listen_hold;
    w.overhear_listen_until = overhear_listen_until;
    w.frame_sense = frame_sense;
    w.fm_voice_hold = fm_voice_hold;
    w.yield_until = yield_until;
    w.answer_owed = answer_owed;
    w.drain_hold_raise = drain_hold_raise;
    event_loop_set_world_ops(sq->loop, &w);

    // Tune, emergency (SOS), nets, the mail server's custody slots and the relay escalation hook are
    // not built: their slots stay empty. rx_any_active reads the sessions itself.
    sendq_world_ops o = sq->ops;
    o.ctx = sq;
    o.lane_binding = lane_binding;
    o.nav_announce_busy = nav_lane_busy;
    o.nav_bulk_busy = nav_bulk_lane_busy;
    o.nav_bulk_busy_until = nav_bulk_until;
    o.nav_bulk_slot_hold_ms = nav_slot_hold;
    o.nav_hold = nav_hold;
    o.pacing_gate_open = pacing_open;
    o.pacing_hold_ms = pacing_hold;
    o.pacing_spacing_ms = pacing_spacing;
    o.exchange_active = exchange_active;
    o.emerg_rx_hold = emerg_rx_hold;
    o.overhear_listen_until = overhear_listen_until;
    o.chain_listen_until = chain_listen_until;
    o.result_listen_hold = result_listen_hold;
    o.fm_squelch_busy = fm_squelch_busy;
    o.receiver_data_pending = receiver_pending;
    o.peer_busy = peer_busy;
    o.abandoned_bulk_airing = abandoned_bulk_airing;
    o.peer_receiving_until = peer_receiving_until;
    o.relay_handoff_due = relay_handoff_due;
    o.relay_stale_kind = relay_stale_kind;
    o.vox_on_hf = vox_on_hf;
    o.rig_keying_lost = rig_keying_lost;
    o.announce_pick = announce_pick;
    sendq_set_world_ops(sq, &o);
}

void sendq_world_remove(sendq *sq) {
    if (!sq || !sq->loop) return;
    if (sq->loop->world.ctx == sq) event_loop_set_world_ops(sq->loop, nullptr);
    sendq_world_ops o{};
    o.mac_route = sq->ops.mac_route;
    sendq_set_world_ops(sq, &o);
}
