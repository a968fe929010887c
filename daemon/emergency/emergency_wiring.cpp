#include "daemon/emergency/emergency_wiring.h"

#include "daemon/emergency/el_emergency.h"
#include "daemon/emergency/el_sos_beacon.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/mac/mac_exec.h"
#include "daemon/sendqueue/sendq.h"

namespace {

// The world tables' ctx is the send queue record.
event_loop *loop_of(void *ctx) { return ctx ? static_cast<sendq *>(ctx)->loop : nullptr; }

bool sos_armed(void *ctx) { return event_loop_sos_armed(loop_of(ctx)); }

void emergency_tick(void *ctx, uint64_t now_ms) {
    event_loop *loop = loop_of(ctx);
    el_emergency *e = el_emergency_of(loop);
    if (!e) return;
    emergency_assembler_tick(&e->assembler, now_ms);
    sos_beacon_tick(loop, now_ms);
}

void tx_complete(void *ctx, uint64_t now_ms) { sos_beacon_note_tx_complete(loop_of(ctx), now_ms); }

bool own_refused(void *ctx, uint64_t tx_seq, uint64_t retry_ms) {
    return el_sos_own_refused(loop_of(ctx), tx_seq, retry_ms);
}

// What the frame router asks of the distress channel.
const el_emergency_ops k_emergency_loop_ops{.emergency_block = emergency_block_rx};

void set_slots(event_loop *loop, bool on) {
    if (on) event_loop_set_emergency_ops(loop, &k_emergency_loop_ops);
    else if (loop->rx.emergency == &k_emergency_loop_ops) event_loop_set_emergency_ops(loop, nullptr);
    el_world_ops w = loop->world;
    w.sos_armed = on ? sos_armed : nullptr;
    w.emergency_tick = on ? emergency_tick : nullptr;
    event_loop_set_world_ops(loop, &w);
    if (sendq *sq = sendq_of_loop(loop)) {
        sendq_world_ops o = sq->ops;
        o.sos_armed = on ? sos_armed : nullptr;
        o.sos_tx_complete = on ? tx_complete : nullptr;
        o.sos_own_refused = on ? own_refused : nullptr;
        sendq_set_world_ops(sq, &o);
    }
    event_loop_set_handler(loop, LOOP_MSG_EMERGENCY_ARM, on ? handle_emergency_arm : nullptr, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_EMERGENCY_DEARM, on ? handle_emergency_dearm : nullptr, nullptr);
}

}  // namespace

bool emergency_install(event_loop *loop) {
    if (!el_emergency_attach(loop)) return false;
    set_slots(loop, true);
    return true;
}

void emergency_remove(event_loop *loop) {
    if (!el_emergency_of(loop)) return;
    set_slots(loop, false);
    el_emergency_detach(loop);
}
