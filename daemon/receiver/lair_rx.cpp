// Logical-air reception: on the simulated frames air the audio thread hands the receiver frame
// records instead of audio. Sync notes become detections as the audio detectors would make them,
// the capture advances with zeros so timing and dispatch work unchanged, and each job gets the
// true air block of its burst attached (lair_result) so the decoder needs no demodulation.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/audio/null_audio.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/receiver/receiver_internal.h"

namespace {

enum : uint8_t { LAIR_SYNC_NOTE = 1, LAIR_PAYLOAD = 2 };

constexpr uint64_t k_entry_life = 720000;  // 60 s at 12000 Hz after the burst's end
constexpr uint64_t k_bulk_pre = 352;
constexpr uint64_t k_grid_window = 16384;  // a note this close to a grid frame start belongs to it
constexpr uint64_t k_grid_run_out = 20480;
constexpr uint64_t k_deadline_slack = 2048;
constexpr float k_no_snr = -127.0f;
// A record's burst span is its length in samples: never negative, never a minute of air.
constexpr int32_t k_span_max = 720000;
constexpr int64_t k_drop_log_every_ms = 10000;

float note_score(float snr_db) { return std::max(1.0f, std::pow(10.0f, snr_db / 20.0f)); }

uint64_t sync_of(uint64_t base, int32_t offset) {
    const int64_t s = int64_t(base) + int64_t(offset);
    return s > 0 ? uint64_t(s) : 0;
}

bool alloc_table(receiver *rx) {
    if (!rx->lair) rx->lair = static_cast<lair_entry *>(std::calloc(LAIR_ENTRIES, sizeof(lair_entry)));
    return rx->lair != nullptr;
}

// The entry of a key: its own, else the first free one, else the one with the smallest sync.
lair_entry *entry_for(receiver *rx, uint64_t key, uint8_t lane) {
    lair_entry *t = rx->lair;
    for (size_t i = 0; i < LAIR_ENTRIES; i++)
        if (t[i].in_use && t[i].key == key) return &t[i];
    lair_entry *e = nullptr;
    for (size_t i = 0; i < LAIR_ENTRIES && !e; i++)
        if (!t[i].in_use) e = &t[i];
    if (!e) {
        e = &t[0];
        for (size_t i = 1; i < LAIR_ENTRIES; i++)
            if (t[i].sync < e->sync) e = &t[i];
    }
    std::memset(e, 0, sizeof *e);
    e->in_use = true;
    e->key = key;
    e->lane = lane;
    return e;
}

void apply_note(receiver *rx, lair_entry *e, const air_frame &f, uint64_t base) {
    e->lane = f.lane;
    e->sync = sync_of(base, f.offset);
    e->span = uint32_t(std::max<int32_t>(f.value, 0));
    const float score = note_score(f.level_db);
    const int32_t lane = f.lane;
    if (lane == RX_LANE_EMERGENCY) {
        if (!emerg_recent_near(rx, e->sync)) emerg_cand_offer(rx, e->sync, score, score, 0.0f, f.level_db, false, score);
        return;
    }
    if (lane == RX_LANE_BULK) {
        e->bulk_note_seen = true;
        e->snr_db = f.level_db;
        return;
    }
    const int32_t k = rx_ann_detector(lane);
    if (k < 0) return;
    update_pending(rx, lane, e->sync, rx->ann_len[k], score, channel_plan_center_hz(lane), 0.0f, f.level_db, 1.0f,
                   1.0f);
    rx_lane_state &l = rx->lanes[lane];
    if (l.pending.load(std::memory_order_relaxed) && l.sync_abs.load(std::memory_order_relaxed) == e->sync)
        l.coh = 1.0f;
}

void apply_payload(lair_entry *e, const air_frame &f, uint64_t base) {
    if (e->span == 0) {
        e->lane = f.lane;
        e->sync = sync_of(base, f.offset);
        e->span = uint32_t(std::max<int32_t>(f.value, 0));
    }
    e->has_payload = true;
    e->payload_flag = f.flag != 0;
    // The records come from the network: never copy more than an entry holds.
    e->payload_len = uint16_t(std::min<size_t>(f.payload_len, LAIR_PAYLOAD_MAX));
    std::memcpy(e->payload, f.payload, e->payload_len);
}

void disarm(receiver *rx) { rx->bulk_armed = false; }

// A record must lie in the block it came with: its position inside the block, its span a real
// burst's. Anything else comes from a faulty or hostile node and would put a burst where no
// detection ever reaches it; it is dropped and counted (logged now and then).
bool record_fits(receiver *rx, const air_frame &f, size_t count) {
    if (f.offset >= 0 && size_t(f.offset) < count && f.value >= 0 && f.value <= k_span_max) return true;
    const uint64_t dropped = rx->lair_dropped.fetch_add(1, std::memory_order_relaxed) + 1;
    const int64_t now = int64_t(platform_time_ms());
    if (dropped == 1 || now - rx->lair_drop_logged_ms >= k_drop_log_every_ms) {
        rx->lair_drop_logged_ms = now;
        const log_kv kv[] = {log_kv_i32("offset", f.offset), log_kv_i32("span", f.value),
                             log_kv_u64("block", count),      log_kv_u64("key", f.key),
                             log_kv_u32("lane", f.lane),      log_kv_u64("dropped", dropped)};
        log_write_kv(LOG_WARN, LOG_CAT_PROTO_RX, "lair_record_dropped", kv, std::size(kv));
    }
    return false;
}

}  // namespace

void lair_table_free(receiver *rx) {
    std::free(rx->lair);
    rx->lair = nullptr;
}

void receiver_set_logical(receiver *rx, bool on) {
    if (!rx) return;
    if (on) {
        alloc_table(rx);
    } else if (rx->lair) {
        std::memset(rx->lair, 0, LAIR_ENTRIES * sizeof(lair_entry));
    }
    rx->logical.store(on, std::memory_order_relaxed);
}

bool receiver_is_logical(const receiver *rx) { return rx && rx->logical.load(std::memory_order_relaxed); }

uint64_t receiver_lair_dropped(const receiver *rx) {
    return rx ? rx->lair_dropped.load(std::memory_order_relaxed) : 0;
}

void receiver_feed_frames(receiver *rx, size_t count, const air_frame *frames, size_t frame_count) {
    if (!rx || count == 0) return;
    if (!rx->logical.load(std::memory_order_relaxed)) rx->logical.store(true, std::memory_order_relaxed);
    if (!alloc_table(rx)) return;
    const uint64_t base = rx->head.load(std::memory_order_relaxed);
    // The capture reaches each record's own position before the record is applied, as audio
    // would: a burst's earlier frame is then dispatched before the next frame's sync competes
    // with it on the same lane. Records come in air order; one out of order is applied at once.
    static const float zeros[RX_BLOCK_MAX] = {};
    size_t fed = 0;
    const auto feed_to = [&](size_t to) {
        while (fed < to) {
            const size_t n = std::min<size_t>(RX_BLOCK_MAX, to - fed);
            receiver_feed(rx, zeros, n);
            fed += n;
        }
    };
    for (size_t i = 0; frames && i < frame_count; i++) {
        const air_frame &f = frames[i];
        if (f.kind != LAIR_SYNC_NOTE && f.kind != LAIR_PAYLOAD) continue;
        if (f.kind == LAIR_SYNC_NOTE && f.lane >= RX_LANES) continue;
        if (!record_fits(rx, f, count)) continue;
        feed_to(size_t(f.offset));
        lair_entry *e = entry_for(rx, f.key, f.lane);
        if (f.kind == LAIR_PAYLOAD)
            apply_payload(e, f, base);
        else
            apply_note(rx, e, f, base);
    }
    feed_to(count);
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    for (size_t i = 0; i < LAIR_ENTRIES; i++) {
        lair_entry &e = rx->lair[i];
        if (e.in_use && e.sync + e.span + k_entry_life < head) std::memset(&e, 0, sizeof e);
    }
}

void lair_bulk_pass(receiver *rx) {
    if (!rx->config.bulk_armed_only || !rx->bulk_armed || !rx->lair) return;
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    const uint64_t origin = rx->grid_origin;
    if (head > origin + uint64_t(rx->grid.starts[rx->grid_count]) + k_grid_run_out) {
        disarm(rx);
        return;
    }
    if (!rx->frame0_found && head > origin + uint64_t(rx->grid.starts[1]) + k_grid_window) {
        const log_kv kv[] = {log_kv_u64("origin", origin), log_kv_u64("head", head)};
        if (rx->grid_provisional)
            log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_RX, "rx_bulk_provisional_arm_expired", kv, std::size(kv));
        else
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_bulk_frame0_missing_abort", kv, std::size(kv));
        disarm(rx);
        return;
    }
    for (;;) {
        lair_entry *note = nullptr;
        for (size_t i = 0; i < LAIR_ENTRIES; i++) {
            lair_entry &e = rx->lair[i];
            if (!e.in_use || e.lane != RX_LANE_BULK || !e.bulk_note_seen || e.bulk_note_consumed) continue;
            if (e.sync + k_bulk_pre > head) continue;
            if (!note || e.sync < note->sync) note = &e;
        }
        if (!note) return;
        int32_t frame = -1;
        for (int32_t j = 0; j < int32_t(rx->grid_count) && frame < 0; j++) {
            const uint64_t at = origin + uint64_t(rx->grid.starts[j]);
            if ((note->sync > at ? note->sync - at : at - note->sync) <= k_grid_window) frame = j;
        }
        if (frame < 0) {
            note->bulk_note_consumed = true;
            continue;
        }
        rx_lane_state &l = rx->lanes[RX_LANE_BULK];
        if ((!rx->frame0_found && frame != 0) || l.pending.load(std::memory_order_relaxed)) return;
        note->bulk_note_consumed = true;
        update_pending(rx, RX_LANE_BULK, note->sync, k_bulk_pre, note_score(note->snr_db),
                       channel_plan_center_hz(RX_LANE_BULK), 0.0f, k_no_snr, 1.0f, 0.0f);
        if (l.pending.load(std::memory_order_relaxed) && l.sync_abs.load(std::memory_order_relaxed) == note->sync) {
            l.coh = 1.0f;
            l.deadline = std::max(l.deadline, head + k_deadline_slack);
        }
        return;
    }
}

void lair_attach(receiver *rx, decode_job *job) {
    auto *result = static_cast<lair_result *>(std::calloc(1, sizeof(lair_result)));
    if (!result) return;
    job->lair = result;
    const lair_entry *best = nullptr;
    uint64_t best_d = 0;
    for (size_t i = 0; rx->lair && i < LAIR_ENTRIES; i++) {
        const lair_entry &e = rx->lair[i];
        if (!e.in_use || e.lane != uint8_t(job->lane)) continue;
        const uint64_t d = e.sync > job->sync_abs ? e.sync - job->sync_abs : job->sync_abs - e.sync;
        if (d > e.span / 2) continue;
        if (!best || d < best_d) {
            best = &e;
            best_d = d;
        }
    }
    if (best && best->has_payload) {
        result->payload_flag = best->payload_flag;
        result->payload_len = best->payload_len;
        std::memcpy(result->payload, best->payload, best->payload_len);
        return;
    }
    const log_kv kv[] = {log_kv_str("ch", rx_lane_name(job->lane)), log_kv_u64("sync_abs", job->sync_abs),
                         log_kv_bool("announced", best != nullptr)};
    log_write_kv(LOG_WARN, LOG_CAT_PROTO_RX, "lair_job_without_result", kv, std::size(kv));
}
