/*
 * Opens receive sessions from heard openers, feeds their frames to the in-flight store and closes
 * each session with a delivery, an acknowledgement, a DNAK naming the missing frames, or a partial
 * kept for later repair. A session is closed either by a completing frame or by a sweep once its
 * burst_end_ms has passed; clearing that field keeps the sweep from taking it twice. Closing
 * compares the frames received with a full mask, and completed messages are delivered before any
 * acknowledgement is keyed. The rx_act functions return the MAC state they leave behind, which
 * mac_route stores after they return.
 */
#include "daemon/mac/rx_finalize.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/beacons.h"
#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/burst_table.h"
#include "daemon/frames/callsign.h"
#include "daemon/air/mac_emit.h"
#include "daemon/loop/mac_word.h"
#include "daemon/nets/mail_held_fetch.h"
#include "daemon/mac/mac_route.h"
#include "daemon/rxsessions/rx_complete.h"
#include "daemon/rxsessions/bcast_ask.h"
#include "daemon/relay/relay_search.h"
#include "daemon/relay/relay_select.h"
#include "daemon/rxsessions/rx_kept.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/rxsessions/rx_qsl.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/mac/mac_deliver.h"
#include "daemon/mac/mac_exec.h"
#include "daemon/relay/relay_for.h"
#include "daemon/relay/relay_route.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/sendq_yield.h"
#include "daemon/sendqueue/tx_withdraw.h"
#include "daemon/tx/transmitter.h"
#include "daemon/rules/mac_input.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/receiver/receiver.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/kept_partials.h"
#include "daemon/air/outstanding.h"
#include "daemon/nets/nets.h"

namespace {

constexpr uint64_t k_bulk_decode_grace_ms = 500;
constexpr uint64_t k_reply_yield_ms = 3000;
constexpr uint32_t k_ack_stagger_base_ms = 1400;
constexpr uint32_t k_ack_stagger_floor_ms = 1200;
constexpr int32_t k_withdraw_for_opener = 1;

void rx_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_PROTO_RX, event, kv, n);
}

// Falls back to the platform clock for a missing input as well as for a time of 0.
uint64_t time_of(const mac_input *in) { return in && in->time_ms ? in->time_ms : platform_time_ms(); }

// The inbound relay binding holds at t (active and not past its deadline).
bool inbound_in_force(const rx_sessions *rs, uint64_t t) { return rs->inbound.active && t <= rs->inbound.expires_ms; }

bool has_transmitter(event_loop *loop) { return loop && event_loop_get_transmitter(loop); }

void set_reply_to(event_loop *loop, const char *to) { air_set_reply_to(loop, to); }

void disarm_bulk(event_loop *loop) {
    if (rx_sessions_of(loop)) receiver_disarm_bulk(event_loop_get_receiver(loop));
}

void close_chain(event_loop *loop, int32_t lane) {
    // The guard lets callers pass a session's reply lane unchecked: a lane outside 0..3 is
    // skipped.
    if (lane >= 0 && lane <= 3) notify_session_closed(loop, lane);
}

bool bulk_due(const rx_bulk_session &s, uint64_t now, bool decode_in_flight) {
    // An end time of 0 means no end is set, so the session is not due. With an end at 10000 it is
    // due from 10000, or from 10500 while a bulk decode is running, which gives the last frames
    // time to arrive.
    return s.active && s.burst_end_ms && s.burst_end_ms <= now &&
           (!decode_in_flight || now >= s.burst_end_ms + k_bulk_decode_grace_ms);
}

bool sb_due(const rx_sb_session &s, uint64_t now) {
    // Short bursts get no extra time for a running decode.
    return s.active && s.burst_end_ms && s.burst_end_ms <= now;
}

bool bulk_decode_in_flight(event_loop *loop) { return event_loop_bulk_decoding(loop); }

void log_incomplete(const char *event, const char *mode, const char *from, uint64_t missing) {
    const log_kv kv[] = {log_kv_str("mode", mode), log_kv_str("from", from), log_kv_hex("missing", missing)};
    rx_log(LOG_INFO, event, kv, std::size(kv));
}

// A directed burst for this station repeating a message it already delivered.
bool repeat_of_delivered(event_loop *loop, const uint8_t *sender, uint16_t crc, bool overheard, bool broadcast) {
    // Overheard and broadcast bursts are ruled out first, as a true answer leads the callers to
    // acknowledge.
    return !overheard && !broadcast && rx_delivered_before(loop, sender, crc, platform_time_ms());
}

// An incomplete broadcast: a CQ call is dropped; other traffic is kept for a repair ask.
void broadcast_incomplete(event_loop *loop, const uint8_t *sender, const char *from, const char *mode,
                          uint64_t missing, bool retx, bool is_cq, bool sb, int32_t reply_slots) {
    rx_kept_partial *kp = sb ? rx_sb_retx_get(loop, sender) : rx_retx_get(loop, sender);
    // Only a first burst that left a kept partial goes on to a repair ask. An incomplete repeat,
    // or one with nothing kept, falls through to the end, where the kept frames are freed.
    if (!retx && kp && kp->state) {
        if (is_cq) {
            log_incomplete("rx_cq_incomplete_dropped", mode, from, missing);
            if (sb)
                rx_sb_retx_free(loop, sender);
            else
                rx_retx_free(loop, sender);
            return;
        }
        log_incomplete("rx_broadcast_incomplete_kept", mode, from, missing);
        // The ask carries the mask still missing and the kept message's CRC; a short burst passes
        // 0 for the frame count.
        bcast_ask_arm(loop, sender, !sb, kp->reply_lane, missing, sb ? 0 : kp->frame_count, kp->msg_crc16, reply_slots,
                      platform_time_ms());
        return;
    }
    log_incomplete("rx_broadcast_incomplete_no_dnak", mode, from, missing);
    if (sb)
        rx_sb_retx_free(loop, sender);
    else
        rx_retx_free(loop, sender);
}

// Each completion's message is delivered before its code decides the answer.
int complete_bulk(event_loop *loop, rx_bulk_session *s) {
    // A repeat is completed against the partial kept from earlier bursts, a first burst on its
    // own. The code passes through the delivery unchanged in role: RX_DIRECTED is what makes the
    // callers acknowledge.
    return mac_rx_results_deliver(loop, s->is_retx ? rx_retx_complete(loop, s) : rx_bulk_complete(loop, s));
}

int complete_sb(event_loop *loop, rx_sb_session *s) {
    return mac_rx_results_deliver(loop, s->is_retx ? rx_sb_retx_complete(loop, s) : rx_shortburst_complete(loop, s));
}

bool key_bulk_ack(event_loop *loop, sendq *sq, const char *from, uint16_t crc, int32_t lane,
                  const char *ok_event, const char *fail_event) {
    // The emit call takes no addressee, so the reply-to station has to be set before it.
    set_reply_to(loop, from);
    if (mac_emit_reply(loop, true, 0, 0, 1, crc, lane, platform_time_ms()) != 0) {
        const log_kv kv[] = {log_kv_str("from", from)};
        rx_log(LOG_WARN, fail_event, kv, std::size(kv));
        return false;
    }
    const log_kv kv[] = {log_kv_str("from", from), log_kv_u32("crc16", crc)};
    rx_log(LOG_INFO, ok_event, kv, std::size(kv));
    // The send queue is staggered only once the acknowledgement has been accepted; a failed submit
    // returned above and leaves the queue alone.
    if (sq)
        mac_drain_exchange_end_stagger(sq, "bulk_ack_keyed", crc, k_ack_stagger_base_ms,
                                       k_ack_stagger_floor_ms);
    return true;
}

// The short burst's acknowledgement with the long-burst chunks still to come.
bool key_sb_ack(event_loop *loop, sendq *sq, const uint8_t *sender, const char *from, uint16_t crc,
                int32_t lane, const char *ok_event, bool stagger) {
    const uint32_t remaining = rx_lb_chunks_remaining(loop, sender);
    set_reply_to(loop, from);
    // The field is one byte, so 300 chunks still to come are reported as 255 instead of wrapping
    // to 44.
    if (mac_emit_reply_ex(loop, true, 0, 0, 0, crc, lane, uint8_t(remaining > 255 ? 255 : remaining),
                          platform_time_ms()) != 0) {
        const log_kv kv[] = {log_kv_str("from", from)};
        rx_log(LOG_WARN, "rx_sb_complete_ack_submit_failed", kv, std::size(kv));
        return false;
    }
    const log_kv kv[] = {log_kv_str("from", from), log_kv_u32("crc16", crc),
                         log_kv_u32("remaining", remaining)};
    rx_log(LOG_INFO, ok_event, kv, std::size(kv));
    // Noted only after the submit succeeded, so a reply that never went out does not count as
    // acknowledged.
    rx_repeat_note_acked(loop, sender, crc, platform_time_ms());
    if (sq && stagger) {
        mac_drain_exchange_end_stagger(sq, "sb_ack_keyed", crc, k_ack_stagger_base_ms,
                                       k_ack_stagger_floor_ms);
    }
    const rx_lb_session *lb = rx_lb_get(loop, sender);
    // More chunks of a long message are expected from this sender, so the station's own sending
    // steps back for 3000 ms to let the next one in.
    if (sq && lb && lb->active) sendq_yield(sq, k_reply_yield_ms, "chunk_ack", from);
    return true;
}

// Five frames give 0x1F and zero frames give 0. From 64 on the mask is all ones, because shifting
// a 64-bit value by 64 is undefined.
uint64_t all_frames(uint32_t count) { return count >= 64 ? ~0ull : (1ull << count) - 1; }

void end_bulk(rx_bulk_session *s) {
    // Only the flags and the end time are cleared; sender, CRC and the rest stay in the record.
    s->active = 0;
    s->is_retx = 0;
    s->retx_listed = 0;
    s->burst_end_ms = 0;
}

void end_sb(event_loop *loop, rx_sb_session *s) {
    const int32_t lane = s->reply_lane;
    s->active = 0;
    s->is_retx = 0;
    s->burst_end_ms = 0;
    // The session is already inactive when its lane's chain is closed.
    close_chain(loop, lane);
}

}  // namespace

bool bulk_lane_due(event_loop *loop, uint64_t now) {
    rx_sessions *rs = rx_sessions_of(loop);
    if (!rs) return false;
    const bool busy = bulk_decode_in_flight(loop);
    // Overheard sessions count as well, so one of them can bring on the time-out that ends a
    // reception.
    for (const rx_bulk_session &s : rs->bulk)
        if (bulk_due(s, now, busy)) return true;
    return false;
}

bool sb_lane_due(event_loop *loop, uint64_t now) {
    rx_sessions *rs = rx_sessions_of(loop);
    if (!rs) return false;
    for (const rx_sb_session &s : rs->sb)
        if (sb_due(s, now)) return true;
    return false;
}

namespace {

// Ends one bulk session, trying in turn: all frames here, a repeat of something already delivered,
// a join with frames kept earlier, a listed repeat, and last the handling of an incomplete burst.
// Returns true when a reply was keyed, acknowledgement or DNAK, which is how the caller learns
// that the station is about to transmit.
bool finalize_bulk(event_loop *loop, sendq *sq, rx_bulk_session *s) {
    rx_sessions *rs = rx_sessions_of(loop);
    disarm_bulk(loop);
    inflight_burst *entry = rs && rs->inflight ? inflight_get(rs->inflight, s->sender) : nullptr;
    const uint64_t expected = all_frames(s->frame_count);
    // With 5 frames expected (0x1F) and 0x17 received, 0x08 is missing. Without an in-flight entry
    // the whole mask is missing.
    const uint64_t missing = expected & ~(entry ? entry->received : 0);
    const char *from = s->sender_text;
    const bool passive_directed = s->overheard && !s->to_reserved;
    bool keyed = false;
    int code = RX_NONE;
    bool complete = false;
    // A frame count of 0 gives an empty mask and so takes the completion path, not the repair
    // path.
    if (!missing || !s->frame_count) {
        code = complete_bulk(loop, s);
        complete = true;
    } else if (repeat_of_delivered(loop, s->sender, s->msg_crc16, s->overheard != 0, s->to_reserved != 0)) {
        // The sender missed our acknowledgement and sent the message again: acknowledge it again,
        // however few of the repeat's frames came through.
        log_incomplete("rx_repeat_of_delivered", "bulk", from, missing);
        // The repeat's frames are not needed, as the message was delivered before.
        if (rs && rs->inflight) inflight_close(rs->inflight, s->sender);
        if (has_transmitter(loop))
            keyed = key_bulk_ack(loop, sq, from, s->msg_crc16, s->reply_lane, "rx_repeat_of_delivered_tx_ack",
                                 "rx_bulk_complete_ack_submit_failed");
    } else {
        uint64_t joined = missing;
        int join = 0;
        if (entry) {
            int join_code = RX_NONE;
            // A result of 2 means the kept frames made the message whole and join_code holds its
            // completion code; 1 means the gap only shrank and joined holds what is still missing.
            join = rx_bulk_join_fresh(loop, s, entry, &joined, &join_code);
            if (join == 2) {
                code = mac_rx_results_deliver(loop, join_code);
                complete = true;
            }
        }
        // A repeat that lists its frames brings just those, so gaps against the full count are
        // expected here; the retransmission's completion judges it instead.
        if (!complete && s->is_retx && s->retx_listed) {
            code = complete_bulk(loop, s);
            complete = true;
        }
        if (!complete) {
            uint64_t still = missing;
            bool dropped = false;
            // A message for another station gets no reply from here and is not kept, so its
            // partial goes at once.
            if (passive_directed) {
                dropped = true;
            } else if (s->is_retx) {
                // The repeat's frames are added to the partial kept from the first burst, so a
                // later repeat has less to bring.
                rx_retx_pour_partial(loop, s, missing);
            } else if (join == 1) {
                still = joined;
            } else {
                // Nothing was kept before: this burst's frames become the partial that a repair
                // can fill.
                rx_retx_keep_partial(loop, s, entry, missing);
            }
            if (dropped) {
                log_incomplete("rx_overheard_incomplete_dropped", "bulk", from, still);
            } else if (s->to_reserved) {
                const rx_kept_partial *kp = rx_retx_get(loop, s->sender);
                // The deciding byte is the third of the kept data, so it is read only when more
                // than two bytes are both stored and known; otherwise the burst is not treated as
                // a CQ call.
                const bool cq = kp && kp->data && kp->data_size > 2 && kp->known_len > 2 &&
                                bcast_is_cq_call(s->addressee, kp->data[2]);
                broadcast_incomplete(loop, s->sender, from, "bulk", still, s->is_retx, cq, false, s->reply_slots);
            } else if (has_transmitter(loop)) {
                rx_kept_partial *kp = rx_retx_get(loop, s->sender);
                const uint32_t turn =
                    bulk_repair_turn_frames_on(rx_plan_is_fzevra() ? BULK_LAYOUT_FZEVRA : BULK_LAYOUT_FDM,
                                               s->frame_count, s->top_rung, still, int32_t(s->frame_count));
                // The turn announced in the DNAK is also stored with the partial, so the kept
                // state and the request sent agree.
                if (kp) kp->repair_turn_frames = turn;
                set_reply_to(loop, from);
                // The round comes from the kept partial, or is 1 when none could be kept.
                if (mac_emit_dnak(loop, still, kp ? kp->round : 1, 1, s->reply_lane, int32_t(turn),
                                  platform_time_ms()) != 0) {
                    const log_kv kv[] = {log_kv_str("from", from)};
                    rx_log(LOG_WARN, "rx_bulk_partial_dnak_submit_failed", kv, std::size(kv));
                } else {
                    const log_kv kv[] = {log_kv_str("from", from), log_kv_hex("missing", still)};
                    rx_log(LOG_INFO, "rx_bulk_partial_tx_dnak", kv, std::size(kv));
                    keyed = true;
                }
            }
            // Closed only now, because joining and keeping a partial above still read the frames
            // from this entry.
            if (rs && rs->inflight) inflight_close(rs->inflight, s->sender);
        }
    }
    // Other completion codes, such as those of overheard or broadcast messages, end the session
    // without a reply.
    if (complete && code == RX_DIRECTED && has_transmitter(loop))
        keyed = key_bulk_ack(loop, sq, from, s->msg_crc16, s->reply_lane, "rx_bulk_complete_tx_ack",
                             "rx_bulk_complete_ack_submit_failed");
    end_bulk(s);
    return keyed;
}

}  // namespace

bool finalize_bulk_lane(event_loop *loop, rx_bulk_session *s) {
    // No send queue is handed on, so an acknowledgement keyed this way does not stagger the
    // station's own sending.
    return loop && s && finalize_bulk(loop, nullptr, s);
}

// The short-burst counterpart of finalize_bulk, with the same meaning of the returned flag. It
// also handles a burst whose segment count never became known, and it closes the lane's chain on
// each way out once a session is given.
bool finalize_sb_lane(event_loop *loop, sendq *sq, rx_sb_session *s) {
    if (!loop || !s) return false;
    rx_sessions *rs = rx_sessions_of(loop);
    inflight_burst *entry =
        rs && rs->inflight && s->segment_count ? inflight_get(rs->inflight, s->sender) : nullptr;
    const char *from = s->sender_text;
    // Without a sized entry the mask is 0xFFFF, which stands for "nothing known to have arrived"
    // in the log below.
    const uint16_t missing_now = entry ? uint16_t(all_frames(s->segment_count) & ~entry->received) : 0xFFFF;
    // A repeat that arrived whole does not come this way; it goes through normal completion
    // further down.
    if ((!entry || missing_now) &&
        repeat_of_delivered(loop, s->sender, s->msg_crc16, s->overheard != 0, s->to_reserved != 0)) {
        // The sender missed our acknowledgement and sent the message again: acknowledge it again,
        // however few of the repeat's segments came through.
        log_incomplete("rx_repeat_of_delivered", "sb", from, missing_now);
        if (entry && rs->inflight) inflight_close(rs->inflight, s->sender);
        const bool keyed = has_transmitter(loop) && key_sb_ack(loop, sq, s->sender, from, s->msg_crc16, s->reply_lane,
                                                               "rx_repeat_of_delivered_tx_ack", false);
        end_sb(loop, s);
        return keyed;
    }
    // With no segment count there is no telling which segments are missing, so nothing is asked
    // for or kept.
    if (!entry) {
        const log_kv kv[] = {log_kv_str("from", from)};
        rx_log(LOG_INFO, "rx_sb_burst_end_unsized", kv, std::size(kv));
        end_sb(loop, s);
        return false;
    }
    // Copies of this line heard before without their sender may give what this one missed.
    if (missing_now) rx_unbound_fill(loop, s, s->burst_end_ms);
    // Computed again because the fill may have added segments. With 4 segments and 0, 1 and 3
    // received, 0x0F & ~0x0B leaves 0x04. From here on the entry exists, and with it the sessions
    // and the in-flight store.
    const uint16_t missing = uint16_t(all_frames(s->segment_count) & ~entry->received);
    bool keyed = false;
    int code = RX_NONE;
    if (missing) {
        uint16_t joined = missing;
        int join_code = RX_NONE;
        const int join = rx_sb_join_fresh(loop, s, entry, &joined, &join_code);
        if (join == 2) {
            // The joined message is complete; control falls through to the acknowledgement below,
            // as for a burst that arrived whole.
            code = mac_rx_results_deliver(loop, join_code);
        } else {
            uint16_t still = missing;
            // Bursts for this station and broadcasts are worth repairing; an overheard message for
            // someone else is only logged and dropped.
            if (!s->overheard || s->to_reserved) {
                if (s->is_retx)
                    rx_sb_retx_pour_partial(loop, s, missing);
                else if (join == 1)
                    still = joined;
                else
                    rx_sb_retx_keep_partial(loop, s, entry, missing);
                if (s->to_reserved) {
                    // The kind byte is the first byte of segment 0, so it means something only
                    // when bit 0 of the received mask is set.
                    const bool first = entry->received & 1;
                    const uint8_t kind = first && entry->data ? entry->data[0] : 0;
                    const bool cq = bcast_is_cq_call_kept(s->addressee, first, kind);
                    broadcast_incomplete(loop, s->sender, from, "sb", still, s->is_retx, cq, true, s->reply_slots);
                } else if (has_transmitter(loop)) {
                    set_reply_to(loop, from);
                    if (mac_emit_dnak(loop, still, 0, 0, s->reply_lane, 1, platform_time_ms()) != 0) {
                        const log_kv kv[] = {log_kv_str("from", from)};
                        rx_log(LOG_WARN, "rx_sb_partial_dnak_submit_failed", kv, std::size(kv));
                    } else {
                        const log_kv kv[] = {log_kv_str("from", from), log_kv_hex("missing", still)};
                        rx_log(LOG_INFO, "rx_sb_partial_tx_dnak", kv, std::size(kv));
                        // Own sending waits 3000 ms so that the segments just asked for can come
                        // in.
                        if (sq) sendq_yield(sq, k_reply_yield_ms, "dnak", from);
                        keyed = true;
                    }
                }
            } else {
                log_incomplete("rx_overheard_incomplete_dropped", "sb", from, still);
            }
            // After the partial has been kept or poured, since those steps read this entry.
            if (rs->inflight) inflight_close(rs->inflight, s->sender);
            end_sb(loop, s);
            return keyed;
        }
    } else {
        code = complete_sb(loop, s);
    }
    // Reached by a whole burst and by one completed through the join; the stagger is left out
    // here, while rx_act_sb_complete asks for it.
    if (code == RX_DIRECTED && has_transmitter(loop))
        keyed = key_sb_ack(loop, sq, s->sender, from, s->msg_crc16, s->reply_lane, "rx_sb_complete_tx_ack",
                           false);
    end_sb(loop, s);
    return keyed;
}

void rx_finalize_passive_broadcasts(event_loop *loop, sendq *sq, uint64_t now) {
    rx_sessions *rs = loop ? rx_sessions_of(loop) : nullptr;
    if (!rs) return;
    const bool busy = bulk_decode_in_flight(loop);
    for (rx_bulk_session &s : rs->bulk)
        if (s.overheard && s.to_reserved && bulk_due(s, now, busy)) finalize_bulk(loop, sq, &s);
    for (rx_sb_session &s : rs->sb)
        if (s.overheard && s.to_reserved && sb_due(s, now)) finalize_sb_lane(loop, sq, &s);
}

void mac_finalize_passive_broadcasts(event_loop *loop, uint64_t now) {
    rx_finalize_passive_broadcasts(loop, sendq_of_loop(loop), now);
}

namespace {

// The state the receive side leaves: RX_TRANSMISSION while a session for us is open, else IDLE.
bool rx_any_own_active(event_loop *loop) {
    const rx_sessions *rs = rx_sessions_of(loop);
    if (!rs) return false;
    // Overheard sessions are passed over: they do not keep the station in RX_TRANSMISSION.
    for (const rx_bulk_session &s : rs->bulk)
        if (s.active && !s.overheard) return true;
    for (const rx_sb_session &s : rs->sb)
        if (s.active && !s.overheard) return true;
    return false;
}

uint32_t rx_result(event_loop *loop) { return rx_any_own_active(loop) ? MAC_STATE_RX_TRANSMISSION : MAC_STATE_IDLE; }

}  // namespace

// An opener for us: the own exchange waiting for a reply retries at once, own bursts that can
// still be refused are withdrawn, and an own relay search still unselected yields to the caller.
void opener_prologue(event_loop *loop, sendq *sq, uint32_t state, uint64_t now) {
    tx_outstanding &x = *air_outstanding(loop);
    // Needs the state from before the opener, and an exchange that is still active; otherwise
    // there is nothing to retry.
    if (state == MAC_STATE_WAIT_REPLY && x.active) {
        x.retry_armed = 1;
        x.retry_ms = 0;
        const log_kv kv[] = {log_kv_str("to", x.dest), log_kv_u32("retries", x.retries_left),
                             log_kv_u32("corr_id", x.corr_id)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_opener_parked_for_incoming", kv, std::size(kv));
    }
    // The transmitter tells which of its bursts can still be refused; without a send queue or
    // transmitter nothing is withdrawn.
    if (sq && state == MAC_STATE_TX_TRANSMISSION && event_loop_get_transmitter(loop))
        sendq_tx_withdraw(sq, transmitter_last_refusable_seq(event_loop_get_transmitter(loop)),
                          k_withdraw_for_opener);
    relay_search_yield_for_opener(loop, now);
}

link_note mac_relay_for_at_opener(event_loop *loop, const mac_input *in) {
    // Stays empty when no relay-for frame matches the opener's lane, sender and time. The signal
    // value is 0 when the input has no lane result.
    link_note rf{};
    uint8_t origin[6];
    uint16_t origin_crc = 0;
    if (in && relay_for_take(loop, rx_reply_lane_of(in), in->sender, time_of(in), origin, &origin_crc))
        link_note_set(&rf, origin, origin_crc, in->lane_result ? in->lane_result->snr_db : 0.0f);
    return rf;
}

uint32_t rx_act_open_sb(event_loop *loop, sendq *sq, const mac_input *in) {
    rx_sessions *rs = rx_sessions_of(loop);
    // Nothing can be opened, so the answer is the state that the sessions already open call for.
    if (!rs || !in) return rx_result(loop);
    // The loop still holds the state from before this event, because mac_route stores the new one
    // only after the action returns. The prologue depends on that old state.
    opener_prologue(loop, sq, event_loop_mac_state(loop), in->now_ms);
    rx_sb_session *s = rx_sb_open(loop, in->sender);
    const uint64_t t = time_of(in);
    const int binding_answer = relay_bindings_opener_heard(sq, in, rx_sb_opener_window_ms(loop), "sb");
    // The expected end of this burst is handed on, so that a waiting mail fetch is judged against
    // it.
    mail_held_fetch_opener_heard(nets_of(loop), in->sender, t + rx_sb_opener_window_ms(loop), "sb");
    const bool retx = in->sb_retransmit != 0;
    // Only a retransmission looks for a kept partial, whose link then goes into the choice of the
    // note below.
    const rx_kept_partial *kept = retx ? rx_sb_retx_get(loop, in->sender) : nullptr;
    const link_note note =
        link_note_at_opener(retx, (relay_opener_relay_byte(in) & 1) != 0, binding_answer,
                            inbound_in_force(rs, t), kept ? &kept->link : nullptr, &rs->inbound.source);
    // A relay-for frame heard with this very opener names the origin when the copy rules give none.
    const link_note relay_for = mac_relay_for_at_opener(loop, in);
    // The link left by the start call stands only when that call returns true and note is empty.
    // In the other cases note replaces it, even when it is empty itself.
    if (!rx_sb_start_at_opener(loop, s, in, false, &relay_for) || note.present) s->link = note;
    // A long message still without a link takes that of this chunk; one already present is not
    // overwritten by later chunks.
    if (rx_lb_session *lb = rx_lb_get(loop, in->sender); lb && lb->active && !lb->link.present) lb->link = s->link;
    air_note_peer_frame(loop, t);
    const log_kv kv[] = {log_kv_str("from", s->sender_text), log_kv_bool("broadcast", s->to_reserved)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_sb_opener", kv, std::size(kv));
    return MAC_STATE_RX_TRANSMISSION;
}

uint32_t rx_act_open_bulk(event_loop *loop, sendq *sq, const mac_input *in) {
    rx_sessions *rs = rx_sessions_of(loop);
    if (!rs || !in) return rx_result(loop);
    opener_prologue(loop, sq, event_loop_mac_state(loop), in->now_ms);
    const uint64_t t = time_of(in);
    // A refused opener still counts as a sign of the peer but opens no session, and the state
    // becomes IDLE.
    if (!rx_bulk_opener_admit(loop, in)) {
        air_note_peer_frame(loop, t);
        return MAC_STATE_IDLE;
    }
    rx_bulk_session *s = rx_bulk_start_at_opener(loop, in, false);
    // Noted before the null check, so the peer counts as heard even when no session could be
    // started.
    air_note_peer_frame(loop, t);
    if (!s) return MAC_STATE_IDLE;
    s->is_retx = in->retransmit ? 1 : 0;
    // Only a repeat that lists its frames is one; a directed repair carries the missing ranges.
    if (in->retransmit && in->retx_value != 0) {
        // This mark lets finalize_bulk complete the session although frames are missing against
        // the full count.
        s->retx_listed = 1;
        s->listed_mask = in->retx_value;
    }
    char to[16] = "";
    callsign_decompress(s->addressee, to, sizeof to);
    const log_kv kv[] = {log_kv_str("from", s->sender_text), log_kv_str("to", to), log_kv_u32("frames", s->frame_count),
                         log_kv_i32("cap", s->top_rung), log_kv_bool("passive", false)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_opener", kv, std::size(kv));
    const uint64_t window = rx_bulk_opener_window_ms(loop, in->frame_count);
    const int binding_answer = relay_bindings_opener_heard(sq, in, window, "bulk");
    const rx_kept_partial *kept = in->retransmit ? rx_retx_get(loop, in->sender) : nullptr;
    // Any non-zero relay byte counts here, whereas the short-burst opener looks at bit 0 only.
    link_note note = link_note_at_opener(in->retransmit != 0, relay_opener_relay_byte(in) != 0, binding_answer,
                                         inbound_in_force(rs, t), kept ? &kept->link : nullptr, &rs->inbound.source);
    // A relay-for frame just before the opener names the station the message is carried for when
    // the bindings name none: a long message a relay carries on comes by bulk, as a short one by
    // short burst.
    uint8_t origin[6];
    uint16_t origin_crc = 0;
    // Asked only when the bindings gave no note, so a relay-for frame cannot displace what they
    // named.
    if (!note.present && relay_for_take(loop, rx_reply_lane_of(in), in->sender, t, origin, &origin_crc))
        link_note_set(&note, origin, origin_crc, in->lane_result ? in->lane_result->snr_db : 0.0f);
    s->link = note;
    // Moved to the expected end of the burst, as the mail fetch below is, since the announced
    // frames take that long to arrive.
    relay_handoff_reanchor(loop, s->sender, t + window, "bulk");
    mail_held_fetch_opener_heard(nets_of(loop), s->sender, t + window, "bulk");
    return MAC_STATE_RX_TRANSMISSION;
}

uint32_t rx_act_open_lb(event_loop *loop, const mac_input *in, uint32_t proposed) {
    rx_sessions *rs = rx_sessions_of(loop);
    // The proposed state is handed back on each path: a long-burst manifest opens bookkeeping,
    // while its chunks come as bursts with sessions of their own.
    if (!rs || !in) return proposed;
    const uint64_t t = time_of(in);
    air_note_peer_frame(loop, t);
    // Anything but 1 from longburst_open means the manifest was not taken up, and the session is
    // left untouched.
    if (!rs->longburst || longburst_open(rs->longburst, in->sender, in->lb_total_len, in->lb_series,
                                         in->lb_chunk_count, t) != 1) {
        const log_kv kv[] = {log_kv_u32("total_len", in->lb_total_len),
                             log_kv_u32("chunk_count", in->lb_chunk_count)};
        log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "rx_longburst_manifest_inconsistent", kv, std::size(kv));
        return proposed;
    }
    rx_lb_session *s = rx_lb_open(loop, in->sender);
    if (s) {
        // The link is carried over the reset, so the origin learned earlier for this sender is not
        // lost; all other fields start from zero.
        const link_note rf = s->link;
        *s = rx_lb_session{};
        s->link = rf;
        s->active = 1;
        std::memcpy(s->sender, in->sender, sizeof s->sender);
        std::snprintf(s->sender_text, sizeof s->sender_text, "%s", in->sender_text);
        s->total_len = in->lb_total_len;
        s->chunk_count = in->lb_chunk_count;
    }
    const log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_u32("total_len", in->lb_total_len),
                         log_kv_u32("chunk_count", in->lb_chunk_count)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_longburst_opened", kv, std::size(kv));
    return proposed;
}

uint32_t rx_act_bulk_place(event_loop *loop, const mac_input *in) {
    rx_sessions *rs = rx_sessions_of(loop);
    // A frame without a session for its sender is not stored. A session found also shows that rs
    // is not null, which the next test relies on.
    rx_bulk_session *s = in ? rx_bulk_get(loop, in->sender) : nullptr;
    if (s && rs->inflight && in->bulk_frame)
        inflight_feed(rs->inflight, in->sender, in->bulk_frame_index, in->bulk_frame, in->bulk_frame_len,
                      time_of(in));
    return MAC_STATE_RX_TRANSMISSION;
}

uint32_t rx_act_bulk_complete(event_loop *loop, const mac_input *in) {
    rx_bulk_session *s = in ? rx_bulk_get(loop, in->sender) : nullptr;
    if (!s) return rx_result(loop);
    // The frame that brought the event is stored first, or the completion would miss it.
    rx_act_bulk_place(loop, in);
    const uint64_t t = time_of(in);
    // The burst is still running at the frame's time, so the session stays open and a later frame
    // or the sweep ends it.
    if (t < s->burst_end_ms) return MAC_STATE_RX_TRANSMISSION;
    disarm_bulk(loop);
    const int code = complete_bulk(loop, s);
    // With an end time of 0 the session is no longer due, so the sweep will not complete and
    // acknowledge it a second time.
    s->burst_end_ms = 0;
    if (code == RX_DIRECTED && has_transmitter(loop)) {
        set_reply_to(loop, s->sender_text);
        if (mac_emit_reply(loop, true, 0, 0, 1, s->msg_crc16, s->reply_lane, platform_time_ms()) == 0) {
            const log_kv kv[] = {log_kv_str("from", s->sender_text)};
            rx_log(LOG_INFO, "rx_bulk_complete_ack_keyed", kv, std::size(kv));
            // Another open session, bulk or short, overheard ones included by the name-blind
            // check, keeps the station receiving; otherwise the keyed reply makes it
            // TX_TRANSMISSION.
            if (rx_bulk_any_active(loop)) return MAC_STATE_RX_TRANSMISSION;
            return rx_sb_any_active(loop) ? MAC_STATE_RX_TRANSMISSION : MAC_STATE_TX_TRANSMISSION;
        }
        const log_kv kv[] = {log_kv_str("from", s->sender_text)};
        rx_log(LOG_WARN, "rx_bulk_complete_ack_submit_failed", kv, std::size(kv));
    }
    return rx_result(loop);
}

uint32_t rx_act_sb_place(event_loop *loop, const mac_input *in) {
    // Segments can arrive when no session is open for their sender; sb_ensure_open is asked first,
    // and on false the segment is not stored.
    if (!in || !sb_ensure_open(loop, in)) return MAC_STATE_RX_TRANSMISSION;
    rx_sessions *rs = rx_sessions_of(loop);
    if (rx_sb_get(loop, in->sender) && rs->inflight)
        inflight_feed(rs->inflight, in->sender, in->sb_segment_index, in->sb_segment, sizeof in->sb_segment,
                      time_of(in));
    return MAC_STATE_RX_TRANSMISSION;
}

uint32_t rx_act_sb_complete(event_loop *loop, sendq *sq, const mac_input *in) {
    if (!in || !sb_ensure_open(loop, in)) return rx_result(loop);
    rx_sb_session *s = rx_sb_get(loop, in->sender);
    if (!s) return rx_result(loop);
    // The completing segment has to be in the store before complete_sb reads it.
    rx_act_sb_place(loop, in);
    // Lane, CRC, sender and text are copied out before the completion, so closing the chain and
    // acknowledging do not depend on what it leaves in the session.
    const int32_t lane = s->reply_lane;
    const uint16_t crc = s->msg_crc16;
    uint8_t sender[6];
    char from[11];
    std::memcpy(sender, s->sender, sizeof sender);
    std::memcpy(from, s->sender_text, sizeof from);
    const int code = complete_sb(loop, s);
    // Keeps the sweep from ending this session again.
    s->burst_end_ms = 0;
    close_chain(loop, lane);
    if (code == RX_DIRECTED && has_transmitter(loop) &&
        key_sb_ack(loop, sq, sender, from, crc, lane, "rx_sb_complete_ack_keyed", true)) {
        // Only sessions for this station hold back the change to transmitting here; an overheard
        // one does not.
        return rx_any_own_active(loop) ? MAC_STATE_RX_TRANSMISSION : MAC_STATE_TX_TRANSMISSION;
    }
    return rx_result(loop);
}

uint32_t rx_act_finalize(event_loop *loop, sendq *sq, const mac_input *in) {
    rx_sessions *rs = rx_sessions_of(loop);
    if (!rs) return MAC_STATE_IDLE;
    // Sessions are judged against the time of the event, taken once, so all of them are measured
    // by the same moment.
    const uint64_t t = time_of(in);
    const bool busy = bulk_decode_in_flight(loop);
    bool keyed = false;
    // All due sessions are ended in one pass, and one keyed reply among them is enough to set the
    // flag.
    for (rx_bulk_session &s : rs->bulk)
        if (bulk_due(s, t, busy)) keyed |= finalize_bulk(loop, sq, &s);
    for (rx_sb_session &s : rs->sb)
        if (sb_due(s, t)) keyed |= finalize_sb_lane(loop, sq, &s);
    // A session still running wins over a keyed reply: if one ends at 10000 and another at 14000,
    // the time-out at 10000 leaves the state at RX_TRANSMISSION.
    if (rx_bulk_any_active(loop) || rx_sb_any_active(loop)) return MAC_STATE_RX_TRANSMISSION;
    return keyed ? MAC_STATE_TX_TRANSMISSION : MAC_STATE_IDLE;
}

uint32_t rx_act_drop_sessions(event_loop *loop) {
    rx_sessions *rs = rx_sessions_of(loop);
    if (!rs) return MAC_STATE_IDLE;
    for (rx_bulk_session &s : rs->bulk) {
        if (!s.active) continue;
        // The store is keyed by the sender, so it has to be closed before the session holding that
        // sender is reset. Nothing is kept or answered for a dropped session.
        if (rs->inflight) inflight_close(rs->inflight, s.sender);
        s = rx_bulk_session{};
    }
    for (rx_lb_session &s : rs->lb) {
        if (!s.active) continue;
        if (rs->longburst) longburst_close(rs->longburst, s.sender);
        s = rx_lb_session{};
    }
    for (rx_sb_session &s : rs->sb) {
        if (!s.active) continue;
        // An in-flight entry is looked for only when the segment count is known, as in
        // finalize_sb_lane.
        if (s.segment_count && rs->inflight) inflight_close(rs->inflight, s.sender);
        // The lane is read here because the reset on the next line erases it.
        close_chain(loop, s.reply_lane);
        s = rx_sb_session{};
    }
    return MAC_STATE_IDLE;
}

uint32_t rx_act_abort_recover(event_loop *loop, const mac_facts *facts, const mac_input *in) {
    // Without an input there is no sender to close for; the abort is then only logged.
    const bool dropped = in && rx_close_sessions_for_sender(loop, in->sender, false);
    const log_kv kv[] = {log_kv_str("from", in ? in->sender_text : ""),
                         log_kv_hex("crc16", facts ? facts->abort_crc16 : 0),
                         log_kv_bool("dropped", dropped)};
    rx_log(LOG_INFO, "rx_abort_recovered", kv, std::size(kv));
    // Sessions of other senders may still be open, so the state is worked out from what is left
    // and not set to IDLE outright.
    return rx_result(loop);
}

