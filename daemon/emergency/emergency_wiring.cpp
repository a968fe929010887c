#include "daemon/emergency/emergency_wiring.h"

#include "daemon/air/distress_holds.h"
#include "daemon/emergency/el_emergency.h"
#include "daemon/emergency/el_emergency_ack_tx.h"
#include "daemon/emergency/el_emergency_answers.h"
#include "daemon/emergency/el_emergency_relay.h"
#include "daemon/emergency/el_sos_beacon.h"
#include "daemon/emergency/el_sos_clear.h"
#include "daemon/emergency/emergency_relay_frame.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"

namespace {

constexpr uint64_t k_refused_retry_ms = 5000;  // a refused pass of the own distress call goes again after this

// A heard call stays open until this station acknowledges it or its all clear is heard (a call
// heard again after the all clear opens it again).
bool emergency_heard_open(event_loop *loop) {
    const el_emergency *e = emergency_of(loop);
    if (!e) return false;
    for (const emergency_incident &i : e->incidents) {
        if (i.in_use && !i.acked && !incident_cleared(&i)) return true;
    }
    return false;
}

// The answers to heard calls on the tick (the own all clear runs inside the own call's tick).
void answers_tick(event_loop *loop, uint64_t now_ms) {
    emergency_relay_tick(loop, now_ms);
    emergency_ack_ch0_sweep(loop, now_ms);
}

// The holds others read, set again after each of the channel's events.
void publish_holds(event_loop *loop) {
    air_distress_set_heard_open(loop, emergency_heard_open(loop));
    air_distress_set_own_relay_busy(loop, emerg_own_relay_busy(loop));
    air_distress_set_sos_armed(loop, sos_beacon_is_armed(loop));
    air_distress_set_all_clear_hold(loop, sos_clear_active(loop));
}

// The channel's message handlers, each followed by the holds.
template <el_msg_handler handler>
void then_holds(event_loop *loop, loop_message *msg, void *user) {
    handler(loop, msg, user);
    publish_holds(loop);
}


// loop messages 29 (the operator's acknowledgement) and 30 (the own all clear).
void set_answer_handlers(event_loop *loop, bool on) {
    event_loop_set_handler(loop, LOOP_MSG_EMERGENCY_ACK, on ? then_holds<handle_emergency_ack_tx> : nullptr, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_EMERGENCY_ALL_CLEAR, on ? then_holds<handle_emergency_allclear> : nullptr,
                           nullptr);
}

void set_slots(event_loop *loop, bool on) {
    event_loop_set_handler(loop, LOOP_MSG_EMERGENCY_ARM, on ? then_holds<handle_emergency_arm> : nullptr, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_EMERGENCY_DEARM, on ? then_holds<handle_emergency_dearm> : nullptr, nullptr);
    set_answer_handlers(loop, on);
}

}  // namespace

void emergency_on_tick(event_loop *loop, uint64_t now_ms) {
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    emergency_assembler_tick(&e->assembler, now_ms);
    sos_beacon_tick(loop, now_ms);
    answers_tick(loop, now_ms);
    emergency_publish_on_air(loop);
    publish_holds(loop);
}

void emergency_on_block(event_loop *loop, const decoded_frame *frame, const uint8_t *block, uint64_t now_ms) {
    if (!emergency_of(loop)) return;
    emergency_block_rx(loop, frame, block, now_ms);
    publish_holds(loop);
}

void emergency_on_relay_frame(event_loop *loop, const uint8_t *frame, const char *sender, uint64_t now_ms) {
    if (!emergency_of(loop)) return;
    emergency_relay_rx(loop, frame, sender, now_ms);
    publish_holds(loop);
}

void emergency_on_tx_complete(event_loop *loop, uint64_t now_ms) {
    if (!emergency_of(loop)) return;
    sos_beacon_note_tx_complete(loop, now_ms);
    publish_holds(loop);
}

bool emergency_on_own_refused(event_loop *loop, uint64_t tx_seq, uint64_t now_ms) {
    if (!emergency_of(loop)) return false;
    const bool kept = emerg_sos_own_refused(loop, tx_seq, now_ms + k_refused_retry_ms);
    publish_holds(loop);
    return kept;
}

bool emergency_install(event_loop *loop) {
    if (!emergency_attach(loop)) return false;
    set_slots(loop, true);
    return true;
}

void emergency_remove(event_loop *loop) {
    if (!emergency_of(loop)) return;
    set_slots(loop, false);
    emergency_detach(loop);
    air_distress_set_heard_open(loop, false);
    air_distress_set_own_relay_busy(loop, false);
    air_distress_set_sos_armed(loop, false);
    air_distress_set_all_clear_hold(loop, false);
}
