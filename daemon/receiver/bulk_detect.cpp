// Bulk and FZevra detection: the bulk OFDM preamble in the bulk band (anywhere, or only where an
// armed grid expects the next frame), the FZevra carriage sync on lane 1 and the FZevra OFDM
// preamble on lane 4 of the FZevra plan. Each looks at the newest 4096 samples of every block.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "common/env_settings.h"
#include "common/log.h"
#include "daemon/dsp/fft_filter.h"
#include "daemon/dsp/nb_excise.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/ofdm.h"
#include "daemon/receiver/receiver_internal.h"

namespace {

constexpr double k_two_pi = 6.283185307179586;
constexpr float k_bulk_lo_hz = 1500.0f, k_bulk_hi_hz = 2900.0f;
constexpr float k_fz_lo_hz = 300.0f, k_fz_hi_hz = 2700.0f;
constexpr uint64_t k_run_out = 20480;       // an armed grid is dropped this long after its end
constexpr uint64_t k_lookback_before = 1400;
constexpr uint64_t k_lookback_in_time = 2696;
constexpr uint64_t k_lookback_end = 1752;
constexpr uint64_t k_frame_before = 16032;
constexpr uint64_t k_frame0_late = 16384;
constexpr uint64_t k_cp = 96;
constexpr uint64_t k_free_refine = 96;
constexpr uint64_t k_window_found = 64, k_window_first = 1400;
constexpr float k_first_coh = 0.6f;
constexpr float k_floor_step = 0.005f;
constexpr float k_floor_jump_db = 6.0f;
constexpr float k_floor_over_db = 3.0f;
constexpr uint64_t k_cfar_every = 15;
constexpr uint64_t k_cfar_full = 63;

bool bulk_trace_on() { return env_settings_get().bulk_detect_trace; }

float cfar_held(const cfar_estimator &e, float fallback) {
    return e.count > k_cfar_full ? e.sigmas * e.deviation_factor * float(cfar_mean(&e)) : fallback;
}

bool lane_idle(const receiver *rx, int32_t lane, uint64_t lo, uint64_t hi) {
    const rx_lane_state &l = rx->lanes[lane];
    return !l.pending.load(std::memory_order_relaxed) && !(l.cooldown_lo < hi && lo < l.cooldown_hi);
}

// |correlation| of the bulk template with y at k.
float corr_at(const cf32 *y, const cf32 *t, size_t L, size_t k) {
    float re = 0.0f, im = 0.0f;
    for (size_t i = 0; i < L; i++) {
        const cf32 c = cf32_mul_conj(y[k + i], t[i]);
        re += c.re;
        im += c.im;
    }
    return std::sqrt(re * re + im * im);
}

// Analytic signal of x[count] restricted to [lo, hi] Hz into y (scratch of 2 * N cf32).
void band_analytic(receiver *rx, const float *x, size_t count, float lo, float hi, cf32 *y, cf32 *work) {
    size_t N = 1;
    while (N < count) N *= 2;
    const float fs = rx->config.sample_rate;
    for (size_t i = 0; i < N; i++) work[i] = {i < count ? x[i] : 0.0f, 0.0f};
    cf32 *spec = work + N;
    fft_radix2(work, spec, N, false);
    for (size_t b = 0; b < N; b++) {
        const double f = double(b) * fs / double(N);
        float w = 0.0f;
        if (b <= N / 2 && f >= lo && f <= hi) w = (b == 0 || b == N / 2) ? 1.0f : 2.0f;
        spec[b] = {w * spec[b].re, w * spec[b].im};
    }
    fft_radix2(spec, work, N, true);
    std::copy(work, work + count, y);
}

}  // namespace

size_t bulk_echo_place(const cf32 *y, size_t n, const cf32 *t, size_t L, size_t k, float c, float T, size_t g,
                       size_t lowest) {
    // A stronger copy one symbol (128 samples) later: the preamble's second half.
    for (int i = 0; i < 2 && k + 128 + L + 2 <= n; i++) {
        float best = -1.0f;
        size_t at = k;
        for (size_t j = k + 126; j <= k + 130; j++) {
            const float v = corr_at(y, t, L, j);
            if (v > best) {
                best = v;
                at = j;
            }
        }
        if (!(best > c)) break;
        k = at;
        c = best;
    }
    T = std::max(T, 0.25f * c);
    // A sharp earlier peak is the direct path in front of an echo.
    if (k > 12) {
        const size_t lo = std::max({k > g ? k - g : size_t(0), size_t(8), lowest});
        if (lo <= k - 12 && k + 5 - lo <= 512) {
            float v[512 + 16];
            const size_t base = lo - 8;
            for (size_t p = base; p <= k - 4; p++) v[p - base] = corr_at(y, t, L, p);
            const auto val = [&](size_t p) { return v[p - base]; };
            for (size_t p = lo; p <= k - 12; p++) {
                const float vp = val(p);
                if (vp < T || p + 128 + L > n) continue;
                bool peak = true;
                for (size_t q = p - 6; q <= p + 6 && peak; q++) peak = q == p || val(q) <= vp;
                if (!peak || val(p - 8) > 0.55f * vp || val(p + 8) > 0.55f * vp) continue;
                if (corr_at(y, t, L, p + 128) < vp) return p;
            }
        }
    }
    return k;
}

void bulk_search_slice(receiver *rx, uint64_t start, size_t count, int32_t grid_frame, bool lookback) {
    if (count == 0 || count > RX_FFT || rx->bulk_pre_len == 0) return;
    const float fs = rx->config.sample_rate;
    float *x = rx->bulk_x;
    if (!rx_ring_copy(rx, start, count, x)) return;

    nb_line lines[RX_BULK_LINES];
    const size_t line_count = size_t(std::clamp<int32_t>(rx->bulk_line_count, 0, RX_BULK_LINES));
    for (size_t i = 0; i < line_count; i++) lines[i] = {rx->bulk_lines[i][0], rx->bulk_lines[i][1]};
    const float ex = nb_excise_real(x, count, fs, k_bulk_lo_hz, k_bulk_hi_hz, line_count > 0 ? lines : nullptr,
                                    line_count);
    if ((rx->bulk_excised_hz > 0.0f) != (ex > 0.0f)) {
        const log_kv kv[] = {log_kv_f3("hz", std::max(ex, 0.0f)), log_kv_u64("at_abs", start)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_bulk_excise", kv, std::size(kv));
    }
    rx->bulk_excised_hz = std::max(ex, 0.0f);

    double e = 0.0;
    for (size_t i = 0; i < count; i++) e += double(x[i]) * double(x[i]);
    const float r = float(std::sqrt(e / double(count)));
    float *band = x + count;
    std::copy(x, x + count, band);
    fft_filter_bandpass_real(band, count, fs, k_bulk_lo_hz, k_bulk_hi_hz, nullptr);
    double p = 0.0;
    for (size_t i = 0; i < count; i++) p += double(band[i]) * double(band[i]);
    const float bulk_db = float(10.0 * std::log10(p / double(count) + 1e-12));
    const bool trace = bulk_trace_on();
    if (trace)
        std::fprintf(stderr, "[bulk-trace] head=%llu bulk_db=%.1f floor=%.1f init=%d\n",
                     static_cast<unsigned long long>(rx->head.load(std::memory_order_relaxed)), double(bulk_db),
                     double(rx->bulk_search_floor_db), rx->bulk_search_floor_set ? 1 : 0);
    if (!rx->bulk_search_floor_set) {
        rx->bulk_search_floor_db = bulk_db;
        rx->bulk_search_floor_set = true;
        if (!lookback) return;  // the first slice only seeds the floor
    } else if (!lookback) {
        if (!rx->config.bulk_armed_only && bulk_db < rx->bulk_search_floor_db + k_floor_jump_db)
            rx->bulk_search_floor_db += k_floor_step * (bulk_db - rx->bulk_search_floor_db);
        if (bulk_db < rx->bulk_search_floor_db + k_floor_over_db) return;
    }

    cf32 *y = rx->bulk_y;
    band_analytic(rx, x, count, k_bulk_lo_hz, k_bulk_hi_hz, y, rx->bulk_y + count);
    if (rx->grid_mix_hz != 0.0f) ofdm_shift_down(y, count, rx->grid_mix_hz, fs);

    ofdm_sync_result sr{};
    ofdm_sync_detect(&sr, y, count, &rx->bulk_ofdm);
    if (trace)
        std::fprintf(stderr, "[bulk-trace]   sc.detected=%d metric=%.3f sym_start=%zu\n", sr.found ? 1 : 0,
                     double(sr.metric), size_t(sr.data_start));
    if (!sr.found) return;
    const uint64_t L = rx->bulk_pre_len;
    const uint64_t k0 = sr.data_start > L ? sr.data_start - L : 0;
    const uint64_t last = count > L ? count - L : 0;
    uint64_t lo, hi;
    const bool armed = rx->config.bulk_armed_only;
    if (armed) {
        const int64_t e_at = int64_t(rx->grid_origin) + rx->grid.starts[grid_frame] - int64_t(start);
        const int64_t W = int64_t(rx->frame0_found ? k_window_found : k_window_first);
        lo = uint64_t(std::max<int64_t>(e_at - W, 0));
        const int64_t h = std::min<int64_t>(int64_t(last), e_at + W);
        if (h < int64_t(lo)) return;
        hi = uint64_t(h);
    } else {
        lo = k0 > k_free_refine ? k0 - k_free_refine : 0;
        hi = std::min(k0 + k_free_refine, last);
    }
    float c = -1.0f;
    uint64_t best = lo;
    for (uint64_t k = lo; k <= hi; k++) {
        const float v = corr_at(y, rx->bulk_pre, L, k);
        if (v > c) {
            c = v;
            best = k;
        }
    }
    float tn = 0.0f;
    for (uint64_t i = 0; i < L; i++) tn += cf32_norm(rx->bulk_pre[i]);
    tn = std::sqrt(tn);
    if (0.25f * r * tn >= c) return;
    double rr = 0.0;
    for (uint64_t i = 0; i < L; i++) rr += double(cf32_norm(y[best + i]));
    const float R = float(std::sqrt(rr));
    const float q = rr > 1e-24 ? c / (tn * R) : 0.0f;
    if (!rx->frame0_found && (R < 1e-12f || c < k_first_coh * tn * R)) return;

    float T = tn * rx->bulk_cfar.floor_factor * std::pow(10.0f, rx->bulk_search_floor_db / 20.0f);
    best = bulk_echo_place(y, count, rx->bulk_pre, L, best, c, T, k_cp, lo);
    const uint64_t sync = start + best;
    if (!armed) {
        const rx_lane_state &l = rx->lanes[RX_LANE_BULK];
        if (l.pending.load(std::memory_order_relaxed) || (sync >= l.cooldown_lo && sync < l.cooldown_hi))
            T = cfar_held(rx->bulk_cfar, T);
        else
            T = cfar_push(&rx->bulk_cfar, c, T);
    }
    if (c <= T) return;
    update_pending(rx, RX_LANE_BULK, sync, L, c, channel_plan_center_hz(RX_LANE_BULK) + sr.freq_offset_hz + rx->grid_mix_hz,
                   0.0f, -127.0f, T, 0.0f);
    rx_lane_state &l = rx->lanes[RX_LANE_BULK];
    if (l.pending.load(std::memory_order_relaxed) && l.sync_abs.load(std::memory_order_relaxed) == sync) {
        l.coh = q;
        l.mix_hz = rx->grid_mix_hz;
        if (armed) l.deadline = std::max<uint64_t>(l.deadline, rx->head.load(std::memory_order_relaxed) + 2048);
    }
}

void run_bulk_sync_detection(receiver *rx) {
    const plan_slot *slot = channel_plan_slot(RX_LANE_BULK);
    if (!slot || !slot->enabled || channel_plan_profile() == 1 || rx->bulk_pre_len == 0) return;
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    if ((head > RX_FFT ? head - RX_FFT : 0) < rx->own_tx_end) return;
    int32_t frame = 0;
    if (rx->config.bulk_armed_only) {
        if (!rx->bulk_armed || rx->grid_count == 0) return;
        const uint64_t origin = rx->grid_origin;
        const auto at = [&](int32_t i) { return origin + uint64_t(rx->grid.starts[i]); };
        if (at(rx->grid_count) + k_run_out < head) {
            rx->bulk_armed = false;
            return;
        }
        if (!rx->frame0_found) {
            const uint64_t g = std::max<uint64_t>(origin, k_lookback_before);
            if (rx->lookback_state == 0) rx->lookback_state = g + k_lookback_in_time >= head ? 1 : 2;
            if (rx->lookback_state == 2 && head >= origin + k_lookback_end) {
                rx->lookback_state = 3;
                const uint64_t from = g - k_lookback_before, to = origin + k_lookback_end;
                const char *skip = "none";
                bool found = false;
                if (from < rx->own_tx_end) {
                    skip = "own_tx";
                } else if (head - from > RX_RING_SAMPLES) {
                    skip = "overwritten";
                } else {
                    if (to > from) bulk_search_slice(rx, from, size_t(to - from), 0, true);
                    found = rx->lanes[RX_LANE_BULK].pending.load(std::memory_order_relaxed);
                }
                const log_kv kv[] = {log_kv_u64("late_samples", head - to), log_kv_bool("found", found),
                                     log_kv_str("skip", skip)};
                log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_bulk_frame0_lookback", kv, std::size(kv));
                return;
            }
        }
        frame = -1;
        for (int32_t i = 0; i < int32_t(rx->grid_count) && frame < 0; i++) {
            const uint64_t s = at(i);
            if ((s > k_frame_before ? s - k_frame_before : 0) <= head && head <= s + k_run_out) frame = i;
        }
        if (frame < 0) return;
        if (!rx->frame0_found) {
            if (rx->grid_count > 1 ? head > at(1) + k_frame0_late : false) {
                const log_kv kv[] = {log_kv_u64("origin", origin), log_kv_u64("head", head)};
                if (rx->grid_provisional)
                    log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_RX, "rx_bulk_provisional_arm_expired", kv, std::size(kv));
                else
                    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_bulk_frame0_missing_abort", kv, std::size(kv));
                rx->bulk_armed = false;
                return;
            }
            if (frame != 0) return;
        }
    }
    const size_t n = size_t(std::min<uint64_t>(head, RX_FFT));
    if (n >= 512) bulk_search_slice(rx, head - n, n, frame, false);
}

namespace {

struct fz_detector {
    int32_t lane;
    const cf32 *tmpl;
    uint64_t len;
    float norm;
    const cf32 *spec;
    cfar_estimator *cfar;
    float *floor_db;
    bool *floor_set;
    bool clamp;
    bool grid_window;
};

void run_fz(receiver *rx, const fz_detector &d) {
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    if (std::max<uint64_t>(head, RX_FFT) - RX_FFT < rx->own_tx_end) return;
    const size_t w = size_t(std::min<uint64_t>(head, RX_FFT));
    if (d.len == 0 || w < d.len) return;
    const uint64_t start = head - w;
    size_t N = 1;
    while (N < w) N *= 2;
    float *x = rx->ann_window;
    std::fill(x, x + RX_FFT, 0.0f);
    if (!rx_ring_copy(rx, start, w, x)) return;
    double E = 0.0;
    for (size_t i = 0; i < w; i++) E += double(x[i]) * double(x[i]);
    const float fs = rx->config.sample_rate;
    fft_rfft(x, N, rx->half_spectrum, rx->fft_work);
    const double df = double(fs) / double(N);
    const size_t b_lo = size_t(std::ceil(k_fz_lo_hz / df)), b_hi = std::min(size_t(std::floor(k_fz_hi_hz / df)), N / 2 - 1);
    double P = 0.0;
    for (size_t b = b_lo; b <= b_hi; b++) P += double(cf32_norm(rx->half_spectrum[b]));
    float D = float(10.0 * std::log10(2.0 * P / double(N) / double(w) + 1e-12));
    if (d.clamp && D < -70.0f) D = -70.0f;
    if (!*d.floor_set) {
        *d.floor_db = D;
        *d.floor_set = true;
    } else if (D < *d.floor_db + k_floor_jump_db) {
        *d.floor_db += k_floor_step * (D - *d.floor_db);
    }

    // Correlation of the band's analytic signal with the template, at lags 0..w - len.
    for (size_t b = 0; b < N; b++) {
        const double f = double(b) * df;
        const bool in = b <= N / 2 && f >= k_fz_lo_hz && f <= k_fz_hi_hz;
        const cf32 v = b < N / 2 + 1 ? rx->half_spectrum[b] : cf32{0.0f, 0.0f};
        const float g = in ? 2.0f : 0.0f;
        rx->fft_work[b] = N == RX_FFT ? cf32_mul(cf32{g * v.re, g * v.im}, in ? d.spec[b] : cf32{0.0f, 0.0f})
                                      : cf32{g * v.re, g * v.im};
    }
    cf32 *corr = rx->corr;
    fft_radix2(rx->fft_work, corr, N, true);
    if (N != RX_FFT) {
        // Start-up: direct correlation with the time template.
        std::copy(corr, corr + N, rx->analytic);
        for (size_t j = 0; j + d.len <= w; j++) {
            float re = 0.0f, im = 0.0f;
            for (size_t i = 0; i < d.len; i++) {
                const cf32 c = cf32_mul_conj(rx->analytic[j + i], d.tmpl[i]);
                re += c.re;
                im += c.im;
            }
            corr[j] = {re, im};
        }
    }
    const float T0 = d.cfar->floor_factor * d.norm * std::pow(10.0f, *d.floor_db / 20.0f);
    float T = T0;
    float best_a = -1.0f;
    size_t best = 0;
    const uint64_t W = rx->frame0_found ? k_window_found : k_window_first;
    const bool gridded = d.grid_window && rx->bulk_armed && rx->grid_count != 0;
    for (size_t j = 0; j + d.len <= w; j++) {
        const float a = std::sqrt(cf32_norm(corr[j]));
        const uint64_t p = start + j;
        if (j % k_cfar_every == 0) {
            T = lane_idle(rx, d.lane, p, p + d.len) ? cfar_push(d.cfar, a, T0) : cfar_held(*d.cfar, T0);
        }
        if (!(a > best_a)) continue;
        if (gridded) {
            bool near = false;
            for (uint16_t f = 0; f < rx->grid_count && !near; f++) {
                const int64_t s = int64_t(rx->grid_origin) + rx->grid.starts[f];
                near = std::llabs(int64_t(p) - s) <= int64_t(W);
            }
            if (!near) continue;
        }
        best_a = a;
        best = j;
    }
    if (!(best_a > 0.25f * float(std::sqrt(E / double(w))) * d.norm && best_a > T)) return;
    float snr = -127.0f;
    const double mean = d.cfar->count > 0 ? cfar_mean(d.cfar) : 0.0;
    if (d.clamp) {
        double noise = double(d.norm) * std::pow(10.0, -3.5);
        if (d.cfar->count > 0) noise = mean;
        if (noise >= 1e-12 && best_a > 0.0f) snr = float(20.0 * std::log10(double(best_a) / noise) - 24.0);
    } else if (d.cfar->count > 0 && mean >= 1e-12 && best_a > 0.0f) {
        snr = float(20.0 * std::log10(double(best_a) / mean) - 24.0);
    }
    const float centre = channel_plan_center_hz(d.lane);
    const float phase = d.clamp ? std::atan2(corr[best].im, corr[best].re) +
                                      float(k_two_pi * double(centre) * double(d.len) / double(fs))
                                : 0.0f;
    update_pending(rx, d.lane, start + best, d.len, best_a, centre, phase, snr, T, 0.0f);
}

}  // namespace

void run_fzevra_sync_detection(receiver *rx) {
    const plan_slot *slot = channel_plan_slot(RX_LANE_ANNOUNCE_0);
    if (!slot || !slot->enabled || slot->waveform != SLOT_WAVEFORM_FZEVRA) return;
    run_fz(rx, {.lane = RX_LANE_ANNOUNCE_0, .tmpl = rx->fz_tmpl, .len = rx->fz_len, .norm = rx->fz_norm,
                .spec = rx->fz_spec, .cfar = &rx->fz_cfar, .floor_db = &rx->fzevra_floor_db,
                .floor_set = &rx->fzevra_floor_set, .clamp = true, .grid_window = false});
}

void run_fzevra_ofdm_sync_detection(receiver *rx) {
    const plan_slot *slot = channel_plan_slot(RX_LANE_BULK);
    if (!slot || !slot->enabled || channel_plan_profile() != 1) return;
    if (rx->config.bulk_armed_only && !rx->bulk_armed) return;
    run_fz(rx, {.lane = RX_LANE_BULK, .tmpl = rx->fz_ofdm_tmpl, .len = rx->fz_ofdm_len, .norm = rx->fz_ofdm_norm,
                .spec = rx->fz_ofdm_spec, .cfar = &rx->fz_ofdm_cfar, .floor_db = &rx->fzevra_ofdm_floor_db,
                .floor_set = &rx->fzevra_ofdm_floor_set, .clamp = false, .grid_window = true});
}
