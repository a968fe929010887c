#include "daemon/sendqueue/tx_retry.h"

#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/channel_sense.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/nets/mail_held.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/air/send_submit.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/air/chain_listen.h"
#include "daemon/air/beacons.h"
#include "daemon/air/nav_book.h"
#include "daemon/air/pacing.h"
#include "daemon/loop/mac_word.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/air/tx_kind.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/sendq_yield.h"
#include "daemon/sendqueue/mail_route.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/sendq_relay_for.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_longburst.h"
#include "daemon/sendqueue/tx_repair.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/answer_picks.h"
#include "daemon/air/net_holds.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_words.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/frames/callsign.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/nets/nets.h"

namespace {

// The exchange's announce lane (0..2) is held: another station's frame chain is open on it, or its
// channel-busy book holds it.
bool lane_held(sendq *sq, int lane, uint64_t now) {
    if (lane < 0 || lane > 2) return false;
    uint8_t chain[3], nav[3];
    for (int l = 0; l < 3; l++) {
        chain[l] = el_rx_route_of(sq->loop)->lanes[l].chain_state != FC_STATE_NONE ? 1 : 0;
        nav[l] = nav_announce_busy(air_nav(sq->loop), l, now) ? 1 : 0;
    }
    return tx_outstanding_rekey_lane_held(lane, chain, nav) != 0;
}

constexpr uint32_t k_pitch_pad_ms = 1050;
constexpr uint32_t k_sb_segment_ms = 681;
constexpr uint32_t k_sb_lead_frames = 2;  // the presence and the opener before a short burst's segments
constexpr uint32_t k_bulk_frame_ms = 5984;
constexpr uint32_t k_bulk_lead_ms = 150;
constexpr uint32_t k_bulk_frame_bytes = 601;
constexpr uint32_t k_stagger_tag = 0x72657478;  // "retx"
constexpr uint32_t k_slot_tag = 0x6E617662;     // "navb"
constexpr uint64_t k_due_early_ms = 200;
constexpr uint64_t k_heard_span_s = 1800;

uint32_t g_last_pitch_ms;

void retry_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_MAC, event, kv, n);
}

uint32_t station_hash(const sendq *sq, uint32_t tag) {
    const event_loop *loop = sq->loop;
    return slot_draw_mix(slot_draw_hash(event_loop_callsign(loop), event_loop_member_salt(loop)) ^ tag);
}

// Blocked, or the lesser (soft) inhibit level: the parked retry holds on both.
bool transmit_blocked(event_loop *loop) {
    return sendq_transmit_blocked(loop) || event_loop_tx_inhibit_phase(loop) == 1;
}

// Stations heard here in the last half hour, 6..12 (6 without a database).
uint32_t nav_slots(sendq *sq) {
    const int n = sendq_heard_count(sq);
    return n < 6 ? 6 : n > 12 ? 12 : uint32_t(n);
}

// An event of the exchange's retry with the retries left.
void log_retries(int level, const char *event, const tx_outstanding &x) {
    const log_kv kv[] = {log_kv_u32("retries", x.retries_left), log_kv_str("to", x.dest),
                         log_kv_u32("corr_id", x.corr_id)};
    retry_log(level, event, kv, std::size(kv));
}

void log_hold(const char *event, const tx_outstanding &x, uint64_t due_in) {
    const log_kv kv[] = {log_kv_u64("due_in_ms", due_in), log_kv_str("to", x.dest),
                         log_kv_u32("corr_id", x.corr_id)};
    retry_log(LOG_INFO, event, kv, std::size(kv));
}

// The holds in their order; true when one holds (the retry time is set anew where it says so).
bool held(sendq *sq, uint64_t now, uint64_t *rekey_at) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    const uint32_t stagger = tx_retry_stagger_ms(sq, uint32_t(now));
    if (transmit_blocked(sq->loop)) {
        x.retry_ms = now + stagger;
        if (!x.inhibit_hold_logged) {
            x.inhibit_hold_logged = 1;
            const log_kv kv[] = {log_kv_str("to", x.dest), log_kv_u32("corr_id", x.corr_id)};
            retry_log(LOG_INFO, "tx_retry_inhibit_hold", kv, std::size(kv));
        }
        return true;
    }
    x.inhibit_hold_logged = 0;
    if (air_emerg_rx_hold(sq->loop, now)) {
        x.retry_ms = now + stagger;
        log_hold("tx_retry_sos_rx_hold", x, stagger);
        return true;
    }
    const uint64_t chain = air_chain_listen_release(sq->loop);
    if (now < chain) {
        x.retry_ms = chain + stagger;
        log_hold("tx_retry_chain_listen", x, x.retry_ms - now);
        return true;
    }
    // A roll call of the station's net: its members check in in their slots until it ends.
    if (air_net_roll_hold(sq->loop, now)) {
        x.retry_ms = air_net_roll_hold_end(sq->loop) + stagger;
        log_hold("tx_retry_roll_hold", x, x.retry_ms - now);
        return true;
    }
    if (!x.shortburst && !sq->asking.refire && !tx_pacing_gate_open(air_pacing(sq->loop), now)) {
        if (!x.pacing_hold_logged) {
            x.pacing_hold_logged = 1;
            const uint64_t hold = tx_pacing_hold_ms(air_pacing(sq->loop), now);
            const log_kv kv[] = {log_kv_u64("hold_ms", hold), log_kv_str("to", x.dest),
                                 log_kv_u32("corr_id", x.corr_id)};
            retry_log(LOG_INFO, "tx_retry_pacing_hold", kv, std::size(kv));
        }
        return true;
    }
    x.pacing_hold_logged = 0;
    if (!x.shortburst) {
        if (nav_bulk_busy(air_nav(sq->loop), now)) {
            const uint64_t end = air_nav(sq->loop)->lanes[NAV_BULK_LANE].busy_until;
            x.retry_ms = (end > now ? end : now) + stagger;
            log_hold("tx_retry_bulk_nav_hold", x, x.retry_ms - now);
            return true;
        }
        if (channel_plan_profile() != 1) {
            const uint64_t hold =
                nav_bulk_slot_hold_ms(air_nav(sq->loop), station_hash(sq, k_slot_tag), nav_slots(sq), now);
            if (hold) {
                x.retry_ms = now + hold;
                const log_kv kv[] = {log_kv_u64("hold_ms", hold), log_kv_str("to", x.dest),
                                     log_kv_u32("corr_id", x.corr_id)};
                retry_log(LOG_INFO, "tx_retry_slot_hold", kv, std::size(kv));
                return true;
            }
        }
    }
    const int lane = x.lane >= 1 && x.lane <= 3 ? x.lane - 1 : -1;
    if (lane_held(sq, lane, now)) {
        const uint64_t nav_end = nav_announce_until(air_nav(sq->loop), lane);
        x.retry_ms = (nav_end > now ? nav_end : now) + stagger;
        const log_kv kv[] = {log_kv_i32("lane", lane), log_kv_u64("busy_for_ms", x.retry_ms - now),
                             log_kv_u32("corr_id", x.corr_id)};
        retry_log(LOG_INFO, "tx_retry_lane_busy", kv, std::size(kv));
        return true;
    }
    if (air_frame_sense(sq->loop, now)) {
        x.retry_ms = now + stagger;
        log_hold("tx_retry_air_sense_hold", x, stagger);
        return true;
    }
    if (air_fm_voice_hold(sq->loop, now)) {
        x.retry_ms = now + stagger;
        log_hold("tx_retry_fm_voice_hold", x, stagger);
        return true;
    }
    sendq_inhibit_take(sq);
    const uint64_t end_hold = sq->exchange_end_hold_ms;
    if (end_hold > now + k_due_early_ms) {
        x.retry_ms = end_hold;
        const log_kv kv[] = {log_kv_str("to", x.dest), log_kv_u64("hold_ms", end_hold - now)};
        retry_log(LOG_INFO, "tx_retry_exchange_end_hold", kv, std::size(kv));
        return true;
    }
    if (end_hold > *rekey_at) *rekey_at = end_hold;
    return false;
}

// After a granted bulk turn aired whole without an answer, the ask is made again rather than the
// data keyed again unasked.
bool qsl_reask_wanted(const sendq *sq) {
    const tx_outstanding &x = *air_outstanding(sq->loop);
    const sendq_ask &a = sq->asking;
    return !tx_ask_pending(sq) && x.tx_id && !x.shortburst && a.frames && x.ask_state == 4 &&
           a.unit == ASK_UNIT_BULK_FRAMES && !sq->seg.active && !x.refused_rekey && x.retries_left > 0 && !a.named;
}

}  // namespace

uint32_t tx_retry_last_pitch_ms() { return g_last_pitch_ms; }

bool sendq_transmit_blocked(event_loop *loop) {
    return event_loop_audio_gone(loop) || event_loop_tx_inhibited(loop);
}

int sendq_heard_count(sendq *sq) {
    station_manager *sm = event_loop_get_station_manager(sq->loop);
    if (!sm) return -1;
    heard_filter filter{};
    filter.any_group = true;
    return station_manager_heard_here_count(sm, platform_wall_ms() / 1000 - int64_t(k_heard_span_s), &filter);
}

uint32_t tx_retry_pitch_ms(const sendq *sq) {
    const tx_outstanding &x = *air_outstanding(sq->loop);
    uint32_t pitch;
    if (x.shortburst) {
        // The burst's presence and opener frames go before its segments.
        shortburst_plan plan{};
        const uint32_t segments = shortburst_plan_burst(x.body_len, &plan) == 0 ? plan.segment_count : 1;
        pitch = (segments + k_sb_lead_frames) * k_sb_segment_ms;
    } else {
        uint32_t frames = x.body_len ? (x.body_len + k_bulk_frame_bytes - 1) / k_bulk_frame_bytes : 1;
        const uint32_t cap = channel_plan_profile() == 1 ? 5 : 10;
        if (frames > cap) frames = cap;
        pitch = k_bulk_lead_ms + frames * k_bulk_frame_ms;
    }
    return pitch + k_pitch_pad_ms;
}

uint32_t tx_retry_stagger_ms(sendq *sq, uint32_t entropy) {
    const tx_outstanding &x = *air_outstanding(sq->loop);
    if (tx_ask_pending(sq)) {
        g_last_pitch_ms = EL_RTS_REPEAT_PITCH_MS;
        return sendq_rts_repeat_stagger_ms(sq, entropy);
    }
    const uint32_t pitch = tx_retry_pitch_ms(sq);
    g_last_pitch_ms = pitch;
    const uint32_t h = slot_draw_hash(event_loop_callsign(sq->loop), event_loop_member_salt(sq->loop));
    const uint32_t v = slot_draw_mix(entropy ^ h ^ (x.corr_id << 4) ^ x.retries_left ^ k_stagger_tag);
    // Two stations whose messages to each other met on the air draw independently, but from three
    // slots they meet again one time in three. The station the crossing rule makes yield draws from
    // the two slots between the other's, half a pitch off, as a crossing ask's repeat does: their
    // retries never start in the same moment, the later one hears the earlier one's burst before it
    // keys, and the yielding one's mean wait stays a pitch (nothing met, nothing to pay for).
    uint8_t own[6] = {};
    const bool yields = !el_packed_is_zero(x.dest_packed) &&
                        callsign_compress(event_loop_callsign(sq->loop), own) &&
                        rts_crossing_we_yield(own, x.dest_packed);
    if (yields) return pitch / 2 + pitch * (v % 2) + (v / 2) % 450;
    return pitch * (v % 3) + (v / 3) % 450;
}

int tx_outstanding_rekey_at(sendq *sq, uint64_t at) {
    event_loop *loop = sq->loop;
    transmitter *t = event_loop_get_transmitter(loop);
    const tx_outstanding &x = *air_outstanding(sq->loop);
    if (!x.active || !t) return -1;
    const tx_longburst &lb = *air_longburst(loop);
    if (lb.active && lb.chunks) {
        // A series resends its current chunk as prepared.
        sq->repair.retx.live = 0;
        sq->repair.retx.retx_count = 1;
        const tx_submit_request req{.kind = TX_SUBMIT_SHORTBURST,
                                    .channel = x.lane,
                                    .shortburst = &lb.chunks->chunk[lb.chunk_index],
                                    .at_ms = at,
                                    .sense_mode = TX_SENSE_SEND,
                                    .kind_tag = 1 + TX_KIND_REKEY};
        const int sub = transmitter_submit(t, &req);
        if (sub != 0) {
            const log_kv kv[] = {log_kv_u32("chunk_idx", lb.chunk_index), log_kv_u32("corr_id", x.corr_id)};
            log_write_kv(LOG_WARN, LOG_CAT_MAC, "tx_longburst_resubmit_failed", kv, std::size(kv));
            return -2;
        }
        sq->last_submit_seq = sq->exchange_burst_seq = transmitter_last_submit_seq(t);
        sq->last_submit_kind = sq->exchange_burst_kind = TX_KIND_REKEY;
        sq->expects_answer = 1;
        sq->arq = 1;
        if (sq->airing && sq->airing->id == x.tx_id) sq->airing_seq = sq->last_submit_seq;
        sendq_log_tx_keying("SB_OPENER+SB", x.dest, x.lane, -1, x.envelope_len, x.corr_id);
        return 0;
    }
    if (!x.envelope) return -1;
    tx_sender sender;
    sendq_own_sender(loop, &sender);
    const uint16_t crc = x.crc16;
    int rc;
    if (x.shortburst) {
        tx_shortburst sb{};
        rc =
            tx_transmission_build_shortburst(&sb, &sender, x.dest, x.envelope, x.envelope_len, &crc, nullptr);
        // The burst keyed again carries every frame the first carried: a relay-for or hand-off
        // frame still names whom the message is carried for.
        if (rc == 0)
            sb.extra.relay_for_present = uint8_t(sendq_relay_for_fold(sq, x.corr_id, x.carry_serial, x.handoff_serial,
                                                                      sb.extra.relay_for_air, sb.opener_air));
        if (rc == 0) rc = sendq_submit_send(t, &sb, nullptr, x.lane, at);
    } else {
        tx_transmission tx{};
        rc = tx_transmission_build_bulk_on(&tx, channel_plan_profile() == 1 ? 1 : 0, &sender, x.dest,
                                           x.envelope, x.envelope_len, x.rate, &crc, nullptr);
        if (rc == 0)
            tx.extra.relay_for_present = uint8_t(sendq_relay_for_fold(sq, x.corr_id, x.carry_serial, x.handoff_serial,
                                                                      tx.extra.relay_for_air, tx.opener_air));
        if (rc == 0) rc = seg_tx_submit(sq, &tx, x.lane, at);
        tx_transmission_free(&tx);
    }
    if (rc != 0) return -2;
    // The whole transmission is on the air again: a partial reply now names its frames, not those
    // of an earlier repair.
    sq->repair.retx.live = 0;
    sq->last_submit_seq = transmitter_last_submit_seq(t);
    sq->last_submit_kind = TX_KIND_SEND;
    sq->exchange_burst_seq = sq->last_submit_seq;
    sq->exchange_burst_kind = TX_KIND_SEND;
    sq->expects_answer = 1;
    sq->arq = 1;
    if (sq->airing && sq->airing->id == x.tx_id) sq->airing_seq = sq->last_submit_seq;
    sendq_log_tx_keying(x.shortburst ? "SB_OPENER+SB" : "OPENER+BULK", x.dest, x.lane,
                        x.shortburst ? -1 : x.rate, x.envelope_len, x.corr_id);
    return 0;
}

namespace {

// The tick's escalation: the MAC state is set here without a relay engine, else by the engine's
// tick that takes the exchange.
void escalate_on_tick(sendq *sq, const char *why) {
    const uint32_t st = do_relay_escalate(sq, why);
    if (!sq->escalation) el_mac_state_set(sq->loop, st, "TICK", "RETRY_REBUILD");
}

}  // namespace

uint32_t do_relay_escalate(sendq *sq, const char *why) {
    // With a relay engine the exchange waits for it (the MAC's step or the engine's tick takes it,
    // and the engine ends held mail's sends itself); without one, a held mail's delivery that got
    // no answer still waits for the next hearing of its addressee.
    if (sendq_relay_engine_on(sq->loop)) {
        sq->escalation = why;
        return MAC_STATE_IDLE;
    }
    mail_held_send_failed(nets_of(sq->loop), air_outstanding(sq->loop)->corr_id);
    tx_outstanding &x = *air_outstanding(sq->loop);
    const log_kv kv[] = {log_kv_str("why", why), log_kv_str("to", x.dest), log_kv_u32("corr_id", x.corr_id)};
    retry_log(LOG_WARN, "tx_exchange_given_up", kv, std::size(kv));
    if (x.tx_id)
        air_outbox_row_update(sq->loop, x.tx_id, OUTBOX_FAILED, "no answer from the addressee",
                                     "failed");
    if (sq->airing && sq->airing->id == x.tx_id) {
        send_request_free(sq->airing);
        sq->airing = nullptr;
        sq->airing_seq = 0;
    }
    sendq_exchange_clear(sq);
    return MAC_STATE_IDLE;
}

void tx_retry_rekey_failed(sendq *sq, const char *why) {
    const tx_outstanding &x = *air_outstanding(sq->loop);
    const log_kv kv[] = {log_kv_str("why", why), log_kv_str("to", x.dest), log_kv_u32("corr_id", x.corr_id)};
    retry_log(LOG_WARN, "tx_rekey_failed", kv, std::size(kv));
    escalate_on_tick(sq, why);
}

uint32_t sendq_inhibit_park(sendq *sq, const char *why, bool spend_ask) {
    event_loop *loop = sq->loop;
    tx_outstanding &x = *air_outstanding(sq->loop);
    if (x.active) {
        seg_tx_abort(sq);
        // The data aired when the exchange's last burst completed and it was not the ask itself.
        transmitter *t = event_loop_get_transmitter(loop);
        const bool completed = t && sq->exchange_burst_seq && transmitter_completed_seq(t) >= sq->exchange_burst_seq;
        bool aired = completed && sq->exchange_burst_kind != TX_KIND_ASK;
        if (tx_ask_pending(sq) || x.ask_state == 3) {
            if (x.ask_state == 3 && aired) {
                x.ask_state = 4;
            } else {
                x.ask_state = 2;  // asked again from the start
                sq->asking.parked = 1;
                sq->asking.reask_due_ms = 0;
                aired = false;
            }
        }
        sq->asking.awaiting_reply = 0;
        sq->asking.data_aired = aired ? 1 : 0;
        sq->expects_answer = 0;
        x.retry_armed = 1;
        x.retry_ms = 0;
        x.inhibit_restart = 1;
        x.inhibit_restart_qsl = aired && !tx_ask_pending(sq) ? 1 : 0;
    }
    // The loop's record of the same exchange, and the log line.
    rx_sessions_hold_note(loop);
    const uint32_t state = air_inhibit_park_exchange(loop, why, spend_ask);
    sendq_inhibit_take(sq);
    return x.active ? sendq_rx_result(sq) : state;
}

void tx_retry_parked_sweep(sendq *sq, uint64_t now) {
    if (!sq) return;
    tx_retry_parked_sweep(
        sq, now, tx_retry_facts{.row_held = held_mail_holds_row(sq->loop, air_outstanding(sq->loop)->tx_id)});
}

void tx_retry_parked_sweep(sendq *sq, uint64_t now, const tx_retry_facts &f) {
    if (!sq) return;
    event_loop *loop = sq->loop;
    tx_outstanding &x = *air_outstanding(sq->loop);
    if (!x.active) return;
    tx_outstanding &watched = *air_outstanding(loop);
    if (event_loop_mac_state(loop) != MAC_STATE_IDLE || sq->pending) {
        tx_outstanding_orphan_step(&watched, true, now);
        return;
    }
    if (!x.retry_armed) {
        // Idle with an exchange that nothing moves on: re-armed after 5 s without progress.
        transmitter *t = event_loop_get_transmitter(loop);
        const bool progress = (t && transmitter_tx_pending(t)) || sq->seg.active;
        if (tx_outstanding_orphan_step(&watched, progress, now) == 2) {
            x.retry_armed = 1;
            x.retry_ms = 0;
            log_retries(LOG_WARN, "tx_outstanding_orphan_reparked", x);
        }
        return;
    }
    tx_outstanding_orphan_step(&watched, true, now);
    // A relay's note settles the exchange: the relay engine does it on its tick.
    if (sendq_relay_engine_on(loop) && tx_outstanding_relay_note_due(&x)) return;
    if (x.retry_ms == 0) {
        const uint32_t t = tx_retry_stagger_ms(sq, uint32_t(now));
        const uint32_t pitch = g_last_pitch_ms;
        x.retry_ms = now + t;
        const log_kv kv[] = {log_kv_u64("due_in_ms", t), log_kv_u32("pitch_ms", pitch),
                             log_kv_u32("slot", pitch ? t / pitch : 0), log_kv_str("to", x.dest),
                             log_kv_u32("corr_id", x.corr_id)};
        retry_log(LOG_INFO, "tx_retry_staggered", kv, std::size(kv));
        return;
    }
    if (x.retry_ms > now + k_due_early_ms) return;
    uint64_t rekey_at = now >= x.retry_ms ? 0 : x.retry_ms;
    if (held(sq, now, &rekey_at)) return;
    if (x.tx_id && f.row_held) {
        // The held-mail role has the row now: this station does not send it again itself.
        const log_kv kv[] = {log_kv_u32("tx_id", x.tx_id), log_kv_hex("crc16", x.crc16)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "relay_rekey_withdrawn_held", kv, std::size(kv));
        sendq_exchange_clear(sq);
        return;
    }
    if (x.inhibit_restart) {
        const log_kv kv[] = {log_kv_bool("ask", tx_ask_pending(sq)), log_kv_str("to", x.dest),
                             log_kv_u32("corr_id", x.corr_id)};
        if (x.inhibit_restart_qsl) {
            if (rekey_at && now < rekey_at) return;
            x.retry_armed = 0;
            x.retry_ms = 0;
            x.inhibit_restart = x.inhibit_restart_qsl = 0;
            x.refused_rekey = 0;
            retry_log(LOG_INFO, "tx_inhibit_restart_qsl", kv + 1, 2);
            el_mac_state_set(sq->loop, do_tx_qsl_probe(sq), "TICK", "INHIBIT_RESTART");
            return;
        }
        x.inhibit_restart = 0;
        retry_log(LOG_INFO, "tx_inhibit_restart", kv, std::size(kv));
    }
    if (tx_repair_hold_sweep(sq, now, rekey_at)) return;
    x.retry_armed = 0;
    x.retry_ms = 0;
    if (qsl_rekey_pick(tx_ask_pending(sq), qsl_reask_wanted(sq)) == QSL_REKEY_ASK_AGAIN) {
        // The granted data aired whole and went unanswered: ask again whether it may go.
        x.retries_left--;
        seg_tx_abort(sq);
        tx_bulk_render_drop(sq);
        x.ask_state = 2;
        sq->asking.parked = 1;
        x.retry_armed = 1;
        x.retry_ms = 0;
        log_retries(LOG_INFO, "tx_retry_ask_again", x);
        return;
    }
    if (tx_ask_pending(sq)) {
        x.refused_rekey = 0;
        sq->asking.refire = 0;
        const log_kv kv[] = {log_kv_u32("try", sq->asking.key_tries + 1u), log_kv_str("to", x.dest),
                             log_kv_u32("corr_id", x.corr_id), log_kv_bool("named", sq->asking.named)};
        retry_log(LOG_INFO, "tx_ask_refired", kv, std::size(kv));
        if (sendq_rts_key(sq, rekey_at) != 0) return tx_retry_rekey_failed(sq, "ask_refire");
        tx_bulk_render_ahead(sq);
        tx_longburst_render_ahead(sq);
    } else if (x.refused_rekey) {
        x.refused_rekey = 0;
        log_retries(LOG_INFO, "tx_retry_refused_rekey", x);
        if (tx_outstanding_rekey_at(sq, rekey_at) != 0) return tx_retry_rekey_failed(sq, "refused_rekey");
    } else if (x.retries_left == 0) {
        escalate_on_tick(sq, "retries_spent");
        return;
    } else {
        x.retries_left--;
        if (x.tries_keyed < UINT8_MAX) x.tries_keyed++;
        log_retries(LOG_INFO, "tx_retry_parked_fired", x);
        if (tx_outstanding_rekey_at(sq, rekey_at) != 0) return tx_retry_rekey_failed(sq, "parked_fired");
    }
    el_mac_state_set(sq->loop, MAC_STATE_TX_TRANSMISSION, "TICK", "RETRY_REBUILD");
}

void sendq_sweeps(sendq *sq, uint64_t now) {
    tx_retry_parked_sweep(sq, now);
    tx_longburst_bcast_tick(sq, now);
    seg_tx_tick(sq, now);
    sendq_repair_lapse_sweep(sq, now);
}
