/*
 * Answers a DNAK, the addressee's mask of missing frames, by resending just those frames, and
 * turns to a whole resend or a relay when that cannot work. do_dnak_repair is the centre: a DNAK
 * reaches it directly, as the answer to an ask, or out of a held record, and it calls the bulk or
 * the short-burst sender and returns the next MAC state. sq->repair carries the state between
 * rounds: retx describes the last repair aired, rec the DNAK being handled or held, and the flags
 * what to do once the air clears. Two sweeps take up what had to wait.
 */
#include "daemon/sendqueue/tx_repair.h"

#include <bit>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/mac_emit.h"
#include "daemon/loop/mac_word.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/sendqueue/sendq_yield.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_longburst.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/rules/answer_picks.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"

namespace {

constexpr uint32_t k_probe_tag = 0x71736C77;  // "qslw"
constexpr uint32_t k_probe_unit_ms = 300;
constexpr uint64_t k_probe_wait_ms = 8000;
// The bulk builder's result that starts the floor-rate handling. Other nonzero results lead to a
// whole resend.
constexpr int k_floor_below = -5;

void arq_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_ARQ, event, kv, n);
}

// Lanes 1 to 3 map to 0 to 2 and lane 5 to 3. Anything else, lane 4 included, gives -1.
int32_t lane_index(int32_t lane) { return lane >= 1 && lane <= 3 ? lane - 1 : lane == 5 ? 3 : -1; }

// Frames of the exchange's bulk transmission (0 when it cannot be planned).
uint32_t exchange_frames(sendq *sq) {
    const tx_outstanding &x = *air_outstanding(sq->loop);
    const sendq_retx_state &r = sq->repair.retx;
    // After a repair the addressee counts over that repair's frames, not over the first
    // transmission, so a live record answers before the plan does.
    if (r.live && r.frames) return r.frames;
    const int32_t layout = channel_plan_profile() == 1 ? 1 : 0;
    bulk_plan plan{};
    // A negative rate is planned as rate 0.
    return bulk_plan_burst_on(layout, x.envelope_len + 2, x.rate < 0 ? 0 : x.rate, &plan) == 0 ? plan.frame_count : 0;
}

void log_keyed(const char *mode, uint64_t missing, uint32_t frames, const tx_outstanding &x, bool series) {
    const log_kv kv[] = {log_kv_str("mode", mode),         log_kv_hex("missing", missing),
                         log_kv_u32("frames", frames),     log_kv_str("to", x.dest),
                         log_kv_u32("corr_id", x.corr_id), log_kv_bool("series", series)};
    arq_log(LOG_INFO, "darq_selective_retx_keyed", kv, std::size(kv));
}

void log_mode(int level, const char *event, const char *mode, const tx_outstanding &x) {
    const log_kv kv[] = {log_kv_str("mode", mode), log_kv_u32("corr_id", x.corr_id)};
    arq_log(level, event, kv, std::size(kv));
}

// One bit per frame: 3 frames give 7, and 0 frames give an empty mask. Shifting a 64-bit value by
// 64 is undefined, so 64 frames and up are handled apart.
uint64_t all_frames(uint32_t frames) { return frames >= 64 ? ~uint64_t(0) : (uint64_t(1) << frames) - 1; }

// Re-keys the whole transmission at `at`: TX_TRANSMISSION, or IDLE with the exchange cleared.
uint32_t whole_resend(sendq *sq, uint64_t at) {
    if (tx_outstanding_rekey_at(sq, at) == 0) return MAC_STATE_TX_TRANSMISSION;
    sendq_exchange_clear(sq);
    return MAC_STATE_IDLE;
}

void note_repair(sendq *sq, bool bulk, uint64_t missing, uint8_t round, uint64_t event_ms) {
    sendq_repair_rec &r = sq->repair.rec;
    const tx_outstanding &x = *air_outstanding(sq->loop);
    r.pending = 1;
    r.held = 0;
    r.bulk = bulk;
    r.missing = missing;
    r.round = round;
    // The CRC, corr_id and count of airings tie the record to this exchange at this moment.
    // tx_repair_hold_check compares them later to see whether a held DNAK still applies.
    r.crc = x.crc16;
    r.corr_id = x.corr_id;
    r.aired_count = sq->repair.aired_count;
    // The go time, sequence and snapshot are not written here. The callers fill them in around
    // this call.
    r.time_ms = event_ms;
}

}  // namespace

// Also clears the probe flags, the held record and the floor counters, so the next exchange starts
// with no repair history.
void tx_repair_reset(sendq *sq) { sq->repair = sendq_repair{}; }

// Floor repairs in a row that may bring no fewer missing frames before the relay search (after
// which a message the link cannot carry ends refused): where whole messages arrive every time a
// frame still fails a round now and then, and five such rounds in a row are seldom bad luck.
static constexpr uint8_t k_floor_stall_rounds = 5;

// Whether another floor-rate repair is worth it: yes while the addressee's answers show progress
// within k_floor_stall_rounds rounds; counts this round.
static bool floor_keeps_repairing(sendq_retx_state &r, uint64_t missing) {
    // Compares how many frames are missing, not which, and against the round before rather than
    // the best so far. Going from 4 missing to 3 sets the stalls to 0. Five more rounds at 3 count
    // them up to 5, and the fifth returns false.
    if (std::popcount(missing) < std::popcount(r.floor_missing))
        r.floor_stalls = 0;
    else if (r.floor_stalls < 255)
        r.floor_stalls++;
    r.floor_missing = missing;
    return r.floor_stalls < k_floor_stall_rounds;
}

// Returns 0 when the repair was submitted, 1 when even the floor rate will not do and a relay
// should be tried, and -1 when the caller should resend the whole message.
int tx_outstanding_retransmit_selective_at(sendq *sq, uint64_t missing, bool keep_counter, uint64_t at) {
    event_loop *loop = sq->loop;
    const tx_outstanding &x = *air_outstanding(sq->loop);
    sendq_retx_state &r = sq->repair.retx;
    // An empty mask is refused here, so a DNAK that names no frame ends in a whole resend.
    // Short-burst exchanges have their own sender below.
    if (!x.active || !event_loop_get_transmitter(loop) || !x.envelope || !missing || x.shortburst) return -1;
    if (event_loop_listen_only(loop)) {
        log_mode(LOG_INFO, "darq_selective_abandoned_listen_only", "bulk", x);
        return -1;
    }
    tx_sender sender;
    sendq_own_sender(loop, &sender);
    const int32_t layout = channel_plan_profile() == 1 ? 1 : 0;
    // The mask counts over what last aired, so a live repair's segments and rung are the base.
    // Before the first repair it is the whole envelope at the exchange's rate.
    auto build = [&](tx_transmission *tx, bulk_segment *out, uint16_t *count, int32_t *rung, bool floor) {
        return tx_transmission_build_bulk_retransmit_on(
            tx, layout, &sender, x.dest, x.envelope, x.envelope_len, r.live ? r.segs : nullptr,
            r.live ? r.seg_count : 0, r.live ? r.rung : x.rate, missing, keep_counter, floor, &x.crc16, out,
            count, rung);
    };
    tx_transmission tx{};
    // Built apart from r.segs, which the builder reads as its base in the same call.
    static bulk_segment segs[BULK_MAX_ITEMS];  // loop thread only
    uint16_t count = 0;
    int32_t rung = 0;
    int rc = build(&tx, segs, &count, &rung, false);
    const log_kv fk[] = {log_kv_str("mode", "bulk"), log_kv_hex("missing", missing), log_kv_u32("corr_id", x.corr_id)};
    // The first time the link drops below the floor, the repair is tried once at the floor rate
    // without any test, and this round's mask becomes the mark that later rounds are measured
    // against.
    if (rc == k_floor_below && !r.floor_retry) {
        r.floor_retry = 1;
        r.floor_missing = missing;
        r.floor_stalls = 0;
        arq_log(LOG_INFO, "darq_floor_retry_once", fk, std::size(fk));
        rc = build(&tx, segs, &count, &rung, true);
    } else if (rc == k_floor_below && floor_keeps_repairing(r, missing)) {
        // The addressee answered this round: the link lives, so repair again at the floor rate
        // rather than look for a relay, until rounds stop gaining.
        const log_kv kv[] = {log_kv_str("mode", "bulk"), log_kv_hex("missing", missing),
                             log_kv_u32("stalls", r.floor_stalls), log_kv_u32("corr_id", x.corr_id)};
        arq_log(LOG_INFO, "darq_floor_repair_again", kv, std::size(kv));
        rc = build(&tx, segs, &count, &rung, true);
    }
    // Still below the floor: either the rounds stopped gaining or the floor-rate build itself gave
    // the same result.
    if (rc == k_floor_below) {
        arq_log(LOG_INFO, "darq_retx_floor_defer", fk, std::size(fk));
        return 1;
    }
    if (rc != 0) {
        const log_kv kv[] = {log_kv_str("mode", "bulk"), log_kv_i32("st", rc), log_kv_u32("corr_id", x.corr_id)};
        arq_log(LOG_INFO, "darq_selective_build_failed_whole_resend", kv, std::size(kv));
        return -1;
    }
    const uint32_t frames = tx.plan.frame_count;
    if (seg_tx_submit_head(sq, &tx, x.lane, at, 0, TX_SENSE_SEND, 0) != 0) {
        log_mode(LOG_WARN, "darq_selective_submit_failed", "bulk", x);
        return -1;
    }
    // The record changes only after the submit was taken. A refused repair never aired, so the
    // next mask still counts over the older segments.
    r.live = 1;
    std::memcpy(r.segs, segs, count * sizeof segs[0]);
    r.seg_count = count;
    r.rung = rung;
    r.frames = uint16_t(frames);
    // Stops at 255 instead of wrapping to 0, which would upset the comparison with the addressee's
    // round. A repeat made with keep_counter is not a new round and is not counted.
    if (!keep_counter && r.retx_count < 255) r.retx_count++;
    sq->expects_answer = 1;
    log_keyed("bulk", missing, frames, x, false);
    return 0;
}

int tx_outstanding_retransmit_selective_sb_at(sendq *sq, uint64_t missing, uint64_t at, uint32_t sense) {
    event_loop *loop = sq->loop;
    const tx_outstanding &x = *air_outstanding(sq->loop);
    sendq_retx_state &r = sq->repair.retx;
    transmitter *t = event_loop_get_transmitter(loop);
    // The mirror of the bulk sender's test: this one serves short-burst exchanges only, and it
    // also needs an envelope and a mask that is not empty.
    if (!x.active || !t || !missing || !x.shortburst || !x.envelope) return -1;
    if (event_loop_listen_only(loop)) {
        log_mode(LOG_INFO, "darq_selective_abandoned_listen_only", "sb", x);
        return -1;
    }
    tx_sender sender;
    sendq_own_sender(loop, &sender);
    // A series repairs its current chunk: that chunk's part of the series body.
    const uint8_t *body = x.envelope;
    uint32_t body_len = x.envelope_len;
    if (const tx_longburst &lb = *air_longburst(loop); lb.active) {
        const size_t cap = shortburst_cap_bytes();
        const size_t off = cap * lb.chunk_index;
        // Without the body copy, or with the chunk starting past its end, there are no bytes to
        // cut. The -1 makes the caller resend the chunk whole.
        if (!lb.buffer || off >= lb.buffer_len) return -1;
        body = lb.buffer + off;
        body_len = uint32_t(lb.buffer_len - off < cap ? lb.buffer_len - off : cap);
    }
    // The repair carries the CRC of the bytes it resends, which the receiver checks before it
    // merges them; its acknowledgement echoes that CRC.
    tx_shortburst sb{};
    bulk_segment segs[SHORTBURST_MAX_ITEMS];
    uint32_t count = 0;
    // First try: the mask is read over the last repair's segments, or over the whole body when
    // there was no repair yet.
    int rc = tx_transmission_build_shortburst_retransmit(
        &sb, &sender, x.dest, body, body_len, r.live ? r.segs : nullptr, r.live ? r.seg_count : 0,
        uint16_t(missing), nullptr, segs, &count);
    // The mask names frames beyond the last repair: the addressee missed that repair and still
    // counts over the segments before it, so those frames are what it asks for.
    const bool earlier = rc != 0 && r.live;
    // Second try, over the segments of the repair before the last, or over the whole body when
    // there was none. Without a live repair the first try already used the whole body, so this is
    // skipped.
    if (earlier)
        rc = tx_transmission_build_shortburst_retransmit(&sb, &sender, x.dest, body, body_len,
                                                         r.prev_live ? r.prev_segs : nullptr,
                                                         r.prev_live ? r.prev_count : 0, uint16_t(missing),
                                                         nullptr, segs, &count);
    if (rc != 0) {
        const log_kv kv[] = {log_kv_str("mode", "sb"), log_kv_i32("st", rc), log_kv_u32("corr_id", x.corr_id)};
        arq_log(LOG_INFO, "darq_selective_build_failed_whole_resend", kv, std::size(kv));
        return -1;
    }
    const tx_submit_request req{.kind = TX_SUBMIT_SHORTBURST,
                                .channel = x.lane,
                                .shortburst = &sb,
                                .at_ms = at,
                                .sense_mode = sense,
                                .kind_tag = 1 + TX_KIND_REPAIR};
    const int sub = transmitter_submit(t, &req);
    if (sub != 0) {
        log_mode(LOG_WARN, "darq_selective_submit_failed", "sb", x);
        return -1;
    }
    // Kept so that the burst can be told apart from others by its sequence, and read right after
    // the submit because a later one would change it.
    sq->exchange_burst_seq = sq->last_submit_seq = transmitter_last_submit_seq(t);
    sq->exchange_burst_kind = sq->last_submit_kind = TX_KIND_REPAIR;
    // The new segments were cut from the previous set, so that set stays as it is. Say repair A
    // was followed by B, and the mask fits only A: C is built from A, prev stays A and the live
    // record becomes C.
    if (earlier) {
        const log_kv kv[] = {log_kv_hex("missing", missing), log_kv_u32("corr_id", x.corr_id)};
        arq_log(LOG_INFO, "darq_sb_repair_of_earlier_segments", kv, std::size(kv));
    } else {
        // The live segments move to prev before they are overwritten below. The count is checked
        // because the live record can have room for more segments than prev_segs is used for here.
        r.prev_live = r.live && r.seg_count <= SHORTBURST_MAX_ITEMS;
        r.prev_count = r.prev_live ? r.seg_count : 0;
        std::memcpy(r.prev_segs, r.segs, r.prev_count * sizeof r.segs[0]);
    }
    r.live = 1;
    std::memcpy(r.segs, segs, count * sizeof segs[0]);
    r.seg_count = uint16_t(count);
    r.frames = sb.frame_count;
    // The repair's CRC differs from that of the whole message, so it is noted in the exchange for
    // matching the acknowledgement that echoes it.
    tx_outstanding_repair_echo_note(air_outstanding(sq->loop), sb.crc);
    sq->expects_answer = 1;
    log_keyed("sb", missing, sb.frame_count, x, air_longburst(loop)->active != 0);
    return 0;
}

uint32_t do_dnak_repair(sendq *sq, bool bulk, uint64_t missing, uint8_t round, const mac_input *input,
                        uint64_t event_ms, uint64_t go_ms, uint64_t rekey_at, uint32_t sense) {
    event_loop *loop = sq->loop;
    tx_outstanding &x = *air_outstanding(sq->loop);
    sendq_repair &rp = sq->repair;
    if (!x.active) return MAC_STATE_IDLE;
    // Taken before any path below can change the repair state, so that the record keeps what the
    // DNAK was judged against.
    const sendq_retx_state snapshot = rp.retx;
    rp.dnak_seen = 1;
    // Nothing has been changed yet except dnak_seen, so parking here leaves the retry counters and
    // the last repair intact.
    if (sendq_transmit_blocked(loop)) return sendq_inhibit_park(sq, "dnak_repair", false);
    const char *from = input && input->sender_text[0] ? input->sender_text : x.dest;
    const log_kv fk[] = {log_kv_str("from", from), log_kv_hex("missing", missing), log_kv_u32("corr_id", x.corr_id)};
    if (bulk) {
        // The DNAK brought a reserved time to answer in, but the air is held against us, so the
        // repair cannot go now. sendq_repair_lapse_sweep picks it up once the air clears.
        if (input && input->cts_hold_present && sendq_air_held_against_us(sq, 3, event_ms)) {
            const char *then;
            // A probe was already spent on this exchange, so the mask is saved and the repair
            // itself is keyed later. Otherwise a probe goes first, unless an earlier DNAK already
            // set key_when_clear, which the sweep puts first.
            if (rp.probe_sent) {
                rp.key_when_clear = 1;
                rp.saved_ms = event_ms;
                rp.saved_missing = missing;
                rp.saved_round = round;
                then = "key_when_clear";
            } else {
                rp.probe_when_clear = 1;
                then = rp.key_when_clear ? "key_when_clear" : "probe_when_clear";
            }
            // Moves the reply deadline on, so the exchange does not time out while it waits for
            // the air.
            sendq_reply_deadline_set(sq, event_ms + REPLY_WINDOW_MS);
            const log_kv kv[] = {log_kv_str("to", x.dest), log_kv_hex("missing", missing),
                                 log_kv_str("then", then), log_kv_u32("corr_id", x.corr_id)};
            arq_log(LOG_INFO, "darq_repair_go_lapsed", kv, std::size(kv));
            return MAC_STATE_WAIT_REPLY;
        }
        bool keep = false;
        const uint8_t ours = rp.retx.retx_count;
        // The addressee names an older round than ours: with 2 repairs sent and round 1 reported,
        // it missed the second. A round of 0 is not judged, nor is any DNAK before our first
        // repair.
        if (ours > 0 && round != 0 && round < ours) {
            // The last repair was already repeated for a stale round and the addressee still has
            // not heard it, so a relay is sought instead of repeating once more.
            if (rp.retx.stale_answered) {
                const log_kv kv[] = {log_kv_str("to", x.dest), log_kv_u32("corr_id", x.corr_id)};
                arq_log(LOG_INFO, "darq_retx_repeat_exhausted_relay", kv, std::size(kv));
                return do_relay_escalate(sq, "stale_round");
            }
            rp.retx.stale_answered = 1;
            const uint32_t frames = exchange_frames(sq);
            // The mask counts over segments older than our last repair, so it cannot be applied to
            // it. All frames of that repair go again instead: 3 frames give mask 7, and keep
            // leaves the round counter where it was.
            missing = all_frames(frames);
            keep = true;
            const log_kv kv[] = {log_kv_u32("their_round", round), log_kv_u32("our_rounds", ours),
                                 log_kv_u32("frames", frames), log_kv_u32("corr_id", x.corr_id)};
            arq_log(LOG_INFO, "darq_retx_repeat_stale_round", kv, std::size(kv));
        } else {
            // A DNAK for the current round shows that the repair was heard, so the next stale
            // round gets its one repeat again.
            rp.retx.stale_answered = 0;
        }
        const int answer = tx_outstanding_retransmit_selective_at(sq, missing, keep, rekey_at);
        // 1 means below the floor, where sending more bytes in a whole resend would not help, so
        // it goes to a relay. Any other failure takes the whole resend.
        if (answer == 1) {
            arq_log(LOG_INFO, "darq_bulk_floor_relay", fk, std::size(fk));
            return do_relay_escalate(sq, "floor");
        }
        if (answer != 0) {
            arq_log(LOG_INFO, "darq_bulk_dnak_whole_resend", fk, std::size(fk));
            return whole_resend(sq, rekey_at);
        }
        if (!event_loop_get_transmitter(loop)) return MAC_STATE_TX_TRANSMISSION;
        note_repair(sq, true, missing, round, event_ms);
    } else {
        // Judged against what last aired: the repair's segments, the series' current chunk or the burst.
        const uint32_t len = tx_outstanding_sb_last_burst_len(sq);
        // The verdict steers what follows: 0 repairs at no cost, 1 takes a retry and still
        // repairs, 2 gives up on the direct path and asks for a relay.
        const int verdict = shortburst_repair_verdict(len, uint16_t(missing), x.retries_left);
        if (verdict == 1 && x.retries_left > 0) x.retries_left--;
        if (verdict != 0) {
            const log_kv kv[] = {log_kv_str("to", x.dest), log_kv_hex("missing", missing),
                                 log_kv_u32("retries", x.retries_left), log_kv_bool("relay", verdict == 2),
                                 log_kv_u32("corr_id", x.corr_id)};
            arq_log(LOG_INFO, "darq_sb_repair_no_progress", kv, std::size(kv));
            if (verdict == 2) return do_relay_escalate(sq, "sb_no_progress");
        }
        if (tx_outstanding_retransmit_selective_sb_at(sq, missing, rekey_at, sense) != 0) {
            arq_log(LOG_INFO, "darq_sb_dnak_whole_resend", fk, std::size(fk));
            return whole_resend(sq, rekey_at);
        }
        note_repair(sq, false, missing, round, event_ms);
    }
    // Filled in after note_repair, and only on the paths where a selective repair was submitted,
    // so seq names that very burst.
    rp.rec.go_ms = go_ms;
    rp.rec.seq = transmitter_last_submit_seq(event_loop_get_transmitter(loop));
    rp.rec.snapshot = snapshot;
    return MAC_STATE_TX_TRANSMISSION;
}

namespace {

// The moment the air reserved for our answer ends, or 0 when the input carries no hold. Users of
// go_ms must test for 0 before they compare it with the clock.
uint64_t go_time(const mac_input *in, uint64_t t) {
    return in && in->cts_hold_present ? t + cts_hold_ms(in->cts_hold[1], in->cts_hold[0]) : 0;
}

}  // namespace

// Without facts the mask is 0, which both selective senders refuse. The rekey time of 0 asks for
// no delay. A bulk repair senses the channel first, and a short-burst repair does not.
uint32_t tx_repair_dnak_action(sendq *sq, bool bulk, const mac_facts *f, const mac_input *in) {
    const uint64_t t = in && in->time_ms ? in->time_ms : platform_time_ms();
    return do_dnak_repair(sq, bulk, f ? f->dnak_missing : 0, f ? f->dnak_round : 0, in, t, go_time(in, t), 0,
                          bulk ? TX_SENSE_SEND : TX_SENSE_NONE);
}

uint32_t tx_repair_ask_dnak_answer(sendq *sq, const mac_facts *f, const mac_input *in) {
    // Worked out first because each path that does not repair returns it.
    const uint32_t state = sendq_rx_result(sq);
    tx_outstanding &x = *air_outstanding(sq->loop);
    sendq_ask &a = sq->asking;
    sendq_repair &rp = sq->repair;
    if (!x.active || !f) return state;
    const uint64_t t = in && in->time_ms ? in->time_ms : platform_time_ms();
    // The ask's own plan is preferred, since the addressee answered that ask. Without one the
    // count comes from the last repair or a fresh plan.
    const uint32_t frames = a.plan ? a.plan->plan.frame_count : exchange_frames(sq);
    // A mask naming frames beyond the transmission cannot be repaired frame by frame, so the pick
    // has to know whether it fits.
    const bool fits = dnak_mask_fits(f->dnak_missing, frames);
    const bool plain = !x.shortburst && a.unit == ASK_UNIT_BULK_FRAMES;
    const bool pending = rp.rec.pending || rp.rec.held;
    const int pick = ask_dnak_answer_pick(pending, f->dnak_is_bulk, plain, fits);
    const log_kv kv[] = {log_kv_str("to", x.dest),           log_kv_hex("missing", f->dnak_missing),
                         log_kv_u32("round", f->dnak_round), log_kv_str("then", ask_dnak_answer_name(pick)),
                         log_kv_u32("rec_frames", frames),   log_kv_u32("corr_id", x.corr_id)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_ask_send_these", kv, std::size(kv));
    if (pick == ASK_DNAK_REPAIR) {
        x.ask_state = 4;
        a.grant_deadline_ms = 0;
        // The old record goes first, and do_dnak_repair writes a new one when it submits a repair.
        rp.rec = sendq_repair_rec{};
        return do_dnak_repair(sq, f->dnak_is_bulk, f->dnak_missing, f->dnak_round, in, t, go_time(in, t), 0,
                              TX_SENSE_SEND);
    }
    // The whole message goes again after a fresh plain ask.
    rp.rec = sendq_repair_rec{};
    a.named = 0;
    a.refire = 1;
    x.ask_state = 2;
    a.grant_deadline_ms = 0;
    a.parked = 1;
    // The exchange is handed to the retry path as due from now on. The reply deadline is cleared
    // with it, so that no timeout for the old ask runs beside it.
    x.retry_armed = 1;
    x.retry_ms = t;
    x.refused_rekey = 0;
    x.reply_deadline_ms = 0;
    return state;
}

bool tx_repair_hold_record(sendq *sq, bool bulk, uint64_t missing, uint8_t round, uint64_t now, uint64_t go_ms) {
    sendq_repair_rec &r = sq->repair.rec;
    // Read before note_repair, which clears the held mark. The result tells the caller whether an
    // older DNAK was overwritten, as only the newest is kept.
    const bool replaced = r.held;
    // The repair state as of this DNAK. The sweep puts it back before it repairs, so the mask is
    // applied to the segments it was counted over.
    r.snapshot = sq->repair.retx;
    note_repair(sq, bulk, missing, round, now);
    // note_repair marks the record pending, as for a repair already sent. Here nothing was
    // submitted, so it turns to held and the sequence is 0.
    r.pending = 0;
    r.held = 1;
    r.go_ms = go_ms;
    r.seq = 0;
    return replaced;
}

uint32_t tx_repair_dnak_hold(sendq *sq, uint32_t proposed, const mac_facts *f, const mac_input *in) {
    const tx_outstanding &x = *air_outstanding(sq->loop);
    if (!x.active || !f) return proposed;
    const uint64_t t = in && in->time_ms ? in->time_ms : platform_time_ms();
    // Stored as a point in time, so the sweep can tell later whether the reserved air has already
    // passed.
    const uint64_t go = go_time(in, t);
    const bool replaced = tx_repair_hold_record(sq, f->dnak_is_bulk, f->dnak_missing, f->dnak_round, t, go);
    const log_kv kv[] = {log_kv_str("from", in && in->sender_text[0] ? in->sender_text : x.dest),
                         log_kv_hex("missing", f->dnak_missing),
                         log_kv_u32("round", f->dnak_round),
                         log_kv_str("state", mac_state_name(event_loop_mac_state(sq->loop))),
                         log_kv_bool("bulk", f->dnak_is_bulk),
                         log_kv_bool("replaced", replaced),
                         log_kv_bool("rekey_withdrawn", false),
                         log_kv_u64("go_ms", go > t ? go - t : 0),
                         log_kv_u32("corr_id", x.corr_id)};
    arq_log(LOG_INFO, "darq_dnak_held", kv, std::size(kv));
    return proposed;
}

int tx_repair_hold_check(const sendq *sq, uint64_t now) {
    const sendq_repair_rec &r = sq->repair.rec;
    const tx_outstanding &x = *air_outstanding(sq->loop);
    if (!r.held) return 0;
    // The tests run from the strongest reason to drop to the weakest: 2 when the exchange is gone
    // or is another one, 3 when something aired since, so the mask is out of date, and 4 when the
    // record is too old. 1 means it may still be used, 0 that none is held.
    if (!x.active || x.crc16 != r.crc || x.corr_id != r.corr_id) return 2;
    if (sq->repair.aired_count != r.aired_count) return 3;
    if (now >= r.time_ms + TX_DNAK_HOLD_MAX_MS) return 4;
    return 1;
}

// Returns true when the held DNAK takes this tick, even if only to wait for rekey_at, and false
// when there was none or it was dropped, so the caller can go on.
bool tx_repair_hold_sweep(sendq *sq, uint64_t now, uint64_t rekey_at) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    sendq_repair &rp = sq->repair;
    const int check = tx_repair_hold_check(sq, now);
    if (check == 0) return false;
    const bool asking = tx_ask_pending(sq);
    // Taken now because the branches below wipe the record before or after they log.
    const uint64_t held_ms = now - rp.rec.time_ms;
    if (check == 1 && !asking) {
        // The reserved time for a bulk repair is over and no probe was spent yet, so a probe goes
        // out instead of the repair. Before rekey_at the record is kept and looked at again.
        if (rp.rec.bulk && rp.rec.go_ms && now >= rp.rec.go_ms && !rp.probe_sent) {
            if (now >= rekey_at) {
                x.retry_armed = 0;
                x.retry_ms = 0;
                rp.rec = sendq_repair_rec{};
                const log_kv kv[] = {log_kv_str("to", x.dest), log_kv_u64("held_ms", held_ms),
                                     log_kv_u32("corr_id", x.corr_id)};
                arq_log(LOG_INFO, "darq_dnak_hold_go_lapsed", kv, std::size(kv));
                el_mac_state_set(sq->loop, repair_lapse_probe(sq, now), "TICK", "DNAK_HOLD");
            }
            return true;
        }
        // Affects only the log. A record this late is still repaired, because the one probe has
        // been used.
        const bool late = rp.rec.go_ms && now >= rp.rec.go_ms && rp.probe_sent;
        const log_kv kv[] = {log_kv_str("to", x.dest),          log_kv_hex("missing", rp.rec.missing),
                             log_kv_u32("round", rp.rec.round), log_kv_u64("held_ms", held_ms),
                             log_kv_bool("late", late),         log_kv_u32("retries", x.retries_left),
                             log_kv_u32("corr_id", x.corr_id)};
        arq_log(LOG_INFO, "darq_dnak_hold_repair", kv, std::size(kv));
        x.retry_armed = 0;
        x.retry_ms = 0;
        // Copied out because the record is wiped before the repair, which then writes its own.
        const sendq_repair_rec held = rp.rec;
        rp.retx = held.snapshot;  // the repair sees the state the DNAK was held against
        rp.rec = sendq_repair_rec{};
        // Carries only the time and no CTS hold, so do_dnak_repair does not take its lapsed branch
        // and hold the same DNAK again. The original time still goes along as event_ms.
        mac_input in{};
        in.time_ms = now;
        el_mac_state_set(sq->loop,
                         do_dnak_repair(sq, held.bulk, held.missing, held.round, &in, held.time_ms,
                                        held.go_ms, rekey_at, TX_SENSE_SEND),
                         "TICK", "DNAK_HOLD");
        return true;
    }
    const log_kv kv[] = {log_kv_str("why", asking ? "asking" : tx_dnak_hold_check_name(check)),
                         log_kv_str("to", x.dest), log_kv_u64("held_ms", held_ms),
                         log_kv_u32("corr_id", x.corr_id)};
    arq_log(LOG_INFO, "darq_dnak_hold_dropped", kv, std::size(kv));
    // A dropped DNAK is not answered here. The exchange's retry fields are left alone, so its
    // usual retry goes on.
    rp.rec = sendq_repair_rec{};
    return false;
}

namespace {

// The probe's wait: 2 slots with fewer than 3 stations heard lately, else up to 5; 300 ms each.
uint32_t probe_draw(sendq *sq, uint64_t now) {
    event_loop *loop = sq->loop;
    const int heard = sendq_heard_count(sq);
    // With 4 stations heard there are 4 slots and a range of 1200 ms, so the draw falls between 0
    // and 1199. Above 5 the slots stay at 5, and an unknown count uses 600 ms, the same as 2
    // slots.
    const uint32_t slots = heard < 0 ? 2 : heard < 3 ? 2 : heard > 5 ? 5 : uint32_t(heard);
    const uint32_t range = heard < 0 ? 600 : slots * k_probe_unit_ms;
    const uint32_t h = slot_draw_hash(event_loop_callsign(loop), event_loop_member_salt(loop));
    // No random source is used: the same message from the same station always draws the same
    // value, while the callsign and salt spread different stations apart.
    const uint32_t v = slot_draw_mix(uint32_t(air_outstanding(sq->loop)->crc16) ^ h ^ k_probe_tag);
    const uint32_t draw = v % range;
    const log_kv kv[] = {log_kv_str("kind", "even"),
                         log_kv_hex("hash", h),
                         log_kv_hex("tag", k_probe_tag),
                         log_kv_u32("entropy", air_outstanding(sq->loop)->crc16),
                         log_kv_u32("unit_ms", k_probe_unit_ms),
                         log_kv_u32("jitter_ms", 0),
                         log_kv_u32("slots", slots),
                         log_kv_i32("mode", 0),
                         log_kv_u32("result", draw),
                         log_kv_u64("now_ms", now)};
    log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "slot_draw", kv, std::size(kv));
    return draw;
}

uint32_t probe(sendq *sq, uint64_t base, bool qsl) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    const uint64_t now = platform_time_ms();
    mac_emit_qsl(sq->loop, x.crc16, x.dest_packed, true, lane_index(x.lane), now);
    // The draw lengthens the wait for an answer and does not delay the emit call above. With a
    // base of 10000 and a draw of 450 the deadline is 18450.
    sendq_reply_deadline_set(sq, base + probe_draw(sq, now) + k_probe_wait_ms);
    const log_kv kv[] = {log_kv_str("to", x.dest), log_kv_u32("corr_id", x.corr_id)};
    // The flag picks only the log entry. Both probes are emitted and timed in the same way.
    if (qsl)
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_wait_reply_qsl_probe", kv, std::size(kv));
    else
        arq_log(LOG_INFO, "darq_repair_lapse_probe", kv, std::size(kv));
    return MAC_STATE_WAIT_REPLY;
}

}  // namespace

uint32_t do_tx_qsl_probe(sendq *sq) {
    if (!air_outstanding(sq->loop)->active) return MAC_STATE_IDLE;
    if (sendq_transmit_blocked(sq->loop)) return sendq_inhibit_park(sq, "qsl_probe", false);
    // Kept apart from probe_sent, so this probe does not use up the one that a lapsed repair may
    // send.
    sq->repair.qsl_probe_sent = 1;
    return probe(sq, platform_time_ms(), true);
}

uint32_t repair_lapse_probe(sendq *sq, uint64_t now) {
    if (!air_outstanding(sq->loop)->active) return MAC_STATE_IDLE;
    // From now on a lapsed repair is keyed instead of probed again: do_dnak_repair and the hold
    // sweep both test this flag.
    sq->repair.probe_sent = 1;
    return probe(sq, now, false);
}

void sendq_repair_lapse_sweep(sendq *sq, uint64_t now) {
    if (!sq) return;
    sendq_repair &rp = sq->repair;
    tx_outstanding &x = *air_outstanding(sq->loop);
    if (!rp.probe_when_clear && !rp.key_when_clear) return;
    // The flags belong to an exchange that has ended, and left set they would act on the next one.
    if (!x.active) {
        rp.probe_when_clear = rp.key_when_clear = 0;
        return;
    }
    // Only a waiting exchange may act here. The flags stay set, so the sweep tries again once the
    // MAC is back in that state.
    if (event_loop_mac_state(sq->loop) != MAC_STATE_WAIT_REPLY) return;
    if (sendq_air_held_against_us(sq, 3, now)) {
        // Moves the deadline only when it would fall inside the next reply window, so a longer
        // wait set elsewhere is not cut short.
        if (x.reply_deadline_ms < now + REPLY_WINDOW_MS) sendq_reply_deadline_set(sq, now + REPLY_WINDOW_MS);
        return;
    }
    transmitter *t = event_loop_get_transmitter(sq->loop);
    if (t && transmitter_tx_pending(t)) return;
    // Only the probe was wanted. When both flags are set, the saved repair wins and the probe is
    // dropped below.
    if (!rp.key_when_clear) {
        rp.probe_when_clear = 0;
        repair_lapse_probe(sq, now);
        return;
    }
    // Both are cleared before routing, because handling the DNAK again may set them anew.
    rp.key_when_clear = 0;
    rp.probe_when_clear = 0;
    // Rebuilds the saved DNAK as a received event and sends it through the normal routing, so that
    // the MAC rules choose the action and state as they would for a fresh one. The input has no
    // CTS hold, since the reserved time is long over.
    mac_facts f{};
    f.event = MAC_EV_RX_BULK_DNAK;
    f.ack_matches_our_transmission = 1;
    f.dnak_is_bulk = 1;
    f.dnak_missing = rp.saved_missing;
    f.dnak_round = rp.saved_round;
    mac_input in{};
    in.time_ms = now;
    const log_kv kv[] = {log_kv_str("to", x.dest), log_kv_u64("held_ms", now - rp.saved_ms),
                         log_kv_u32("corr_id", x.corr_id)};
    arq_log(LOG_INFO, "darq_repair_key_when_clear", kv, std::size(kv));
    // Copied first, as the routing can change the repair state.
    const uint64_t saved = rp.saved_ms;
    sendq_route(sq->loop, &f, &in);
    // A repair submitted by the routing is stamped with the time of this sweep. The time the DNAK
    // was really heard is put back, but only when a record is pending.
    if (sq->repair.rec.pending) sq->repair.rec.time_ms = saved;
}
