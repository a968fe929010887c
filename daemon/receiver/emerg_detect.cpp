// Emergency sync detection: once per block the newest 15872 samples, low-passed and decimated by
// 8, are correlated with five chirp templates (-24 .. +24 Hz); each template has its own CFAR
// estimator; the best firing hit is refined at full rate and offered to the table of 16
// candidates, which hold bursts until their 130560 samples are captured.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "common/env_settings.h"
#include "common/platform.h"
#include "daemon/dsp/fft_filter.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/receiver/receiver_internal.h"

namespace {

constexpr uint64_t k_lag_step = 6;         // decimated samples between scanned lags
constexpr float k_band_lo_hz = 275.0f;     // the emergency channel after decimation
constexpr float k_band_hi_hz = 375.0f;
constexpr float k_floor_track = 0.005f;
constexpr float k_floor_gate_db = 6.0f;
constexpr float k_fallback_sigmas = 14.0f;  // floor-based threshold while the estimator learns
constexpr float k_guard_ratio = 0.25f;      // a hit must also stand above the window's own level
// An identified call's further copies are taken at this share of the threshold, by the templates
// within half their spacing of the call's offset.
constexpr float k_expected_threshold = 0.85f;
constexpr float k_expected_half_band_hz = 6.0f;
constexpr float k_follow_margin = 2.0f;     // a candidate this strong is being followed
constexpr uint64_t k_fine_back = 48;
constexpr uint64_t k_fine_span = 96;
constexpr uint64_t k_fine_step = 2;
constexpr double k_snr_offset_db = 38.171215;
constexpr float k_no_snr = -127.0f;
constexpr float k_trace_ratio = 0.5f;

// A pinned candidate, or one strong enough that its burst is being followed.
bool followed(const emerg_cand &c) {
    if (!c.used.load(std::memory_order_relaxed)) return false;
    if (c.pinned) return true;
    return c.oob <= 2.0f ? c.seen_margin >= k_follow_margin : c.seen_margin >= 2.0f * c.oob;
}

// Whether a candidate's burst is being followed, so that the estimators must not learn from it.
bool estimators_held(const receiver *rx) {
    for (const emerg_cand &c : rx->emerg_cands)
        if (followed(c)) return true;
    return false;
}

int used_cands(const receiver *rx) {
    int n = 0;
    for (const emerg_cand &c : rx->emerg_cands) n += c.used.load(std::memory_order_relaxed) ? 1 : 0;
    return n;
}

bool near(uint64_t a, uint64_t b) { return (a > b ? a - b : b - a) <= EMERG_NEAR; }

// Full-rate refinement of a coarse sync over +-48 samples; the coarse sync when not captured.
uint64_t fine_sync(receiver *rx, size_t tmpl, uint64_t sync) {
    const uint64_t b = sync > k_fine_back ? sync - k_fine_back : 0;
    const uint64_t span = EMERG_SYNC + k_fine_span;
    if (!rx_ring_copy(rx, b, span, rx->emerg_fine)) return sync;
    const float *full = rx->emerg_full[tmpl];
    double best = -1.0;
    uint64_t at = sync;
    for (uint64_t k = 0; k <= k_fine_span; k += k_fine_step) {
        const double s = std::fabs(double(rx_dot(full, rx->emerg_fine + k, EMERG_SYNC)));
        if (s > best) {
            best = s;
            at = b + k;
        }
    }
    return at;
}

// Correlation magnitude of decimated template j at decimated lag d.
float corr_at(const receiver *rx, size_t j, const float *y, uint64_t d) {
    return std::fabs(rx_dot(rx->emerg_dec[j], y + d, EMERG_DEC_TAPS));
}

}  // namespace

bool emerg_trace_on() { return env_settings_get().emerg_detect_trace; }

bool rx_distress_covers(const receiver *rx, uint64_t abs) {
    if (!rx) return false;
    for (const emerg_cand &c : rx->emerg_cands)
        if (followed(c) && abs >= c.sync && abs < c.sync + EMERG_SYNC + EMERG_PAYLOAD) return true;
    // A followed burst already captured waits as a job for its span.
    for (const emerg_job &j : rx->emerg_jobs)
        if (j.used && (j.pinned || j.margin >= k_follow_margin) && abs >= j.start && abs < j.start + j.count)
            return true;
    return false;
}

bool emerg_recent_near(const receiver *rx, uint64_t sync) {
    for (uint64_t r : rx->emerg_recent)
        if (r != 0 && near(r, sync)) return true;
    return false;
}

void run_emergency_sync_detection(receiver *rx) {
    const plan_slot *slot = channel_plan_slot(RX_LANE_EMERGENCY);
    if (!slot || !slot->enabled) return;
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    if (std::max<uint64_t>(head, EMERG_WINDOW) - EMERG_WINDOW < rx->own_tx_end) return;
    emerg_serve_pin_request(rx);
    if (head < EMERG_SYNC) return;
    const uint64_t start = head >= EMERG_WINDOW ? head - EMERG_WINDOW : 0;
    const uint64_t n = head - start;
    float *x = rx->emerg_win;
    if (!rx_ring_copy(rx, start, n, x)) return;

    double energy = 0.0;
    for (uint64_t i = 0; i < n; i++) energy += double(x[i]) * double(x[i]);
    // Front end: low-pass and decimate by 8, then keep 275 .. 375 Hz. The low-pass outputs of the
    // last pass at the same sample positions are the same numbers: they are taken, not computed
    // again (the window slides by whole blocks, so they line up).
    float *y = rx->emerg_y, *lp = rx->emerg_lowpass;
    uint64_t m = 0;
    if (rx->emerg_lowpass_count && start >= rx->emerg_lowpass_start &&
        (start - rx->emerg_lowpass_start) % EMERG_DECIM == 0) {
        const uint64_t shift = (start - rx->emerg_lowpass_start) / EMERG_DECIM;
        if (shift < rx->emerg_lowpass_count) {
            m = rx->emerg_lowpass_count - shift;
            std::memmove(lp, lp + shift, m * sizeof(float));
        }
    }
    const uint64_t outputs = n >= EMERG_TAPS ? (n - EMERG_TAPS) / EMERG_DECIM + 1 : 0;
    m = std::min(m, outputs);
    for (; m < outputs; m++) lp[m] = rx_dot(rx->emerg_taps, x + EMERG_DECIM * m, EMERG_TAPS);
    rx->emerg_lowpass_start = start;
    rx->emerg_lowpass_count = m;
    std::copy(lp, lp + m, y);
    const float dec_rate = rx->config.sample_rate / float(EMERG_DECIM);
    fft_filter_bandpass_real_nopad(y, size_t(m), dec_rate, k_band_lo_hz, k_band_hi_hz, nullptr);
    double band = 0.0;
    for (uint64_t i = 0; i < m; i++) band += double(y[i]) * double(y[i]);
    band = m ? band / double(m) : 0.0;
    const float level = float(10.0 * std::log10(band + 1e-12));
    if (!rx->emerg_floor_set) {
        rx->emerg_floor_db = level;
        rx->emerg_floor_set = true;
    } else if (level < rx->emerg_floor_db + k_floor_gate_db) {
        rx->emerg_floor_db += k_floor_track * (level - rx->emerg_floor_db);
    }
    const float floor_amp = std::pow(10.0f, rx->emerg_floor_db / 20.0f);
    const double out_of_band = energy / double(n) - band;
    const float u = out_of_band > 0.0 ? float(std::sqrt(out_of_band)) : 0.0f;
    const bool held = estimators_held(rx);
    const rx_lane_state &lane0 = rx->lanes[RX_LANE_EMERGENCY];

    float best[EMERG_TEMPLATES] = {}, thr[EMERG_TEMPLATES] = {};
    uint64_t lag[EMERG_TEMPLATES] = {};
    uint64_t last_d = 0;
    bool scanned = false;
    for (size_t j = 0; j < EMERG_TEMPLATES; j++) {
        const float fallback = k_fallback_sigmas * floor_amp * rx->emerg_norm[j];
        thr[j] = fallback;
        for (uint64_t d = 0; d + EMERG_DEC_TAPS <= m; d += k_lag_step) {
            const uint64_t p = start + EMERG_DECIM * d;
            const float D = corr_at(rx, j, y, d);
            const bool learn = !held && !(p >= lane0.cooldown_lo && p < lane0.cooldown_hi) && p >= rx->emerg_scan_end;
            if (!learn) {
                thr[j] = cfar_threshold(&rx->emerg_cfar[j], fallback);
            } else {
                thr[j] = cfar_push(&rx->emerg_cfar[j], D, fallback);
                if (j == 0 && u > 1e-9f && D > 1e-6f) cfar_push(&rx->emerg_oob_cfar, u, 0.0f);
            }
            if (D > best[j]) {
                best[j] = D;
                lag[j] = EMERG_DECIM * d;
            }
            last_d = d;
            scanned = true;
        }
    }
    if (scanned) rx->emerg_scan_end = std::max(rx->emerg_scan_end, start + EMERG_DECIM * (last_d + k_lag_step));

    const float rms = float(std::sqrt(energy / double(n)));
    int chosen = -1;
    float chosen_ratio = 0.0f;
    const bool expecting = head < rx->emerg_expect_until;
    for (size_t j = 0; j < EMERG_TEMPLATES; j++) {
        const float guard = k_guard_ratio * rms * rx->emerg_norm[j];
        if (expecting && std::fabs(rx->emerg_shift[j] - rx->emerg_expect_hz) <= k_expected_half_band_hz)
            thr[j] *= k_expected_threshold;
        const bool fire = best[j] > guard && best[j] > thr[j];
        if (emerg_trace_on() && best[j] > k_trace_ratio * thr[j])
            std::fprintf(stderr,
                         "EDT head=%llu tmpl=%+.0f best_d_abs=%llu score=%.4g thr=%.4g guard=%.4g fire=%d cands=%d\n",
                         (unsigned long long)head, double(rx->emerg_shift[j]), (unsigned long long)(start + lag[j]),
                         double(best[j]), double(thr[j]), double(guard), fire ? 1 : 0, used_cands(rx));
        if (!fire) continue;
        const float ratio = best[j] / thr[j];
        if (chosen < 0 || ratio > chosen_ratio) {
            chosen = int(j);
            chosen_ratio = ratio;
        }
    }
    if (chosen < 0) return;
    const size_t a = size_t(chosen);
    const uint64_t sync = fine_sync(rx, a, start + lag[a]);

    float snr = k_no_snr;
    if (rx->emerg_cfar[a].count >= 1) {
        const double mean = cfar_mean(&rx->emerg_cfar[a]);
        if (mean >= 1e-12 && best[a] > 0.0f) snr = float(20.0 * std::log10(double(best[a]) / mean) - k_snr_offset_db);
    }
    float oob = 0.0f;
    const double oob_mean = cfar_mean(&rx->emerg_oob_cfar);
    if (rx->emerg_oob_cfar.count >= 512 && oob_mean > 0.0) oob = float(double(u) / oob_mean);
    if (emerg_recent_near(rx, sync)) return;
    emerg_cand_offer(rx, sync, best[a], best[a] / thr[a], rx->emerg_shift[a], snr, false, oob);
}

void emerg_cand_offer(receiver *rx, uint64_t sync, float score, float margin, float hint_hz, float snr_db,
                      bool pinned, float oob) {
    emerg_cand *cands = rx->emerg_cands;
    // The same burst already held: merge.
    for (size_t i = 0; i < EMERG_CANDS; i++) {
        emerg_cand &c = cands[i];
        if (!c.used.load(std::memory_order_relaxed) || !near(c.sync, sync)) continue;
        if (!c.pinned && !pinned) {
            if (margin > c.margin) {
                c.sync = sync;
                c.score = score;
                c.margin = margin;
                c.seen_score = score;
                c.seen_margin = margin;
                c.oob = oob;
                c.hint_hz = hint_hz;
                c.snr_db = snr_db;
            }
        } else if (!c.pinned && pinned) {
            c.pinned = 1;
            c.shadowed = 0;
            c.sync = sync;
            c.score = score;
            c.margin = margin;
            c.hint_hz = hint_hz;
            c.snr_db = snr_db;
            for (size_t k = i + 1; k < EMERG_CANDS; k++)
                if (cands[k].used.load(std::memory_order_relaxed) && !cands[k].pinned && near(cands[k].sync, sync))
                    cands[k].used.store(false, std::memory_order_relaxed);
        } else if (c.pinned && !pinned && margin > c.seen_margin) {
            c.seen_score = score;
            c.seen_margin = margin;
            c.oob = oob;
        }
        return;
    }
    bool shadowed = false;
    if (!pinned)
        for (const emerg_cand &c : rx->emerg_cands)
            if (c.used.load(std::memory_order_relaxed) && c.seen_score > 0.0f && c.sync < sync &&
                sync < c.sync + EMERG_BURST)
                shadowed = true;
    int slot = -1;
    for (size_t i = 0; i < EMERG_CANDS && slot < 0; i++)
        if (!cands[i].used.load(std::memory_order_relaxed)) slot = int(i);
    uint64_t replaced = 0;
    if (slot < 0) {
        // Full: evict the weakest unpinned candidate, shadowed ones first.
        int victim = -1;
        for (size_t i = 0; i < EMERG_CANDS; i++) {
            const emerg_cand &c = cands[i];
            if (c.pinned || (shadowed && !c.shadowed)) continue;
            if (victim < 0) {
                victim = int(i);
                continue;
            }
            const emerg_cand &v = cands[victim];
            if (!shadowed && c.shadowed != v.shadowed) {
                if (c.shadowed) victim = int(i);
                continue;
            }
            if (c.margin < v.margin) victim = int(i);
        }
        if (victim < 0) return;
        const emerg_cand &v = cands[victim];
        if (shadowed && !(margin > v.margin)) return;
        if (!shadowed && !pinned && !v.shadowed && !(margin > v.margin)) return;
        slot = victim;
        replaced = v.sync;
    }
    if (emerg_trace_on())
        std::fprintf(stderr,
                     "ECAND take slot=%d sync=%llu score=%.4g margin=%.3g hint=%+.0f shadowed=%d pinned=%d "
                     "replaced=%llu\n",
                     slot, (unsigned long long)sync, double(score), double(margin), double(hint_hz), shadowed ? 1 : 0,
                     pinned ? 1 : 0, (unsigned long long)replaced);
    emerg_cand &c = cands[slot];
    c.pinned = pinned ? 1 : 0;
    c.shadowed = shadowed ? 1 : 0;
    c.sync = sync;
    c.score = score;
    c.margin = margin;
    if (!pinned) {
        c.seen_score = score;
        c.seen_margin = margin;
        c.oob = oob;
    } else {
        c.seen_score = 0.0f;
        c.seen_margin = 0.0f;
        c.oob = 0.0f;
    }
    c.hint_hz = hint_hz;
    c.snr_db = snr_db;
    c.used.store(true, std::memory_order_relaxed);
    rx_lane_state &lane0 = rx->lanes[RX_LANE_EMERGENCY];
    lane0.last_score = score;
    lane0.last_detect_ms = platform_time_ms();
}
