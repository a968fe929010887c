/*
 * Keeps one pending repair ask per loop and steps it from armed to aired to cleared. Arming draws
 * a due time, the sweep airs the ask through mac_emit_repair_ask once that time is near, and the
 * same record then waits for its second and last ask. A covering ask from another station clears
 * it early, as does the loss of the stored partial. Since there is a single record, a newly armed
 * broadcast replaces the one before.
 */
#include "daemon/rxsessions/bcast_ask.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/callsign.h"
#include "daemon/air/mac_emit.h"
#include "daemon/nets/net_traffic.h"
#include "daemon/air/slot_draw.h"
#include "daemon/rxsessions/rx_kept.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_words.h"
#include "daemon/rules/reply_slots.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/kept_partials.h"
#include "daemon/nets/nets.h"

namespace {

constexpr uint32_t k_tag = 0x62636173;  // "bcas"
constexpr uint32_t k_ask_unit_ms = 1800;
constexpr uint32_t k_ask_jitter_ms = 450;
constexpr uint32_t k_busy_unit_ms = 450;
constexpr uint64_t k_busy_guard_ms = 250;
constexpr uint64_t k_second_ask_ms = 35000;
// The sweep may hand over an ask this long before it is due, so a coarse tick does not make it
// late.
constexpr uint64_t k_ahead_ms = 200;

void arq_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_ARQ, event, kv, n);
}

// Null when the loop has no receive sessions; callers treat that as nothing armed.
bcast_ask_record *ask_of(event_loop *loop) {
    rx_sessions *rx = rx_sessions_of(loop);
    return rx ? &rx->bcast_ask : nullptr;
}

// The draw spreads stations that missed the same broadcast, so that they do not all ask in the
// same moment.
uint32_t ask_draw(event_loop *loop, uint32_t entropy) {
    return air_slot_draw(loop, entropy, k_tag, k_ask_unit_ms, k_ask_jitter_ms, rx_heard_draw_slots(loop, 8), SLOT_DRAW_FLOORED);
}

bool busy(event_loop *loop, uint64_t now) {
    return event_loop_mac_state(loop) != MAC_STATE_IDLE || rx_air_hold_why(loop, now) != nullptr;
}

}  // namespace

void bcast_ask_arm(event_loop *loop, const uint8_t *sender, bool bulk, int32_t lane, uint64_t missing,
                   uint32_t frame_count, uint16_t crc16, int32_t reply_slots, uint64_t now) {
    bcast_ask_record *a = ask_of(loop);
    // A zero missing mask means nothing to repair, and a station that may not transmit arms
    // nothing.
    if (!a || !sender || !missing || event_loop_listen_only(loop) || event_loop_tx_inhibited(loop)) return;
    char from[16] = "";
    callsign_decompress(sender, from, sizeof from);
    if (net_foreign_net_traffic(nets_of(loop), from)) {
        const log_kv kv[] = {log_kv_str("sender", from), log_kv_hex("missing", missing)};
        arq_log(LOG_INFO, "bcast_ask_bystander_skipped", kv, std::size(kv));
        return;
    }
    // The older broadcast's ask is dropped whatever its state, even if only its second ask was
    // still to come.
    if (a->armed) {
        const log_kv kv[] = {log_kv_hex("missing", a->missing)};
        arq_log(LOG_INFO, "bcast_ask_superseded", kv, std::size(kv));
    }
    *a = bcast_ask_record{};
    a->armed = true;
    a->bulk = bulk;
    std::memcpy(a->sender, sender, 6);
    a->lane = lane;
    a->frame_count = frame_count;
    a->missing = missing;
    a->crc16 = crc16;
    // The CRC is the same at all receivers of this broadcast, so differing slots have to come from
    // what air_slot_draw adds itself.
    const uint32_t delay = ask_draw(loop, crc16);
    const int32_t slots = std::max(reply_slots, 0);
    a->due = reply_slots_say_again_due_ms(now + delay, slots, 0);  // slots, then 1000 ms more
    const log_kv kv[] = {log_kv_hex("missing", missing), log_kv_u64("due_in_ms", a->due - now),
                         log_kv_i32("slots", slots)};
    arq_log(LOG_INFO, "bcast_ask_armed", kv, std::size(kv));
}

bool bcast_ask_overheard_cede(event_loop *loop, bool bulk, uint64_t theirs, int32_t lane) {
    bcast_ask_record *a = ask_of(loop);
    // Theirs must include each frame we miss. With ours 0110, theirs 1110 leaves nothing over and
    // we cede; theirs 0100 leaves 0010, so our ask stays.
    if (!a || !a->armed || a->bulk != bulk || a->lane != lane || (a->missing & ~theirs) != 0) return false;
    const log_kv kv[] = {log_kv_hex("ours", a->missing), log_kv_hex("theirs", theirs)};
    arq_log(LOG_INFO, "bcast_ask_ceded", kv, std::size(kv));
    *a = bcast_ask_record{};
    return true;
}

uint64_t bcast_busy_redraw(event_loop *loop, uint64_t now) {
    const uint32_t draw =
        air_slot_draw(loop, uint32_t(now), k_tag, k_busy_unit_ms, 0, rx_heard_draw_slots(loop, 12), SLOT_DRAW_EVEN);
    return now + draw + k_busy_guard_ms;
}

void bcast_ask_sweep(event_loop *loop, uint64_t now) {
    bcast_ask_record *a = ask_of(loop);
    // With due at 10000 the sweep acts from 9800 on.
    if (!a || !a->armed || now + k_ahead_ms < a->due) return;
    if (busy(loop, now)) {
        // A busy channel only moves the due time; the attempt count is untouched, so waiting does
        // not use up an ask.
        a->due = bcast_busy_redraw(loop, now);
        return;
    }
    rx_kept_partial *kp = a->bulk ? rx_retx_get(loop, a->sender) : rx_sb_retx_get(loop, a->sender);
    // Without the kept partial, repaired frames would have nothing to be merged into, so the ask
    // is pointless.
    if (!kp || !kp->state) {
        const log_kv kv[] = {log_kv_hex("missing", a->missing)};
        arq_log(LOG_INFO, "bcast_ask_dropped_no_partial", kv, std::size(kv));
        *a = bcast_ask_record{};
        return;
    }
    // Outside bulk the repair turn is passed as one frame; for bulk it is worked out from the
    // missing mask and the partial's top rung.
    int32_t frames = 1;
    if (a->bulk) {
        const bool fzevra = rx_plan_is_fzevra();
        frames = int32_t(bulk_repair_turn_frames_on(fzevra ? 1 : 0, kp->frame_count, kp->top_rung, a->missing,
                                                    fzevra ? 5 : 10));
    }
    char from[16] = "";
    callsign_decompress(a->sender, from, sizeof from);
    // A due time still ahead is passed on as the start time; 0 is passed when it has already come.
    const uint64_t at = a->due > now ? a->due : 0;
    const int rc = mac_emit_repair_ask(loop, a->missing, kp->round, a->bulk ? 1 : 0, a->lane, at, from, frames, now);
    if (rc != 0) {
        const log_kv kv[] = {log_kv_hex("missing", a->missing)};
        arq_log(LOG_WARN, "bcast_ask_submit_failed", kv, std::size(kv));
    } else {
        const log_kv kv[] = {log_kv_hex("missing", a->missing), log_kv_str("from", from),
                             log_kv_u32("attempt", a->attempt)};
        arq_log(LOG_INFO, "bcast_ask_tx", kv, std::size(kv));
    }
    // attempt is 0 on the first ask and 1 on the second, which ends the record. A failed submit
    // counts as an attempt too.
    if (a->attempt >= 1) {
        *a = bcast_ask_record{};
        return;
    }
    a->attempt = 1;
    // Mixing in the clock gives the second ask a different draw from the first; the fixed 35 s
    // leaves time for a repair to arrive.
    a->due = now + ask_draw(loop, uint32_t(a->crc16 ^ uint32_t(now))) + k_second_ask_ms;
}
