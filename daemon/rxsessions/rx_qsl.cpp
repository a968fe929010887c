#include "daemon/rxsessions/rx_qsl.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/burst_table.h"
#include "daemon/frames/callsign.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/recent_deliveries.h"
#include "daemon/rxsessions/rx_kept.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/messages.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/kept_partials.h"

namespace {

// The answers to a sender (QSL answers, checkpoints): the emitters take the addressee from the
// loop's reply-to text.
void reply_to(event_loop *loop, const char *target) { air_set_reply_to(loop, target); }

void log_event(int level, int cat, const char *event, std::initializer_list<log_kv> kv) {
    log_write_kv(level, cat, event, kv.begin(), kv.size());
}

// The station's own bulk reception of that message from that sender.
rx_bulk_session *own_session(rx_sessions *rx, const uint8_t *sender, uint16_t crc) {
    for (rx_bulk_session &s : rx->bulk)
        if (s.active && !s.overheard && !s.to_reserved && std::memcmp(s.sender, sender, 6) == 0 && s.msg_crc16 == crc)
            return &s;
    return nullptr;
}

qsl_store_hit store_lookup(station_manager *sm, uint16_t crc, const char *from, const char *own) {
    qsl_hit h{};
    const int64_t now = platform_wall_ms();
    if (!station_manager_qsl_store_hit(sm, crc, from, own, now, &h) || (!h.mail_hit && !h.msg_hit)) {
        h = qsl_hit{};
        station_manager_qsl_store_hit_listed(sm, crc, from, own, now, &h);
    }
    return qsl_store_hit{.mail_hit = uint8_t(h.mail_hit), .mail_age_ms = h.mail_age_ms,
                         .message_hit = uint8_t(h.msg_hit), .message_age_ms = h.msg_age_ms};
}

}  // namespace

void rx_bulk_ckpt_sweep(event_loop *loop, uint64_t now_ms) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx) return;
    const uint16_t seg = rx_bulk_segment_frames(rx_plan_is_fzevra());
    for (rx_bulk_session &s : rx->bulk) {
        if (!s.active || s.overheard || s.to_reserved) continue;
        if (s.frame_count <= seg || s.frontier >= s.frame_count || s.ckpt_sent || s.ckpt_due_ms > now_ms) continue;
        const inflight_burst *e = rx->inflight ? inflight_get(rx->inflight, s.sender) : nullptr;
        uint64_t missing = e ? ~e->received : ~uint64_t(0);
        if (s.frontier < 64) missing &= (uint64_t(1) << s.frontier) - 1;
        s.ckpt_sent = 1;
        log_event(LOG_INFO, LOG_CAT_MAC, "rx_seg_ckpt",
                  {log_kv_str("from", s.sender_text), log_kv_u32("frontier", s.frontier), log_kv_hex("missing", missing)});
        const uint32_t granted = reply_cts_ckpt_frames(s.frame_count, seg, s.frontier, missing);
        reply_to(loop, s.sender_text);
        mac_emit_ckpt(loop, missing == 0, missing, uint8_t(s.frontier > 255 ? 255 : s.frontier), s.reply_lane,
                      int32_t(granted), platform_time_ms());
    }
}

bool rx_delivered_before(event_loop *loop, const uint8_t *sender, uint16_t crc16, uint64_t t_ms) {
    if (!loop || !sender || crc16 == 0) return false;
    if (rx_delivered_recent_has_crc(air_delivered_recent(loop), sender, crc16, t_ms)) return true;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return false;
    char from[16] = "";
    callsign_decompress(sender, from, sizeof from);
    const qsl_store_hit hit = store_lookup(sm, crc16, from, event_loop_callsign(loop));
    return qsl_store_holds(&hit);
}

int rx_qsl_answer(event_loop *loop, const uint8_t *sender, uint16_t crc16, bool terminal, int32_t lane,
                  uint64_t t_ms) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !sender) return 0;
    char from[16] = "";
    callsign_decompress(sender, from, sizeof from);
    rx_bulk_session *s = own_session(rx, sender, crc16);
    rx_kept_partial *kp = nullptr;
    bool recent = false;
    if (!s) {
        kp = rx_retx_get(loop, sender);
        if (kp && kp->msg_crc16 != crc16) kp = nullptr;
        if (!kp && terminal)
            recent = rx_delivered_recent_has_crc(air_delivered_recent(loop), sender, crc16, t_ms);
    }
    qsl_store_hit hit{};
    bool holds = false;
    if (qsl_answer_needs_store(s != nullptr, kp != nullptr, recent, terminal) &&
        event_loop_get_station_manager(loop)) {
        hit = store_lookup(event_loop_get_station_manager(loop), crc16, from, event_loop_callsign(loop));
        holds = qsl_store_holds(&hit);
    }
    switch (qsl_answer_pick(s != nullptr, kp != nullptr, recent, holds, terminal)) {
        case QSL_FINALIZE_EARLY:
            s->burst_end_ms = t_ms;
            log_event(LOG_INFO, LOG_CAT_MAC, "rx_qsl_finalize_early", {log_kv_str("from", from), log_kv_u32("crc16", crc16)});
            break;
        case QSL_REELICIT_CKPT:
            s->ckpt_sent = 0;
            s->ckpt_due_ms = t_ms;
            log_event(LOG_INFO, LOG_CAT_MAC, "rx_qsl_reelicit_ckpt",
                      {log_kv_str("from", from), log_kv_u32("frontier", s->frontier)});
            break;
        case QSL_REISSUE_DNAK: {
            reply_to(loop, from);
            const int rc = mac_emit_dnak(loop, kp->missing_mask, kp->round, 1, kp->reply_lane < 0 ? lane : kp->reply_lane,
                                         int32_t(kp->repair_turn_frames), platform_time_ms());
            if (rc != 0) return rc;
            log_event(LOG_INFO, LOG_CAT_MAC, "rx_qsl_reissue_dnak",
                      {log_kv_str("to", from), log_kv_hex("missing", kp->missing_mask), log_kv_u32("round", kp->round)});
            break;
        }
        case QSL_REACK_RECENT:
        case QSL_REACK_STORED: {
            reply_to(loop, from);
            const int rc = mac_emit_reply(loop, true, 0, 0, 1, crc16, lane, platform_time_ms());
            if (rc != 0) return rc;
            if (recent) {
                log_event(LOG_INFO, LOG_CAT_MAC, "rx_qsl_reack_delivered", {log_kv_str("to", from), log_kv_u32("crc16", crc16)});
            } else {
                const int64_t age = hit.mail_hit ? hit.mail_age_ms : hit.message_age_ms;
                log_event(LOG_INFO, LOG_CAT_MAC, "rx_qsl_reack_stored",
                          {log_kv_str("to", from), log_kv_u32("crc16", crc16),
                           log_kv_str("held", hit.mail_hit ? "mail" : "message"), log_kv_i64("age_s", age / 1000)});
            }
            break;
        }
        default:
            log_event(LOG_INFO, LOG_CAT_MAC, "rx_qsl_no_state",
                      {log_kv_str("from", from), log_kv_u32("crc16", crc16),
                       log_kv_bool("stored_too_old", hit.mail_hit || hit.message_hit)});
            break;
    }
    return 0;
}

namespace {

// The kept note names the station that packed callsign stands for.
bool same_origin(const link_note &note, const uint8_t *packed) {
    uint8_t p[6];
    return packed && link_note_origin_packed(&note, p) && std::memcmp(p, packed, 6) == 0;
}

}  // namespace

int64_t rx_ask_held(event_loop *loop, const mac_input *ask, uint64_t now_ms, ask_held_result *out) {
    if (!out) return 0;
    *out = ask_held_result{};
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !ask) return 0;
    out->session = own_session(rx, ask->sender, ask->msg_crc);
    if (!out->session) {
        rx_kept_partial *kp = rx_retx_get(loop, ask->sender);
        if (kp && kp->msg_crc16 == ask->msg_crc) {
            out->partial = kp;
            out->same_origin = ask->relay_for ? (kp->link.present && same_origin(kp->link, ask->relay_origin) &&
                                                 kp->link.origin_crc16 == ask->relay_origin_crc)
                                              : !kp->link.present;
        }
    }
    const uint8_t *who = ask->relay_for ? ask->relay_origin : ask->sender;
    const uint16_t crc = ask->relay_for ? ask->relay_origin_crc : ask->msg_crc;
    if (!out->session)
        out->delivered_recent = rx_delivered_recent_has_crc(air_delivered_recent(loop), who, crc, now_ms);
    const ask_lookup_flags look = ask_lookups(out->session != nullptr, out->delivered_recent);
    if (!look.qsl_store || !event_loop_get_station_manager(loop)) return 0;
    char who_text[16] = "";
    callsign_decompress(who, who_text, sizeof who_text);
    const auto t0 = std::chrono::steady_clock::now();
    out->store_hit =
        store_lookup(event_loop_get_station_manager(loop), crc, who_text, event_loop_callsign(loop));
    out->lookup_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    out->store_holds = qsl_store_holds(&out->store_hit);
    out->store_looked = 1;
    return out->lookup_us;
}

bool notice_limit_allow(notice_limit *table, const char *key, uint64_t now_ms, uint64_t interval_ms) {
    if (!table) return true;
    char k[16];
    text_copy(k, sizeof k, key ? key : "", 15);
    for (notice_limit_entry &e : table->entries) {
        if (!e.used) {
            text_copy(e.key, sizeof e.key, k, 15);
            e.last_ms = now_ms;
            e.used = 1;
            return true;
        }
        if (std::strcmp(e.key, k) != 0) continue;
        if (now_ms >= e.last_ms && now_ms - e.last_ms < interval_ms) return false;
        e.last_ms = now_ms;
        return true;
    }
    notice_limit_entry *old = &table->entries[0];
    for (notice_limit_entry &e : table->entries)
        if (e.last_ms < old->last_ms) old = &e;
    text_copy(old->key, sizeof old->key, k, 15);
    old->last_ms = now_ms;
    return true;
}
