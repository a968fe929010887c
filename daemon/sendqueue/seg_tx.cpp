/*
 * Sends a long transmission as a chain of short segments, stopping after each one but the last for
 * the receiver's checkpoint. seg_tx_submit_head airs the first segment and parks the whole plan in
 * sq->seg; from then on seg_tx_tick does the sending, while seg_tx_on_checkpoint only records what
 * to repair or that the way is free. The plan stays in sq->seg until the last segment is handed to
 * the transmitter, or until silence, an inhibit or an abort clears it. Transmissions that fit one
 * segment go straight out and leave that state untouched.
 */
#include "daemon/sendqueue/seg_tx.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/frames/callsign.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/mac_emit.h"
#include "daemon/loop/mac_word.h"
#include "daemon/air/tx_kind.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"
#include "daemon/tx/transmitter.h"

namespace {

// Shortest time from handing over one run to considering the next.
constexpr uint64_t k_step_ms = 400;
// Counted from the first tick that finds the transmitter idle, not from the submit, so a burst's
// air time doesn't eat into the wait.
constexpr uint64_t k_ckpt_wait_ms = 8000;
constexpr uint64_t k_retry_ms = 1000;
constexpr uint64_t k_held_defer_ms = 500;

void seg_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_PROTO_TX, event, kv, n);
}

// Maps a channel lane to the announce-lane index: 1, 2, 3 become 0, 1, 2, lane 5 becomes 3, and
// any other lane gives -1.
int32_t lane_code(int32_t lane) { return lane >= 1 && lane <= 3 ? lane - 1 : lane == 5 ? 3 : -1; }

// Reads the first two payload bytes, low byte first: 0x34 0x12 gives 0x1234. A payload shorter
// than that gives 0.
uint16_t plan_crc(const tx_transmission &tx) {
    return tx.payload && tx.payload_len >= 2 ? uint16_t(tx.payload[0] | tx.payload[1] << 8) : 0;
}

// Frees the plan before the reset wipes its pointers, then publishes the holds because the active
// flag may have changed. Also used on an inactive state, where the plan is empty.
void clear(sendq *sq) {
    seg_tx_state &s = sq->seg;
    tx_transmission_free(&s.plan);
    s = seg_tx_state{};
    sendq_holds_publish(sq);
}

// Must directly follow a successful submit, since it takes whatever sequence the transmitter gave
// out last. The exchange and the last-submit fields get the same sequence and kind.
void note_burst(sendq *sq, int32_t kind) {
    sq->exchange_burst_seq = transmitter_last_submit_seq(event_loop_get_transmitter(sq->loop));
    sq->exchange_burst_kind = kind;
    sq->last_submit_seq = sq->exchange_burst_seq;
    sq->last_submit_kind = kind;
}

// Asks the receiver for its checkpoint again without sending frames. The zero deadline makes the
// tick start a new full wait once this has aired.
void send_qsl(sendq *sq, uint64_t now) {
    seg_tx_state &s = sq->seg;
    mac_emit_qsl(sq->loop, air_outstanding(sq->loop)->crc16, s.plan.addressee, true, lane_code(s.lane), now);
    s.awaiting_ckpt = 1;
    s.ckpt_deadline_ms = 0;
}

// Submits frames start .. start + count - 1 with the kind's tag; 0 or the transmitter's error.
int submit_run(sendq *sq, uint32_t start, uint32_t count, int32_t kind) {
    // The stored plan is only copied from here, so a failed run leaves the segment state as it was
    // and the caller can retry the same range.
    seg_tx_state &s = sq->seg;
    transmitter *t = event_loop_get_transmitter(sq->loop);
    tx_transmission sub{};
    if (seg_tx_subplan(&sub, &s.plan, start, count) != 0) return -1;
    const tx_submit_request req{
        .kind = TX_SUBMIT_TRANSMISSION, .channel = s.lane, .transmission = &sub, .kind_tag = 1 + kind};
    const int rc = transmitter_submit(t, &req);
    tx_transmission_free(&sub);
    if (rc != 0) return rc;
    note_burst(sq, kind);
    // The reply wait of the burst before ends here: the MAC follows this one on the air and waits
    // for its answer once it has aired, instead of timing out while it airs.
    if (event_loop_mac_state(sq->loop) == MAC_STATE_WAIT_REPLY)
        el_mac_state_set(sq->loop, MAC_STATE_TX_TRANSMISSION, "TICK", "segment_keyed");
    return 0;
}

// The destination, crc and id come from the outstanding message, not from the segment state. A
// defer_ms of 0 means the next tick may already act.
void log_deferred(sendq *sq, const char *why, uint32_t start, uint32_t count, uint64_t defer_ms) {
    const tx_outstanding &x = *air_outstanding(sq->loop);
    const log_kv kv[] = {log_kv_str("why", why),          log_kv_str("dest", x.dest),
                         log_kv_hex("crc16", x.crc16),    log_kv_u32("tx_id", x.tx_id),
                         log_kv_u32("start", start),      log_kv_u32("count", count),
                         log_kv_u64("defer_ms", defer_ms)};
    seg_log(LOG_INFO, "seg_tx_deferred", kv, std::size(kv));
}

}  // namespace

// Frames per segment under the current channel profile: 25 frames make five segments under profile
// 1 and three (10, 10, 5) otherwise.
uint32_t seg_tx_segment_frames() { return channel_plan_profile() == 1 ? 5 : 10; }

// Submits the transmission whole and leaves its ownership with the caller. The sense mode alone
// decides whether the burst is recorded as granted or as an ordinary send.
int seg_tx_submit_one(sendq *sq, const tx_transmission *tx, int32_t lane, uint64_t at, uint32_t sense,
                      uint64_t key_by, uint64_t token) {
    transmitter *t = event_loop_get_transmitter(sq->loop);
    if (!t) return -1;
    const bool granted = sense == TX_SENSE_GRANT;
    const int32_t kind = granted ? TX_KIND_GRANTED : TX_KIND_SEND;
    const tx_submit_request req{.kind = TX_SUBMIT_TRANSMISSION,
                                .channel = lane,
                                .transmission = tx,
                                .at_ms = at,
                                .by_ms = key_by,
                                .sense_mode = sense,
                                .prerendered = token,
                                .kind_tag = 1 + kind};
    const int rc = transmitter_submit(t, &req);
    if (rc == 0) note_burst(sq, kind);
    return rc;
}

// Builds a separate copy of the plan holding only the chosen frames; the caller frees it. An empty
// range or one past the plan's end is refused before anything is copied.
int seg_tx_subplan(tx_transmission *out, const tx_transmission *tx, uint32_t start, uint32_t count) {
    if (start >= tx->plan.frame_count || count == 0 || start + count > tx->plan.frame_count) return -1;
    if (tx_transmission_plan_copy(tx, out) != 0 || !out->payload_len) return -1;
    // Source and destination can overlap, hence memmove. With start 10 and count 5, frames 10 to
    // 14 land in slots 0 to 4.
    std::memmove(out->plan.frames, out->plan.frames + start, count * sizeof out->plan.frames[0]);
    out->plan.frame_count = uint16_t(count);
    // A run from the middle needs its own opener naming its start, count, addressee and message
    // crc, so its frames can be placed in the message. A run from frame 0 keeps the copied opener.
    if (start > 0) {
        bulk_seg_opener rec{};
        rec.type = BURST_TYPE_SEG_OPENER;
        rec.start = uint8_t(start);
        rec.count = uint8_t(count);
        std::memcpy(rec.dest, tx->addressee, 6);
        rec.msg_crc = plan_crc(*tx);
        uint8_t frame[ANNOUNCE_FRAME_LEN];
        if (pack_bulk_seg_opener(&rec, frame) == 0) announce_air_encode(frame, out->opener_air);
    }
    return 0;
}

// Takes over the transmission on every path: it is either freed here or moved into sq->seg, so the
// caller must not use its contents afterwards, whatever the result.
int seg_tx_submit_head(sendq *sq, tx_transmission *tx, int32_t lane, uint64_t at, uint64_t key_by, uint32_t sense,
                       uint64_t token) {
    sendq_inhibit_take(sq);  // an abort decided before this send is not this send's
    seg_tx_state &s = sq->seg;
    const uint32_t frames = tx->plan.frame_count;
    const uint32_t seg = seg_tx_segment_frames();
    if (frames <= seg) {
        const int rc = seg_tx_submit_one(sq, tx, lane, at, sense, key_by, token);
        tx_transmission_free(tx);
        return rc;
    }
    const log_kv kv[] = {log_kv_u32("frames", frames)};
    // There is one segment state per queue, so a second long transmission is refused while one is
    // running; a short one returned above without needing it.
    if (s.active) {
        seg_log(LOG_ERROR, "seg_tx_busy_refused", kv, std::size(kv));
        tx_transmission_free(tx);
        return -1;
    }
    // Each segment waits for a checkpoint from one receiver, which a reserved callsign can't give.
    if (callsign_is_reserved(tx->addressee)) {
        seg_log(LOG_ERROR, "seg_tx_broadcast_refused", kv, std::size(kv));
        tx_transmission_free(tx);
        return -1;
    }
    tx_transmission first{};
    int rc = seg_tx_subplan(&first, tx, 0, seg);
    if (rc == 0) rc = seg_tx_submit_one(sq, &first, lane, at, sense, key_by, token);
    tx_transmission_free(&first);
    // The state is set up only after the first segment was accepted, so a failure here leaves
    // nothing to undo.
    if (rc != 0) {
        tx_transmission_free(tx);
        return rc;
    }
    s = seg_tx_state{};
    s.active = 1;
    sendq_holds_publish(sq);
    // A shallow move: emptying the caller's copy right after it leaves a single owner for the
    // buffers.
    s.plan = *tx;
    *tx = tx_transmission{};
    s.next_start = uint16_t(seg);
    s.lane = lane;
    s.awaiting_ckpt = 1;
    s.next_action_ms = platform_time_ms() + k_step_ms;
    const log_kv bk[] = {log_kv_u32("total_frames", frames), log_kv_u32("segments", (frames + seg - 1) / seg)};
    seg_log(LOG_INFO, "seg_tx_begin", bk, std::size(bk));
    return 0;
}

int seg_tx_submit(sendq *sq, tx_transmission *tx, int32_t lane, uint64_t at) {
    return seg_tx_submit_head(sq, tx, lane, at, 0, TX_SENSE_SEND, 0);
}

// Takes at most one step per call, in a fixed order: inhibit, checkpoint wait, pacing, lane hold,
// then repair or the next segment. Nothing happens while the transmitter still has something
// pending, so the timers below start from a quiet transmitter.
void seg_tx_tick(sendq *sq, uint64_t now) {
    if (!sq) return;
    seg_tx_state &s = sq->seg;
    event_loop *loop = sq->loop;
    transmitter *t = event_loop_get_transmitter(loop);
    if (!s.active || !t || transmitter_tx_pending(t)) return;
    const uint32_t total = s.plan.plan.frame_count;
    if (event_loop_audio_gone(loop) || event_loop_tx_inhibited(loop)) {
        // The exchange waits the hold out and then goes whole again (the retry sweep holds it).
        const uint32_t state = sendq_inhibit_park(sq, "segment", false);
        if (s.active) clear(sq);  // without an exchange nothing else ends it
        el_mac_state_set(loop, state, "TICK", "segment_inhibit");
        return;
    }
    if (s.awaiting_ckpt) {
        // Zero means the wait hasn't begun. If the first idle tick comes at 12000, the deadline is
        // 20000, and the tick at 20000 counts as silence.
        if (s.ckpt_deadline_ms == 0) {
            s.ckpt_deadline_ms = now + k_ckpt_wait_ms;
            return;
        }
        if (now < s.ckpt_deadline_ms) return;
        s.awaiting_ckpt = 0;
        s.ckpt_deadline_ms = 0;
        s.silent_count++;
        const log_kv kv[] = {log_kv_str("verdict", "silent"), log_kv_hex("missing", 0), log_kv_hex("repair", 0),
                             log_kv_u32("consecutive", s.silent_count)};
        seg_log(LOG_INFO, "seg_tx_ckpt", kv, std::size(kv));
        // The first silence in a row sends another request and waits again; the second gives up.
        // Any checkpoint in between resets the count.
        if (s.silent_count > 1) {
            const log_kv ak[] = {log_kv_u32("aired_through", s.next_start), log_kv_u32("total", total)};
            seg_log(LOG_WARN, "seg_tx_abort_silent", ak, std::size(ak));
            clear(sq);
            // The router gets the end of the wait as a tick after a sent burst. The segment state
            // is already cleared when it runs, and expects_answer is zeroed only after its value
            // has gone into the facts.
            mac_facts f{};
            f.event = MAC_EV_TICK;
            f.burst_sent = 1;
            f.over_expects_arq = sq->expects_answer;
            f.over_is_broadcast = !sq->expects_answer;
            mac_input in{};
            in.time_ms = now;
            sendq_route(loop, &f, &in);
            sq->expects_answer = 0;
        } else {
            send_qsl(sq, now);
        }
        return;
    }
    if (now < s.next_action_ms) return;
    const bool held = sendq_air_held_against_us(sq, 3, now);
    // The lane was held by others after the receiver had already answered, so that answer may be
    // stale. Ask again before sending more frames; lapse_probe_sent keeps this to one probe until
    // a run is submitted.
    if (s.lapse_probe_pending && !held) {
        const log_kv kv[] = {log_kv_str("dest", air_outstanding(sq->loop)->dest),
                             log_kv_u32("start", s.next_start)};
        seg_log(LOG_INFO, "seg_tx_lapse_probe", kv, std::size(kv));
        s.lapse_probe_pending = 0;
        s.lapse_probe_sent = 1;
        send_qsl(sq, now);
        return;
    }
    // The hold only postpones the step by half a second at a time. A probe is noted just when a
    // checkpoint had come in since the last run.
    if (held) {
        if (s.lapse_candidate && !s.lapse_probe_sent) {
            s.lapse_probe_pending = 1;
            const log_kv kv[] = {log_kv_str("dest", air_outstanding(sq->loop)->dest),
                                 log_kv_u32("start", s.next_start)};
            seg_log(LOG_INFO, "seg_tx_go_lapsed", kv, std::size(kv));
        }
        s.lapse_candidate = 0;
        s.next_action_ms = now + k_held_defer_ms;
        log_deferred(sq, "nav_bulk_busy", s.next_start, 0, k_held_defer_ms);
        return;
    }
    const uint32_t seg = seg_tx_segment_frames();
    // New frames go out only when no repair is left, so gaps are filled before the message moves
    // on.
    if (s.missing == 0) {
        const uint32_t start = s.next_start;
        // The last segment may be shorter: with 25 frames and segments of 10, start 20 gives 5.
        const uint32_t count = total - start < seg ? total - start : seg;
        if (submit_run(sq, start, count, TX_KIND_CONTINUE) != 0) {
            const log_kv kv[] = {log_kv_u32("start", start)};
            seg_log(LOG_WARN, "seg_tx_submit_failed_retry", kv, std::size(kv));
            s.next_action_ms = now + k_retry_ms;
            return;
        }
        s.lapse_candidate = s.lapse_probe_sent = 0;
        const log_kv kv[] = {log_kv_u32("start", start), log_kv_u32("count", count), log_kv_u32("total", total)};
        seg_log(LOG_INFO, "seg_tx_submit", kv, std::size(kv));
        s.next_start = uint16_t(start + count);
        s.next_action_ms = now + k_step_ms;
        if (s.next_start < total) {
            s.awaiting_ckpt = 1;
            s.ckpt_deadline_ms = 0;
        } else {
            // After the last segment no checkpoint is awaited here, and the state is free for the
            // next long transmission.
            clear(sq);
        }
        return;
    }
    // Finds the lowest missing frame. The mask has 64 bits, so repair reaches frames 0 to 63 only.
    uint32_t i = 0;
    while (i < total && i < 64 && !(s.missing >> i & 1)) i++;
    // The bits left name no frame of this message. Dropping them lets the next tick go on with new
    // frames.
    if (i >= total || i >= 64) {
        log_deferred(sq, "repair_empty_run", i, 0, 0);
        s.missing = 0;
        return;
    }
    // One run of neighbouring frames, at most a segment long, goes out per checkpoint. A mask of
    // 0x6c (frames 2, 3, 5, 6) sends 2 and 3 first and leaves 0x60 for after the next answer.
    uint32_t n = 0;
    while (i + n < total && i + n < 64 && n < seg && (s.missing >> (i + n) & 1)) n++;
    if (submit_run(sq, i, n, TX_KIND_REPAIR) != 0) {
        log_deferred(sq, "repair_submit_failed", i, n, k_retry_ms);
        s.next_action_ms = now + k_retry_ms;
        return;
    }
    s.lapse_candidate = s.lapse_probe_sent = 0;
    // Shifting a 64-bit value by 64 is undefined, so a full run gets its mask separately.
    const uint64_t run = (n >= 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1)) << i;
    s.missing &= ~run;
    // Remembered for the life of the plan: a later checkpoint naming these frames again doesn't
    // queue them a second time.
    s.repaired |= run;
    const log_kv kv[] = {log_kv_u32("start", i), log_kv_u32("count", n)};
    seg_log(LOG_INFO, "seg_tx_repair", kv, std::size(kv));
    s.awaiting_ckpt = 1;
    s.ckpt_deadline_ms = 0;
    s.next_action_ms = now + k_step_ms;
}

// Ends the wait and merges what the receiver lacks into the repair mask; sending is left to the
// next tick that is due.
void seg_tx_on_checkpoint(sendq *sq, bool ack, uint64_t missing, uint32_t frontier) {
    sendq_inhibit_take(sq);
    if (!sq || !sq->seg.active) return;
    seg_tx_state &s = sq->seg;
    s.awaiting_ckpt = 0;
    s.ckpt_deadline_ms = 0;
    s.silent_count = 0;
    s.lapse_candidate = channel_plan_profile() == 1 ? 0 : 1;
    const uint32_t ours = s.next_start < 255 ? s.next_start : 255;
    bool gap = false;
    // The receiver's frontier lies below what was sent, so the frames between count as missing
    // even if the checkpoint is an ack. With frontier 10 and 20 frames sent, bits 10 to 19
    // (0xffc00) are added. A frontier of 0, or one beyond the mask, is ignored.
    if (frontier != 0 && frontier < ours && frontier < 64) {
        const uint32_t top = ours < 64 ? ours : 64;
        uint64_t unheard = 0;
        for (uint32_t f = frontier; f < top; f++) unheard |= uint64_t(1) << f;
        missing |= unheard;
        gap = true;
        const log_kv kv[] = {log_kv_u32("theirs", frontier), log_kv_u32("ours", ours), log_kv_hex("unheard", unheard)};
        seg_log(LOG_INFO, "seg_tx_ckpt_frontier_gap", kv, std::size(kv));
    }
    // An ack adds no repairs but doesn't erase those still queued from an earlier checkpoint.
    if (!gap && ack) {
        const log_kv kv[] = {log_kv_str("verdict", "ack"), log_kv_hex("missing", 0), log_kv_hex("repair", 0),
                             log_kv_u32("consecutive", 0)};
        seg_log(LOG_INFO, "seg_tx_ckpt", kv, std::size(kv));
        return;
    }
    const uint64_t added = missing & ~s.repaired;
    s.missing |= added;
    const log_kv kv[] = {log_kv_str("verdict", "dnak"), log_kv_hex("missing", missing), log_kv_hex("repair", added),
                         log_kv_u32("consecutive", 0)};
    seg_log(LOG_INFO, "seg_tx_ckpt", kv, std::size(kv));
}

// Drops the frames not yet submitted; does nothing when no segmented send is running.
void seg_tx_abort(sendq *sq) {
    if (!sq || !sq->seg.active) return;
    const log_kv kv[] = {log_kv_u32("next_start", sq->seg.next_start)};
    seg_log(LOG_INFO, "seg_tx_abort", kv, std::size(kv));
    clear(sq);
}

// Unlike the abort, this clears whether or not a send is active, and without logging.
void seg_tx_free(sendq *sq) {
    if (sq) clear(sq);
}
