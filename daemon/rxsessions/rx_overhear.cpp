#include "daemon/tx/tx_fzevra.h"
#include "daemon/nets/net_traffic.h"
#include "daemon/rxsessions/rx_overhear.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/zevra_constants.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/burst_table.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/reply_holds.h"
#include "daemon/rxsessions/rx_complete.h"
#include "daemon/rxsessions/rx_kept.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/receiver/receiver.h"
#include "daemon/rules/mac_input.h"
#include "daemon/air/announce_gate.h"
#include "daemon/loop/event_loop.h"
#include "daemon/nets/nets.h"

namespace {

void log_event(int level, int cat, const char *event, std::initializer_list<log_kv> kv) {
    log_write_kv(level, cat, event, kv.begin(), kv.size());
}

}  // namespace

// ---- Overheard sessions ------------------------------------------------------------------------

namespace {

// FDM plan figures (ms, samples at 12000 Hz).
constexpr uint64_t k_sb_window_fdm_ms = 40896;
constexpr uint64_t k_sb_air16_fdm_ms = 10896;
constexpr uint64_t k_bulk_lead_fdm_ms = 5650;
constexpr uint64_t k_bulk_frame_fdm_ms = 5984;
constexpr uint64_t k_bulk_segment_lead_fdm_ms = 150;
constexpr uint64_t k_opener_to_frame_fdm = 9720;  // samples, with a decoded opener frame
constexpr uint64_t k_opener_to_frame_plain = 1800;
constexpr uint64_t k_frame_stride_fdm = 71808;
constexpr uint64_t k_reply_listen_ms = 1991;
constexpr uint64_t k_long_burst_extra_ms = 30000;
constexpr uint64_t k_own_burst_end_ms = 650;

uint64_t time_of(const mac_input *in) { return in->time_ms ? in->time_ms : platform_time_ms(); }

void listen_extend(event_loop *loop, uint64_t until, const uint8_t *sender, const uint8_t *addressee,
                   bool reserved) {
    overhear_listen_hold &h = rx_sessions_of(loop)->listen;
    if (until <= air_overhear_listen_until(loop)) return;  // an extension never shortens the hold
    air_overhear_listen_set(loop, until);
    h.hold_logged = 0;
    h.tag_count = 0;
    h.tags[0] = h.tags[1] = 0;
    static const uint8_t zero[6] = {};
    if (sender && std::memcmp(sender, zero, 6) != 0) h.tags[h.tag_count++] = crc16(sender, 6);
    if (!reserved && addressee && std::memcmp(addressee, zero, 6) != 0) h.tags[h.tag_count++] = crc16(addressee, 6);
}

void listen_through_reply(event_loop *loop, const rx_bulk_session *s) {
    const uint64_t until = s->burst_end_ms + k_reply_listen_ms;
    listen_extend(loop, until, s->sender, s->addressee, s->to_reserved);
    announce_gate_note_activity(air_announce_gate(loop), until);
}

uint64_t fz_stride(event_loop *, int32_t rung) { return rx_fzevra_ofdm_stride(rung); }

uint64_t fz_opener_samples(event_loop *, uint32_t codewords) {
    return tx_fzevra_opener_samples(codewords ? codewords : 3);
}

void abandon(event_loop *loop, rx_bulk_session *s, const char *why, uint64_t now) {
    rx_sessions *rx = rx_sessions_of(loop);
    const inflight_burst *e = inflight_get(rx->inflight, s->sender);
    uint32_t got = 0;
    if (e)
        for (uint32_t i = 0; i < e->frame_count && i < 64; i++) got += uint32_t(e->received >> i & 1);
    const uint32_t left = s->frame_count > got ? s->frame_count - got : 0;
    const uint64_t hold = s->to_reserved ? s->burst_end_ms : s->burst_end_ms + k_reply_listen_ms;
    char to[16] = "";
    callsign_decompress(s->addressee, to, sizeof to);
    log_event(LOG_INFO, LOG_CAT_MAC, "bulk_overhear_abandoned",
              {log_kv_str("from", s->sender_text), log_kv_str("to", to), log_kv_u32("frames_left", left),
               log_kv_u64("airing_ms", s->burst_end_ms > now ? s->burst_end_ms - now : 0),
               log_kv_u64("hold_ms", hold > now ? hold - now : 0), log_kv_str("why", why)});
    overhear_abandoned &a = rx->abandoned;
    a.until_ms = hold;
    text_copy(a.sender_text, sizeof a.sender_text, s->sender_text, 10);
    text_copy(a.addressee_text, sizeof a.addressee_text, to, 10);
    a.logged = 0;
    air_overhear_listen_set(loop, rx_reply_slots_hold_until(loop, now));
    uint8_t sender[6];
    std::memcpy(sender, s->sender, 6);
    rx_close_sessions_for_sender(loop, sender, true);
}

bool received_any(event_loop *loop, const rx_bulk_session *s) {
    const inflight_burst *e =
        rx_sessions_of(loop)->inflight ? inflight_get(rx_sessions_of(loop)->inflight, s->sender) : nullptr;
    return e && e->received != 0;
}

}  // namespace

uint8_t rx_overhear_niceness(event_loop *loop, const char *sender, const char *addressee, uint64_t t_ms) {
    const bool net =
        loop && rx_sessions_of(loop) && net_traffic_is_net(nets_of(loop), sender, addressee, t_ms);
    return net ? RX_NICE_NET : RX_NICE_ROUTINE;
}

uint64_t rx_sb_opener_window_ms(event_loop *loop) {
    rx_sessions *rx = rx_sessions_of(loop);
    const uint64_t air16 = rx ? rx_fzevra_carriage_air_ms(16) : 0;
    return rx_plan_is_fzevra() ? air16 + 30000 : k_sb_window_fdm_ms;
}

bool rx_sb_start_at_opener(event_loop *loop, rx_sb_session *s, const mac_input *in, bool overheard,
                           const link_note *relay_for) {
    const uint64_t t = time_of(in);
    link_note rf = s->link;
    // A relay-for frame just before the opener names the station the message is carried for.
    bool taken = false;
    if (!rf.present && relay_for && relay_for->present) {
        rf = *relay_for;
        taken = true;
    }
    *s = rx_sb_session{};
    s->link = rf;
    s->active = 1;
    std::memcpy(s->sender, in->sender, 6);
    std::memcpy(s->addressee, in->addressee, 6);
    s->to_reserved = callsign_is_reserved(in->addressee);
    s->msg_crc16 = in->msg_crc;
    // An overheard repeat counts as one only for a broadcast: a directed one is not ours to join.
    s->is_retx = (in->sb_retransmit && (!overheard || s->to_reserved)) ? 1 : 0;
    s->overheard = overheard ? 1 : 0;
    if (!overheard) s->reply_slots = in->reply_slots;
    s->opener_ms = t;
    s->burst_end_ms = t + 500 + (rx_plan_is_fzevra() ? 0 : k_sb_air16_fdm_ms);
    s->reply_lane = rx_reply_lane_of(in);
    text_copy(s->sender_text, sizeof s->sender_text, in->sender_text, 10);
    sb_size_at_opener(loop, s, in);
    return taken;
}

void overhear_open_sb(event_loop *loop, const mac_input *in, const link_note *relay_for) {
    if (!rx_sessions_of(loop) || !in) return;
    rx_sb_session *s = rx_sb_open(loop, in->sender);
    if (!s) return;
    rx_sb_start_at_opener(loop, s, in, true, relay_for);
    if (s->to_reserved) {
        log_event(LOG_INFO, LOG_CAT_MAC, "rx_sb_opener", {log_kv_str("from", s->sender_text), log_kv_bool("broadcast", true)});
    } else {
        char to[16] = "";
        callsign_decompress(s->addressee, to, sizeof to);
        log_event(LOG_INFO, LOG_CAT_MAC, "rx_overheard_sb_opener", {log_kv_str("from", s->sender_text), log_kv_str("to", to)});
    }
}

void overhear_feed_sb(event_loop *loop, const mac_input *in) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !in || !rx->inflight) return;
    rx_sb_session *s = rx_sb_get(loop, in->sender);
    if (!s || !s->segment_count || !s->overheard) return;
    inflight_feed(rx->inflight, s->sender, in->sb_segment_index, in->sb_segment, sizeof in->sb_segment, time_of(in));
    const inflight_burst *e = inflight_get(rx->inflight, s->sender);
    const uint64_t want = (uint64_t(1) << s->segment_count) - 1;
    if (!e || (e->received & want) != want) return;
    const int32_t lane = s->reply_lane;
    if (s->is_retx)
        rx_sb_retx_complete(loop, s);
    else
        rx_shortburst_complete(loop, s);
    notify_session_closed(loop, lane);
}

namespace {

// Arms the receiver's bulk lane for frames [first, first + count) of the session, the first of
// them expected where the opener (or segment opener) at opener_sample puts it.
void arm_frames(event_loop *loop, const rx_bulk_session *s, uint32_t first, uint32_t count, float freq_offset_hz) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx) return;
    const bool fz = rx_plan_is_fzevra();
    int64_t strides[3];
    for (int r = 0; r < 3; r++) strides[r] = fz ? int64_t(fz_stride(loop, r)) : int64_t(k_frame_stride_fdm);
    bulk_arm_grid grid;
    if (!bulk_arm_grid_build(&grid, fz ? BULK_LAYOUT_FZEVRA : BULK_LAYOUT_FDM, s->frame_count, s->top_rung,
                             int32_t(first), int32_t(count), strides))
        return;
    const uint64_t anchor =
        s->opener_sample + (fz ? fz_opener_samples(loop, s->opener_codewords) : k_opener_to_frame_fdm);
    (void)freq_offset_hz;
    receiver_arm_bulk_grid(event_loop_get_receiver(loop), anchor, &grid, false);
}

}  // namespace

uint64_t rx_bulk_opener_window_ms(event_loop *loop, uint32_t frames) {
    const bool fz = rx_plan_is_fzevra();
    const uint64_t lead = fz ? fz_opener_samples(loop, 3) * 1000 / 12000 + 5500 : k_bulk_lead_fdm_ms;
    const uint64_t frame = fz ? fz_stride(loop, -1) * 1000 / 12000 : k_bulk_frame_fdm_ms;
    return 2 * (lead + frames * frame);
}

rx_bulk_session *rx_bulk_start_at_opener(event_loop *loop, const mac_input *in, bool overheard) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !in || !rx->inflight || in->frame_count == 0) return nullptr;
    const bool fz = rx_plan_is_fzevra();
    const uint64_t t = time_of(in);
    const uint32_t n = in->frame_count;
    const int32_t rung = int32_t(in->cap);
    if (!inflight_open(rx->inflight, in->sender, INFLIGHT_KIND_BULK, n, rung, t)) return nullptr;
    rx_bulk_session *s = rx_bulk_open(loop, in->sender);
    const link_note rf = s->link;
    *s = rx_bulk_session{};
    s->link = rf;
    s->active = 1;
    std::memcpy(s->sender, in->sender, 6);
    text_copy(s->sender_text, sizeof s->sender_text, in->sender_text, 10);
    const uint32_t codewords = in->lane_result ? in->lane_result->carriage_codewords : 0;
    s->opener_sample = in->lane_result ? in->lane_result->opener_position : 0;
    s->opener_codewords = uint8_t(codewords);
    const uint16_t seg = rx_bulk_segment_frames(fz);
    s->frontier = uint16_t(std::min<uint32_t>(n, seg));
    s->frame_count = uint16_t(n);
    s->top_rung = rung;
    s->msg_crc16 = in->msg_crc;
    std::memcpy(s->addressee, in->addressee, 6);
    s->to_reserved = callsign_is_reserved(in->addressee);
    s->overheard = overheard ? 1 : 0;
    s->reply_lane = rx_reply_lane_of(in);
    s->reply_slots = in->reply_slots;
    // Air time of the first segment; the session waits a little longer for its own bursts, whose
    // last frame it must acknowledge, and a whole segment more when the burst goes on.
    uint64_t w = k_bulk_segment_lead_fdm_ms + uint64_t(s->frontier) * k_bulk_frame_fdm_ms;
    if (fz) w = (uint64_t(s->frontier) * fz_stride(loop, -1) * 1000 + 2400000) / 12000;
    s->ckpt_sent = 0;
    s->ckpt_due_ms = t + w + 500;
    s->segment_end_ms = t + w;
    s->burst_end_ms = t + w + (overheard ? 500 : k_own_burst_end_ms) + (n > seg ? k_long_burst_extra_ms : 0);
    if (in->lane_result) arm_frames(loop, s, 0, s->frontier, in->lane_result->freq_offset_hz);
    return s;
}

bool rx_bulk_take_segment(event_loop *loop, const uint8_t *sender, uint32_t start, uint32_t count,
                          const decoded_frame *frame, uint64_t now_ms) {
    rx_bulk_session *s = rx_bulk_get(loop, sender);
    if (!s || count == 0 || start >= s->frame_count) return false;
    const bool fz = rx_plan_is_fzevra();
    const uint32_t end = std::min<uint32_t>(start + count, s->frame_count);
    s->grid_base = uint16_t(start);
    s->frontier = uint16_t(std::max<uint32_t>(s->frontier, end));
    s->ckpt_sent = 0;
    uint64_t w = k_bulk_segment_lead_fdm_ms + uint64_t(end - start) * k_bulk_frame_fdm_ms;
    if (fz) w = (uint64_t(end - start) * fz_stride(loop, -1) * 1000 + 2400000) / 12000;
    s->segment_end_ms = now_ms + w;
    s->ckpt_due_ms = now_ms + w + 500;
    s->burst_end_ms = now_ms + w + (s->overheard ? 500 : k_own_burst_end_ms) +
                      (end < s->frame_count ? k_long_burst_extra_ms : 0);
    if (frame) {
        s->opener_sample = frame->sync_abs;
        s->opener_codewords = 0;  // a decoded frame does not carry its carriage codewords: read as 3
        arm_frames(loop, s, start, end - start, frame->freq_measured ? frame->freq_hz : 0.0f);
    }
    rx_overhear_listen_segment(loop, s);
    return true;
}

void overhear_open_bulk(event_loop *loop, const mac_input *in) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !in) return;
    const bool fz = rx_plan_is_fzevra();
    const uint64_t t = time_of(in);
    const uint32_t n = in->frame_count;
    const uint32_t codewords = in->lane_result ? in->lane_result->carriage_codewords : 0;
    if (!rx->inflight || n == 0) return;
    if (rx_bulk_any_active(loop)) {
        log_event(LOG_INFO, LOG_CAT_MAC, "rx_overheard_opener_skipped",
                  {log_kv_str("from", in->sender_text), log_kv_u32("frames", n), log_kv_str("why", "own_bulk")});
        return;
    }
    const bool reserved = callsign_is_reserved(in->addressee);
    if (reserved && !rx_bulk_opener_admit(loop, in)) return;
    rx_bulk_session *s = rx_bulk_start_at_opener(loop, in, true);
    if (!s) return;
    if (reserved && in->retransmit) {
        s->is_retx = 1;
        s->retx_listed = in->retx_value != 0;
        s->listed_mask = in->retx_value;
    }
    char to[16] = "";
    callsign_decompress(s->addressee, to, sizeof to);
    s->niceness = rx_overhear_niceness(loop, s->sender_text, to, t);
    if (s->niceness == RX_NICE_ROUTINE && !reserved) {
        const uint64_t off = fz ? fz_opener_samples(loop, in->lane_result ? codewords : 3)
                                : (in->lane_result ? k_opener_to_frame_fdm : k_opener_to_frame_plain);
        const uint64_t stride = fz ? fz_stride(loop, -1) : k_frame_stride_fdm;
        s->first_frame_deadline_ms = t + (off + stride) * 1000 / 12000 + 1500;
    }
    if (reserved)
        listen_extend(loop, s->burst_end_ms, s->sender, s->addressee, true);
    else if (s->niceness == RX_NICE_NET)
        listen_through_reply(loop, s);
    else
        listen_extend(loop, s->first_frame_deadline_ms, s->sender, s->addressee, false);
    if (reserved)
        log_event(LOG_INFO, LOG_CAT_MAC, "rx_opener",
                  {log_kv_str("from", s->sender_text), log_kv_str("to", to), log_kv_u32("frames", n),
                   log_kv_i32("cap", int32_t(in->cap)), log_kv_bool("passive", true)});
    else
        log_event(LOG_INFO, LOG_CAT_MAC, "rx_overheard_opener",
                  {log_kv_str("from", s->sender_text), log_kv_str("to", to), log_kv_u32("frames", n),
                   log_kv_str("niceness", s->niceness == RX_NICE_NET ? "net" : "routine")});
}

void overhear_feed_bulk(event_loop *loop, rx_bulk_session *s, int32_t index, const uint8_t *bytes, size_t len,
                        uint64_t t_ms) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !s || !rx->inflight || !s->overheard || index < 0) return;
    const int st = inflight_feed(rx->inflight, s->sender, uint32_t(index), bytes, len, t_ms);
    const inflight_burst *e = inflight_get(rx->inflight, s->sender);
    const uint64_t want = s->frame_count >= 64 ? ~uint64_t(0) : (uint64_t(1) << s->frame_count) - 1;
    if (st < 0 || !e || (e->received & want) != want) return;
    receiver_disarm_bulk(event_loop_get_receiver(loop));
    if (s->is_retx)
        rx_retx_complete(loop, s);
    else
        rx_bulk_complete(loop, s);
}

void rx_overhear_listen_segment(event_loop *loop, rx_bulk_session *s) {
    if (!rx_sessions_of(loop) || !s || !s->active || !s->overheard) return;
    if (s->niceness == RX_NICE_ROUTINE && s->first_frame_deadline_ms) return;
    if (s->to_reserved)
        listen_extend(loop, s->burst_end_ms, s->sender, s->addressee, true);
    else
        listen_through_reply(loop, s);
}

void rx_overhear_bulk_frame_failed(event_loop *loop, uint64_t now_ms) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx) return;
    for (rx_bulk_session &s : rx->bulk) {
        if (!s.active || !s.overheard || s.niceness != RX_NICE_ROUTINE || !s.first_frame_deadline_ms) continue;
        if (received_any(loop, &s)) continue;
        abandon(loop, &s, "first_frame_failed", now_ms);
        return;
    }
}

void rx_overhear_niceness_sweep(event_loop *loop, uint64_t now_ms) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx) return;
    for (rx_bulk_session &s : rx->bulk) {
        if (!s.active || !s.overheard || s.niceness != RX_NICE_ROUTINE || !s.first_frame_deadline_ms ||
            s.first_frame_deadline_ms > now_ms)
            continue;
        if (received_any(loop, &s)) {
            s.first_frame_deadline_ms = 0;
            listen_through_reply(loop, &s);
            char to[16] = "";
            callsign_decompress(s.addressee, to, sizeof to);
            log_event(LOG_INFO, LOG_CAT_MAC, "bulk_overhear_kept", {log_kv_str("from", s.sender_text), log_kv_str("to", to)});
            continue;
        }
        abandon(loop, &s, "first_frame_missed", now_ms);
        return;
    }
}

bool rx_overhear_abandoned_bulk_airing(event_loop *loop, uint64_t t_ms) {
    rx_sessions *rx = rx_sessions_of(loop);
    return rx && t_ms < rx->abandoned.until_ms;
}

bool rx_overhear_peer_busy(event_loop *loop, const char *callsign, uint64_t now_ms) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !callsign || !callsign[0]) return false;
    overhear_abandoned &a = rx->abandoned;
    if (now_ms < a.until_ms &&
        (strcasecmp(callsign, a.sender_text) == 0 || strcasecmp(callsign, a.addressee_text) == 0)) {
        if (!a.logged) {
            a.logged = 1;
            log_event(LOG_INFO, LOG_CAT_MAC, "tx_hold_peer_in_bulk",
                      {log_kv_str("dst", callsign), log_kv_u64("for_ms", a.until_ms - now_ms),
                       log_kv_str("why", "overheard")});
        }
        return true;
    }
    return false;
}
