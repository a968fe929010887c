#include "daemon/mac/lane_chain.h"

#include <cctype>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/callsign.h"
#include "daemon/mac/announce_decode.h"
#include "daemon/air/chain_listen.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/mac/frame_rx.h"
#include "daemon/mac/mac_exchange_route.h"
#include "daemon/air/heard_links.h"
#include "daemon/loop/mac_word.h"
#include "daemon/loop/rule_miss.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
#include "daemon/relay/relay_search.h"
#include "daemon/rxsessions/rx_kept.h"
#include "daemon/rxsessions/rx_repeat.h"
#include "daemon/rxsessions/rx_unbound.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/sendqueue/sendq.h"

namespace {

constexpr uint64_t k_window_ms = FRAME_CHAIN_BIND_FRESH_MS;  // 1363
constexpr uint32_t k_grid_ppm = 200;
constexpr uint32_t k_grid_slack = 48;
constexpr uint64_t k_segment_ms = 681;  // one grid step of a short burst

void anchor_at(el_lane_chain &lane, const mac_input *in) {
    if (!in->decoded) return;
    lane.grid_anchor = in->decoded->sync_abs;
    lane.has_grid = true;
    lane.run = 0;
}

void log_off_grid(int32_t lane_index, const char *frame, const el_lane_chain &lane, int64_t off, int32_t strides) {
    char bound[16] = "";
    callsign_decompress(lane.bound, bound, sizeof bound);
    log_kv kv[] = {log_kv_str("ch", el_announce_lane_name(lane_index)), log_kv_str("frame", frame),
                   log_kv_str("bound", bound), log_kv_i64("off_samples", off), log_kv_i32("strides", strides)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_bind_off_grid", kv, std::size(kv));
}

// The frame is off the lane's grid (never on the FZevra plan or without an anchor or a frame).
bool off_grid(const el_lane_chain &lane, const mac_input *in, int64_t *off, int32_t *strides) {
    *off = 0;
    *strides = 0;
    if (!lane.has_grid || !in->decoded || el_on_fzevra()) return false;
    return !sb_chain_on_grid(in->decoded->sync_abs, lane.grid_anchor, k_grid_ppm, k_grid_slack, strides, off);
}

// Attributes the frame to the bound station (EMIT_CARRY_BIND and the consuming actions).
void attribute(event_loop *loop, el_lane_chain &lane, mac_input *in) {
    std::memcpy(in->sender, lane.bound, 6);
    lane.chain_ms = in->now_ms;
    anchor_at(lane, in);
    char bound[16] = "";
    if (callsign_decompress(lane.bound, bound, sizeof bound) && bound[0]) {
        std::memcpy(in->sender_text, bound, sizeof in->sender_text - 1);
        in->sender_text[sizeof in->sender_text - 1] = '\0';
        record_heard(loop, in, bound, "", "chain");
    }
}

void ask_unbound(event_loop *loop, const announce_route *r, mac_input *in) {
    el_mac_note_traffic_frame(loop, in->now_ms);
    if (sendq *sq = sendq_of_loop(loop)) sendq_ask_unbound_heard(sq, r->lane, in);
}

void copy_cts(mac_input *in, const el_lane_chain &lane) {
    in->follows_cts = lane.cts_bound;
    if (!lane.cts_bound) return;
    in->cts_named_crc = lane.cts.named_crc;
    in->cts_frames = lane.cts.frames;
    in->cts_unit = lane.cts.unit;
    in->cts_heard = lane.cts.heard;
    in->cts_ceiling = lane.cts.ceiling;
}

// A short-burst opener naming this station, heard on a lane no presence frame bound (the repeat's
// presence was lost), of a line kept in part from one sender: the lane is bound to that sender, so
// the opener opens its session and the repeat's segments complete the kept line.
bool bind_to_kept_line(event_loop *loop, const announce_route *r, mac_input *in) {
    if (r->kind != FC_BULK_SB_OPENER || !r->facts.for_us || in->sb_dest_reserved) return false;
    uint8_t sender[6] = {};
    if (!rx_sb_kept_sender_of(loop, in->addressee, in->msg_crc, in->sb_length, sender)) return false;
    el_lane_chain &lane = el_rx_route_of(loop)->lanes[r->lane];
    std::memcpy(lane.bound, sender, 6);
    lane.chain_state = FC_STATE_PRESENCE;
    lane.chain_ms = in->now_ms;
    lane.has_grid = false;
    lane.cts_bound = false;
    lane.cts = {};
    char from[16] = "";
    callsign_decompress(sender, from, sizeof from);
    log_kv kv[] = {log_kv_str("ch", el_announce_lane_name(r->lane)), log_kv_str("from", from),
                   log_kv_hex("crc16", in->msg_crc)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_sb_opener_bound_by_kept", kv, std::size(kv));
    return true;
}

// The route of a lost short-burst opener of the line (crc, size) to own, for the frame r that
// stands in for it; in becomes that opener's input.
announce_route stand_in_opener(const announce_route *r, mac_input *in, const uint8_t *own, uint16_t crc,
                               uint32_t size) {
    announce_route opener{};
    opener.lane = r->lane;
    opener.frame = r->frame;
    opener.kind = FC_BULK_SB_OPENER;
    opener.facts.for_us = 1;
    opener.facts.event = MAC_EV_RX_SB_OPENER;
    opener.first_opener = true;
    std::memcpy(in->addressee, own, 6);
    in->sb_dest_reserved = 0;
    in->msg_crc = crc;
    in->msg_crc_present = 1;
    in->sb_length = uint8_t(size);
    in->cap = size;
    in->sb_retransmit = 0;
    in->opener_slots = 0;
    return opener;
}

// A short-burst segment heard on a lane its sender's presence bound, with no session of the sender
// open (the repeat's opener was lost), while the sender's line to this station is kept in part, or
// a copy of a line held without its sender has this segment: that line stands for the lost opener,
// so its session opens and this and the repeat's further segments complete it.
bool open_kept_line(event_loop *loop, const announce_route *r, mac_input *in) {
    if (r->kind != FC_SHORTBURST_DATA) return false;
    el_lane_chain &lane = el_rx_route_of(loop)->lanes[r->lane];
    uint8_t own[6] = {};
    uint16_t crc = 0;
    uint32_t size = 0;
    // The line is the one kept in part from the bound sender, or else a copy of a line held
    // without its sender whose segment this is.
    if (!el_own_packed(loop, own) ||
        (!rx_sb_kept_line_of(loop, lane.bound, own, &crc, &size) &&
         !rx_unbound_line_of_segment(loop, own, in->sb_segment_index, in->sb_segment, &crc, &size, in->now_ms)) ||
        size > 0xff)
        return false;
    if (const rx_sb_session *s = rx_sb_get(loop, lane.bound); s && s->active) return false;
    announce_route opener = stand_in_opener(r, in, own, crc, size);
    char from[16] = "";
    callsign_decompress(lane.bound, from, sizeof from);
    log_kv kv[] = {log_kv_str("ch", el_announce_lane_name(r->lane)), log_kv_str("from", from),
                   log_kv_hex("crc16", crc), log_kv_u32("idx", in->sb_segment_index)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_sb_kept_line_opened_by_segment", kv, std::size(kv));
    lane.chain_ms = in->now_ms;  // the segment continues the bound station's chain
    mac_chain_route(loop, &opener, in);
    // The grid is the lost opener's, index and one steps before this segment, so that this
    // segment and the copy's further ones fall on it.
    el_lane_chain &now = el_rx_route_of(loop)->lanes[r->lane];
    const uint64_t back = uint64_t(in->sb_segment_index + 1) * SB_GRID_STEP;
    if (now.chain_state == FC_STATE_SB_OPENER_OPEN && in->decoded && in->decoded->sync_abs >= back && !el_on_fzevra()) {
        now.grid_anchor = in->decoded->sync_abs - back;
        now.has_grid = true;
    }
    return el_rx_route_of(loop)->lanes[r->lane].chain_state != FC_STATE_PRESENCE;
}

// A segment on the grid of the presence that bound the lane, at its own place in that copy
// (the presence, the opener, then segment 0): the copy's opener and first segments were lost, so
// the binding is older than its window (the tick may have cleared it), yet the frame is still that
// copy's.
bool follows_its_presence(const el_lane_chain &lane, const announce_route *r, const mac_input *in) {
    int32_t strides = 0;
    int64_t off = 0;
    if (r->kind != FC_SHORTBURST_DATA || !lane.has_grid || !in->decoded || el_on_fzevra() ||
        !sb_chain_on_grid(in->decoded->sync_abs, lane.grid_anchor, k_grid_ppm, k_grid_slack, &strides, &off))
        return false;
    return strides == int32_t(in->sb_segment_index) + 2 &&
           in->now_ms - lane.chain_ms < uint64_t(strides + 1) * k_segment_ms;
}

// A presence beacon found after the opener that follows it (the receiver looks beside a decoded
// frame for the one before it): the opener, held for want of a sender, is this station's, so it
// opens its line's session now, at its own place on the grid.
void open_held_after_presence(event_loop *loop, const announce_route *r, const mac_input *in) {
    const el_lane_chain &lane = el_rx_route_of(loop)->lanes[r->lane];
    uint8_t own[6] = {};
    uint16_t crc = 0;
    uint32_t size = 0;
    uint64_t sync = 0;
    if (!in->decoded || lane.chain_state != FC_STATE_PRESENCE || !el_own_packed(loop, own) ||
        !rx_unbound_opener_after(loop, r->lane, in->decoded->sync_abs, in->now_ms, &crc, &size, &sync) || size > 0xff)
        return;
    if (const rx_sb_session *s = rx_sb_get(loop, lane.bound); s && s->active) return;
    decoded_frame at = *in->decoded;
    at.sync_abs = sync;
    mac_input op = *in;
    op.decoded = &at;
    announce_route opener = stand_in_opener(r, &op, own, crc, size);
    char from[16] = "";
    callsign_decompress(lane.bound, from, sizeof from);
    log_kv kv[] = {log_kv_str("ch", el_announce_lane_name(r->lane)), log_kv_str("from", from),
                   log_kv_hex("crc16", crc)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_sb_held_opener_bound_by_presence", kv, std::size(kv));
    mac_chain_route(loop, &opener, &op);
}

// Relay and mail frames decode without side effects, so one dropped for want of its sender can be
// routed again once the sender is known.
bool holdable(uint32_t kind) { return kind >= FC_RELAY_REQUEST && kind <= FC_MAIL_GET; }

// A frame dropped for want of its sender (the lane unbound, its binding stale, or another
// station's and off that station's grid) that a fresh binding on its grid would have taken: kept
// on the lane, since the receiver looks beside a decoded frame for the one before it and may
// decode the frame's own presence after it.
void hold_for_presence(event_loop *loop, el_lane_chain &lane, const announce_route *r, const mac_input *in,
                       uint32_t state, const frame_chain_input &step) {
    if (!holdable(r->kind) || !r->frame || !in->decoded || el_on_fzevra()) return;
    if (state == FC_STATE_PRESENCE && step.bind_fresh && !step.off_grid) return;  // its binding had its say
    frame_chain_input bound = step;
    bound.bind_fresh = 1;
    bound.off_grid = 0;
    if (el_mac_chain_step(loop, FC_STATE_PRESENCE, &bound).action == FC_ACT_DROP) return;
    el_lane_held &h = lane.held;
    h = el_lane_held{};
    h.used = true;
    std::memcpy(h.frame, r->frame, sizeof h.frame);
    if (in->lane_result) h.lane_result = *in->lane_result;
    h.rx_lane = in->decoded->lane;
    h.freq_hz = in->decoded->freq_hz;
    h.conf = in->decoded->conf;
    h.snr_db = in->decoded->snr_db;
    h.sync_abs = in->decoded->sync_abs;
    h.end_abs = in->decoded->end_abs;
    h.heard_ms = in->now_ms;
}

// A presence beacon decoded after the frame that follows it: the frame held on the lane one grid
// step after the presence, heard within RX_UNBOUND_LATE_PRESENCE_MS, is its sender's, and is routed
// now under the binding the presence wrote.
void route_held_after_presence(event_loop *loop, const announce_route *r, const mac_input *in) {
    el_lane_chain &lane = el_rx_route_of(loop)->lanes[r->lane];
    el_lane_held &h = lane.held;
    if (!h.used || !in->decoded || el_on_fzevra()) return;
    int32_t strides = 0;
    int64_t off = 0;
    if (in->now_ms - h.heard_ms > RX_UNBOUND_LATE_PRESENCE_MS) {
        h.used = false;
        return;
    }
    if (h.sync_abs <= in->decoded->sync_abs ||
        !sb_chain_on_grid(h.sync_abs, in->decoded->sync_abs, k_grid_ppm, k_grid_slack, &strides, &off) ||
        strides != 1)
        return;
    const el_lane_held held = h;
    h.used = false;
    decoded_frame at{};
    at.lane = held.rx_lane;
    at.payload = const_cast<uint8_t *>(held.frame);
    at.len = sizeof held.frame;
    at.freq_hz = held.freq_hz;
    at.conf = held.conf;
    at.snr_db = held.snr_db;
    at.sync_abs = held.sync_abs;
    at.end_abs = held.end_abs;
    at.decoded_ms = in->now_ms;
    mac_lane_result lane_result = held.lane_result;
    mac_input again{};
    again.decoded = &at;
    again.lane_result = &lane_result;
    again.time_ms = in->now_ms;
    again.heard_ms = in->now_ms;
    again.now_ms = in->now_ms;
    char from[16] = "";
    callsign_decompress(lane.bound, from, sizeof from);
    log_kv kv[] = {log_kv_str("ch", el_announce_lane_name(r->lane)), log_kv_str("from", from),
                   log_kv_u64("sync_abs", held.sync_abs)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_held_frame_bound_by_presence", kv, std::size(kv));
    route_announce_payload(loop, r->lane, held.frame, &again);
}

}  // namespace

void bind_follower_sender(event_loop *loop, int32_t lane_index, mac_input *in, const char *, const char *label,
                          char *out) {
    out[0] = '\0';
    if (!loop || lane_index < 0 || lane_index >= EL_CHAIN_LANES) return;
    el_lane_chain &lane = el_rx_route_of(loop)->lanes[lane_index];
    if (lane.chain_state == FC_STATE_NONE) return;
    if (in && in->decoded) {
        int64_t off = 0;
        int32_t strides = 0;
        if (off_grid(lane, in, &off, &strides)) {
            lane.chain_ms = in->now_ms;
            log_off_grid(lane_index, label, lane, off, strides);
            return;
        }
        lane.chain_ms = in->now_ms;
        anchor_at(lane, in);
    } else if (in) {
        lane.chain_ms = in->now_ms;
    }
    if (lane.chain_state != FC_STATE_PRESENCE) return;
    char bound[16] = "";
    if (!callsign_decompress(lane.bound, bound, sizeof bound) || !bound[0]) return;
    std::memcpy(out, bound, 11);
    out[10] = '\0';
    if (in) record_heard(loop, in, out, "", "chain");
}

void mac_chain_route(event_loop *loop, announce_route *r, mac_input *in) {
    el_lane_chain &lane = el_rx_route_of(loop)->lanes[r->lane];
    const uint64_t now = in->now_ms;
    frame_chain_input step{};
    step.kind = r->kind;
    step.extra = r->facts.for_us;
    int64_t off = 0;
    int32_t strides = 0;
    if (lane.chain_state != FC_STATE_NONE) {
        step.bind_fresh = now - lane.chain_ms < k_window_ms;
        step.off_grid = off_grid(lane, in, &off, &strides);
    }
    const uint32_t state = lane.chain_state;
    // Any frame but a presence beacon is traffic of its sender's own (an ask, an offer, a message):
    // its hearings answer nothing of our relay request.
    if (r->kind != FC_PRESENCE_BEACON && r->kind < FC_WINDOW_ELAPSED) {
        char who[16] = "";
        const uint8_t *packed = r->has_bind ? r->bind : (state != FC_STATE_NONE && step.bind_fresh ? lane.bound : nullptr);
        if (packed && callsign_decompress(packed, who, sizeof who) && who[0]) relay_search_exchange_heard(loop, who, now);
    }
    frame_chain_result res = el_mac_chain_step(loop, state, &step);
    if (res.no_row) {
        el_rule_no_row(loop, "frame_chain", frame_chain_state_name(state), frame_chain_kind_name(r->kind),
                       "drop_stay", "");
        return;
    }
    if (res.would_match_on_grid) {
        char label[32];
        const char *name = frame_chain_kind_name(r->kind);
        size_t i = 0;
        for (; name[i] && i < sizeof label - 1; ++i) label[i] = char(std::tolower((unsigned char)name[i]));
        label[i] = '\0';
        log_off_grid(r->lane, label, lane, off, strides);
    }
    const bool is_ask = r->kind == FC_BULK_ASK;
    if (res.action == FC_ACT_DROP && state == FC_STATE_NONE && bind_to_kept_line(loop, r, in)) {
        mac_chain_route(loop, r, in);  // the lane is bound now: the opener opens the line's session
        return;
    }
    if (res.action == FC_ACT_DROP && r->kind == FC_SHORTBURST_DATA &&
        ((state == FC_STATE_PRESENCE && step.bind_fresh && !step.off_grid) ||
         ((state == FC_STATE_PRESENCE || state == FC_STATE_NONE) && follows_its_presence(lane, r, in)))) {
        lane.chain_state = FC_STATE_PRESENCE;  // the binding the copy's presence made
        if (open_kept_line(loop, r, in)) {
            mac_chain_route(loop, r, in);  // the segment goes to the session just opened
            return;
        }
        lane.chain_state = state;
    }
    if (res.action == FC_ACT_DROP) hold_for_presence(loop, lane, r, in, state, step);
    switch (res.action) {
        case FC_ACT_DROP:
        case FC_ACT_CLEAR_BIND:
            lane.chain_state = res.next;
            if (is_ask) {
                ask_unbound(loop, r, in);
            } else if (res.action == FC_ACT_DROP &&
                       ((r->kind == FC_BULK_SB_OPENER && r->facts.for_us) || r->kind == FC_SHORTBURST_DATA) &&
                       rx_repeat_frame_heard(loop, r->lane, in, r->kind == FC_BULK_SB_OPENER, now)) {
                // A frame of a line's repeat whose first frames were lost: answered at its end.
            } else if (res.action == FC_ACT_DROP &&
                       ((r->kind == FC_BULK_SB_OPENER && r->facts.for_us && r->first_opener) ||
                        r->kind == FC_SHORTBURST_DATA) &&
                       (state != FC_STATE_PRESENCE || !step.bind_fresh) &&
                       rx_unbound_frame_heard(loop, r->lane, in, r->kind == FC_BULK_SB_OPENER, now)) {
                // A copy of a line to us whose presence was lost: held until a copy names its sender.
            } else if (res.action == FC_ACT_DROP) {
                log_kv kv[] = {log_kv_str("kind", frame_chain_kind_name(r->kind)),
                               log_kv_str("ch", el_announce_lane_name(r->lane)),
                               log_kv_str("state", frame_chain_state_name(res.next))};
                log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "rx_frame_chain_dropped", kv, std::size(kv));
            }
            return;
        case FC_ACT_WRITE_BIND:
            std::memcpy(lane.bound, r->bind, 6);
            lane.chain_ms = now;
            lane.has_grid = false;
            lane.cts_bound = r->kind == FC_PRESENCE_CTS;
            lane.cts = {};
            if (lane.cts_bound)
                lane.cts = el_cts_fields{.named_crc = in->cts_named_crc,
                                         .frames = in->cts_frames,
                                         .unit = in->cts_unit,
                                         .heard = in->cts_heard,
                                         .ceiling = in->cts_ceiling,
                                         .present = 1};
            anchor_at(lane, in);
            std::memcpy(in->sender, lane.bound, 6);
            lane.chain_state = res.next;
            if (r->kind == FC_PRESENCE_ACK || r->kind == FC_PRESENCE_RTS || r->kind == FC_PRESENCE_CTS)
                air_chain_listen_end(loop, r->lane, frame_chain_kind_name(r->kind), now);
            if (is_ask) {
                ask_unbound(loop, r, in);
                return;
            }
            break;
        case FC_ACT_EMIT_NO_BIND:
            lane.chain_ms = now;
            if (in->decoded && (!lane.has_grid || el_on_fzevra() || !step.off_grid)) anchor_at(lane, in);
            lane.chain_state = res.next;
            break;
        case FC_ACT_EMIT_CARRY_BIND:
            attribute(loop, lane, in);
            lane.chain_state = res.next;
            break;
        case FC_ACT_CONSUME_BIND_EMIT:
        case FC_ACT_SB_OPENER_OPEN_EMIT:
        case FC_ACT_SB_DATA_EMIT:
            attribute(loop, lane, in);
            copy_cts(in, lane);
            if (r->carried && in->sender_text[0]) {
                log_kv kv[] = {log_kv_str("from", in->sender_text)};
                log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_opening_carried", kv, std::size(kv));
            }
            if (in->reply_level != 0) reply_heard_note(loop, in);
            lane.chain_state = res.next;
            if (res.action == FC_ACT_CONSUME_BIND_EMIT && r->kind != FC_BULK_OPENER)
                air_chain_listen_end(loop, r->lane, frame_chain_kind_name(r->kind), now);
            break;
        default:
            lane.chain_state = res.next;
            return;
    }
    const bool emits_only = res.action == FC_ACT_EMIT_NO_BIND || res.action == FC_ACT_EMIT_CARRY_BIND ||
                            res.action == FC_ACT_SB_OPENER_OPEN_EMIT || res.action == FC_ACT_SB_DATA_EMIT;
    if (is_ask && emits_only) {
        ask_unbound(loop, r, in);
        return;
    }
    if (r->kind >= FC_WINDOW_ELAPSED) return;  // not a frame: nothing goes on
    if (res.event != FRAME_CHAIN_NO_EVENT) r->facts.event = res.event;
    mac_exchange_route(loop, r, in);
    if (res.action == FC_ACT_WRITE_BIND && r->kind == FC_PRESENCE_BEACON) {
        open_held_after_presence(loop, r, in);
        route_held_after_presence(loop, r, in);
    }
}

void mac_chain_idle_tick(event_loop *loop, uint64_t now_ms) {
    if (!loop) return;
    for (el_lane_chain &lane : el_rx_route_of(loop)->lanes) {
        if (lane.chain_state != FC_STATE_PRESENCE || now_ms - lane.chain_ms <= SB_TRANSMISSION_GAP_MS) continue;
        frame_chain_input step{};
        step.kind = FC_WINDOW_ELAPSED;
        lane.chain_state = el_mac_chain_step(loop, lane.chain_state, &step).next;
    }
}
