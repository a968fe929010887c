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

// ---- the send side's world table ----

bool nav_lane_busy(void *ctx, int lane, uint64_t now) { return nav_announce_busy(&loop_of(ctx)->nav, lane, now); }
uint64_t nav_lane_until(void *ctx, int lane) { return nav_announce_until(&loop_of(ctx)->nav, lane); }
bool nav_bulk_lane_busy(void *ctx, uint64_t now) { return nav_bulk_busy(&loop_of(ctx)->nav, now); }
uint64_t nav_slot_hold(void *ctx, uint32_t key, uint32_t slots, uint64_t now) {
    return nav_bulk_slot_hold_ms(&loop_of(ctx)->nav, key, slots, now);
}

bool pacing_open(void *ctx, uint64_t now) { return tx_pacing_gate_open(&loop_of(ctx)->pacing, now); }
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
int32_t announce_pick(void *ctx, uint64_t now) { return announce_pick_or_default(loop_of(ctx), now); }

}  // namespace

uint32_t sendq_pacing_spacing_ms(const sendq *sq) {
    const uint64_t b = sq->loop->pacing.backoff_ms;
    return b > UINT32_MAX ? UINT32_MAX : uint32_t(b);
}

uint64_t sendq_overhear_listen_until(const sendq *sq) {
    const rx_sessions *rx = rx_sessions_of(sq->loop);
    return rx ? rx->listen.until_ms : 0;
}

bool sendq_relay_handoff_due(const sendq *sq) {
    const rx_sessions *rx = rx_sessions_of(sq->loop);
    return rx && rx->relay.search.active && rx->relay.search.handoff_due;
}

// A relay send is current only while the relay engine's hand-off (carry) is in flight under the
// serial the send was made with; a carry checked at the begin step also needs its hand-off
// serial, when it has one, to be current. Null when current, else the kind logged.
const char *sendq_relay_stale_kind(const sendq *sq, const send_request *send, bool at_begin) {
    event_loop *loop = sq->loop;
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

void sendq_world_install(sendq *sq) {
    if (!sq || !sq->loop) return;
    // rx_any_active reads the sessions itself.
    sendq_world_ops o = sq->ops;
    o.ctx = sq;
    o.nav_announce_busy = nav_lane_busy;
    o.nav_announce_until = nav_lane_until;
    o.nav_bulk_busy = nav_bulk_lane_busy;
    o.nav_bulk_slot_hold_ms = nav_slot_hold;
    o.pacing_gate_open = pacing_open;
    o.chain_listen_until = chain_listen_until;
    o.fm_squelch_busy = fm_squelch_busy;
    o.receiver_data_pending = receiver_pending;
    o.peer_busy = peer_busy;
    o.announce_pick = announce_pick;
    sendq_set_world_ops(sq, &o);
}

void sendq_world_remove(sendq *sq) {
    if (!sq || !sq->loop) return;
    sendq_world_ops o{};
    o.mac_route = sq->ops.mac_route;
    sendq_set_world_ops(sq, &o);
}
