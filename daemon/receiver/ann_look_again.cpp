// Announce look-again: after a failed announce decode, the span its sync's cooldown hid is
// searched once more with the detector's correlation, and a burst found there is offered to the
// pending logic or, when already complete in the ring, dispatched at once. Beside every dispatched
// frame, the places one frame step before and after it, where the other frames of its burst start
// (the next segment of a line, the second copy of an acknowledgement sent twice), are searched at
// a lower threshold: the sync is sought at one known lag there, not anywhere in the stream, and a
// frame the detector missed is decoded (or added to its failed copy) all the same.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

#include "common/log.h"
#include "common/cpu_meter.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/receiver_internal.h"

namespace {

constexpr uint64_t k_block_lags_end = 4032;  // lags of a block end here (64 samples of tail)
constexpr uint64_t k_tail = 63;
constexpr uint64_t k_too_old = 262144;
constexpr uint64_t k_coarse_step = 30;
constexpr float k_fallback_factor = 42.0f;
constexpr float k_shape_ratio = 0.75f;
constexpr float k_level_ratio = 1.1f;
constexpr uint64_t k_min_hist = 16;
// The places beside a dispatched frame: the sync is sought this many lags either side of one frame
// step away (the frame's own sync error and the two stations' clocks), at this share of the
// detector's threshold, once the detector itself has had its passes over the later place and a
// find inside the frame's body has had time to fail (the later frame, found then, is still
// dispatched when it is whole, as if the detector had found it). On noise the best score over so
// few lags stays about half the threshold or below.
constexpr uint64_t k_beside_tol = 32;
constexpr float k_beside_factor = 0.65f;
constexpr uint64_t k_beside_wait = 6144;

struct found_sync {
    bool any = false;
    uint64_t sync = 0;
    float score = -1.0f;
    float guard = 0.0f;
};

// Copies, cleans and transforms the 4096 samples at b; the lane's correlations land in rx->corr.
// False when the block is not wholly in the ring.
bool load_block(receiver *rx, uint64_t b, float *block, double *energy) {
    if (!rx_ring_copy(rx, b, RX_FFT, block)) return false;
    double e = 0.0;
    for (size_t i = 0; i < RX_FFT; i++) e += double(block[i]) * double(block[i]);
    if (energy) *energy = e;
    rx_cancel_carriers_window(rx, block);
    rx_blank_impulses_window(block);
    fft_rfft(block, RX_FFT, rx->ann_spec_x, rx->fft_work);
    return true;
}

// Scans the lags from..to-1 block by block; thr is the fallback, refreshed by the estimator, which
// learns the lags it has not seen when learn is set.
found_sync search_span(receiver *rx, int32_t k, uint64_t from, uint64_t to, float *block, float *thr, bool learn) {
    const uint64_t L = rx->ann_len[k];
    const uint64_t usable = k_block_lags_end - L;
    const uint64_t last_start = to + L > k_block_lags_end + 1 ? to + L - (k_block_lags_end + 1) : 0;
    found_sync best;
    const cf32 *c[6];
    for (size_t i = 0; i < 6; i++) c[i] = rx->corr + i * RX_FFT;
    for (uint64_t b = std::min(from, last_start);;) {
        double eb = 0.0;
        if (!load_block(rx, b, block, &eb)) break;
        ann_lane_correlate(rx, k);
        const uint64_t first = from > b ? from - b : 0;
        const uint64_t last = std::min(to - 1 - b, usable);
        float bs = -1.0f;
        uint64_t bl = first;
        for (uint64_t v = first; v <= last; v += k_coarse_step) {
            const float s = rx_ann_lag_score(c, v);
            const uint64_t at = b + v;
            if (learn && (rx->look_again_fed[k] == 0 || at > rx->look_again_fed[k])) {
                const float s0 = std::sqrt(cf32_norm(c[0][v])) + std::sqrt(cf32_norm(c[1][v]));
                cfar_push(&rx->ann_cfar[k], s0, *thr);
                rx->look_again_fed[k] = at;
            }
            if (s > bs) {
                bs = s;
                bl = v;
            }
        }
        const uint64_t coarse = bl;
        for (uint64_t v = std::max(first, coarse > k_coarse_step ? coarse - k_coarse_step : 0);
             v <= std::min(coarse + k_coarse_step, last); v++) {
            const float s = rx_ann_lag_score(c, v);
            if (s > bs) {
                bs = s;
                bl = v;
            }
        }
        if (bs > best.score) {
            best.any = true;
            best.sync = b + bl;
            best.score = bs;
            best.guard = 0.25f * float(std::sqrt(eb / double(RX_FFT))) * rx->ann_norm[k];
        }
        if (b >= last_start) break;
        b = std::min(b + usable, last_start);
    }
    return best;
}

struct verified {
    bool ok = false;
    float coh = 0.0f, phase = 0.0f, offset_hz = 0.0f, snr_db = -127.0f, d = 0.0f, f = 0.0f;
    // The broadband level over the sync: the free bands' where they show less than the residual.
    float level() const { return (f > 0.0f && f < d) ? f : d; }
};

// The lane's detection threshold now; thr holds the fallback the search refreshed.
float lane_threshold(receiver *rx, int32_t k, float thr) {
    return rx->ann_cfar[k].count >= cfar_min_count(&rx->ann_cfar[k]) ? cfar_threshold(&rx->ann_cfar[k], thr) : thr;
}

// The detector's fallback threshold, from the announce floor.
float fallback_threshold(const receiver *rx, int32_t k) {
    return k_fallback_factor * std::pow(10.0f, rx->ann_floor_db / 20.0f) * rx->ann_norm[k];
}

// Counts one search and the CPU it took since cpu0; returns those microseconds.
uint64_t count_search(receiver *rx, uint64_t cpu0) {
    const uint64_t cpu1 = cpu_meter_thread_cpu_us();
    const uint64_t cpu_us = cpu1 > cpu0 ? cpu1 - cpu0 : 0;
    rx->look_agains.fetch_add(1, std::memory_order_relaxed);
    rx->look_again_cpu_us.fetch_add(cpu_us, std::memory_order_relaxed);
    return cpu_us;
}

verified verify(receiver *rx, int32_t k, uint64_t sync, float *block) {
    verified out;
    const uint64_t L = rx->ann_len[k];
    const uint64_t c0 = sync + L > k_block_lags_end ? sync + L - k_block_lags_end : 0;
    if (!load_block(rx, c0, block, nullptr)) return out;
    rx_ann_lane_analytic(rx, rx->ann_spec_x, RX_FFT, k);
    const uint64_t at = sync - c0;
    const cf32 c = psk_sync_correlate(rx->analytic + at, rx->ann_tmpl[k], L, rx->config.sample_rate, &out.offset_hz);
    double e = 0.0;
    for (uint64_t i = 0; i < L; i++) e += double(cf32_norm(rx->analytic[at + i]));
    const float mag = std::sqrt(cf32_norm(c));
    const float norm = rx->ann_norm[k];
    const double denom = double(norm) * std::sqrt(e);
    out.coh = denom > 0.0 ? float(double(mag) / denom) : 0.0f;
    out.phase = std::atan2(c.im, c.re);
    out.snr_db = rx_ann_snr(rx, k, mag);
    if (rx->lane_power_count[k] >= k_min_hist && L > 0 && norm > 0.0f) {
        const float m = rx_median(rx->lane_power_hist[k], rx->lane_power_count[k]);
        if (m > 0.0f) {
            const double r = e - double(mag / norm) * double(mag / norm);
            out.d = float(std::sqrt(std::max(0.0, r) / (double(m) * double(L))));
        }
    }
    out.f = free_level_at(rx, rx->ann_spec_x, at, L);
    out.ok = true;
    return out;
}

bool in_ring(const std::atomic<uint64_t> *ring, uint64_t sync) {
    for (size_t i = 0; i < RX_HIST; i++)
        if (ring[i].load(std::memory_order_relaxed) == sync) return true;
    return false;
}

bool found_by_search(const receiver *rx, int32_t k, uint64_t sync) {
    const uint64_t *ring = rx->searched_finds[k];
    return std::find(ring, ring + RX_HIST, sync) != ring + RX_HIST;
}

// Whether a search may be made around the dispatched sync w now: always around the detector's own
// finds; around a search's find unless it failed, and on a lane saturated with failures only once
// it decoded.
enum class around { now, later, never };
around search_around(const receiver *rx, int32_t k, uint64_t w) {
    if (!found_by_search(rx, k, w) || in_ring(rx->ann_ok[k], w)) return around::now;
    if (in_ring(rx->ann_fail[k], w)) return around::never;
    return rx->saturated[k].load(std::memory_order_relaxed) ? around::later : around::now;
}

// Offers the found sync; "pending", "dispatched" or "refused". A sync taken is kept as a search's
// find.
const char *offer_found(receiver *rx, int32_t k, uint64_t sync, float score, float thr, const verified &v);

const char *offer(receiver *rx, int32_t k, uint64_t sync, float score, float thr, const verified &v) {
    const char *outcome = offer_found(rx, k, sync, score, thr, v);
    if (std::string_view(outcome) != "refused")
        rx->searched_finds[k][rx->searched_count[k]++ % RX_HIST] = sync;
    return outcome;
}

const char *offer_found(receiver *rx, int32_t k, uint64_t sync, float score, float thr, const verified &v) {
    const int32_t lane = ANN_SLOT_CH[k];
    rx_lane_state &l = rx->lanes[lane];
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    const float freq = channel_plan_center_hz(lane) + v.offset_hz;
    const uint64_t L = rx->ann_len[k];
    const auto pending_here = [&] {
        return l.pending.load(std::memory_order_relaxed) && l.sync_abs.load(std::memory_order_relaxed) == sync;
    };
    if (head < sync + rx_payload_samples(rx, lane)) {
        update_pending(rx, lane, sync, L, score, freq, v.phase, v.snr_db, thr, v.coh);
        if (!pending_here()) return "refused";
        l.coh = v.coh;
        return "pending";
    }
    // Complete already: dispatch it now, around the lane's own detection, which is kept.
    struct saved_state {
        bool pending;
        uint64_t sync_abs;
        float score, margin, phase, offset_hz, snr_db, coh, mix_hz;
        uint64_t span, deadline, fm_k, cooldown_lo, cooldown_hi, last_dispatched;
        bool on_grid;
        float last_offset_hz, last_score;
        uint64_t last_detect_ms;
        int32_t dispatched;
    };
    const saved_state s = {l.pending.load(std::memory_order_relaxed),
                           l.sync_abs.load(std::memory_order_relaxed),
                           l.score, l.margin, l.phase, l.offset_hz, l.snr_db, l.coh, l.mix_hz,
                           l.span, l.deadline, l.fm_k, l.cooldown_lo, l.cooldown_hi, l.last_dispatched,
                           l.on_grid, l.last_offset_hz, l.last_score, l.last_detect_ms, l.dispatched};
    l.pending.store(false, std::memory_order_relaxed);
    l.on_grid = false;
    update_pending(rx, lane, sync, L, score, freq, v.phase, v.snr_db, thr, v.coh);
    const char *outcome = "refused";
    if (pending_here()) {
        l.coh = v.coh;
        // Whole in the ring already: the wait for its samples is over, however far back it lies.
        l.deadline = std::max(l.deadline, head + 1);
        const int32_t before = l.dispatched;
        try_dispatch_pending(rx, lane);
        if (l.dispatched != before) outcome = "dispatched";
    }
    const uint64_t cd_lo = l.cooldown_lo, cd_hi = l.cooldown_hi, last = l.last_dispatched;
    const int32_t dispatched = l.dispatched;
    l.sync_abs.store(s.sync_abs, std::memory_order_relaxed);
    l.score = s.score;
    l.margin = s.margin;
    l.phase = s.phase;
    l.offset_hz = s.offset_hz;
    l.snr_db = s.snr_db;
    l.coh = s.coh;
    l.mix_hz = s.mix_hz;
    l.span = s.span;
    l.deadline = s.deadline;
    l.fm_k = s.fm_k;
    l.on_grid = s.on_grid;
    l.last_offset_hz = s.last_offset_hz;
    l.last_score = s.last_score;
    l.last_detect_ms = s.last_detect_ms;
    l.dispatched = s.dispatched;
    if (cd_hi >= s.cooldown_hi) {
        l.cooldown_lo = cd_lo;
        l.cooldown_hi = cd_hi;
        l.last_dispatched = last;
        l.dispatched = dispatched;
    } else {
        l.cooldown_lo = s.cooldown_lo;
        l.cooldown_hi = s.cooldown_hi;
        l.last_dispatched = s.last_dispatched;
    }
    l.pending.store(s.pending, std::memory_order_release);
    return outcome;
}

// Whether the lane has dispatched, or holds pending, a sync within a template's length of at.
bool sync_near(const receiver *rx, int32_t k, uint64_t at) {
    const uint64_t L = rx->ann_len[k];
    const auto near = [&](uint64_t s) { return s != 0 && (s > at ? s - at : at - s) < L; };
    for (const ann_dispatch &d : rx->ann_history[k])
        if (near(d.sync_abs)) return true;
    const rx_lane_state &l = rx->lanes[ANN_SLOT_CH[k]];
    return l.pending.load(std::memory_order_relaxed) && near(l.sync_abs.load(std::memory_order_relaxed));
}

// A sync the lane dispatched inside frame w's own body that then failed to decode (most often w's
// data looking like a sync, found by the look-again) no longer holds its cooldown over from, where
// the frame after w starts.
void yield_inside(receiver *rx, int32_t k, uint64_t w, uint64_t from) {
    rx_lane_state &l = rx->lanes[ANN_SLOT_CH[k]];
    const uint64_t inner = l.last_dispatched;
    if (!(inner > w && inner + rx->ann_len[k] < from && l.cooldown_hi > from)) return;
    for (const std::atomic<uint64_t> &failed : rx->ann_fail[k])
        if (failed.load(std::memory_order_relaxed) == inner) {
            l.cooldown_hi = from;
            return;
        }
}

// The places one frame step before and after each dispatched frame, searched once the later one
// has passed the detector; a place where the lane already holds a sync is left to it.
void look_beside(receiver *rx, int32_t k) {
    uint64_t *list = rx->look_beside_list[k];
    const uint64_t L = rx->ann_len[k];
    const int32_t lane = ANN_SLOT_CH[k];
    for (size_t i = 0; i < RX_LOOK_AGAIN; i++) {
        const uint64_t w = list[i];
        if (w == 0) continue;
        bool dispatched = false;
        for (const ann_dispatch &d : rx->ann_history[k]) dispatched |= d.sync_abs == w;
        const uint64_t head = rx->head.load(std::memory_order_relaxed);
        const around now = search_around(rx, k, w);
        if (!dispatched || now == around::never || head > w + k_too_old) {
            list[i] = 0;
            continue;
        }
        if (now == around::later || head < w + ANN_FRAME_STEP + k_beside_tol + 1 + L + k_tail + k_beside_wait)
            continue;
        list[i] = 0;
        struct place {
            const char *side;
            uint64_t at;
        };
        const place places[] = {{"before", w >= ANN_FRAME_STEP ? w - ANN_FRAME_STEP : 0}, {"after", w + ANN_FRAME_STEP}};
        for (const place &p : places) {
            if (p.at < RX_FFT + k_beside_tol || sync_near(rx, k, p.at) || rx_distress_covers(rx, p.at)) continue;
            const uint64_t from = p.at - k_beside_tol, to = p.at + k_beside_tol + 1;
            // The sought lags lie after the station's own transmission (an answer to it comes
            // soon after: its first frame may start within a block of the transmission's end).
            if (head + RX_FFT - from > k_too_old || from < rx->own_tx_end) continue;
            const uint64_t cpu0 = cpu_meter_thread_cpu_us();
            float thr = fallback_threshold(rx, k);
            const found_sync f = search_span(rx, k, from, to, rx->look_block, &thr, false);
            const float low = k_beside_factor * lane_threshold(rx, k, thr);
            const char *outcome = "weak";
            verified v;
            if (f.any && f.score > f.guard && f.score > low) {
                v = verify(rx, k, f.sync, rx->look_block);
                if (v.ok) {
                    // A frame weaker than the one beside it is what is sought here, so only the
                    // detector's broadband test applies, against the lowered threshold.
                    const float lam = v.level();
                    if (lam > 0.0f && lam > k_level_ratio * f.score / low) {
                        outcome = "level";
                    } else {
                        if (p.at > w) yield_inside(rx, k, w, from);
                        outcome = offer(rx, k, f.sync, f.score, low, v);
                    }
                }
            }
            const uint64_t cpu_us = count_search(rx, cpu0);
            const log_kv kv[] = {log_kv_str("ch", rx_lane_name(lane)), log_kv_u64("beside_sync", w),
                                 log_kv_str("side", p.side), log_kv_u64("at", p.at), log_kv_str("outcome", outcome),
                                 log_kv_u64("sync_abs", f.any ? f.sync : 0), log_kv_f3("score", f.any ? f.score : 0.0f),
                                 log_kv_f3("thr", low), log_kv_f3("coh", v.ok ? v.coh : 0.0f),
                                 log_kv_u64("cpu_us", cpu_us)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_ann_look_beside", kv, std::size(kv));
        }
    }
}

}  // namespace

void rx_look_again(receiver *rx, int32_t k) {
    // Collect what the workers reported since the last pass.
    uint64_t *list = rx->look_again_list[k];
    for (std::atomic<uint64_t> &slot : rx->look_again_inbox[k]) {
        const uint64_t w = slot.exchange(0);
        if (w == 0) continue;
        uint64_t *empty = std::find(list, list + RX_LOOK_AGAIN, uint64_t(0));
        if (empty != list + RX_LOOK_AGAIN) *empty = w;
    }
    look_beside(rx, k);
    const int32_t lane = ANN_SLOT_CH[k];
    const uint64_t L = rx->ann_len[k];
    for (size_t i = 0; i < RX_LOOK_AGAIN; i++) {
        const uint64_t w = list[i];
        if (w == 0) continue;
        const ann_dispatch *mine = nullptr;
        for (const ann_dispatch &d : rx->ann_history[k])
            if (d.sync_abs == w) mine = &d;
        if (!mine || found_by_search(rx, k, w)) {  // a search's find that failed: searched no further
            list[i] = 0;
            continue;
        }
        const float failed_coh = mine->coh;
        const uint64_t from = w + L;
        uint64_t to = w + rx_payload_samples(rx, lane);
        for (const ann_dispatch &d : rx->ann_history[k])
            if (d.sync_abs > w && d.sync_abs >= L) to = std::min(to, d.sync_abs - L);
        if (from >= to) {
            list[i] = 0;
            continue;
        }
        const uint64_t head = rx->head.load(std::memory_order_relaxed);
        if (head < to + L + k_tail) continue;
        list[i] = 0;
        if (head + RX_FFT - from > k_too_old || std::max<uint64_t>(from, RX_FFT) - RX_FFT < rx->own_tx_end) continue;

        const uint64_t cpu0 = cpu_meter_thread_cpu_us();
        float *block = rx->look_block;
        float thr = fallback_threshold(rx, k);
        const found_sync f = search_span(rx, k, from, to, block, &thr, true);
        thr = lane_threshold(rx, k, thr);
        const char *outcome = "weak";
        verified v;
        if (f.any && f.score > f.guard && f.score > thr) {
            v = verify(rx, k, f.sync, block);
            if (v.ok) {
                const float lam = v.level();
                if (v.coh < 0.0f || v.coh < k_shape_ratio * failed_coh) {
                    outcome = "shape";
                } else if (lam > 0.0f && lam > k_level_ratio * f.score / thr) {
                    outcome = "level";
                } else {
                    rx_lane_state &l = rx->lanes[lane];
                    // The failed burst's cooldown must not refuse a sync inside it.
                    if (w == l.last_dispatched && from < l.cooldown_hi) l.cooldown_hi = from;
                    outcome = offer(rx, k, f.sync, f.score, thr, v);
                }
            }
        }
        const uint64_t cpu_us = count_search(rx, cpu0);
        const log_kv kv[] = {log_kv_str("ch", rx_lane_name(lane)), log_kv_u64("failed_sync", w),
                             log_kv_f3("failed_coh", failed_coh), log_kv_u64("from", from), log_kv_u64("to", to),
                             log_kv_str("outcome", outcome),  log_kv_u64("sync_abs", f.any ? f.sync : 0),
                             log_kv_f3("score", f.any ? f.score : 0.0f), log_kv_f3("thr", thr),
                             log_kv_f3("coh", v.ok ? v.coh : 0.0f), log_kv_u64("cpu_us", cpu_us)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_ann_look_again", kv, std::size(kv));
    }
}
