// Pending detections: every detector offers its syncs through update_pending, which keeps one
// detection per lane (refined, replaced or refused); try_dispatch_pending copies a detection's
// span out of the ring once it is whole and hands it to the daemon as a decode job.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/arena.h"
#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/receiver_internal.h"

namespace {

constexpr uint64_t k_ann_grid_step = ANN_FRAME_STEP;  // one short-burst segment
constexpr uint64_t k_ann_grid_slack = 25;
constexpr uint64_t k_deadline_slack = 2048;
constexpr uint64_t k_ann_pre = 8120;    // samples kept before an announce sync
constexpr uint64_t k_ann_guard = 456;   // tail of the lane's previous burst
// A bulk frame's span reaches up to this far past its detected sync on both sides: the decoder
// finds the preamble itself, and a sync placed a little early must not cut the frame's end. The
// span goes as soon as k_bulk_tail samples past the frame are in, before the next frame of the
// burst can be detected (its preamble is 352 samples long), so that one never displaces it.
constexpr uint64_t k_bulk_margin = 1024;
constexpr uint64_t k_bulk_tail = 128;
constexpr uint64_t k_slide_limit = 32;  // a refinement this far needs a clearly better score
constexpr float k_slide_ratio = 1.2f;
constexpr float k_shape_ratio = 0.75f;
constexpr float k_offset_warn_hz = 50.0f;
constexpr uint64_t k_offset_warn_every_ms = 10000;
constexpr uint8_t k_no_frame = 255;

void trace(const char *event, const log_kv *kv, size_t n) {
    if (ann_trace_on()) log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, event, kv, n);
}

void refuse_pair(const char *event, int32_t lane, uint64_t sync, uint64_t pend, float score, float pend_score,
                 bool with_pend_score) {
    const log_kv kv[] = {log_kv_str("ch", rx_lane_name(lane)), log_kv_u64("sync", sync), log_kv_u64("pend_sync", pend),
                         log_kv_f3("score", score), log_kv_f3("pend_score", pend_score)};
    trace(event, kv, with_pend_score ? 5 : 4);
}

void evict_trace(const char *event, int32_t lane, uint64_t sync, uint64_t evicted, float score, float ev_score) {
    const log_kv kv[] = {log_kv_str("ch", rx_lane_name(lane)), log_kv_u64("sync", sync),
                         log_kv_u64("evicted_sync", evicted), log_kv_f3("score", score),
                         log_kv_f3("evicted_score", ev_score)};
    trace(event, kv, std::size(kv));
}

uint64_t abs_diff(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// The detection's own values, as a take or a refinement writes them.
void set_detection(receiver *rx, int32_t lane, uint64_t sync, uint64_t span, float score, float offset, float phase,
                   float snr_db, float noise) {
    rx_lane_state &l = rx->lanes[lane];
    l.sync_abs.store(sync, std::memory_order_relaxed);
    l.score = score;
    l.margin = noise > 0.0f ? score / noise : 0.0f;
    l.phase = phase;
    l.offset_hz = offset;
    l.snr_db = snr_db;
    l.coh = 0.0f;
    l.mix_hz = 0.0f;
    l.deadline = sync + span + rx_payload_samples(rx, lane) + k_deadline_slack;
}

void take(receiver *rx, int32_t lane, uint64_t sync, uint64_t span, float score, float offset, float phase,
          float snr_db, float noise, bool on_grid) {
    rx_lane_state &l = rx->lanes[lane];
    l.fm_k = 0;
    l.on_grid = on_grid;
    l.span = span;
    set_detection(rx, lane, sync, span, score, offset, phase, snr_db, noise);
    l.last_offset_hz = offset;
    l.last_score = score;
    const uint64_t now = platform_time_ms();
    l.last_detect_ms = now;
    l.pending.store(true, std::memory_order_release);
    if (std::fabs(offset) > k_offset_warn_hz && now - rx->offset_warn_ms[lane] > k_offset_warn_every_ms) {
        rx_level_event_send(rx, 0, lane, offset);
        rx->offset_warn_ms[lane] = now;
    }
}

// The same burst seen again: kept only when stronger; its span, grid mark and time stay.
void refine(receiver *rx, int32_t lane, uint64_t sync, uint64_t span, float score, float offset, float phase,
            float snr_db, float noise) {
    if (score > rx->lanes[lane].score) set_detection(rx, lane, sync, span, score, offset, phase, snr_db, noise);
}

bool fzevra_carriage_lane(int32_t lane) {
    const plan_slot *slot = channel_plan_slot(lane);
    return lane == RX_LANE_ANNOUNCE_0 && slot && slot->enabled && slot->waveform == SLOT_WAVEFORM_FZEVRA;
}

bool grid_in_use(const receiver *rx) { return rx->bulk_armed && rx->grid_count != 0; }

int32_t grid_nearest(const receiver *rx, uint64_t sync) {
    return bulk_arm_grid_nearest(&rx->grid, int64_t(sync) - int64_t(rx->grid_origin));
}

// The number of codewords of a FZevra carriage burst, read from its first codeword slot
// (6, the largest burst, when it cannot be read).
uint64_t carriage_codewords(receiver *rx, rx_lane_state &l, bool *read) {
    const uint64_t stride = rx->fz_stride;
    const uint64_t from = l.sync_abs.load(std::memory_order_relaxed) + l.span;
    uint64_t k = 6;
    *read = false;
    const arena_position mark = arena_mark(rx->fz_arena);
    auto *real = static_cast<float *>(arena_alloc(rx->fz_arena, stride * sizeof(float)));
    auto *cplx = static_cast<cf32 *>(arena_alloc(rx->fz_arena, stride * sizeof(cf32)));
    if (real && cplx && rx_ring_copy(rx, from, stride, real)) {
        for (uint64_t i = 0; i < stride; i++) cplx[i] = {real[i], 0.0f};
        uint64_t got = 0;
        if (fzevra_carriage_peek_burst_k(cplx, stride, &rx->fz_params, l.phase, rx->fz_arena, &got)) {
            k = got;
            *read = true;
        }
    }
    arena_reset_to(rx->fz_arena, mark);
    return k;
}

struct span_choice {
    uint64_t start, count, pre, guard, n;
};

// The span of the pending burst; false while it must wait for more samples.
bool choose_span(receiver *rx, int32_t lane, span_choice *s) {
    rx_lane_state &l = rx->lanes[lane];
    const uint64_t sync = l.sync_abs.load(std::memory_order_relaxed);
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    s->n = rx_payload_samples(rx, lane);
    s->pre = 0;
    s->guard = 0;
    if (lane == RX_LANE_BULK) {
        const plan_slot *slot = channel_plan_slot(RX_LANE_BULK);
        if (slot && slot->enabled && channel_plan_profile() == 1 && grid_in_use(rx)) {
            const int32_t j = grid_nearest(rx, sync);
            const int64_t step = rx->grid.starts[j + 1] - rx->grid.starts[j];
            if (step > 0 && uint64_t(step) <= s->n) s->n = uint64_t(step);
        }
        if (channel_plan_profile() == 1) {
            s->start = sync;
            s->count = s->n;
        } else {
            s->pre = std::min(sync, k_bulk_margin);
            s->start = sync - s->pre;
            if (head < sync + s->n + k_bulk_tail) return false;
            s->count = std::min(s->pre + s->n + k_bulk_margin, head - s->start);
            return true;
        }
    } else if (fzevra_carriage_lane(lane)) {
        if (l.fm_k == 0) {
            if (head < sync + l.span + rx->fz_stride) return false;
            bool read = false;
            l.fm_k = carriage_codewords(rx, l, &read);
            const log_kv kv[] = {log_kv_u64("sync_abs", sync), log_kv_u64("codewords", l.fm_k),
                                 log_kv_bool("read", read)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_fm_burst_len", kv, std::size(kv));
        }
        s->n = rx->fz_stride * l.fm_k;
        s->start = sync + l.span;
        s->count = s->n;
    } else {
        s->pre = std::min(sync, k_ann_pre);
        s->start = sync - s->pre;
        s->count = s->pre + s->n;
        const int32_t k = rx_ann_detector(lane);
        if (k >= 0) {
            uint64_t prev = 0;
            bool have = false;
            for (const ann_dispatch &d : rx->ann_history[k])
                if (d.sync_abs != 0 && d.sync_abs < sync && (!have || d.sync_abs > prev)) {
                    prev = d.sync_abs;
                    have = true;
                }
            if (have && s->start < prev + k_ann_guard) s->guard = std::min(prev + k_ann_guard - s->start, s->count);
        }
    }
    return head >= s->start + s->count;
}

void book_dispatch(receiver *rx, int32_t lane, const span_choice &s) {
    rx_lane_state &l = rx->lanes[lane];
    const uint64_t sync = l.sync_abs.load(std::memory_order_relaxed);
    l.dispatched++;
    l.cooldown_lo = sync > l.span ? sync - l.span : 0;
    if (fzevra_carriage_lane(lane))
        l.cooldown_hi = s.start + s.n;
    else if (lane == RX_LANE_BULK)
        l.cooldown_hi = sync + s.n - l.span;
    else
        l.cooldown_hi = sync + s.n;
    l.last_dispatched = sync;
    const int32_t k = rx_ann_detector(lane);
    if (k >= 0) {
        rx->ann_history[k][rx->ann_history_count[k] % RX_DISPATCH_HIST] = {sync, l.coh};
        rx->ann_history_count[k]++;
        // The frames beside it in its burst are looked for where they start.
        uint64_t *beside = rx->look_beside_list[k];
        uint64_t *empty = std::find(beside, beside + RX_LOOK_AGAIN, uint64_t(0));
        if (empty != beside + RX_LOOK_AGAIN && !fzevra_carriage_lane(lane)) *empty = sync;
    }
    l.pending.store(false, std::memory_order_release);
    l.on_grid = false;
    rx->dispatches.fetch_add(1, std::memory_order_relaxed);
    const log_kv kv[] = {log_kv_str("ch", rx_lane_name(lane)), log_kv_u64("sync_abs", sync),
                         log_kv_f3("margin", l.margin),   log_kv_f3("margin_db", rx_margin_db(l.margin)),
                         log_kv_f3("coh", l.coh),         log_kv_f3("offset_hz", l.offset_hz),
                         log_kv_f3("snr_db", l.snr_db),   log_kv_u64("samples", s.n),
                         log_kv_u64("fm_k", fzevra_carriage_lane(lane) ? l.fm_k : 0)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_dispatch", kv, std::size(kv));
}

decode_job *make_job(receiver *rx, int32_t lane, const span_choice &s, float *samples) {
    rx_lane_state &l = rx->lanes[lane];
    auto *job = static_cast<decode_job *>(std::calloc(1, sizeof(decode_job)));
    if (!job) return nullptr;
    const uint64_t sync = l.sync_abs.load(std::memory_order_relaxed);
    job->lane = lane;
    job->offset_hz = l.offset_hz;
    job->score = l.score;
    job->snr_db = l.snr_db;
    job->phase = l.phase;
    job->coh = l.coh;
    job->mix_hz = l.mix_hz;
    job->rung = rx->expected_bulk_rate;
    job->frame_index = k_no_frame;
    if (lane == RX_LANE_BULK && grid_in_use(rx)) {
        const int32_t j = grid_nearest(rx, sync);
        job->rung = rx->grid.rungs[j];
        job->frame_index = uint8_t(rx->grid.first_frame + j);
        if (!rx->frame0_found) {
            rx->frame0_found = true;
            const int64_t origin = int64_t(sync) - rx->grid.starts[j];
            rx->grid_origin = origin > 0 ? uint64_t(origin) : 0;
        }
    }
    job->samples = samples;
    job->count = s.count;
    job->pre = s.pre;
    job->guard = s.guard;
    job->sync_abs = sync;
    job->start_abs = s.start;
    job->own_tx_end = rx->own_tx_end;
    job->fm_k = fzevra_carriage_lane(lane) ? uint8_t(l.fm_k) : 0;
    job->in_distress = rx_ann_detector(lane) >= 0 && rx_distress_covers(rx, sync) ? 1 : 0;
    if (rx->logical.load(std::memory_order_relaxed)) lair_attach(rx, job);
    return job;
}

}  // namespace

double rx_margin_db(float margin) { return margin > 1e-6f ? 20.0 * std::log10(double(margin)) : -120.0; }

void update_pending(receiver *rx, int32_t lane, uint64_t sync, uint64_t span, float score, float frequency_hz,
                    float phase, float snr_db, float noise, float coh) {
    if (!rx || lane < 0 || lane >= int32_t(RX_LANES)) return;
    rx_lane_state &l = rx->lanes[lane];
    const float offset = frequency_hz - channel_plan_center_hz(lane);
    const bool announce = rx_is_announce_lane(lane);
    const bool on_grid = announce && l.last_dispatched != 0 &&
                         abs_diff(sync, l.last_dispatched + k_ann_grid_step) < k_ann_grid_slack;
    if (sync >= l.cooldown_lo && sync < l.cooldown_hi) {
        const log_kv kv[] = {log_kv_str("ch", rx_lane_name(lane)), log_kv_u64("sync", sync),
                             log_kv_u64("cd_lo", l.cooldown_lo), log_kv_u64("cd_hi", l.cooldown_hi)};
        trace("ann_trace_cooldown_rejected", kv, std::size(kv));
        return;
    }
    if (!l.pending.load(std::memory_order_relaxed)) {
        take(rx, lane, sync, span, score, offset, phase, snr_db, noise, on_grid);
        return;
    }
    const uint64_t pend = l.sync_abs.load(std::memory_order_relaxed);
    const uint64_t d = abs_diff(sync, pend);
    bool compete = false;
    if (l.on_grid) {
        if (!on_grid) {
            refuse_pair("ann_trace_refuse_offgrid", lane, sync, pend, score, l.score, false);
            return;
        }
        if (d < span) {
            refine(rx, lane, sync, span, score, offset, phase, snr_db, noise);
            return;
        }
        compete = true;
    } else if (on_grid) {
        evict_trace("ann_trace_grid_snap", lane, sync, pend, score, l.score);
        take(rx, lane, sync, span, score, offset, phase, snr_db, noise, on_grid);
        return;
    } else if (d < span) {
        if (d > k_slide_limit && announce && score < k_slide_ratio * l.score) {
            refuse_pair("ann_trace_refuse_slide", lane, sync, pend, score, l.score, true);
            return;
        }
        refine(rx, lane, sync, span, score, offset, phase, snr_db, noise);
        return;
    } else {
        compete = true;
    }
    if (!compete) return;
    if (announce && coh < k_shape_ratio * l.coh) {
        const log_kv kv[] = {log_kv_str("ch", rx_lane_name(lane)), log_kv_u64("sync", sync), log_kv_f3("coh", coh),
                             log_kv_f3("pend_coh", l.coh)};
        trace("ann_trace_refuse_shape", kv, std::size(kv));
        return;
    }
    if (score <= l.score) {
        refuse_pair("ann_trace_refuse_weaker", lane, sync, pend, score, l.score, true);
        return;
    }
    evict_trace("ann_trace_replace", lane, sync, pend, score, l.score);
    take(rx, lane, sync, span, score, offset, phase, snr_db, noise, on_grid);
}

void try_dispatch_pending(receiver *rx, int32_t lane) {
    rx_lane_state &l = rx->lanes[lane];
    if (!l.pending.load(std::memory_order_relaxed)) return;
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    if (head >= l.deadline) {
        l.pending.store(false, std::memory_order_release);
        const log_kv kv[] = {log_kv_str("ch", rx_lane_name(lane)),
                             log_kv_u64("sync", l.sync_abs.load(std::memory_order_relaxed)),
                             log_kv_u64("timeout", l.deadline), log_kv_u64("head", head)};
        trace("ann_trace_timeout_canceled", kv, std::size(kv));
        return;
    }
    span_choice s{};
    if (!choose_span(rx, lane, &s)) return;
    float *copy = nullptr;
    if (rx->config.on_decode_job) {
        copy = static_cast<float *>(std::malloc(size_t(std::max<uint64_t>(s.count, 1)) * sizeof(float)));
        if (!copy) {
            log_write(LOG_ERROR, LOG_CAT_PROTO_RX, "Receiver: dispatch OOM ch=%s", rx_lane_name(lane));
            return;
        }
    }
    const bool in_ring = s.count == 0 || (copy ? rx_ring_copy(rx, s.start, s.count, copy)
                                               : head >= s.start && head - s.start <= RX_RING_SAMPLES);
    if (!in_ring) {
        std::free(copy);
        l.pending.store(false, std::memory_order_release);
        log_write(LOG_ERROR, LOG_CAT_PROTO_RX, "Receiver: capture_slice failed ch=%s (start=%llu n=%zu head=%llu)",
                  rx_lane_name(lane), (unsigned long long)s.start, size_t(s.count), (unsigned long long)head);
        return;
    }
    if (copy) {
        if (rx_is_announce_lane(lane) && !fzevra_carriage_lane(lane)) {
            rx_cancel_carriers(rx, copy, size_t(s.count), false);
            rx_blank_impulses(copy, size_t(s.count));
        }
        decode_job *job = make_job(rx, lane, s, copy);
        if (!job) {
            std::free(copy);
            log_write(LOG_ERROR, LOG_CAT_PROTO_RX, "Receiver: DecoderJob OOM ch=%s", rx_lane_name(lane));
            return;
        }
        book_dispatch(rx, lane, s);
        rx->config.on_decode_job(job, rx->config.user);
        return;
    }
    book_dispatch(rx, lane, s);
}

bool ann_trace_on() { return env_settings_get().ann_detect_trace; }
