/*
 * Keeps the receptions in progress, one record per event loop, with separate slots for bulk, short
 * and long bursts, each found by the sender's six packed bytes. Opening a session yields the
 * sender's own slot, a free one or an evicted one, which the caller then fills and marks active.
 * The slots hold what the opener told, while the frames and chunks that came in are tracked in the
 * inflight and longburst tables under the same sender key, so closing a session must end both.
 * Bulk frames are led back to their session by sample position, measured from its opener.
 * rx_sessions_attach must succeed before a session can be opened, and lookups without a record
 * find nothing.
 */
#include "daemon/rxsessions/rx_sessions.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/zevra_constants.h"
#include "daemon/air/channel_sense.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/burst_table.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/air/chain_listen.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/reply_holds.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/nets/mail_held.h"
#include "daemon/air/msg_times.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/fzevra_ofdm.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/receiver/receiver.h"
#include "daemon/rxsessions/rx_kept.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_input.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/kept_partials.h"
#include "daemon/nets/nets.h"

namespace {

// FDM plan figures, samples at 12000 Hz.
constexpr int64_t k_fdm_frame_stride = 71808;
// About 1.37 s at 12000 Hz, against a stride of 5.98 s: even taken on both sides, the windows of
// neighbouring frames do not meet.
constexpr int64_t k_fdm_tolerance = 16384;
constexpr int64_t k_fdm_first_frame_offset = 1800;
constexpr uint64_t k_sb_lead_ms = 500;
constexpr uint64_t k_sb_segment_ms = 681;

bool same_sender(const uint8_t *a, const uint8_t *b) { return std::memcmp(a, b, 6) == 0; }

void log_evicted(const char *mode, const char *from) {
    const log_kv kv[] = {log_kv_str("mode", mode), log_kv_str("from", from)};
    log_write_kv(LOG_WARN, LOG_CAT_MAC, "rx_session_evicted_table_full", kv, 2);
}

// The sender's slot, else a free one, else -1.
template <typename S, int N>
int slot_for(S (&slots)[N], const uint8_t *sender) {
    // The whole table is searched for the sender before a free slot is taken. In a single pass a
    // free slot ahead of the sender's own would win and the sender would have two sessions.
    for (int i = 0; i < N; i++)
        if (slots[i].active && same_sender(slots[i].sender, sender)) return i;
    for (int i = 0; i < N; i++)
        if (!slots[i].active) return i;
    return -1;
}

// The pointer leads into the table itself: it is void after rx_sessions_detach, and an eviction
// can hand the same slot to another sender.
template <typename S, int N>
S *get_active(S (&slots)[N], const uint8_t *sender) {
    if (!sender) return nullptr;
    for (int i = 0; i < N; i++)
        if (slots[i].active && same_sender(slots[i].sender, sender)) return &slots[i];
    return nullptr;
}

// A session of a burst to this station (not overheard) is open.
template <typename S, int N>
bool any_own_active(const S (&slots)[N]) {
    for (const S &s : slots)
        if (s.active && !s.overheard) return true;
    return false;
}

}  // namespace

// A plain callsign is tried first, and the token form only when that fails.
bool rx_pack_any(const char *text, uint8_t *out) {
    return text && out && (callsign_compress(text, out) || callsign_compress_token(text, out));
}

// Marks what is stored during the scope's life with its origin and keeps the earlier mark for the
// destructor. Scopes must end in reverse order of their start, or an outdated mark is put back.
rx_origin_scope::rx_origin_scope(bool cms_synced) : prev(station_manager_rx_origin_get()) {
    const rx_origin_mark mark{.rx_via_inet = 0, .cms_synced = uint8_t(cms_synced ? 1 : 0)};
    station_manager_rx_origin_set(&mark);
}

rx_origin_scope::~rx_origin_scope() {
    // The saved value packs both flags, rx_via_inet in the low byte and cms_synced above it:
    // 0x0100 restores to not via inet, synced.
    const rx_origin_mark back{.rx_via_inet = uint8_t(prev & 0xff), .cms_synced = uint8_t(prev >> 8)};
    station_manager_rx_origin_set(&back);
}

void rx_addressee_text(event_loop *loop, bool to_reserved, const uint8_t *addressee, bool overheard, char *out,
                       size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    // The packed addressee is spelled out when the burst is for another station or for a net.
    // Otherwise the broadcast name or our own callsign says it.
    const bool spell = (overheard && !to_reserved) || (addressee && callsign_is_net(addressee));
    if (spell && addressee && size >= CALLSIGN_TEXT_CAP) callsign_decompress(addressee, out, size);
    // Still empty when nothing was spelled, which includes a buffer under CALLSIGN_TEXT_CAP.
    if (!out[0]) text_copy(out, size, to_reserved ? CALLSIGN_BROADCAST : rx_own_callsign(loop), size - 1);
}

bool rx_plan_is_fzevra() { return channel_plan_profile() == 1; }

uint16_t rx_bulk_segment_frames(bool fzevra) { return fzevra ? 5 : 10; }

// Four segments on the FDM plan end 500 + 4 * 681 = 3224 ms after the opener. On the FZevra plan
// the segment count adds nothing, and the end is 500 ms after the opener.
uint64_t rx_sb_burst_end_ms(uint64_t opener_ms, uint16_t segment_count, bool fzevra) {
    return opener_ms + k_sb_lead_ms + (fzevra ? 0 : uint64_t(segment_count) * k_sb_segment_ms);
}

// ---- Record ----------------------------------------------------------------------------------

bool rx_sessions_attach(event_loop *loop) {
    // A second attach is refused, since replacing the pointer would lose the first record with its
    // open tables.
    if (!loop || event_loop_sessions(loop)) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receive sessions not attached: %s",
                  loop ? "the loop already has them" : "no event loop");
        return false;
    }
    rx_sessions *rx = new (std::nothrow) rx_sessions{};
    if (!rx) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receive sessions not attached: out of memory");
        return false;
    }
    rx->inflight = inflight_table_create(RX_INFLIGHT_CAPACITY);
    rx->longburst = longburst_table_create(RX_LONGBURST_CAPACITY);
    // The loop is given the record only once both tables exist, so a failed attach leaves it as it
    // was, without sessions.
    if (!rx->inflight || !rx->longburst) {
        inflight_table_destroy(rx->inflight);
        longburst_table_destroy(rx->longburst);
        delete rx;
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receive sessions not attached: the burst tables did not open");
        return false;
    }
    event_loop_set_sessions(loop, rx);
    return true;
}

void rx_sessions_detach(event_loop *loop) {
    rx_sessions *rx = event_loop_sessions(loop);
    if (!rx) return;
    inflight_table_destroy(rx->inflight);
    longburst_table_destroy(rx->longburst);
    // The kept partials belong to the sessions that filled them.
    rx_kept_partial *bulk = air_kept_bulk(loop), *sb = air_kept_sb(loop);
    for (int i = 0; i < RXKP_SLOTS; i++) {
        rxkpb_clear(&bulk[i]);
        rxkpsb_clear(&sb[i]);
    }
    delete rx;
    // Until this call the loop still points at the deleted record, so nothing that asks for the
    // sessions may run in between.
    event_loop_set_sessions(loop, nullptr);
    air_overhear_listen_set(loop, 0);  // no sessions, no listen
}

rx_sessions *rx_sessions_of(event_loop *loop) { return event_loop_sessions(loop); }

const char *rx_own_callsign(event_loop *loop) { return event_loop_callsign(loop); }

// ---- Bulk ------------------------------------------------------------------------------------

rx_bulk_session *rx_bulk_get(event_loop *loop, const uint8_t *sender) {
    rx_sessions *rx = rx_sessions_of(loop);
    return rx ? get_active(rx->bulk, sender) : nullptr;
}

// Only the link note is reset here. The caller must set sender, opener fields and active itself,
// and for a sender already in the table the returned slot still holds its running session.
rx_bulk_session *rx_bulk_open(event_loop *loop, const uint8_t *sender) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !sender) return nullptr;
    int i = slot_for(rx->bulk, sender);
    if (i < 0) {
        // With the table full, the session whose opener lies furthest back in samples gives way.
        i = 0;
        for (int k = 1; k < RX_BULK_SLOTS; k++)
            if (rx->bulk[k].opener_sample < rx->bulk[i].opener_sample) i = k;
        rx_bulk_session &victim = rx->bulk[i];
        log_evicted("bulk", victim.sender_text);
        // The inflight entry goes by the victim's sender, which the caller is about to overwrite;
        // left open, it would have no session to close it.
        inflight_close(rx->inflight, victim.sender);
    }
    rx->bulk[i].link = link_note{};
    return &rx->bulk[i];
}

bool rx_bulk_any_active(event_loop *loop) {
    const rx_sessions *rx = rx_sessions_of(loop);
    return rx && any_own_active(rx->bulk);
}

// A delivered message placed in time; a relayed one (attributed) is not judged against our clock.
void rx_time_heard(event_loop *loop, const uint8_t *sender, bool has_tick, uint8_t tick, bool attributed,
                   rx_time_place *out) {
    msg_times t{};
    air_msg_time_heard(&t, loop, sender, has_tick, tick, attributed);
    *out = rx_time_place{t.first_heard_ms, t.written_ms};
}

void rx_time_place_of(event_loop *loop, const uint8_t *sender, bool has_tick, uint8_t tick, rx_time_place *out) {
    msg_times t{};
    air_msg_time_place(&t, loop, sender, has_tick, tick);
    *out = rx_time_place{t.first_heard_ms, t.written_ms};
}

// FZevra timing figures at 12000 Hz with the render parameters in use.
uint32_t rx_fzevra_ofdm_stride(int32_t rung) {
    fzevra_ofdm_params p;
    fzevra_ofdm_params_default(&p, 0.0f);
    // A negative rung asks for the stride of the default parameters, not of a particular rung.
    return uint32_t(rung < 0 ? fzevra_ofdm_frame_stride(&p) : fzevra_ofdm_frame_stride_rung(&p, rung));
}

uint32_t rx_fzevra_carriage_air_ms(uint32_t codewords) {
    fzevra_render_params p;
    if (!tx_render_fzevra_params(&p)) return 0;
    const float ms = fzevra_carriage_air_ms(codewords, &p);
    // Rounds to the nearest millisecond, 1234.6 to 1235. A result of 0 means that the duration
    // could not be worked out.
    return ms > 0 ? uint32_t(ms + 0.5f) : 0;
}

void rx_held_list_heard(event_loop *loop, const char *sender, const uint8_t *body, size_t len, bool to_us) {
    mail_held_list_rx(nets_of(loop), sender, body, len, to_us);
}

bool rx_any_session_active(event_loop *loop) {
    return rx_bulk_any_active(loop) || rx_sb_any_active(loop) || rx_lb_any_active(loop);
}

// Tells which session and frame a sync position belongs to, and whether that frame would be the
// last one wanted. Nothing is marked as received here.
bool rx_bulk_frame_find(event_loop *loop, uint64_t sync_abs, rx_bulk_frame_at *out) {
    int32_t index = -1;
    rx_bulk_session *s = rx_bulk_for_frame(loop, sync_abs, &index);
    if (!s || !out || index < 0 || index >= int32_t(s->frame_count)) return false;
    const rx_sessions *rx = rx_sessions_of(loop);
    const inflight_burst *e = rx->inflight ? inflight_get(rx->inflight, s->sender) : nullptr;
    // Shifting a 64-bit value by 64 is undefined, so a burst of 64 frames takes the full mask
    // directly.
    const uint64_t want = s->frame_count >= 64 ? ~uint64_t(0) : (uint64_t(1) << s->frame_count) - 1;
    std::memcpy(out->sender, s->sender, 6);
    out->index = uint32_t(index);
    out->overheard = s->overheard != 0;
    // With 4 frames the mask is 1111 in binary; if 1011 is in, index 2 completes the burst.
    // Without an inflight entry the answer is false.
    out->completes = e && ((e->received | uint64_t(1) << index) & want) == want;
    out->session = s;
    return true;
}

// sessions_open is a copy, only as fresh as the last call, so it has to be noted again after
// sessions open or close.
void rx_sessions_hold_note(event_loop *loop) {
    if (el_rx_route *r = el_rx_route_of(loop)) r->sessions_open = rx_any_session_active(loop);
}

// Tests the active sessions in slot order and returns the first whose frame grid has a place for
// this sample position. index is written only on a match.
rx_bulk_session *rx_bulk_for_frame(event_loop *loop, uint64_t sample_pos, int32_t *index) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx) return nullptr;
    const bool fz = rx_plan_is_fzevra();
    // One stride per rung. The FDM plan uses the same for all three, while FZevra frames differ by
    // rung and are asked for below.
    int64_t strides[3] = {k_fdm_frame_stride, k_fdm_frame_stride, k_fdm_frame_stride};
    int64_t tolerance = k_fdm_tolerance;
    if (fz) {
        for (int r = 0; r < 3; r++) strides[r] = rx_fzevra_ofdm_stride(r);
        tolerance = rx_fzevra_ofdm_stride(-1) / 4;
    }
    for (rx_bulk_session &s : rx->bulk) {
        // The grid covers the frames from grid_base up to frame_count. A base equal to the count
        // leaves none to place, and a larger one would spoil the subtraction below.
        if (!s.active || s.frame_count == s.grid_base || s.grid_base > s.frame_count) continue;
        bulk_arm_grid grid;
        if (!bulk_arm_grid_build(&grid, fz ? BULK_LAYOUT_FZEVRA : BULK_LAYOUT_FDM, s.frame_count, s.top_rung,
                                 s.grid_base, s.frame_count - s.grid_base, strides))
            continue;
        int64_t offset = k_fdm_first_frame_offset;
        if (fz) {
            // An opener whose codeword count is not known (0) is taken as 3 codewords long.
            const uint32_t cw = s.opener_codewords ? s.opener_codewords : 3;
            offset = tx_fzevra_opener_samples(cw);
        }
        int32_t idx = -1;
        if (bulk_frame_index_grid(int64_t(s.opener_sample), offset, &grid, tolerance, int64_t(sample_pos), &idx) ==
            0) {
            // The grid counts from its own start, so with grid_base 8 its frame 2 is frame 10 of
            // the burst.
            if (index) *index = idx + s.grid_base;
            return &s;
        }
    }
    return nullptr;
}

// ---- Short bursts ----------------------------------------------------------------------------

rx_sb_session *rx_sb_get(event_loop *loop, const uint8_t *sender) {
    rx_sessions *rx = rx_sessions_of(loop);
    return rx ? get_active(rx->sb, sender) : nullptr;
}

rx_sb_session *rx_sb_open(event_loop *loop, const uint8_t *sender) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !sender) return nullptr;
    int i = slot_for(rx->sb, sender);
    if (i < 0) {
        i = 0;
        for (int k = 1; k < RX_SB_SLOTS; k++)
            if (rx->sb[k].opener_ms < rx->sb[i].opener_ms) i = k;
        rx_sb_session &victim = rx->sb[i];
        log_evicted("sb", victim.sender_text);
        // Only a sized session has opened an inflight entry. The table is shared with bulk bursts
        // and closed by sender, so closing for an unsized one could end a bulk reception of the
        // same station.
        if (victim.segment_count) inflight_close(rx->inflight, victim.sender);
    }
    rx->sb[i].link = link_note{};
    return &rx->sb[i];
}

// The outputs are written only when the result is true and must not be null. A session not yet
// sized shows 0 frames.
bool rx_sb_session_view(event_loop *loop, const uint8_t *sender, uint32_t *frame_count, uint64_t *received,
                        bool *overheard) {
    const rx_sb_session *s = rx_sb_get(loop, sender);
    if (!s || !s->active) return false;
    *frame_count = s->segment_count;
    *overheard = s->overheard != 0;
    const rx_sessions *rx = rx_sessions_of(loop);
    const inflight_burst *b = rx && rx->inflight ? inflight_get(rx->inflight, sender) : nullptr;
    *received = b ? b->received : 0;
    return true;
}

bool rx_sb_any_active(event_loop *loop) {
    const rx_sessions *rx = rx_sessions_of(loop);
    return rx && any_own_active(rx->sb);
}

// Takes the message's length from the opener, plans its segments and opens the inflight entry that
// will collect them. The CRC is noted first, so the session keeps it even when the rest fails.
bool sb_size_at_opener(event_loop *loop, rx_sb_session *s, const mac_input *opener) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !s || !opener) return false;
    s->msg_crc16 = opener->msg_crc;
    shortburst_plan plan;
    if (!rx->inflight || shortburst_plan_burst(opener->cap, &plan) != 0) return false;
    if (!inflight_open(rx->inflight, s->sender, INFLIGHT_KIND_SHORT, plan.segment_count, 0, s->opener_ms))
        return false;
    s->size = opener->cap;
    // Set only after inflight_open succeeded: elsewhere a nonzero segment_count is read as proof
    // that the session is sized and has an entry to close.
    s->segment_count = plan.segment_count;
    s->burst_end_ms = rx_sb_burst_end_ms(s->opener_ms, s->segment_count, rx_plan_is_fzevra());
    s->reply_slots = opener->reply_slots;
    const log_kv kv[] = {log_kv_str("from", s->sender_text), log_kv_bool("broadcast", s->to_reserved != 0),
                         log_kv_u32("frames", s->segment_count), log_kv_u32("len", s->size),
                         log_kv_bool("series", rx_lb_get(loop, s->sender) != nullptr)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_sb_open", kv, 5);
    return true;
}

// Turns the lane numbers 1, 2, 3 and 5 into the indexes 0, 1, 2 and 3. Lane 4, any other number
// and a missing lane result give -1.
int32_t rx_reply_lane_of(const mac_input *in) {
    if (!in || !in->lane_result) return -1;
    const int32_t lane = in->lane_result->lane;
    if (lane >= 1 && lane <= 3) return lane - 1;
    return lane == 5 ? 3 : -1;
}

// Opens nothing: it only reports whether the opener's sender already has a session with its
// segments planned.
bool sb_ensure_open(event_loop *loop, const mac_input *opener) {
    if (!opener) return false;
    const rx_sb_session *s = rx_sb_get(loop, opener->sender);
    return s && s->segment_count != 0;
}

// ---- Long bursts -----------------------------------------------------------------------------

rx_lb_session *rx_lb_get(event_loop *loop, const uint8_t *sender) {
    rx_sessions *rx = rx_sessions_of(loop);
    return rx ? get_active(rx->lb, sender) : nullptr;
}

rx_lb_session *rx_lb_open(event_loop *loop, const uint8_t *sender) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !sender) return nullptr;
    int i = slot_for(rx->lb, sender);
    if (i < 0) {
        i = 0;  // every series still lives: slot 0
        for (int k = 0; k < RX_LB_SLOTS; k++) {
            // A slot whose series has gone from the longburst table is given up first, since no
            // reception is lost with it.
            if (!longburst_get(rx->longburst, rx->lb[k].sender)) {
                i = k;
                break;
            }
        }
        log_evicted("longburst", rx->lb[i].sender_text);
        longburst_close(rx->longburst, rx->lb[i].sender);
    }
    rx->lb[i].link = link_note{};
    return &rx->lb[i];
}

// A series that is open but not receiving at the moment does not count, unlike bulk and short
// sessions, which count for as long as they are active.
bool rx_lb_any_active(event_loop *loop) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx) return false;
    for (const rx_lb_session &s : rx->lb)
        if (s.active && s.receiving) return true;
    return false;
}

uint32_t rx_lb_chunks_remaining(event_loop *loop, const uint8_t *sender) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !sender || !rx->longburst) return 0;
    const longburst_series *ls = longburst_get(rx->longburst, sender);
    // The count test keeps the subtraction from going below zero. With 3 of 7 chunks in, 4 remain;
    // 0 can also mean that no series is known.
    if (!ls || ls->complete || ls->chunks_in >= ls->chunk_count) return 0;
    return uint32_t(ls->chunk_count - ls->chunks_in);
}

// Ends the sender's series and queues a result that says so, even when no series was found; the
// log then shows 0 chunks.
void rx_lb_superseded(event_loop *loop, const uint8_t *sender, const char *sender_text) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !sender) return;
    const longburst_series *ls = longburst_get(rx->longburst, sender);
    const log_kv kv[] = {log_kv_str("from", sender_text), log_kv_u32("received", ls ? ls->chunks_in : 0),
                         log_kv_u32("chunk_count", ls ? ls->chunk_count : 0)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_longburst_superseded", kv, 3);
    // Closed only after the log has read its counts, because ls points to the series being closed.
    longburst_close(rx->longburst, sender);
    if (rx_lb_session *s = rx_lb_get(loop, sender)) {
        s->active = 0;
        s->receiving = 0;
    }
    rx_handback &r = rx->results.emplace_back();
    r.series_superseded = true;
    std::memcpy(r.sender, sender, 6);
    text_copy(r.sender_text, sizeof r.sender_text, sender_text ? sender_text : "", sizeof r.sender_text - 1);
}

// Ends all the sender's sessions, or with overheard_only just the bulk and short ones meant for
// others. The result tells whether one was closed. The route's sessions_open is not updated here.
bool rx_close_sessions_for_sender(event_loop *loop, const uint8_t *sender, bool overheard_only) {
    rx_sessions *rx = rx_sessions_of(loop);
    if (!rx || !sender) return false;
    bool closed = false;
    for (rx_bulk_session &s : rx->bulk) {
        if (!s.active || !same_sender(s.sender, sender) || (overheard_only && !s.overheard)) continue;
        inflight_close(rx->inflight, s.sender);
        receiver_disarm_bulk(event_loop_get_receiver(loop));
        s.active = 0;
        closed = true;
    }
    // Long series are left alone when only overheard sessions are to go.
    if (!overheard_only) {
        for (rx_lb_session &s : rx->lb) {
            if (!s.active || !same_sender(s.sender, sender)) continue;
            longburst_close(rx->longburst, s.sender);
            s.active = 0;
            s.receiving = 0;
            closed = true;
        }
    }
    for (rx_sb_session &s : rx->sb) {
        if (!s.active || !same_sender(s.sender, sender) || (overheard_only && !s.overheard)) continue;
        if (s.segment_count) inflight_close(rx->inflight, s.sender);
        notify_session_closed(loop, s.reply_lane);
        s.active = 0;
        closed = true;
    }
    return closed;
}

// The first reason that holds is returned, so a busy channel hides the other two. Null means no
// hold, or no sessions attached. The texts are literals and are not to be freed.
const char *rx_air_hold_why(event_loop *loop, uint64_t now_ms) {
    const rx_sessions *rx = rx_sessions_of(loop);
    if (!rx) return nullptr;
    if (air_frame_sense(loop, now_ms)) return "air_busy";
    if (air_fm_voice_hold(loop, now_ms)) return "fm_voice_hold";
    // The release time itself is already free: the hold lasts only while now is before it.
    if (now_ms < air_chain_listen_release(loop)) return "chain_listen";
    return nullptr;
}

// Sizes the draw by the stations heard in the last 30 minutes. Fewer than 5, or no station
// manager, gives 4 slots whatever the cap; from 5 on the count is used up to the cap, so 12 heard
// with a cap of 8 gives 8.
uint32_t rx_heard_draw_slots(event_loop *loop, uint32_t cap) {
    constexpr int64_t k_window_s = 1800;
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    // The wall clock is in milliseconds and the window in seconds, hence the division before the
    // subtraction.
    const int heard = sm ? station_manager_heard_here_count(sm, platform_wall_ms() / 1000 - k_window_s, nullptr) : 0;
    return heard < 5 ? 4 : uint32_t(std::min<int>(heard, int(cap)));
}
