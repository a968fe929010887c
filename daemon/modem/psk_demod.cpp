// PSK demodulation: front end, code-fit hunt, leave-one-out tracking and soft decisions.
//
// The hunt runs in named steps over the n leading symbols: frequency hunt (by code fit, or by a
// fourth-power search without one), timing hunt with retries further out when the fit stays poor,
// window choice for the reference, and decision-directed phase tracking. All its arrays live in
// one block of the call's scratch.
#include <cmath>
#include <cstring>
#include <limits>

#include "daemon/dsp/fft_filter.h"
#include "daemon/dsp/fft_scratch.h"
#include "daemon/dsp/phasor.h"
#include "daemon/modem/psk.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925;
const float kNegInf = -std::numeric_limits<float>::infinity();

// Soft values are clamped here so that a decoder never meets an infinity.
constexpr float kSoftLimit = 1.0e9f;
// Soft-value scales of the constellations: BPSK and QPSK from the distances to the points, 8PSK
// clipped to the signed byte range the decoders expect of it.
constexpr float kBpskSoftScale = 20.0f;
constexpr float kQpskSoftScale = 5.0f;
constexpr float k8pskSoftScale = 10.0f;
constexpr float k8pskSoftClip = 127.0f;

// Frequency hunt: coarse candidates -24 .. +24 Hz in 0.25 Hz steps (a burst's offset after the
// sync estimate stays well inside), then +-0.125 Hz around the best in 0.025 Hz steps.
constexpr int kCoarseCandidates = 193;
constexpr float kCoarseStepHz = 0.25f;
constexpr float kCoarseLowestHz = 24.0f;  // the first candidate sits at minus this
constexpr int kFineSteps = 5;             // each side of the coarse best
constexpr float kFineStepHz = 0.025f;

// Timing hunt: a third of a symbol either way in steps of 4 samples (at 60 samples a symbol).
constexpr long kTimingSteps[] = {-12, -8, -4, 4, 8, 12};
// Timing retry: when the best fit stays below this share of the symbols' own size (sum of |re| and
// |im|), the start is likely off by more than the timing hunt reaches, so hunt again from offsets
// just beyond it.
constexpr double kRetryFitShare = 0.95;
constexpr long kRetryOffsets[] = {-16, 16};

// The hunt needs a baseband of at least this many samples per hunted symbol (plus one).
constexpr size_t kMinHuntSamplesPerSymbol = 5;

// Fourth-power search (no fit function): the fourth power strips QPSK's modulation and leaves a
// tone at four times the offset. 4n bins cover +-0.25 cycles a symbol of that tone; a peak of at
// least 9 times the mean power counts as a tone, and offsets under 0.5 Hz are left alone.
constexpr size_t kFourthPowerBinsPerSymbol = 4;
constexpr double kFourthPowerPeakRatio = 9.0;
constexpr double kFourthPowerMinHz = 0.5;

// Window choice: half windows tried for the leave-one-out reference; the widest whose residual is
// within 3% of the smallest wins (the channel is taken as steady as the data allow). The widest
// of all means a steady channel: the hunt's frequency alone is the reference.
constexpr size_t kTrackWindows[] = {1, 2, 4, 8, 16, 32, 96};
constexpr size_t kTrackWindowCount = sizeof kTrackWindows / sizeof kTrackWindows[0];
constexpr size_t kSteadyWindow = kTrackWindows[kTrackWindowCount - 1];
constexpr double kWindowResidualSlack = 1.03;

// Phase tracking: the opening amplitude is measured over the first 8 symbols and enters each
// clipped start window as 4 symbols' worth at that amplitude and at the phase the hunt fixed.
constexpr size_t kOpeningSymbols = 8;
constexpr float kPriorWeight = 4.0f;

// Matched filter output at baseband position pos: sum of taps[j] * bb[pos - j] inside [0, len).
cf32 mf_at(const float *taps, size_t L, const cf32 *bb, size_t len, long pos) {
    float re = 0.0f, im = 0.0f;
    for (size_t j = 0; j < L; j++) {
        long idx = pos - (long)j;
        if (idx < 0) break;
        if ((size_t)idx >= len) continue;
        re += taps[j] * bb[idx].re;
        im += taps[j] * bb[idx].im;
    }
    return {re, im};
}

void symbols_at(const psk_params *p, const cf32 *bb, size_t len, long offset, size_t n, cf32 *y) {
    const long L = (long)p->filter_len, sps = (long)p->samples_per_symbol;
    for (size_t k = 0; k < n; k++) y[k] = mf_at(p->taps, (size_t)L, bb, len, offset + L - 1 + (long)k * sps);
}

cf32 rot(cf32 v, double angle) {
    cf32 e = {(float)std::cos(angle), (float)std::sin(angle)};
    return cf32_mul(v, e);
}

// w_k = y_k * e^(-i 2 pi f (k + r)); w may be y. The phasor steps in double precision from
// symbol to symbol (the hunt calls this for every candidate frequency; no sine per symbol).
void derotate(const cf32 *y, size_t n, float f, float r, cf32 *w) {
    dphasor ph = dphasor_make(-kTwoPi * (double)f * (double)r, -kTwoPi * (double)f);
    for (size_t k = 0; k < n; k++) {
        w[k] = cf32_mul(y[k], dphasor_value(ph));
        dphasor_step(&ph);
    }
}

cf32 fourth_power(cf32 z) {
    cf32 q2 = cf32_mul(z, z);
    return cf32_mul(q2, q2);
}

// Hard QPSK decision at the ideal corners; the quadrants are those of PSK_QPSK_POINTS.
cf32 qpsk_decision(cf32 z) {
    const float a = 0.70710677f;
    return {z.re >= 0 ? a : -a, z.im >= 0 ? a : -a};
}

bool is_known(const psk_params *p, size_t k) {
    return p->known_flags && k < p->known_count && p->known_flags[k];
}

cf32 pilot(const psk_params *p, size_t k) {
    return p->known_symbols ? p->known_symbols[k] : cf32{1.0f, 0.0f};
}

// The reference symbol of k for decision-directed tracking: the pilot where k is known, else the
// decision on z relative to the reference estimate ref.
cf32 reference_of(const psk_params *p, size_t k, cf32 z, cf32 ref) {
    return is_known(p, k) ? pilot(p, k) : qpsk_decision(cf32_mul_conj(z, ref));
}

bool all_finite(const cf32 *v, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!std::isfinite(v[i].re) || !std::isfinite(v[i].im)) return false;
    return true;
}

float clean(float v) {
    if (std::isnan(v)) return 0.0f;
    if (v > kSoftLimit) return kSoftLimit;
    if (v < -kSoftLimit) return -kSoftLimit;
    return v;
}

// Soft values of one symbol; returns how many were written (limited by room).
size_t soft_of(cf32 s, int g, float *out, size_t room) {
    float v[3];
    size_t nv;
    if (g == 1) {
        v[0] = kBpskSoftScale * s.re;
        nv = 1;
    } else if (g == 3) {
        float d[8];
        for (unsigned x = 0; x < 8; x++) {
            float dr = s.re - PSK_8PSK_POINTS[x].re, di = s.im - PSK_8PSK_POINTS[x].im;
            d[x] = std::sqrt(dr * dr + di * di);
        }
        for (int b = 0; b < 3; b++) {
            float m1 = std::numeric_limits<float>::infinity(), m0 = m1;
            for (unsigned x = 0; x < 8; x++) {
                if ((x >> b) & 1)
                    m1 = std::fmin(m1, d[x]);
                else
                    m0 = std::fmin(m0, d[x]);
            }
            float delta = m1 - m0;
            const float edge = k8pskSoftClip / k8pskSoftScale;
            v[b] = delta > edge ? k8pskSoftClip : delta < -edge ? -k8pskSoftClip : k8pskSoftScale * delta;
        }
        nv = 3;
    } else {
        // Squared distances to the ideal corners of the values: v0 (a, a), v1 (-a, a), v3 (-a, -a),
        // v2 (a, -a); bit 0 is set on the left half, bit 1 on the lower half.
        const float a = 0.70710677f;
        auto D = [&](float px, float py) {
            float dr = s.re - px, di = s.im - py;
            return dr * dr + di * di;
        };
        float d0 = D(a, a), d1 = D(-a, a), d2 = D(a, -a), d3 = D(-a, -a);
        v[0] = kQpskSoftScale * (std::fmin(d1, d3) - std::fmin(d0, d2));
        v[1] = kQpskSoftScale * (std::fmin(d2, d3) - std::fmin(d0, d1));
        nv = 2;
    }
    size_t w = nv < room ? nv : room;
    for (size_t i = 0; i < w; i++) out[i] = clean(v[i]);
    return w;
}

// Fine frequency pass around f: +-kFineSteps steps of kFineStepHz, full fit, a strictly better
// score moves the best. The centre stays f. Returns the best frequency; *best is updated.
float fine_freq(const cf32 *symbols, size_t n, float r, float symbol_rate, psk_fit_fn fit, void *ctx,
                cf32 *work, float f, float *best) {
    float fbest = f;
    for (int e = -kFineSteps; e <= kFineSteps; e++) {
        if (e == 0) continue;
        float ft = f + kFineStepHz * (float)e / symbol_rate;
        derotate(symbols, n, ft, r, work);
        float s = fit(work, n, 0, *best, ctx);
        if (s > *best) *best = s, fbest = ft;
    }
    return fbest;
}

// The hunt's arrays, n symbols each (prefix n + 1), carved from one scratch block.
struct hunt_space {
    cf32 *ys;      // hunted symbols (matched filter at the chosen timing)
    cf32 *retry;   // symbols of a timing retry
    cf32 *z;       // hunted symbols after the frequency correction
    cf32 *work;    // de-rotated candidates for the fit
    cf32 *prefix;  // prefix sums of the leave-one-out averages
    cf32 *u;       // fourth powers, then the per-symbol channel estimates
    cf32 *avg;     // leave-one-out averages
    cf32 *c;       // the reference handed to the soft decisions
};

constexpr size_t kHuntArrays = 8;

bool hunt_space_take(fft_scratch &s, size_t n, hunt_space *h) {
    cf32 *block = s.take<cf32>(kHuntArrays * n + 1);
    if (!block) return false;
    cf32 **slots[] = {&h->ys, &h->retry, &h->z, &h->work, &h->prefix, &h->u, &h->avg, &h->c};
    for (cf32 **slot : slots) {
        *slot = block;
        block += slot == &h->prefix ? n + 1 : n;
    }
    return true;
}

// What the hunt settled on: frequency (cycles a symbol), timing (samples), fit score.
struct hunt_fix {
    float f = 0.0f;
    long tau = 0;
    double score = 0;
};

// Frequency and then timing hunt on the symbols at timing offset t0 (taken into syms).
hunt_fix hunt_from(const psk_params *p, const cf32 *bb, size_t A, size_t n, float r, long t0, cf32 *syms,
                   cf32 *work) {
    hunt_fix h;
    if (t0 != 0) symbols_at(p, bb, A, t0, n, syms);
    h.f = track_hunt_freq(syms, n, r, p->symbol_rate, p->fit_fn, p->fit_ctx, work, &h.score);
    h.tau = track_hunt_time(syms, n, r, p, bb, A, t0, &h.f, &h.score, work);
    return h;
}

// Size of the de-rotated symbols as the fit sees them: sum of |re| + |im| over the unknown ones.
// Known symbols are left out as the fit never sees them; counted in, they would keep the share
// below kRetryFitShare and force the retries always.
double fit_size(const psk_params *p, const cf32 *z, size_t n) {
    double q = 0;
    for (size_t k = 0; k < n; k++)
        if (!is_known(p, k)) q += std::fabs(z[k].re) + std::fabs(z[k].im);
    return q;
}

// Code-fit hunt: frequency, timing, and the timing retries when the fit stays poor. Leaves the
// winning symbols in h->ys (swapping with h->retry) and their de-rotated copy in h->z.
hunt_fix fit_hunt(const psk_params *p, const cf32 *bb, size_t A, size_t n, float r, hunt_space *h) {
    hunt_fix best = hunt_from(p, bb, A, n, r, 0, h->ys, h->work);
    derotate(h->ys, n, best.f, r, h->z);
    double q = fit_size(p, h->z, n);
    if (q <= 0 || best.score / q < kRetryFitShare) {
        for (long off : kRetryOffsets) {
            hunt_fix t = hunt_from(p, bb, A, n, r, off, h->retry, h->work);
            if (t.score > best.score) {
                best = t;
                cf32 *swap = h->ys;
                h->ys = h->retry, h->retry = swap;
            }
        }
    }
    if (p->freq_out) *p->freq_out = best.f * p->symbol_rate;
    if (best.f != 0.0f)
        derotate(h->ys, n, best.f, r, h->z);
    else
        std::memcpy(h->z, h->ys, n * sizeof(cf32));
    return best;
}

// Fourth-power search: the strongest bin of the symbols' fourth power, taken as the offset when
// it stands out and is not negligible. Leaves the corrected symbols in h->z; returns f.
float fourth_power_hunt(const psk_params *p, size_t n, float r, hunt_space *h) {
    cf32 *u = h->u;
    for (size_t k = 0; k < n; k++) u[k] = fourth_power(h->ys[k]);
    double e = 0;
    for (size_t k = 0; k < n; k++) e += (double)cf32_norm(u[k]);
    const size_t nf = kFourthPowerBinsPerSymbol * n;
    double best_p = -1;
    double best_g = 0;
    for (size_t j = 0; j < nf; j++) {
        double g = (double)j * 0.5 / (double)nf - 0.25;
        double sr = 0, si = 0;
        for (size_t k = 0; k < n; k++) {
            double ang = -kTwoPi * g * (double)k;
            double c = std::cos(ang), sn = std::sin(ang);
            sr += u[k].re * c - u[k].im * sn;
            si += u[k].re * sn + u[k].im * c;
        }
        double pw = sr * sr + si * si;
        if (pw > best_p) best_p = pw, best_g = g;
    }
    if (e > 0 && best_p / e >= kFourthPowerPeakRatio &&
        std::fabs(p->symbol_rate * 0.25 * best_g) >= kFourthPowerMinHz) {
        float f = (float)(best_g / 4.0);
        derotate(h->ys, n, f, r, h->z);
        return f;
    }
    std::memcpy(h->z, h->ys, n * sizeof(cf32));
    return 0.0f;
}

// Window choice: the half window whose leave-one-out average predicts the fourth powers of the
// corrected symbols about as well as the best one, preferring the widest.
size_t choose_window(const cf32 *z, size_t n, hunt_space *h) {
    for (size_t k = 0; k < n; k++) h->u[k] = fourth_power(z[k]);
    double resid[kTrackWindowCount];
    double rmin = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < kTrackWindowCount; i++) {
        track_loo_avg(h->u, n, kTrackWindows[i], cf32{0, 0}, 0.0f, h->prefix, h->avg);
        double rr = 0;
        for (size_t k = 0; k < n; k++) rr += (double)cf32_norm(cf32_sub(h->u[k], h->avg[k]));
        resid[i] = rr;
        if (rr < rmin) rmin = rr;
    }
    const double bar = kWindowResidualSlack * rmin;
    size_t W = 1;
    for (size_t i = 0; i < kTrackWindowCount; i++)
        if (resid[i] <= bar) W = kTrackWindows[i];
    return W;
}

// Decision-directed phase and amplitude reference over half window W into h->c, normalised to unit
// mean power: a running first pass gives decisions, a leave-one-out pass refines them, a second
// leave-one-out pass gives the reference. The prior keeps the phase the caller and the hunt fixed.
void track_phase(const psk_params *p, const cf32 *z, size_t n, size_t W, hunt_space *h) {
    cf32 *v = h->u, *a = h->avg, *c = h->c;
    const size_t m = n < kOpeningSymbols ? n : kOpeningSymbols;
    cf32 p0 = {0, 0};
    for (size_t k = 0; k < m; k++) {
        cf32 d = is_known(p, k) ? pilot(p, k) : qpsk_decision(z[k]);
        p0 = cf32_add(p0, cf32_mul_conj(z[k], d));
    }
    const cf32 prior = {kPriorWeight * std::sqrt(cf32_norm(p0)) / (float)m, 0.0f};
    // Running reference with the window's memory.
    cf32 R = prior;
    const float lambda = 1.0f - 1.0f / (float)W;
    for (size_t k = 0; k < n; k++) {
        v[k] = cf32_mul_conj(z[k], reference_of(p, k, z[k], R));
        R = {lambda * R.re + v[k].re, lambda * R.im + v[k].im};
    }
    track_loo_avg(v, n, W, prior, kPriorWeight, h->prefix, a);
    for (size_t k = 0; k < n; k++) v[k] = cf32_mul_conj(z[k], reference_of(p, k, z[k], a[k]));
    track_loo_avg(v, n, W, prior, kPriorWeight, h->prefix, c);
    double ms = 0;
    for (size_t k = 0; k < n; k++) ms += (double)cf32_norm(c[k]);
    ms /= (double)n;
    if (ms > 1e-20) {
        float sc = (float)(1.0 / std::sqrt(ms));
        for (size_t k = 0; k < n; k++) c[k] = {c[k].re * sc, c[k].im * sc};
    }
}

// Hunted symbols: the hunt length n limited to what the baseband holds; 0 means no hunt.
size_t hunt_length(const psk_params *p, size_t A, size_t N) {
    const size_t sps = p->samples_per_symbol, L = p->filter_len;
    size_t n = p->hunt_symbols < N ? (size_t)p->hunt_symbols : N;
    while (n > 0 && (n - 1) * sps + L - 1 >= A) n--;
    if (n == 0 || A < kMinHuntSamplesPerSymbol * n + 1) return 0;
    return n;
}

// Result of the hunt for the soft decisions: the timing it chose and the reference c[n] (null
// when the hunt did not run).
struct hunt_result {
    long tau = 0;
    const cf32 *c = nullptr;
    size_t n = 0;
};

// Hunts and tracks the leading symbols of y[N]; the reference lives in scratch s.
hunt_result hunt_and_track(const psk_params *p, const cf32 *bb, size_t A, const cf32 *y, size_t N,
                           fft_scratch &s) {
    hunt_result res;
    const size_t n = hunt_length(p, A, N);
    if (n == 0 || !all_finite(y, n)) return res;  // the fit never sees non-finite symbols
    hunt_space h;
    if (!hunt_space_take(s, n, &h)) return res;  // no memory for the hunt: plain decisions
    std::memcpy(h.ys, y, n * sizeof(cf32));
    const float r = p->ref_offset_symbols > 0
                        ? p->ref_offset_symbols
                        : (float)(2 * p->filter_len) / (float)p->samples_per_symbol + 10.5f;
    float f;
    if (p->fit_fn) {
        hunt_fix fix = fit_hunt(p, bb, A, n, r, &h);
        f = fix.f;
        res.tau = fix.tau;
    } else {
        f = fourth_power_hunt(p, n, r, &h);
    }
    const size_t W = choose_window(h.z, n, &h);
    if (W == kSteadyWindow) {
        for (size_t k = 0; k < n; k++) h.c[k] = {1.0f, 0.0f};
    } else {
        track_phase(p, h.z, n, W, &h);
    }
    // The soft decisions read the matched filter, not the corrected copies: fold the frequency back.
    if (f != 0.0f)
        for (size_t k = 0; k < n; k++) h.c[k] = rot(h.c[k], kTwoPi * (double)f * ((double)k + (double)r));
    res.c = h.c;
    res.n = n;
    return res;
}

}  // namespace

float track_loo_avg(const cf32 *values, size_t n, size_t w, cf32 prior, float prior_weight, cf32 *prefix,
                    cf32 *out) {
    prefix[0] = {0.0f, 0.0f};
    for (size_t k = 0; k < n; k++) prefix[k + 1] = cf32_add(prefix[k], values[k]);
    float x = 0.0f;
    for (size_t k = 0; k < n; k++) {
        size_t lo = k >= w ? k - w : 0;
        size_t hi = k + w < n - 1 ? k + w : n - 1;
        cf32 sum = cf32_sub(cf32_sub(prefix[hi + 1], prefix[lo]), values[k]);
        x = (float)(hi - lo);
        if (prior_weight > 0 && k < w) {
            sum = cf32_add(sum, prior);
            x += prior_weight;
        }
        out[k] = x > 0 ? cf32{sum.re / x, sum.im / x} : cf32{0.0f, 0.0f};
    }
    return x;
}

float track_hunt_freq(const cf32 *symbols, size_t n, float r, float symbol_rate, psk_fit_fn fit, void *ctx,
                      cf32 *work, double *best_out) {
    // Coarse pass with the quick fit, ranked best first (ties keep grid order).
    float score1[kCoarseCandidates];
    int order[kCoarseCandidates];
    auto cand = [&](int j) { return (kCoarseStepHz * (float)j - kCoarseLowestHz) / symbol_rate; };
    for (int j = 0; j < kCoarseCandidates; j++) {
        derotate(symbols, n, cand(j), r, work);
        score1[j] = fit(work, n, 1, kNegInf, ctx);
        int pos = j;
        while (pos > 0 && score1[order[pos - 1]] < score1[j]) {
            order[pos] = order[pos - 1];
            pos--;
        }
        order[pos] = j;
    }
    // Full pass in that order, so that the fit's early stop against the best so far bites soonest.
    float best = kNegInf;
    int best_j = -1;
    for (int i = 0; i < kCoarseCandidates; i++) {
        int j = order[i];
        derotate(symbols, n, cand(j), r, work);
        float s = fit(work, n, 0, best, ctx);
        if (s > best || (s == best && (best_j < 0 || j < best_j))) best = s, best_j = j;
    }
    float fbest = fine_freq(symbols, n, r, symbol_rate, fit, ctx, work, cand(best_j), &best);
    if (best_out) *best_out = best;
    return fbest;
}

long track_hunt_time(cf32 *symbols, size_t n, float r, const psk_params *p, const cf32 *bb, size_t len,
                     long t0, float *freq, double *best, cf32 *work) {
    float f = *freq;
    float s = (float)*best;
    long best_t = t0;
    for (long d : kTimingSteps) {
        long t = t0 + d;
        symbols_at(p, bb, len, t, n, work);
        derotate(work, n, f, r, work);
        float sc = p->fit_fn(work, n, 0, s, p->fit_ctx);
        if (sc > s) s = sc, best_t = t;
    }
    if (best_t == t0) {
        *best = s;
        return t0;
    }
    symbols_at(p, bb, len, best_t, n, symbols);
    *freq = fine_freq(symbols, n, r, p->symbol_rate, p->fit_fn, p->fit_ctx, work, f, &s);
    *best = s;
    return best_t;
}

void psk_demodulate(const cf32 *in, size_t count, float *soft, size_t soft_capacity, size_t *soft_count,
                    const psk_params *p) {
    if (!soft_count) return;
    *soft_count = 0;
    if (!in || !soft || !p || count == 0 || !p->taps || p->samples_per_symbol == 0) return;
    const size_t sps = p->samples_per_symbol, L = p->filter_len;
    const int g = psk_bits_per_symbol(p);

    // Band-passed input, baseband and matched-filter outputs: the caller's arena buffers when they
    // are big enough, else this call's scratch.
    fft_scratch s(nullptr);
    const bool arena_bufs = p->work_buf2 && p->work_buf3 && p->work_buf4 && p->sample_capacity >= count;
    cf32 *x = p->work_buf2, *bb = p->work_buf3;
    if (!arena_bufs) {
        x = s.take<cf32>(count);
        bb = s.take<cf32>(count);
        if (!x || !bb) return;
    }
    // Front end: band-pass to the analytic signal, then mix down.
    std::memcpy(x, in, count * sizeof(cf32));
    float lo, hi;
    psk_band_edges(p, &lo, &hi);
    fft_filter_bandpass_analytic(x, count, PSK_SAMPLE_RATE, lo, hi, nullptr);
    const float w = 6.2831853071795864769f * p->carrier_hz / PSK_SAMPLE_RATE;
    for (size_t i = 0; i < count; i++) {
        float th = (float)i * w + p->phase0;
        bb[i] = cf32_mul(x[i], cf32{std::cos(th), -std::sin(th)});
    }
    size_t S = p->skip_samples, A, N;
    const cf32 *base = bb;
    if (S > 0) {
        if (S >= count) return;
        base = bb + S;
        A = count - S;
        N = A / sps;
    } else {
        A = count;
        N = count < 2 * L ? 0 : (count - 2 * L) / sps;
    }
    size_t nsym = 0;
    while (nsym < N && (L - 1) + nsym * sps < A) nsym++;
    cf32 *y = arena_bufs ? p->work_buf4 : s.take<cf32>(nsym);
    if (!y) return;
    symbols_at(p, base, A, 0, nsym, y);

    hunt_result h;
    if (g == 2 && p->hunt_symbols > 0 && N > 0) h = hunt_and_track(p, base, A, y, nsym, s);

    size_t written = 0;
    for (size_t k = 0; k < nsym && written < soft_capacity; k++) {
        if (is_known(p, k)) continue;
        cf32 sym =
            h.c && h.tau != 0 ? mf_at(p->taps, L, base, A, h.tau + (long)(L - 1) + (long)(k * sps)) : y[k];
        if (h.c) sym = cf32_mul_conj(sym, h.c[k < h.n ? k : h.n - 1]);
        written += soft_of(sym, g, soft + written, soft_capacity - written);
    }
    *soft_count = written;
}
