/*
 * Holds one broadcast per send queue in sq->bcast and takes it from staging through an ask window
 * to a single re-airing. Staging copies the payload, opening sets window_end, accepted asks add
 * bits to union_mask, and the sweep acts once window_end is reached. The order matters: without
 * staging the window does not open, and without an open window asks are refused and the sweep does
 * nothing. No timer is set here, so the sweep has to be called repeatedly with the current time.
 */
#include "daemon/sendqueue/bcast_repair.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/air/channel_sense.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/chain_listen.h"
#include "daemon/air/nav_book.h"
#include "daemon/loop/mac_word.h"
#include "daemon/air/tx_kind.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/rxsessions/bcast_ask.h"
#include "daemon/rxsessions/mail_slots.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_words.h"
#include "daemon/rules/reply_slots.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_playback.h"

namespace {

// The first window runs this long after the reply slots have ended; the extension instead counts
// from the sweep that grants it.
constexpr uint64_t k_window_ms = 22000;
constexpr uint64_t k_extend_ms = 60000;
constexpr uint64_t k_ask_hold_ms = 22000;

void arq_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_ARQ, event, kv, n);
}

// Maps announce lane codes 1, 2, 3 and 5 to ask lanes 0, 1, 2 and 3. Other codes, 4 included, give
// -1, which matches no ask lane, so a broadcast sent on such a lane collects no asks.
int32_t ask_lane_of(int32_t code) {
    if (code >= 1 && code <= 3) return code - 1;
    return code == 5 ? 3 : -1;
}

bool channel_busy(sendq *sq, uint64_t now) {
    event_loop *loop = sq->loop;
    if (event_loop_mac_state(loop) != MAC_STATE_IDLE) return true;
    if (transmitter_tx_pending(event_loop_get_transmitter(loop))) return true;
    if (nav_bulk_busy(air_nav(sq->loop), now)) return true;
    // Frame sensing and the voice hold count only while the loop has receive sessions; the other
    // tests apply regardless.
    if (rx_sessions_of(loop) && (air_frame_sense(loop, now) || air_fm_voice_hold(loop, now))) return true;
    if (now < air_chain_listen_release(sq->loop)) return true;
    return false;
}

// Re-airs the union; the number of frames re-aired, 0 when nothing went.
uint32_t reair(sendq *sq, bcast_repair_record &r) {
    event_loop *loop = sq->loop;
    transmitter *t = event_loop_get_transmitter(loop);
    if (!t) return 0;
    tx_sender sender;
    sendq_own_sender(loop, &sender);
    const char *mode = r.short_burst ? "sb" : "bulk";
    if (r.short_burst) {
        tx_shortburst sb{};
        bulk_segment segs[SHORTBURST_MAX_ITEMS];
        uint32_t count = 0;
        // A short-burst repair carries the CRC of the bytes it resends (not the whole message's):
        // the receiver checks those bytes against it before it merges them.
        const int st = tx_transmission_build_shortburst_retransmit(&sb, &sender, r.dest, r.payload, uint32_t(r.size),
                                                                   nullptr, 0, uint16_t(r.union_mask), nullptr,
                                                                   segs, &count);
        // rc stays -1 when the build fails, so one failure branch covers both cases. A logged st
        // of 0 means the build worked and the submit was refused.
        int rc = -1;
        if (st == 0) {
            const tx_submit_request req{.kind = TX_SUBMIT_SHORTBURST,
                                        .channel = r.lane,
                                        .shortburst = &sb,
                                        .kind_tag = 1 + TX_KIND_BCAST_REPAIR};
            rc = transmitter_submit(t, &req);
        }
        if (st != 0 || rc != 0) {
            const log_kv kv[] = {log_kv_str("mode", mode), log_kv_i32("st", st), log_kv_hex("union", r.union_mask)};
            arq_log(LOG_WARN, "bcast_repair_build_failed", kv, std::size(kv));
            return 0;
        }
        // Each set bit stands for one missing frame, so a union of 0x0B reports 3 frames.
        return uint32_t(std::popcount(r.union_mask));
    }
    tx_transmission tx{};
    static bulk_segment out[BULK_MAX_ITEMS];  // loop thread only
    uint16_t out_count = 0;
    int32_t rung = 0;
    const int32_t layout = channel_plan_profile() == 1 ? 1 : 0;
    const int st = tx_transmission_build_bulk_retransmit_on(&tx, layout, &sender, r.dest, r.payload, uint32_t(r.size),
                                                            nullptr, 0, r.rung, r.union_mask, true, false, &r.crc16,
                                                            out, &out_count, &rung);
    if (st != 0) {
        const log_kv kv[] = {log_kv_str("mode", mode), log_kv_i32("st", st), log_kv_hex("union", r.union_mask)};
        arq_log(LOG_WARN, "bcast_repair_build_failed", kv, std::size(kv));
        return 0;
    }
    // The count is taken before tx_transmission_free, which runs whether or not the submit
    // succeeded.
    const uint32_t frames = tx.plan.frame_count;
    const int rc = seg_tx_submit(sq, &tx, r.lane, 0);
    tx_transmission_free(&tx);
    if (rc != 0) {
        const log_kv kv[] = {log_kv_hex("union", r.union_mask)};
        arq_log(LOG_WARN, "bcast_repair_submit_failed", kv, std::size(kv));
        return 0;
    }
    return frames;
}

}  // namespace

bool bcast_repair_collecting(const sendq *sq, uint64_t now) {
    const bcast_repair_record &r = sq->bcast;
    // The end is inclusive: with window_end 50000 an ask at 50000 still counts, yet a sweep at
    // 50000 may already act on the window.
    return r.staged && r.window_end != 0 && now <= r.window_end;
}

// Works on an empty record too, since free accepts null. The reset also wipes hold_until, which
// ends the hold on further broadcasts.
void bcast_repair_clear(sendq *sq) {
    bcast_repair_record &r = sq->bcast;
    std::free(r.payload);
    r = bcast_repair_record{};
    sendq_holds_publish(sq);
}

void bcast_repair_stage(sendq *sq, const uint8_t *payload, size_t size, uint16_t crc16, int32_t rung, int32_t lane,
                        uint32_t frames, bool short_burst, const char *addressee, int32_t slot_count) {
    event_loop *loop = sq->loop;
    // The early returns here and for a CQ call come before the clear, so an earlier staged
    // broadcast keeps its copy and its window.
    if (!payload || size == 0 || event_loop_listen_only(loop) || event_loop_tx_inhibited(loop)) return;
    const char *dest = addressee && addressee[0] ? addressee : CALLSIGN_BROADCAST;
    // A CQ call is answered, not repaired.
    if (bcast_is_cq_call_token(dest, size > 0 ? payload[0] : 0)) {
        const log_kv kv[] = {log_kv_str("why", "cq_call"), log_kv_hex("crc16", crc16), log_kv_u32("frames", frames),
                             log_kv_str("mode", short_burst ? "sb" : "bulk")};
        arq_log(LOG_INFO, "bcast_repair_not_staged", kv, std::size(kv));
        return;
    }
    // There is room for one record, so staging a new broadcast discards the previous one together
    // with asks not yet re-aired. If the allocation then fails, the record stays empty and
    // unstaged.
    bcast_repair_clear(sq);
    bcast_repair_record &r = sq->bcast;
    r.payload = static_cast<uint8_t *>(std::malloc(size));
    if (!r.payload) return;
    std::memcpy(r.payload, payload, size);
    r.size = size;
    r.staged = true;
    sendq_holds_publish(sq);
    r.short_burst = short_burst;
    r.crc16 = crc16;
    text_copy(r.dest, sizeof r.dest, dest, 10);
    r.frames = frames;
    r.rung = rung;
    r.lane = lane;
    r.slot_count = slot_count;
    r.slots_attached = slot_count > 0;
    const log_kv kv[] = {log_kv_hex("crc16", crc16), log_kv_u32("frames", frames)};
    arq_log(LOG_INFO, "bcast_repair_staged", kv, std::size(kv));
}

void bcast_repair_open_window(sendq *sq, uint64_t now) {
    bcast_repair_record &r = sq->bcast;
    // A second call leaves an open window where it is, so asks already being collected keep their
    // deadline.
    if (!r.staged || r.window_end) return;
    // Asks get their full time after the reply slots. With slots spanning 5000 ms the window ends
    // 27000 ms from now; without slots, 22000 ms.
    const uint64_t slots_ms = r.slot_count > 0 ? reply_slots_span_ms(!r.short_burst, r.slot_count) : 0;
    r.window_end = now + slots_ms + k_window_ms;
    sendq_holds_publish(sq);
    // The hold end is fixed here. Later extensions and busy redraws move window_end but leave
    // hold_until alone.
    if (r.slots_attached) r.hold_until = r.window_end;
    const log_kv kv[] = {log_kv_hex("crc16", r.crc16), log_kv_u32("frames", r.frames),
                         log_kv_u64("window_ms", k_window_ms), log_kv_u64("slots_ms", slots_ms)};
    arq_log(LOG_INFO, "bcast_repair_armed", kv, std::size(kv));
}

bool bcast_repair_consume(sendq *sq, bool bulk, uint64_t missing, int32_t lane, const char *asker, uint64_t now) {
    bcast_repair_record &r = sq->bcast;
    // bulk == short_burst means the ask is for the other transmission kind, so it cannot refer to
    // the staged broadcast.
    if (!r.staged || !missing || bulk == r.short_burst || !r.window_end || now > r.window_end) return false;
    if (lane != ask_lane_of(r.lane)) return false;
    // Refuses asks naming frames beyond the broadcast. With 5 frames, 0x10 passes, while 0x20 >> 5
    // is 1 and is refused. The test is limited to 1..63 because shifting a 64-bit value by 64 or
    // more is undefined.
    if (r.frames >= 1 && r.frames <= 63 && (missing >> r.frames) != 0) return false;
    // Merging with OR makes repeated asks harmless: 0x05 and then 0x04 leave the union at 0x05,
    // and each frame goes out once.
    r.union_mask |= missing;
    rx_reply_slots_say_again_heard(sq->loop, r.crc16);
    const log_kv kv[] = {log_kv_str("from", asker ? asker : ""), log_kv_hex("missing", missing),
                         log_kv_hex("union", r.union_mask)};
    arq_log(LOG_INFO, "bcast_repair_ask_heard", kv, std::size(kv));
    return true;
}

bool bcast_repair_holds_broadcast(sendq *sq, uint64_t now, uint16_t *crc, uint64_t *until, bool *first) {
    bcast_repair_record &r = sq->bcast;
    // Broadcasts without reply slots do not hold back the next one, and before the window opens
    // hold_until is still 0.
    if (!r.staged || !r.slots_attached || !r.hold_until) return false;
    const bool asked = r.union_mask != 0;
    const bool all = rx_reply_slots_all_confirmed_crc(sq->loop, r.crc16);
    if (!reply_slots_holds_broadcast(true, all, asked, now, r.hold_until)) return false;
    if (crc) *crc = r.crc16;
    // Once somebody has asked, the reported end moves 22000 ms later, which leaves room for the
    // repair itself.
    if (until) *until = asked ? r.hold_until + k_ask_hold_ms : r.hold_until;
    if (first) *first = false;
    return true;
}

void bcast_repair_sweep(sendq *sq, uint64_t now) {
    bcast_repair_record &r = sq->bcast;
    if (!r.staged || !r.window_end || now < r.window_end) return;
    event_loop *loop = sq->loop;
    // With no asks the window is extended on the first expiry and the copy freed on the second. A
    // window expiring at 30000 reopens until 90000, and asks heard in that time are still merged.
    if (!r.union_mask) {
        if (r.extended) {
            bcast_repair_clear(sq);
            return;
        }
        r.extended = true;
        r.window_end = now + k_extend_ms;
        sendq_holds_publish(sq);
        const log_kv kv[] = {log_kv_hex("crc16", r.crc16), log_kv_u64("extend_ms", k_extend_ms)};
        arq_log(LOG_INFO, "bcast_repair_window_extended", kv, std::size(kv));
        return;
    }
    // Inhibited transmission drops the repair at once, unlike a busy channel, which merely
    // postpones it.
    if (event_loop_tx_inhibited(loop) || event_loop_tx_inhibit_phase(loop) == 1) {
        const log_kv kv[] = {log_kv_hex("crc16", r.crc16), log_kv_hex("union", r.union_mask)};
        arq_log(LOG_INFO, "bcast_repair_dropped_inhibit", kv, std::size(kv));
        bcast_repair_clear(sq);
        return;
    }
    if (channel_busy(sq, now)) {
        // The record and its union survive the redraw, so asks heard before the new end still join
        // this repair.
        r.window_end = bcast_busy_redraw(loop, now);
        sendq_holds_publish(sq);
        return;
    }
    const uint32_t frames = reair(sq, r);
    if (frames) {
        const log_kv kv[] = {log_kv_str("mode", r.short_burst ? "sb" : "bulk"), log_kv_hex("crc16", r.crc16),
                             log_kv_hex("union", r.union_mask), log_kv_u32("frames", frames)};
        arq_log(LOG_INFO, "bcast_repair_tx", kv, std::size(kv));
        // The MAC state changes only after frames were really submitted; from then on channel_busy
        // sees a state other than idle.
        el_mac_state_set(loop, MAC_STATE_TX_TRANSMISSION, "TICK", "BCAST_REPAIR");
    }
    bcast_repair_clear(sq);  // the union is re-aired once
}
