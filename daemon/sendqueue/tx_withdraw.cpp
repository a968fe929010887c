/*
 * Takes back bursts that were handed to the transmitter and repairs the send queue's state when
 * one ends without airing. sendq_tx_withdraw leaves a single sequence number and reason in the
 * sendq. That record is used up either when the transmitter has completed that sequence or when a
 * refusal for it arrives, whichever comes first. An unaired burst is then unwound: its send
 * returns to the head of the queue, or an active exchange without one is parked for its retry. At
 * a burst's end sendq_burst_settle has to run before sendq_burst_done, because the latter can free
 * the airing send that the unwinding would put back.
 */
#include "daemon/sendqueue/tx_withdraw.h"

#include <cstdlib>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/outstanding.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/air/tx_kind.h"
#include "daemon/air/channel_sense.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/send_submit.h"
#include "daemon/sendqueue/sendq_yield.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_playback.h"

namespace {

const char *const k_text_tuner = "held: the radio's tuner is running; it goes when the tune ends";
const char *const k_text_front = "key-up refused: a front on the air";

const char *reason_name(int32_t reason) {
    switch (reason) {
        case SENDQ_WITHDRAW_CALL: return "call";
        case SENDQ_WITHDRAW_SETTLED: return "settled";
        case SENDQ_WITHDRAW_DNAK: return "dnak";
        case SENDQ_WITHDRAW_CHUNK_ACK: return "chunk_ack";
        default: return "?";
    }
}

// The mode's number is the index, so a new mode needs its name at the matching place and the bound
// raised; 6 and above give "?".
const char *mode_label(uint32_t mode) {
    static const char *const names[] = {"?", "send", "offer", "tune", "grant", "reply_late"};
    return mode < 6 ? names[mode] : "?";
}

void mac_log(const char *event, const log_kv *kv, size_t n) { log_write_kv(LOG_INFO, LOG_CAT_MAC, event, kv, n); }

transmitter *tx_of(sendq *sq) { return event_loop_get_transmitter(sq->loop); }

// Out of TX_TRANSMISSION once nothing of ours is left to air (atomic: other threads read the state).
void mac_state_fix(sendq *sq, bool pending_check) {
    event_loop *loop = sq->loop;
    // Any other state, such as a running reception, is left as it is, so callers may call this
    // without checking first.
    if (event_loop_mac_state(loop) != MAC_STATE_TX_TRANSMISSION) return;
    transmitter *t = tx_of(sq);
    // With pending_check a transmission still waiting in the transmitter keeps the state; without
    // it the state is left even then.
    if (pending_check && t && transmitter_tx_pending(t)) return;
    event_loop_swap_mac_state(loop, sendq_rx_result(sq));
}

// The airing send goes back to the head of the queue, its row pending with the text.
void requeue_airing(sendq *sq, const char *text) {
    send_request *send = sq->airing;
    sq->airing = nullptr;
    sq->airing_seq = 0;
    // The burst put back did not air; the tries before it did, and count again when it goes.
    const tx_outstanding &x = *air_outstanding(sq->loop);
    if (send && x.active && x.tx_id == send->id) {
        // The latest key-up is the one that did not air, so it is taken off: 3 keyed tries give 2
        // aired. With 0 keyed the result stays 0 instead of wrapping round, and the count stops at
        // 255 to fit the byte. It is read before the exchange is cleared below, since x refers to
        // the live record and is no copy.
        const uint32_t keyed = sendq_tries_keyed(&x), aired = keyed ? keyed - 1 : 0;
        send->tries_aired = uint8_t(aired < UINT8_MAX ? aired : UINT8_MAX);
    }
    sendq_exchange_clear(sq);
    if (!send) return;
    // The row is updated while the send is still held here; after the push it belongs to the queue
    // again.
    air_outbox_row_update(sq->loop, send->id, OUTBOX_PENDING, text, "queued");
    csq_push_front(air_client_send_queue(sq->loop), send);
}

}  // namespace

// There is room for one recorded withdrawal, so a later request replaces an earlier one, apart
// from the case below. Sequence 0 stands for "nothing recorded" and is turned away.
void sendq_tx_withdraw(sendq *sq, uint64_t seq, int32_t reason) {
    transmitter *t = tx_of(sq);
    if (seq == 0 || !t) return;
    transmitter_withdraw(t, seq);
    const char *kept = "-";
    // A call for us does not replace a chunk acknowledgement recorded for the same burst. If the
    // burst airs after all, the completion then takes the chunk_ack path with its 5 s wait and not
    // the call path, which sets no wait.
    if (reason == SENDQ_WITHDRAW_CALL && sq->withdraw_seq == seq && sq->withdraw_reason == SENDQ_WITHDRAW_CHUNK_ACK) {
        kept = "chunk_ack";
    } else {
        sq->withdraw_seq = seq;
        sq->withdraw_reason = reason;
    }
    const tx_outstanding &x = *air_outstanding(sq->loop);
    const log_kv kv[] = {log_kv_u64("burst", seq), log_kv_str("why", reason_name(reason)),
                         log_kv_str("kept", kept), log_kv_str("to", x.active ? x.dest : ""),
                         log_kv_u32("corr_id", x.corr_id)};
    mac_log("tx_withdraw_asked", kv, std::size(kv));
}

// Tries the cases in order: the airing send if this burst is its own ("requeued"), else an active
// exchange ("reparked"), else nothing is left to save ("dropped"). A segmented send is aborted in
// all three.
const char *sendq_tx_unwind_unaired(sendq *sq, uint64_t seq, bool, bool, uint32_t, const char *message) {
    seg_tx_abort(sq);
    if (sq->airing && sq->airing_seq == seq) {
        requeue_airing(sq, message);
        return "requeued";
    }
    if (air_outstanding(sq->loop)->active) {
        // No ask was made: the exchange waits for its retry as if its burst had gone unanswered.
        air_outstanding(sq->loop)->retry_armed = 1;
        air_outstanding(sq->loop)->retry_ms = 0;
        // sendq_burst_done reads this flag afterwards, so it must already say that no answer is
        // coming for a burst that did not air.
        sq->expects_answer = 0;
        return "reparked";
    }
    sq->expects_answer = 0;
    return "dropped";
}

void sendq_tx_withdrawn_complete(sendq *sq) {
    transmitter *t = tx_of(sq);
    // Sequences are compared by order, not equality: with 41 recorded, a completed 40 leaves the
    // record for a later call, while 41 or 42 settles it.
    if (!sq->withdraw_seq || !t || transmitter_completed_seq(t) < sq->withdraw_seq) return;
    const uint64_t seq = sq->withdraw_seq;
    const int32_t reason = sq->withdraw_reason;
    // The record is cleared before anything is acted on, so a second call finds nothing and cannot
    // requeue or park twice.
    sq->withdraw_seq = 0;
    sq->withdraw_reason = 0;
    // A key-up time other than 0 means the withdrawal came too late and the burst went out.
    const bool aired = transmitter_keyed_ms(t, seq) != 0;
    tx_outstanding &x = *air_outstanding(sq->loop);
    // Kept for the log line at the end, because a requeue clears the exchange before that line is
    // written.
    const uint32_t corr = x.corr_id;
    const char *outcome = "aired";
    if (aired) {
        // The burst aired, so the send is not requeued; only its exchange is parked. For any other
        // reason, or without an active exchange, nothing changes and the outcome stays "aired".
        if (reason == SENDQ_WITHDRAW_CALL && x.active) {
            if (x.ask_state == 3) x.ask_state = 4;
            x.retry_armed = 1;
            x.retry_ms = 0;
            x.refused_rekey = 0;
            sq->expects_answer = 0;
            outcome = "parked";
        } else if (reason == SENDQ_WITHDRAW_CHUNK_ACK && x.active) {
            if (x.ask_state == 3) x.ask_state = 4;
            x.retry_armed = 1;
            x.refused_rekey = 1;
            sq->expects_answer = 0;
            // The retry is set 5 s ahead: at clock 100000 it becomes 105000. The call case above
            // leaves the time at 0.
            x.retry_ms = platform_time_ms() + 5000;
            outcome = "held";
        }
    } else {
        // A settled exchange needs no retry, so nothing is put back or parked here.
        if (reason == SENDQ_WITHDRAW_SETTLED) {
            outcome = "settled";
        } else {
            const char *message = reason == SENDQ_WITHDRAW_CALL        ? "gave way to a call for us"
                                  : reason == SENDQ_WITHDRAW_CHUNK_ACK ? "the chunk was acknowledged"
                                                                       : "gave way to the repair";
            outcome = sendq_tx_unwind_unaired(sq, seq, false, false, 0, message);
            mac_state_fix(sq, true);
        }
    }
    const log_kv kv[] = {log_kv_u64("burst", seq), log_kv_str("why", reason_name(reason)), log_kv_bool("aired", aired),
                         log_kv_str("outcome", outcome), log_kv_u32("corr_id", corr)};
    mac_log("tx_withdraw_done", kv, std::size(kv));
}

int sendq_own_burst_withdrawable(sendq *sq) {
    transmitter *t = tx_of(sq);
    const tx_outstanding &x = *air_outstanding(sq->loop);
    if (!t || !x.active || x.dest_reserved) return 0;
    // 0 means there is no refusable burst; its key-up time is then passed as 0 instead of being
    // looked up.
    const uint64_t r = transmitter_last_refusable_seq(t);
    return tx_burst_withdrawable(event_loop_mac_state(sq->loop) == MAC_STATE_TX_TRANSMISSION,
                                 transmitter_is_keyed(t), r, transmitter_last_submit_seq(t),
                                 transmitter_completed_seq(t), r ? transmitter_keyed_ms(t, r) : 0)
               ? 1
               : 0;
}

int sendq_own_repair_pending(sendq *sq) {
    transmitter *t = tx_of(sq);
    const sendq_repair_rec &rec = sq->repair.rec;
    // A repair counts as pending until the transmitter has completed its sequence, so one that is
    // on the air right now still counts.
    return t && air_outstanding(sq->loop)->active && rec.pending && rec.seq != 0 &&
                   transmitter_completed_seq(t) < rec.seq
               ? 1
               : 0;
}

// The burst must belong to the active exchange and be neither completed nor keyed. *seq is written
// only when 1 is returned, so callers have to preset it.
int sendq_tx_exchange_queued(sendq *sq, uint64_t *seq) {
    transmitter *t = tx_of(sq);
    const uint64_t s = sq->exchange_burst_seq;
    if (!t || air_outstanding(sq->loop)->active != 1 || s == 0 || transmitter_completed_seq(t) >= s ||
        transmitter_keyed_ms(t, s))
        return 0;
    if (seq) *seq = s;
    return 1;
}

void sendq_tx_exchange_withdraw_queued(sendq *sq, const char *why) {
    uint64_t seq = 0;
    if (!sendq_tx_exchange_queued(sq, &seq)) return;
    // Kind tags are the kind plus 1, the same offset the refusal and burst-end handlers use when
    // they compare tags.
    const log_kv kv[] = {log_kv_str("why", why),
                         log_kv_str("kind", tx_kind_tag_name(uint32_t(sq->exchange_burst_kind) + 1)),
                         log_kv_u64("burst", seq), log_kv_u32("corr_id", air_outstanding(sq->loop)->corr_id)};
    mac_log("tx_exchange_settled_queued", kv, std::size(kv));
    sendq_tx_withdraw(sq, seq, SENDQ_WITHDRAW_SETTLED);
}

// The given state is returned unchanged, which lets a caller settle and return its next state in
// one expression. A burst already keyed is not withdrawn.
uint32_t sendq_tx_exchange_settle(sendq *sq, const char *why, uint32_t state) {
    sendq_tx_exchange_withdraw_queued(sq, why);
    seg_tx_abort(sq);
    return state;
}

void sendq_burst_settle(sendq *sq) {
    if (!sq) return;
    sendq_inhibit_take(sq);
    sendq_tx_withdrawn_complete(sq);
    sendq_rts_tx_complete(sq);
}

air_burst_result sendq_burst_done(event_loop *loop, sendq *sq, uint64_t arg) {
    // Bits 8 to 15 of the message's argument hold the kind tag: 0x0305 gives tag 3, which is kind
    // 2.
    const bool carries_exchange = tx_kind_tag_carries_exchange(uint32_t((arg >> 8) & 0xffu));
    if (!sq) return air_burst_done(loop, arg, carries_exchange, nullptr);
    // A send that needs no answer is finished once the transmitter has completed its burst.
    transmitter *t = tx_of(sq);
    // While the exchange is active the send is kept even though its burst is complete, since a
    // requeue may still need it.
    if (sq->airing && t && transmitter_completed_seq(t) >= sq->airing_seq &&
        !air_outstanding(sq->loop)->active) {
        send_request_free(sq->airing);
        sq->airing = nullptr;
        sq->airing_seq = 0;
    }
    const uint32_t tag = uint32_t((arg >> 8) & 0xffu);
    // A series' later chunks (continued or granted) are own sends as much as its first.
    const bool own_send = tag == 1 + TX_KIND_SEND || tag == 1 + TX_KIND_REKEY ||
                          tag == 1 + TX_KIND_CONTINUE || tag == 1 + TX_KIND_GRANTED;
    // At most one of the three flags is set. A continued chunk with no answer expected is a
    // broadcast; another kind, such as a tune, with none expected is presence only; with an answer
    // expected both of those are false.
    air_burst_end end{};
    end.expects_answer = sq->expects_answer;
    end.broadcast = own_send && !sq->expects_answer;
    end.presence_only = !own_send && !sq->expects_answer;
    return air_burst_done(loop, arg, carries_exchange, &end);
}

void handle_frame_tx_refused(event_loop *loop, loop_message *msg, void *user) {
    auto *sq = static_cast<sendq *>(user);
    auto *r = static_cast<tx_refusal *>(msg->payload);
    // Taking the payload out of the message makes this handler its owner: each path below frees
    // it, stores it or passes it to the function that frees it.
    msg->payload = nullptr;
    if (!sq || !r) {
        std::free(r);
        return;
    }
    // The flag is tested first so that repeated refusals during one loss of the device log a
    // single warning.
    if (r->no_audio && !event_loop_audio_gone(loop)) {
        event_loop_set_audio_gone(loop, true);
        const log_kv kv[] = {log_kv_bool("on", true), log_kv_str("by", "refusal")};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "tx_held_no_audio", kv, std::size(kv));
    }
    // A refused pass of the own distress call (or all clear, acknowledgement or emergency relay) may
    // be kept by the distress channel and tried again shortly: the MAC asks it, then finishes.
    if (r->kind_tag == 1 + TX_KIND_EMERG_OWN || r->kind_tag == 1 + TX_KIND_EMERG_RELAY) {
        // There is one slot. A refusal still waiting in it is finished as not kept before the new
        // one takes its place, otherwise it would leak and its outcome would go unlogged.
        if (tx_refusal *before = sendq_distress_refusal_take(sq)) sendq_tx_refused_finish(loop, sq, before, false);
        sq->distress_refused = r;
        return;
    }
    sendq_tx_refused_finish(loop, sq, r, false);
}

tx_refusal *sendq_distress_refusal_take(sendq *sq) {
    if (!sq) return nullptr;
    tx_refusal *r = sq->distress_refused;
    sq->distress_refused = nullptr;
    return r;
}

void sendq_tx_refused_finish(event_loop *loop, sendq *sq, tx_refusal *r, bool kept) {
    if (!sq || !r) {
        std::free(r);
        return;
    }
    const uint64_t now = platform_time_ms();
    const char *outcome = kept ? "kept" : "dropped";
    // A kept pass skips the requeueing and parking below, but a withdrawal recorded for its burst
    // is still cleared.
    bool settled = kept;
    if (r->seq && r->seq == sq->withdraw_seq) {
        const int32_t reason = sq->withdraw_reason;
        sq->withdraw_seq = 0;
        sq->withdraw_reason = 0;
        // Only the settled reason ends here. A burst withdrawn for another reason and then refused
        // goes on below like any other refusal.
        if (reason == SENDQ_WITHDRAW_SETTLED) {
            if (sq->airing && sq->airing_seq == r->seq) {
                send_request_free(sq->airing);
                sq->airing = nullptr;
                sq->airing_seq = 0;
            }
            mac_state_fix(sq, true);
            outcome = "settled";
            settled = true;
        }
    }
    if (!settled && (r->inhibit || r->no_audio || r->radio_tune)) {
        // The lost device wins over the tuner, and the tuner over the inhibit. The last test looks
        // at the loop as well, since the device may be gone although this refusal does not say so.
        const char *text = r->no_audio                   ? EL_SEND_HELD_NO_AUDIO
                           : r->radio_tune               ? k_text_tuner
                           : event_loop_audio_gone(loop) ? EL_SEND_HELD_NO_AUDIO
                                                         : EL_SEND_HELD_INHIBIT;
        if (sq->airing && sq->airing_seq == r->seq) {
            seg_tx_abort(sq);
            requeue_airing(sq, text);
            outcome = "requeued";
        } else if (r->kind_tag == 1 + TX_KIND_RELAY_RESULT) {
            // The requester still waits for the outcome: it is kept and told later.
            if (r->seq && sendq_relay_engine_on(loop)) {
                sq->handback.refused_result_seq = r->seq;
                sq->handback.at_ms = now;
                outcome = "held";
            }
        } else if (r->kind_tag == 1 + TX_KIND_RELAY_SEARCH) {
            // The search is set aside only if it is still active; otherwise the refusal is merely
            // logged as dropped.
            if (relay_own_view own; sendq_relay_own_of(loop, &own) && own.search_active) {
                sq->handback.search_refused = true;
                sq->handback.at_ms = now;
                outcome = "set_aside";
            }
        } else if (r->kind_tag >= 1 + TX_KIND_SEND && r->kind_tag <= 1 + TX_KIND_QSL_PROBE &&
                   air_outstanding(sq->loop)->active) {
            // Parked until transmitting is allowed again.
            air_outstanding(sq->loop)->retry_armed = 1;
            // Reached for the kinds from SEND to QSL_PROBE when the refused burst is not that of
            // the airing send. No send is requeued; the exchange itself waits.
            air_outstanding(sq->loop)->retry_ms = 0;
            sq->expects_answer = 0;
            outcome = "parked";
        }
        mac_state_fix(sq, true);
    } else if (!settled) {
        switch (r->mode) {
            case TX_SENSE_SEND:
            case TX_SENSE_GRANT:
                outcome =
                    sendq_tx_unwind_unaired(sq, r->seq, r->late, r->late_at_ready, r->late_ms, k_text_front);
                // No pending check here: the transmit state is left even if the transmitter holds
                // something else.
                mac_state_fix(sq, false);
                sq->gate.release_armed = 1;
                air_sense_mark(sq->loop, now, "keyup_refused");
                break;
            case TX_SENSE_TUNE:
                outcome = "rewait";
                break;
            case TX_SENSE_REPLY_LATE: {
                // The owed reply may be gone by now, so hit can be null and every use below allows
                // for it. Lateness is 0 without a passed deadline; a deadline of 5000 at clock
                // 5300 logs 300.
                air_owed_reply *hit = air_owed_reply_of(sq->loop, r->seq);
                const log_kv kv[] = {log_kv_str("to", hit ? hit->callsign : ""), log_kv_bool("ack", hit && hit->ack),
                                     log_kv_u64("late_ms", hit && hit->deadline_ms && hit->deadline_ms < now
                                                               ? now - hit->deadline_ms
                                                               : 0),
                                     log_kv_u64("burst", r->seq)};
                mac_log("tx_reply_late_dropped", kv, std::size(kv));
                // A CTS that never went out holds nobody's channel.
                if (hit && !hit->ack) air_reply_cts_hold_end(sq->loop, hit->lane_code, hit->callsign);
                // Emptied last, because the log line and the end of the CTS hold read the callsign
                // and lane from this entry.
                if (hit) *hit = air_owed_reply{};
                mac_state_fix(sq, true);
                break;
            }
            default:
                break;
        }
    }
    // The inhibit is tested first here, unlike in the row's text above: a refusal with both flags
    // logs "inhibit" while the row speaks of the missing audio device.
    const char *why = r->inhibit      ? "inhibit"
                      : r->no_audio   ? "no_audio"
                      : r->radio_tune ? "radio_tune"
                      : r->late       ? "late"
                                      : "front";
    const log_kv kv[] = {log_kv_str("kind", mode_label(r->mode)), log_kv_str("ch", rx_lane_name(int32_t(r->lane))),
                         log_kv_u64("burst", r->seq), log_kv_str("why", why), log_kv_str("outcome", outcome)};
    mac_log("tx_keyup_refused", kv, std::size(kv));
    std::free(r);
}
