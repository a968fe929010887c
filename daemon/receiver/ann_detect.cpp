// Announce sync detection: the per-block pass over the newest 4096 samples, correlating every
// active announce lane against its sync template at three frequency hypotheses, with a CFAR
// threshold, a broadband-disturbance test and the floors the other detectors read.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "daemon/dsp/nb_excise.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/receiver_internal.h"

const rx_band RX_ANN_LANE_BANDS[RX_ANN_DETECTORS] = {{400, 700}, {750, 1050}, {1100, 1400}, {2065, 2335}};

// Both ends are inclusive and rounded inward, so no bin outside the band is taken. At 8000 Hz with
// 4096 points, 400 to 700 Hz becomes bins 205 to 358. A band narrower than one bin can give lo
// above hi, which leaves the callers' loops empty.
void rx_band_bins(rx_band b, float fs, size_t n, size_t cap, size_t *lo, size_t *hi) {
    *lo = size_t(std::ceil(double(b.lo) * double(n) / fs));
    *hi = std::min(size_t(std::floor(double(b.hi) * double(n) / fs)), cap);
}

namespace {

using band = rx_band;

const band *const k_lane_band = RX_ANN_LANE_BANDS;
constexpr band k_guard_band[] = {RX_ANN_GAP_BANDS[0], RX_ANN_GAP_BANDS[1]};  // the two below 1100 Hz
constexpr band k_ann_floor_band = {400, 1400};
constexpr band k_bulk_floor_band = {1500, 2900};
// The bulk band on either side of the announce lane inside it (BULK_ANN, detector 3). An announce
// frame there leaves them at the floor; an OFDM burst fills them as much as the lane itself.
constexpr int32_t k_bulk_ann_detector = 3;
// The flanks stop 65 Hz short of the lane at 2065 to 2335 Hz on either side, which limits how much
// of an announce leaks into them.
constexpr band k_bulk_flanks[] = {{1500, 2000}, {2400, 2900}};
constexpr float k_ofdm_flank_over_floor = 2.0f;  // 3 dB: the flanks carry a signal
constexpr float k_ofdm_flank_of_lane = 0.25f;    // within 6 dB of the lane: not a narrow announce
// An offset hypothesis must beat the zero one by more than a tenth to win.
constexpr float k_offset_weight = 1.0f / 1.1f;
constexpr float k_floor_step = 0.005f;
constexpr float k_floor_jump_db = 6.0f;
constexpr uint64_t k_tail = 64;   // lags need this many samples after the sync
constexpr uint64_t k_fine = 16;   // fine search half-width around the coarse best lag
// Medians over fewer entries than this are not used; the tests that need them are skipped.
constexpr uint64_t k_min_hist = 16;


bool bin_in(band b, size_t k, float fs, size_t n) {
    const double f = double(k) * fs / double(n);
    return f >= b.lo && f <= b.hi;
}

// Sized for RX_FFT, so it may only be given the spectrum of a steady pass. The factor 4 is the
// squared doubling of one-sided bins, which puts the result on the scale of the analytic signal's
// mean power.
double band_power(const cf32 *x, band b, float fs) {
    size_t lo, hi;
    rx_band_bins(b, fs, RX_FFT, RX_FFT / 2 - 1, &lo, &hi);
    double s = 0.0;
    for (size_t k = lo; k <= hi; k++) s += double(cf32_norm(x[k]));
    return 4.0 * s / (double(RX_FFT) * double(RX_FFT));
}


// The negated comparison also drops NaN. The count runs on past the ring size: it picks the slot
// to overwrite and tells rx_median how many entries are filled.
void hist_push(float *hist, uint64_t *count, float value) {
    if (!(value > 0.0f) || !std::isfinite(value)) return;
    hist[*count % RX_POWER_HIST] = value;
    (*count)++;
}

// Moves a dB floor towards level unless level is a jump above it.
void floor_follow(float *floor_db, bool *set, float level) {
    // The first level is taken whole. After that a drop of any size is followed slowly, but a rise
    // of 6 dB or more is ignored, so a signal does not lift the floor: from -60 dB, a level of -50
    // changes nothing and -58 moves it to -59.99.
    if (!*set) {
        *floor_db = level;
        *set = true;
    } else if (level < *floor_db + k_floor_jump_db) {
        *floor_db += k_floor_step * (level - *floor_db);
    }
}

bool lane_active(int32_t k) {
    const plan_slot *slot = channel_plan_slot(ANN_SLOT_CH[k]);
    return slot && slot->enabled && slot->waveform == SLOT_WAVEFORM_ANNOUNCE;
}

// The span is half-open, so one that begins exactly where the cooldown ends is not busy.
bool lane_busy(const receiver *rx, int32_t k, uint64_t lo, uint64_t hi) {
    const rx_lane_state &l = rx->lanes[ANN_SLOT_CH[k]];
    return l.pending.load(std::memory_order_relaxed) || (l.cooldown_lo < hi && lo < l.cooldown_hi);
}


// The zero-offset score alone feeds the CFAR statistics, although the lags compete on the best of
// three hypotheses.
float lag_score0(const cf32 *c[6], size_t v) {
    return std::sqrt(cf32_norm(c[0][v])) + std::sqrt(cf32_norm(c[1][v]));
}

}  // namespace

// Bins that lie RX_ANN_DEC apart are added together before a short inverse transform. Folding in
// frequency keeps only evenly spaced lags, and detect_lane reads entry m as lag 16 * m. Results go
// to ann_dec with the hypothesis times two plus the template part as index.
void ann_coarse_correlate(receiver *rx, int32_t k) {
    const float fs = rx->config.sample_rate;
    const band b = k_lane_band[k];
    // The lane's bins, once: the products outside its band are not taken.
    size_t first = RX_HALF_BINS, last = 0;
    for (size_t bin = 0; bin < RX_HALF_BINS; bin++)
        if (bin_in(b, bin, fs, RX_FFT)) first = std::min(first, bin), last = bin;
    for (size_t h = 0; h < RX_ANN_VARIANTS; h++) {
        for (size_t p = 0; p < 2; p++) {
            cf32 acc[RX_ANN_DEC] = {};
            const cf32 *t = rx->ann_spec[k][h][p];
            for (size_t bin = first; bin <= last && first < RX_HALF_BINS; bin++) {
                // These are a sixteenth of the weights 1 and 2 in ann_lane_correlate, making up
                // for the shorter transform, because detect_lane compares fine scores directly
                // with the coarse best.
                const float w = (bin == 0 || bin == RX_HALF_BINS - 1) ? 0.0625f : 0.125f;
                const cf32 m = cf32_mul(rx->ann_spec_x[bin], t[bin]);
                acc[bin % RX_ANN_DEC] = cf32_add(acc[bin % RX_ANN_DEC], cf32{w * m.re, w * m.im});
            }
            fft_radix2(acc, rx->ann_dec[h * 2 + p], RX_ANN_DEC, true);
        }
    }
}

namespace {



// Values of one block, worked out once and shared by the lanes. start is the absolute position of
// window sample 0, n the samples held and fft the power of two they are padded to; fft equal to
// RX_FFT selects the steady path.
struct pass {
    uint64_t start, head;
    size_t n, fft;
    float floor_amp, rms;
    bool bulk_band_wide;  // an OFDM burst fills the bulk band: BULK_ANN hears no announce in it
};

// Power per hertz of a band of the window's spectrum (band_power's units).
double band_density(const cf32 *x, band b, float fs) { return band_power(x, b, fs) / double(b.hi - b.lo); }

// Whether the bulk band around BULK_ANN holds a wideband signal: its flanks well over the floor and
// about as dense as the lane. Floors are band_level figures (half band_power's scale) over their band.
bool bulk_band_wide(const receiver *rx, const cf32 *x, float fs) {
    // Floors are brought to band_power's scale and to one hertz before comparing, as the bands
    // differ in width. The announce floor stands in until a bulk floor exists; with neither, the
    // lane keeps listening.
    double floor = 0.0;
    if (rx->bulk_floor_set)
        floor = 2.0 * std::pow(10.0, double(rx->bulk_floor_db) / 10.0) / double(k_bulk_floor_band.hi - k_bulk_floor_band.lo);
    else if (rx->ann_floor_set)
        floor = 2.0 * std::pow(10.0, double(rx->ann_floor_db) / 10.0) / double(k_ann_floor_band.hi - k_ann_floor_band.lo);
    if (!(floor > 0.0)) return false;
    double flanks = 0.0;  // the fuller flank: a fade may empty the other
    for (band b : k_bulk_flanks) flanks = std::max(flanks, band_density(x, b, fs));
    const double lane = band_density(x, k_lane_band[k_bulk_ann_detector], fs);
    // Both tests must pass. With a floor of 1 and a lane density of 20, flanks of 4 clear the
    // floor but not a quarter of the lane, so it still counts as a narrow announce; flanks of 6
    // make it wide.
    return flanks > double(k_ofdm_flank_over_floor) * floor && flanks > double(k_ofdm_flank_of_lane) * lane;
}

// The CFAR threshold at lag v: fed with s0 unless the lane is busy over the lag's span.
float refresh_threshold(receiver *rx, int32_t k, const pass &ps, uint64_t v, float s0, float fallback) {
    // While a frame is pending or cooling down, its own correlation peaks must not raise the noise
    // statistics, so the threshold is read without pushing, or replaced by the fallback when too
    // few scores are held.
    const uint64_t lo = ps.start + v;
    if (lane_busy(rx, k, lo, lo + rx->ann_len[k])) {
        return rx->ann_cfar[k].count >= cfar_min_count(&rx->ann_cfar[k]) ? cfar_threshold(&rx->ann_cfar[k], fallback)
                                                                         : fallback;
    }
    return cfar_push(&rx->ann_cfar[k], s0, fallback);
}

// Time-domain score of the start-up path at lag v against the two template parts (0 Hz only).
float time_score(const receiver *rx, int32_t k, size_t v) {
    const cf32 *a = rx->analytic + v;
    const cf32 *t = rx->ann_tmpl[k];
    // The two template parts are summed apart and only their magnitudes added, so a phase step
    // between them does not cancel the score. Samples before the split land in s[1], which makes
    // no difference to the sum.
    cf32 s[2] = {};
    for (size_t i = 0; i < rx->ann_len[k]; i++)
        s[i < rx->ann_split[k]] = cf32_add(s[i < rx->ann_split[k]], cf32_mul_conj(a[i], t[i]));
    return std::sqrt(cf32_norm(s[0])) + std::sqrt(cf32_norm(s[1]));
}

// Goes from a coarse lag search through the threshold and guard tests, a fine search and a
// time-domain check to the disturbance test, and hands what is left to update_pending. It relies
// on the spectrum and floors that run_announce_sync_detection has prepared for this block.
void detect_lane(receiver *rx, int32_t k, const pass &ps) {
    const int32_t lane = ANN_SLOT_CH[k];
    rx_lane_state &l = rx->lanes[lane];
    const uint64_t len = rx->ann_len[k];
    const float norm = rx->ann_norm[k];
    const bool steady = ps.fft == RX_FFT;
    // Leaving here also keeps the burst out of this lane's CFAR statistics and power history.
    if (k == k_bulk_ann_detector && ps.bulk_band_wide) return;
    const float fallback = rx->ann_cfar[k].floor_factor * ps.floor_amp * norm;
    float thr = fallback;
    float best_score = -1.0f;
    uint64_t best = 0;
    const cf32 *dec[6];
    for (size_t i = 0; i < 6; i++) dec[i] = rx->ann_dec[i];
    float lane_power = 0.0f;

    if (steady) {
        ann_coarse_correlate(rx, k);
        lane_power = float(band_power(rx->ann_spec_x, k_lane_band[k], rx->config.sample_rate));
        // A lag is tried only if the whole sync and k_tail more samples fit. With n 4096 and len
        // 1000 the last one is 3024. On equal scores the earliest lag wins.
        for (uint64_t v = 0; v + len + k_tail <= ps.n; v += 16) {
            const float s = rx_ann_lag_score(dec, v / 16);
            // Refreshed every 32 samples, the same spacing as the start-up path. After the loop
            // thr belongs to the last refreshed lag, not to the best one.
            if (v % 32 == 0) thr = refresh_threshold(rx, k, ps, v, lag_score0(dec, v / 16), fallback);
            if (s > best_score) {
                best_score = s;
                best = v;
            }
        }
    } else {
        rx_ann_lane_analytic(rx, rx->ann_spec_x, ps.fft, k);
        for (uint64_t v = 0; v + len + k_tail <= ps.n; v += 32) {
            const float s = time_score(rx, k, v);
            thr = refresh_threshold(rx, k, ps, v, s, fallback);
            if (s > best_score) {
                best_score = s;
                best = v;
            }
        }
    }

    // Only quiet windows enter the history, so its median stands for the lane without a frame in
    // it.
    if (steady && !lane_busy(rx, k, ps.start, ps.head))
        hist_push(rx->lane_power_hist[k], &rx->lane_power_count[k], lane_power);

    // A second limit tied to the loudness of the whole window, so a strong signal elsewhere raises
    // the bar even when the lane's own threshold is low.
    const float guard = 0.25f * ps.rms * norm;
    const bool trace = ann_trace_on();
    if (trace && best_score > 0.5f * thr) {
        const log_kv kv[] = {log_kv_str("ch", rx_lane_name(lane)), log_kv_u64("sync", ps.start + best),
                             log_kv_u64("head", ps.head), log_kv_f3("score", best_score), log_kv_f3("thr", thr),
                             log_kv_f3("guard", guard)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "ann_trace_window", kv, std::size(kv));
    }
    if (!(best_score > thr && best_score > guard)) return;

    // Fine search around the coarse best lag.
    const uint64_t fine_lo = best > k_fine ? best - k_fine : 0;
    // Keeps the fine search within the lags whose samples are present. When no lag fitted at all,
    // best_score was still -1 and the test above has already returned.
    const uint64_t fine_hi = std::min<uint64_t>(best + k_fine, ps.n - len - k_tail);
    if (steady) {
        // The folded correlation holds only every 16th lag, so the full one is computed just for
        // lanes that passed the coarse tests.
        ann_lane_correlate(rx, k);
        const cf32 *full[6];
        for (size_t i = 0; i < 6; i++) full[i] = rx->corr + i * RX_FFT;
        const uint64_t coarse = best;
        for (uint64_t v = fine_lo; v <= fine_hi; v++) {
            if (v == coarse) continue;
            const float s = rx_ann_lag_score(full, v);
            if (s > best_score) {
                best_score = s;
                best = v;
            }
        }
        // The check below works on the analytic signal, which the steady path has not built until
        // now; the start-up path already has it.
        rx_ann_lane_analytic(rx, rx->ann_spec_x, RX_FFT, k);
    } else {
        const uint64_t coarse = best;
        for (uint64_t v = fine_lo; v <= fine_hi; v++) {
            if (v == coarse) continue;
            const float s = time_score(rx, k, v);
            if (s > best_score) {
                best_score = s;
                best = v;
            }
        }
    }

    // Verification against the time-domain template.
    float offset_hz = 0.0f;
    const cf32 c = psk_sync_correlate(rx->analytic + best, rx->ann_tmpl[k], len, rx->config.sample_rate, &offset_hz);
    double e = 0.0;
    for (uint64_t i = 0; i < len; i++) e += double(cf32_norm(rx->analytic[best + i]));
    const float mag = std::sqrt(cf32_norm(c));
    // Dividing by the template norm and the root of the sync span's energy makes coh independent
    // of loudness. A silent span gives 0 instead of a division by zero.
    const double denom = double(norm) * std::sqrt(e);
    const float coh = denom > 0.0 ? float(double(mag) / denom) : 0.0f;

    // Broadband disturbance test.
    bool reject = false;
    float lam = 0.0f;
    const float m_ratio = best_score / thr;
    if (rx->lane_power_count[k] >= k_min_hist && norm > 0.0f && len > 0) {
        const float med = rx_median(rx->lane_power_hist[k], rx->lane_power_count[k]);
        // The energy of the span that the template does not explain.
        const double residual = e - double(mag / norm) * double(mag / norm);
        if (med > 0.0f && residual > 0.0) {
            // The residual level relative to the lane's usual level. A residual of four times the
            // median power per sample gives lam 2, which rejects a score of 1.5 times the
            // threshold, since 1.1 * 1.5 is 1.65.
            lam = float(std::sqrt(residual / (double(len) * med)));
            if (steady) {
                // This overwrites rx->analytic, so it has to follow the correlation and the energy
                // sum. The smaller level counts: a rise seen in the lane but not in the gaps
                // between lanes is not a broadband disturbance. A result of 0 means no
                // measurement.
                const float f = free_level_at(rx, rx->ann_spec_x, best, len);
                if (f > 0.0f && f < lam) lam = f;
            }
            reject = lam > 1.1f * m_ratio;
        }
    }
    const uint64_t sync = ps.start + best;
    if (trace) {
        std::fprintf(stderr, "LTEST ch=%s sync=%llu m=%.4f lam=%.4f coh=%.3f rej=%d\n", rx_lane_name(lane),
                     static_cast<unsigned long long>(sync), double(m_ratio), double(lam), double(coh), reject ? 1 : 0);
        if (!reject) {
            const log_kv kv[] = {log_kv_str("ch", rx_lane_name(lane)), log_kv_u64("sync", sync),
                                 log_kv_f3("coh", coh), log_kv_f3("score", best_score), log_kv_f3("thr", thr)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "ann_trace_coherence", kv, std::size(kv));
        }
    }
    if (reject || coh < 0.0f) return;
    const float phase = std::atan2(c.im, c.re);
    const float freq = channel_plan_center_hz(lane) + offset_hz;
    update_pending(rx, lane, sync, len, best_score, freq, phase, rx_ann_snr(rx, k, mag), thr, coh);
    // The coherence is stored only if the pending entry is this very sync, so that it is never
    // attached to another candidate.
    if (l.pending.load(std::memory_order_relaxed) && l.sync_abs.load(std::memory_order_relaxed) == sync) l.coh = coh;
}

}  // namespace

// Correlates at every lag by multiplying spectra. Zeroing the bins outside the lane, the upper
// half included, and doubling the rest gives a complex result whose magnitude is the envelope. The
// six results lie one after another in rx->corr, RX_FFT values each, in the order rx_ann_lag_score
// expects.
void ann_lane_correlate(receiver *rx, int32_t k) {
    const float fs = rx->config.sample_rate;
    for (size_t h = 0; h < RX_ANN_VARIANTS; h++) {
        for (size_t p = 0; p < 2; p++) {
            const cf32 *t = rx->ann_spec[k][h][p];
            for (size_t bin = 0; bin < RX_FFT; bin++) {
                float w = 0.0f;
                if (bin < RX_HALF_BINS && bin_in(k_lane_band[k], bin, fs, RX_FFT))
                    w = (bin == 0 || bin == RX_HALF_BINS - 1) ? 1.0f : 2.0f;
                if (w == 0.0f) {
                    rx->fft_work[bin] = {0.0f, 0.0f};
                    continue;
                }
                const cf32 m = cf32_mul(rx->ann_spec_x[bin], t[bin]);
                rx->fft_work[bin] = cf32{w * m.re, w * m.im};
            }
            fft_radix2(rx->fft_work, rx->corr + (h * 2 + p) * RX_FFT, RX_FFT, true);
        }
    }
}

// Gives the level in the gaps between lanes over one span, relative to its median, or 0 if the
// history is short or the span does not fit the window. It uses rx->fft_work and rx->analytic as
// scratch, so earlier contents are lost.
float free_level_at(receiver *rx, const cf32 *spectrum, uint64_t offset, uint64_t length) {
    if (rx->free_power_count < k_min_hist) return 0.0f;
    const float mf = rx_median(rx->free_power_hist, rx->free_power_count);
    if (!(mf > 0.0f) || length == 0 || offset + length > RX_FFT) return 0.0f;
    const float fs = rx->config.sample_rate;
    for (size_t bin = 0; bin < RX_FFT; bin++) {
        bool keep = false;
        if (bin >= 1 && bin < RX_HALF_BINS - 1)
            for (band b : RX_ANN_GAP_BANDS) keep = keep || bin_in(b, bin, fs, RX_FFT);
        rx->fft_work[bin] = keep ? cf32{2.0f * spectrum[bin].re, 2.0f * spectrum[bin].im} : cf32{0.0f, 0.0f};
    }
    fft_radix2(rx->fft_work, rx->analytic, RX_FFT, true);
    double p = 0.0;
    for (uint64_t i = offset; i < offset + length; i++) p += double(cf32_norm(rx->analytic[i]));
    return float(std::sqrt(p / double(length) / double(mf)));
}

void run_announce_sync_detection(receiver *rx) {
    bool active[RX_ANN_DETECTORS];
    bool any = false;
    // The bitwise form does not stop at the first active lane, so each entry of active is filled.
    for (int32_t k = 0; k < int32_t(RX_ANN_DETECTORS); k++) any |= (active[k] = lane_active(k));
    if (!any) return;

    pass ps{};
    ps.head = rx->head.load(std::memory_order_relaxed);
    // Skips the block while the window still reaches into our own transmission. With head 10000
    // and 4096 points the window starts at 5904, so own_tx_end must not be above that. The max
    // keeps the subtraction from wrapping early on.
    if (std::max<uint64_t>(ps.head, RX_FFT) - RX_FFT < rx->own_tx_end) return;
    ps.n = size_t(std::min<uint64_t>(ps.head, RX_FFT));
    if (ps.n < rx->ann_len[0]) return;
    ps.start = ps.head - ps.n;
    // The transform grows with the samples at hand: 2000 are padded to 2048, and 3000 to 4096,
    // which already counts as steady.
    ps.fft = 1;
    while (ps.fft < ps.n) ps.fft *= 2;
    float *w = rx->ann_window;
    // Samples past n must be zero, as the transform reads up to ps.fft of them.
    std::fill(w, w + RX_FFT, 0.0f);
    if (!rx_ring_copy(rx, ps.start, ps.n, w)) return;
    double energy = 0.0;
    // Summed before carriers are cancelled and impulses blanked, so the guard in detect_lane
    // reflects what was really received.
    for (size_t i = 0; i < ps.n; i++) energy += double(w[i]) * double(w[i]);

    bool busy = false;
    for (int32_t k = 0; k < int32_t(RX_ANN_DETECTORS); k++) busy |= active[k] && lane_busy(rx, k, ps.start, ps.head);
    rx_track_interference(rx, w, busy);
    rx_cancel_carriers(rx, w, ps.n, true);
    rx_blank_impulses(w, ps.n);
    rx_lane_health(rx);
    for (int32_t k = 0; k < int32_t(RX_ANN_DETECTORS); k++)
        if (active[k]) rx_look_again(rx, k);

    const float fs = rx->config.sample_rate;
    fft_rfft(w, ps.fft, rx->ann_spec_x, rx->fft_work);
    const bool steady = ps.fft == RX_FFT;
    if (steady) {
        // Unlike the lane histories, this one is also fed while a lane is busy, since the gap
        // bands lie outside the lanes.
        double free = 0.0;
        for (band b : RX_ANN_GAP_BANDS) free += band_power(rx->ann_spec_x, b, fs);
        hist_push(rx->free_power_hist, &rx->free_power_count, float(free));
    }

    // Mean power of a band in dB. Dividing by both the transform length and the sample count keeps
    // the level independent of zero padding, and the small addend limits silence to -120 dB.
    const auto band_level = [&](band b, const cf32 *x) {
        size_t lo, hi;
        rx_band_bins(b, fs, ps.fft, ps.fft / 2 - 1, &lo, &hi);
        double p = 0.0;
        for (size_t bin = lo; bin <= hi; bin++) p += double(cf32_norm(x[bin]));
        p = 2.0 * p / double(ps.fft) / double(ps.n);
        return float(10.0 * std::log10(p + 1e-12));
    };
    floor_follow(&rx->ann_floor_db, &rx->ann_floor_set, band_level(k_ann_floor_band, rx->ann_spec_x));
    if (!rx->bulk_armed) {
        // The bulk floor is measured with the tracked narrow lines notched out.
        const cf32 *x = rx->ann_spec_x;
        // The notching works on a copy because the lanes still need the untouched spectrum
        // afterwards.
        if (rx->bulk_line_count > 0) {
            size_t lo, hi;
            rx_band_bins(k_bulk_floor_band, fs, ps.fft, ps.fft / 2 - 1, &lo, &hi);
            std::copy(rx->ann_spec_x, rx->ann_spec_x + RX_HALF_BINS, rx->half_spectrum);
            nb_line lines[RX_BULK_LINES];
            for (int32_t i = 0; i < rx->bulk_line_count; i++) lines[i] = {rx->bulk_lines[i][0], rx->bulk_lines[i][1]};
            float work[2 * RX_HALF_BINS];
            nb_excise(rx->half_spectrum, lo, hi, fs / float(ps.fft), work, 0, lines, size_t(rx->bulk_line_count));
            x = rx->half_spectrum;
        }
        floor_follow(&rx->bulk_floor_db, &rx->bulk_floor_set, band_level(k_bulk_floor_band, x));
    }

    // guard_amp is the noise reference of rx_ann_snr, so it learns only from full-size windows
    // with no lane busy.
    if (steady && !busy) {
        double g = 0.0;
        size_t count = 0;
        for (band b : k_guard_band) {
            size_t lo, hi;
            rx_band_bins(b, fs, RX_FFT, RX_FFT / 2 - 1, &lo, &hi);
            for (size_t bin = lo; bin <= hi; bin++, count++) g += double(cf32_norm(rx->ann_spec_x[bin]));
        }
        g = count ? g / double(count) : 0.0;
        if (g > 1e-14) {
            const float a = float(std::sqrt(g));
            if (!rx->guard_amp_set) {
                rx->guard_amp = a;
                rx->guard_amp_set = true;
            } else {
                // Here a jump in either direction speeds the tracking up instead of stopping it.
                // From 1.0, a value of 3.0 (9.5 dB) moves it to 1.2, while 1.5 (3.5 dB) moves it
                // only to 1.0025.
                const float jump = std::fabs(20.0f * std::log10(a / rx->guard_amp + 1e-12f));
                rx->guard_amp += (jump > k_floor_jump_db ? 0.1f : k_floor_step) * (a - rx->guard_amp);
            }
        }
    }

    // Taken after floor_follow, so the fallback thresholds use this block's floor. A floor of -60
    // dB gives 0.001.
    ps.floor_amp = std::pow(10.0f, rx->ann_floor_db / 20.0f);
    ps.rms = float(std::sqrt(energy / double(ps.n)));
    // The steady test comes first because bulk_band_wide measures with band_power, which assumes
    // RX_FFT points.
    ps.bulk_band_wide = steady && active[k_bulk_ann_detector] && bulk_band_wide(rx, rx->ann_spec_x, fs);
    for (int32_t k = 0; k < int32_t(RX_ANN_DETECTORS); k++)
        if (active[k]) detect_lane(rx, k, ps);
}

// Sorts a copy, so the ring keeps its order. For an even number it takes the upper middle value:
// 1, 2, 3, 4 give 3. The count must be at least 1; the callers here wait for k_min_hist entries.
float rx_median(const float *hist, uint64_t count) {
    float v[RX_POWER_HIST];
    const size_t m = size_t(std::min<uint64_t>(count, RX_POWER_HIST));
    std::copy(hist, hist + m, v);
    std::sort(v, v + m);
    return v[m / 2];
}

// The weighted score of one lag from six correlation values (hypotheses 0, +16, -16; two parts).
float rx_ann_lag_score(const cf32 *c[6], size_t v) {
    const float s0 = std::sqrt(cf32_norm(c[0][v])) + std::sqrt(cf32_norm(c[1][v]));
    const float s1 = std::sqrt(cf32_norm(c[2][v])) + std::sqrt(cf32_norm(c[3][v]));
    const float s2 = std::sqrt(cf32_norm(c[4][v])) + std::sqrt(cf32_norm(c[5][v]));
    // With s0 at 1.0, an offset score of 1.08 weighs about 0.98 and loses, while 1.2 weighs about
    // 1.09 and wins.
    return std::max(s0, std::max(s1 * k_offset_weight, s2 * k_offset_weight));
}

// Analytic signal of detector k's band from an n-point half spectrum, into rx->analytic.
void rx_ann_lane_analytic(receiver *rx, const cf32 *x, size_t n, int32_t k) {
    // Keeping only the lane's bins of the lower half and doubling them turns the real input into a
    // complex signal. Only the first n values of rx->analytic are written, and rx->fft_work is
    // overwritten.
    const float fs = rx->config.sample_rate;
    for (size_t bin = 0; bin < n; bin++) {
        float w = 0.0f;
        if (bin <= n / 2 && bin_in(k_lane_band[k], bin, fs, n)) w = (bin == 0 || bin == n / 2) ? 1.0f : 2.0f;
        rx->fft_work[bin] = cf32{w * x[bin].re, w * x[bin].im};
    }
    fft_radix2(rx->fft_work, rx->analytic, n, true);
}

// Prefers the guard amplitude and falls back to the CFAR mean until one is set; each reference has
// its own fixed offset. A magnitude 100 times the guard gives 40 - 28.2 = 11.8 dB. The value -127
// means there is no usable reference or no signal, and avoids a logarithm of zero.
float rx_ann_snr(const receiver *rx, int32_t k, float mag) {
    if (rx->guard_amp_set) {
        if (rx->guard_amp < 1e-12f || mag == 0.0f) return -127.0f;
        return 20.0f * std::log10(mag / rx->guard_amp) - 28.2f;
    }
    if (rx->ann_cfar[k].count >= 1) {
        const double mean = cfar_mean(&rx->ann_cfar[k]);
        if (mean < 1e-12 || mag == 0.0f) return -127.0f;
        return float(20.0 * std::log10(double(mag) / mean) - 23.0);
    }
    return -127.0f;
}
