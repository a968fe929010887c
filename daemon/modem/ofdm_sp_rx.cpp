// Scattered-pilot receiver of the OFDM demodulator: works on every symbol of a burst at once. It removes
// the carrier offset (cyclic prefixes, then pilot phase rate and drift), moves the FFT window when the
// channel delivers energy early, removes the timing slope, picks the channel estimator with the smallest
// decision errors, weights by measured noise and writes soft bits in air order.
#include <cmath>
#include <cstring>

#include "daemon/modem/ofdm_internal.h"

namespace {

constexpr float kInvSqrt2 = 0.70710677f;
// Undoes the transmitter's 16QAM scaling, so the axis levels are 1 and 3 again.
constexpr float kSqrt10 = 3.1622777f;
// Half-width 0 means no averaging: sp_time then interpolates between neighbouring pilots.
constexpr int kTimeHalfWidths[6] = {0, 7, 14, 21, 35, 56};  // time smoothing, in symbols
constexpr int kMaxSmoothWidth = 3;                          // averaging half-widths 0 .. 3
constexpr int kDelayBins = 128;                             // delay profile: -128 .. 126 in steps of 2
constexpr int kNominalAdvance = 10;

cf32 expj(double a) { return {(float)std::cos(a), (float)std::sin(a)}; }
cf32 scale(cf32 a, float g) { return {a.re * g, a.im * g}; }
double arg(cf32 a) { return std::atan2((double)a.im, (double)a.re); }
double arg(double re, double im) { return std::atan2(im, re); }

// Angle wrapped into (-pi, pi].
double wrap_pi(double a) {
    // fmod leaves a value strictly between -2 pi and 2 pi, so one correction is enough.
    a = std::fmod(a, kOfdmTwoPi);
    if (a > M_PI) a -= kOfdmTwoPi;
    if (a <= -M_PI) a += kOfdmTwoPi;
    return a;
}

// Working view of one burst. The arrays are slices of the record's burst_b and belong to it. Cell
// arrays run symbol by symbol with c_count entries each, while runsum runs carrier by carrier. t
// is both the pilot spacing in carriers and the number of symbols after which a carrier is a pilot
// again.
struct Burst {
    ofdm_params *p;
    uint64_t u, n, cp;
    int32_t c_count, t, p0;
    uint32_t code;
    cf32 *a;       // cells [s][c]
    cf32 *hm;      // time-smoothed pilots [s][c] for the current half-width
    cf32 *hf;      // per-symbol frequency interpolation [s][c]
    cf32 *hfinal;  // the chosen estimate [s][c]
    cf32 *runsum;  // per carrier: running sums over its pilot occurrences
    uint64_t run_stride;
    float *sym_w;  // u symbol weights
    float car_w[OFDM_MAX_CARRIERS];
    // Mean pilot power, kept at 1e-20 or more because the soft-bit scale divides by it.
    double pbar;

    cf32 &cell(uint64_t s, int32_t c) const { return a[s * (uint64_t)c_count + (uint64_t)c]; }
    // Must agree with ofdm_symbol_layout, or pilots would be read as data. With t = 7 and p0 = 3,
    // symbol 5 has its pilots on carriers 1, 8, 15 and so on.
    bool is_pilot(uint64_t s, int32_t c) const {
        return (uint64_t)c % (uint64_t)t == ((uint64_t)p0 + s) % (uint64_t)t;
    }
    // First symbol holding a pilot on carrier c.
    uint64_t first_occ(int32_t c) const { return (uint64_t)(((c - p0) % t + t) % t); }
    // With u = 20, t = 7 and a first pilot at symbol 2, the pilots are at 2, 9 and 16, so the
    // count is 3. It is 0 when the burst ends before the carrier's first pilot.
    uint64_t occurrences(int32_t c) const {
        uint64_t f = first_occ(c);
        return f < u ? (u - 1 - f) / (uint64_t)t + 1 : 0;
    }
};

// Cell spectra of every symbol, the window starting `advance` samples early; mixing by f1.
void symbol_spectra(Burst &b, const cf32 *x, uint64_t data_start, double f1, uint64_t advance) {
    ofdm_params *p = b.p;
    const double w = kOfdmTwoPi * f1 / (double)p->sample_rate;
    for (uint64_t s = 0; s < b.u; s++) {
        // The advance may not exceed the prefix, or the first symbol's start would go below zero.
        // With n = 256, cp = 96 and advance 10, the window covers samples 86 .. 341; the ten it
        // misses at the end are repeated by the prefix samples 86 .. 95.
        uint64_t rel = s * (b.n + b.cp) + b.cp - advance;  // from the data start
        for (uint64_t i = 0; i < b.n; i++) {
            // The angle counts from the data start rather than from the symbol, so a remaining
            // offset appears as a steady phase step per symbol, which phase_rate measures.
            p->sym_in[i] = cf32_mul(x[data_start + rel + i], expj(-w * (double)(rel + i)));
        }
        fft_radix2(p->sym_in, p->sym_out, b.n, false);
        for (int32_t k = 0; k < b.c_count; k++) {
            // Opening the window early shifts the symbol cyclically and turns bin k + 1 by an
            // angle that grows with k. Turning it back makes the cells independent of the advance
            // chosen.
            cf32 undo = expj(kOfdmTwoPi * (double)(k + 1) * (double)advance / (double)b.n);
            b.cell(s, k) = cf32_mul(p->sym_out[k + 1], undo);
        }
    }
    p->window_advance = (int32_t)advance;
}

// Pilot of carrier c interpolated in time at symbol q (raw cells).
cf32 pilot_at(const Burst &b, int32_t c, uint64_t q) {
    // Before the first and after the last pilot the nearest one is held; between two the value is
    // linear. With pilots at 2 and 9, symbol 5 takes 3/7 of the way.
    uint64_t f = b.first_occ(c), k = b.occurrences(c);
    if (k == 0) return {0, 0};
    if (q < f) return b.cell(f, c);
    uint64_t h = (q - f) / (uint64_t)b.t;
    if (h + 1 >= k) return b.cell(f + (k - 1) * (uint64_t)b.t, c);
    float wgt = (float)((q - f) % (uint64_t)b.t) / (float)b.t;
    cf32 lo = b.cell(f + h * (uint64_t)b.t, c), hi = b.cell(f + (h + 1) * (uint64_t)b.t, c);
    return {lo.re + wgt * (hi.re - lo.re), lo.im + wgt * (hi.im - lo.im)};
}

// Earliest delay (in samples, 256-point symbols) carrying at least 0.2 of the strongest profile value;
// 0 when the profile is empty.
int earliest_delay(const Burst &b) {
    double profile[kDelayBins] = {};
    // One snapshot per pilot cycle, starting half a cycle in.
    for (uint64_t q = (uint64_t)b.t / 2; q < b.u; q += (uint64_t)b.t) {
        cf32 hk[OFDM_MAX_CARRIERS];
        for (int32_t k = 0; k < b.c_count; k++) {
            // The taper lowers the side lobes of the strongest path, which might otherwise pass
            // the threshold below as early energy.
            double taper = (1.0 - std::cos(kOfdmTwoPi * (k + 1) / (b.c_count + 1))) / 2.0;
            hk[k] = scale(pilot_at(b, k, q), (float)taper);
        }
        for (int i = 0; i < kDelayBins; i++) {
            int delta = -128 + 2 * i;
            double re = 0, im = 0;
            for (int32_t k = 0; k < b.c_count; k++) {
                // An inverse transform of the channel taken at one delay. The fixed 256 is why the
                // caller uses this function with 256-point symbols only.
                cf32 v = cf32_mul(hk[k], expj(kOfdmTwoPi * k * delta / 256.0));
                re += v.re;
                im += v.im;
            }
            // Powers are added, not amplitudes, so phase turning between snapshots cannot cancel a
            // path.
            profile[i] += re * re + im * im;
        }
    }
    double pmax = 0;
    for (double v : profile) pmax = v > pmax ? v : pmax;
    // NaN values never win the maximum, so unusable audio ends here as well.
    if (!(pmax > 0)) return 0;
    for (int i = 4; i < kDelayBins - 1; i++) {  // delta -120 .. 124 in steps of 2, first hit
        int delta = -128 + 2 * i;
        if (delta > 118) break;
        // The scan runs from the most negative delay upwards, so the first hit is the earliest
        // path even if a later one is stronger.
        if (profile[i] >= 0.2 * pmax) return delta;
    }
    return 0;
}

// Pilot phase rate per symbol and its drift, from pilot pairs one scattered cycle apart.
void phase_rate(const Burst &b, double *rate, double *drift) {
    *rate = *drift = 0;
    const uint64_t half = b.u / 2, t = (uint64_t)b.t;
    if (t >= b.u) return;
    double c1r = 0, c1i = 0, e1 = 0, c2r = 0, c2i = 0, e2 = 0;
    for (uint64_t s = t; s < b.u; s++) {
        // A pair counts as first-half only if both its symbols lie there; pairs across the middle
        // go to the second sum. When half a burst is no longer than one cycle, the first sum stays
        // empty and the drift stays 0.
        bool first = t < half && s < half;
        for (int32_t c = 0; c < b.c_count; c++) {
            if (!b.is_pilot(s, c)) continue;
            // Both cells are pilots on the same carrier, so the channel's own phase drops out and
            // the turn over t symbols remains.
            cf32 v = cf32_mul_conj(b.cell(s, c), b.cell(s - t, c));
            double e = (double)cf32_norm(v) * (double)cf32_norm(v);
            if (first) {
                c1r += v.re, c1i += v.im, e1 += e;
            } else {
                c2r += v.re, c2i += v.im, e2 += e;
            }
        }
    }
    double cr = c1r + c2r, ci = c1i + c2i, e = e1 + e2;
    if (!(cr * cr + ci * ci > 16 * e && e > 0)) return;
    // The angle covers t symbols: 0.7 rad with t = 7 is 0.1 rad per symbol. Rates beyond pi / t
    // wrap round and cannot be told apart.
    double r = arg(cr, ci) / (double)t;
    if (r == 0) return;
    *rate = r;
    if (c1r * c1r + c1i * c1i > 16 * e1 && e1 > 0 && c2r * c2r + c2i * c2i > 16 * e2 && e2 > 0) {
        *drift = ofdm_pilot_drift(cf32{(float)c1r, (float)c1i}, cf32{(float)c2r, (float)c2i}, half, t);
    }
}

// Entry i holds the sum of a carrier's first i pilots, so sp_time gets the sum of any range from
// one subtraction. Has to run after the phase and slope corrections, because the sums are copies
// of the cells as they stand.
void build_running_sums(Burst &b) {
    double pw = 0;
    uint64_t pn = 0;
    for (int32_t c = 0; c < b.c_count; c++) {
        cf32 *r = b.runsum + (uint64_t)c * b.run_stride;
        r[0] = {0, 0};
        uint64_t f = b.first_occ(c), k = b.occurrences(c);
        for (uint64_t i = 0; i < k; i++) {
            cf32 v = b.cell(f + i * (uint64_t)b.t, c);
            r[i + 1] = cf32_add(r[i], v);
            pw += (double)cf32_norm(v);
            pn++;
        }
    }
    b.pbar = pn ? pw / (double)pn : 1e-20;
    // Written as a negation so that a NaN power also falls back to the floor.
    if (!(b.pbar >= 1e-20)) b.pbar = 1e-20;
}

// Time-smoothed pilot of carrier c at symbol s: the mean of its occurrences within +-m symbols, else
// linear interpolation between its neighbouring occurrences.
cf32 sp_time(const Burst &b, uint64_t m, uint64_t s, int32_t c) {
    uint64_t k = b.occurrences(c);
    if (k == 0) return {0, 0};
    const int64_t f = (int64_t)b.first_occ(c), t = b.t;
    const cf32 *r = b.runsum + (uint64_t)c * b.run_stride;
    if (m > 0) {
        int64_t lo_sym = (int64_t)s - (int64_t)m, hi_sym = (int64_t)s + (int64_t)m;
        // The lower index rounds up and the upper one down, keeping pilots inside the window. With
        // pilots at 2, 9 and 16, s = 10 and m = 7, the window 3 .. 17 gives indices 1 and 2. If no
        // pilot lies inside, klo exceeds khi and the interpolation below takes over.
        int64_t klo = lo_sym <= f ? 0 : (lo_sym - f + t - 1) / t;
        int64_t khi = hi_sym < f ? -1 : (hi_sym - f) / t;
        if (khi > (int64_t)k - 1) khi = (int64_t)k - 1;
        if (klo <= khi) {
            cf32 sum = cf32_sub(r[khi + 1], r[klo]);
            return scale(sum, 1.0f / (float)(khi - klo + 1));
        }
    }
    int64_t d = (int64_t)s - f;
    // Rounds towards minus infinity, which plain integer division does not: d = -3 with t = 7 must
    // give -1, so the first pilot is held.
    int64_t h = d >= 0 ? d / t : -((-d + t - 1) / t);
    // Recovers a single pilot as the difference of adjacent running sums.
    auto occ = [&](int64_t i) { return cf32_sub(r[i + 1], r[i]); };
    if (h < 0) return occ(0);
    if (h >= (int64_t)k - 1) return occ((int64_t)k - 1);
    float wgt = (float)(d - t * h) / (float)t;
    cf32 lo = occ(h), hi = occ(h + 1);
    return {lo.re + wgt * (hi.re - lo.re), lo.im + wgt * (hi.im - lo.im)};
}

// Per symbol, its own pilots interpolated across carriers.
void freq_interpolate(Burst &b) {
    // Carriers below the first pilot and above the last copy the nearest pilot. Between pilots 3
    // and 10, carrier 5 takes 2/7 of the way.
    for (uint64_t s = 0; s < b.u; s++) {
        int32_t first = -1, prev = -1;
        for (int32_t c = 0; c < b.c_count; c++) {
            if (!b.is_pilot(s, c)) continue;
            cf32 v = b.cell(s, c);
            if (first < 0) {
                first = c;
                for (int32_t k = 0; k <= c; k++) b.hf[s * b.c_count + k] = v;
            } else {
                cf32 pv = b.cell(s, prev);
                for (int32_t k = prev + 1; k <= c; k++) {
                    float wgt = (float)(k - prev) / (float)(c - prev);
                    b.hf[s * b.c_count + k] = {pv.re + wgt * (v.re - pv.re), pv.im + wgt * (v.im - pv.im)};
                }
            }
            prev = c;
        }
        // A symbol without a pilot gets a zero estimate rather than old buffer contents.
        if (prev < 0) {
            for (int32_t k = 0; k < b.c_count; k++) b.hf[s * b.c_count + k] = {0, 0};
            continue;
        }
        for (int32_t k = prev + 1; k < b.c_count; k++) b.hf[s * b.c_count + k] = b.cell(s, prev);
    }
}

// Hard decision for a cell of value y under channel h.
cf32 decide(uint32_t code, cf32 y, cf32 h) {
    // Returns the ideal point as map_cell would send it, so that h times the result can be
    // compared with y.
    cf32 z = cf32_mul_conj(y, h);
    if (code == OFDM_MOD_8PSK) {
        const double a = arg(z);  // not a number when the audio is not: any point will do then
        // The mask wraps negative sectors: an angle of -0.2 gives sector -1, which becomes 7, the
        // point at 337.5 degrees.
        const int m = std::isfinite(a) ? (int)std::floor(a * 4.0 / M_PI) & 7 : 0;
        return expj((m + 0.5) * M_PI / 4.0);
    }
    if (code == OFDM_MOD_16QAM) {
        float hn = cf32_norm(h);
        // z still carries the squared channel magnitude. 16QAM levels depend on amplitude, so it
        // is divided out here, with a floor for a dead channel.
        float g = 1.0f / (hn > 1e-20f ? hn : 1e-20f);
        auto level = [](float x) {
            if (kSqrt10 * x < -2.0f) return -0.94868326f;
            if (x < 0.0f) return -0.31622776f;
            if (x < 0.6324555f) return 0.31622776f;
            return 0.94868326f;
        };
        return {level(z.re * g), level(z.im * g)};
    }
    return {z.re >= 0 ? kInvSqrt2 : -kInvSqrt2, z.im >= 0 ? kInvSqrt2 : -kInvSqrt2};
}

// One channel estimator: family F (time smoothing with half-width m, then across carriers) or T
// (frequency interpolation, then across symbols), with averaging half-width w.
struct Candidate {
    bool family_t;
    uint64_t m;
    int w;
};

// Averages raw estimates over a window clipped at the edges of the burst, so at least one term
// remains and n is not 0. For the first family, hm must already be filled for the candidate's
// half-width, as m is not looked at here.
cf32 estimate(const Burst &b, const Candidate &cand, uint64_t s, int32_t c) {
    double re = 0, im = 0;
    int n = 0;
    if (!cand.family_t) {
        int32_t lo = c - cand.w < 0 ? 0 : c - cand.w,
                hi = c + cand.w > b.c_count - 1 ? b.c_count - 1 : c + cand.w;
        for (int32_t k = lo; k <= hi; k++, n++) {
            cf32 v = b.hm[s * b.c_count + k];
            re += v.re, im += v.im;
        }
    } else {
        uint64_t lo = s < (uint64_t)cand.w ? 0 : s - (uint64_t)cand.w;
        uint64_t hi = s + (uint64_t)cand.w > b.u - 1 ? b.u - 1 : s + (uint64_t)cand.w;
        for (uint64_t k = lo; k <= hi; k++, n++) {
            cf32 v = b.hf[k * b.c_count + c];
            re += v.re, im += v.im;
        }
    }
    return {(float)(re / n), (float)(im / n)};
}

// hm has room for one half-width, so each call replaces the previous one.
void fill_time_smoothed(Burst &b, uint64_t m) {
    for (uint64_t s = 0; s < b.u; s++) {
        for (int32_t c = 0; c < b.c_count; c++) b.hm[s * b.c_count + c] = sp_time(b, m, s, c);
    }
}

// Sums the squared distance between each data cell and the nearest point seen through the
// estimate. Pilots are left out because the estimates are built from them and would flatter
// themselves.
double score(const Burst &b, const Candidate &cand) {
    double sum = 0;
    for (uint64_t s = 0; s < b.u; s++) {
        for (int32_t c = 0; c < b.c_count; c++) {
            if (b.is_pilot(s, c)) continue;
            cf32 y = b.cell(s, c), h = estimate(b, cand, s, c);
            sum += (double)cf32_norm(cf32_sub(y, cf32_mul(h, decide(b.code, y, h))));
        }
    }
    return sum;
}

// Shrinks weights towards 1 by how far their spread exceeds the spread expected from lambda.
void shrink(float *w, size_t count, const bool *use, double lambda) {
    double v = 0;
    size_t n = 0;
    for (size_t i = 0; i < count; i++) {
        if (use && !use[i]) continue;
        v += (w[i] - 1.0) * (w[i] - 1.0);
        n++;
    }
    if (n == 0) return;
    v /= (double)n;
    // With lambda = 0.04 and a measured spread of 0.16 the factor is 0.75, so a weight of 1.4
    // becomes 1.3. A spread no larger than lambda is put down to chance and pulls all used weights
    // to 1; this branch also keeps a zero spread out of the division.
    double k = lambda < v ? 1.0 - lambda / v : 0.0;
    for (size_t i = 0; i < count; i++) {
        if (use && !use[i]) continue;
        float x = (float)((w[i] - 1.0) * k + 1.0);
        w[i] = x > 0.05f ? x : 0.05f;
    }
}

// Measures the error energy left after the decisions and turns it into relative noise per symbol
// and per carrier, where 1 is average and larger is noisier. Needs hfinal and the corrected cells,
// and writes sym_w and car_w, which later divide the soft bits.
void noise_weights(Burst &b, bool advance_allowed, int32_t pilot_n) {
    double car_sum[OFDM_MAX_CARRIERS] = {}, total = 0;
    uint64_t car_n[OFDM_MAX_CARRIERS] = {}, cells = 0;
    for (uint64_t s = 0; s < b.u; s++) {
        double ssum = 0;
        uint64_t sn = 0;
        for (int32_t c = 0; c < b.c_count; c++) {
            if (b.is_pilot(s, c)) continue;
            cf32 y = b.cell(s, c), h = b.hfinal[s * b.c_count + c];
            double e = cf32_norm(cf32_sub(y, cf32_mul(h, decide(b.code, y, h))));
            ssum += e, sn++;
            car_sum[c] += e, car_n[c]++;
        }
        // Holds the mean error of the symbol for now; the next loop divides it by the burst mean.
        b.sym_w[s] = sn ? (float)(ssum / (double)sn) : 0.0f;
        total += ssum, cells += sn;
    }
    double mean = cells ? total / (double)cells : 1.0;
    if (cells && !(mean >= 1e-30)) mean = 1e-30;
    for (uint64_t s = 0; s < b.u; s++) {
        float w = (float)(b.sym_w[s] / mean);
        // The floor limits the boost of a very quiet symbol to 20 times, and a NaN also ends up at
        // it.
        b.sym_w[s] = w > 0.05f ? w : 0.05f;
    }
    bool used[OFDM_MAX_CARRIERS] = {};
    double inv_count = 0;
    int used_n = 0;
    for (int32_t c = 0; c < b.c_count; c++) {
        // A carrier without data cells has nothing to measure, so it gets a neutral weight and is
        // kept out of the shrinking.
        if (car_n[c] == 0) {
            b.car_w[c] = 1.0f;
            continue;
        }
        float w = (float)(car_sum[c] / ((double)car_n[c] * mean));
        b.car_w[c] = w > 0.05f ? w : 0.05f;
        used[c] = true;
        // The mean of n noise powers scatters with a relative variance of about 1 / n, so the
        // average of 1 / n is the spread to expect from chance alone.
        inv_count += 1.0 / (double)car_n[c];
        used_n++;
    }
    if (!advance_allowed) return;
    // Each symbol has the carriers minus the pilots as data cells: 28 carriers and 4 pilots give 1
    // / 24.
    shrink(b.sym_w, b.u, nullptr, 1.0 / (double)(b.c_count - pilot_n));
    if (used_n > 0) shrink(b.car_w, (size_t)b.c_count, used, inv_count / used_n);
}

}  // namespace

// The angle difference is t times the change in rate between the halves, whose centres lie about
// half symbols apart. With half = 50 and t = 7, a difference of 0.35 rad gives 0.001 rad per
// symbol squared. half and t must not be 0; phase_rate calls this only when the first half held
// pairs.
double ofdm_pilot_drift(cf32 c1, cf32 c2, uint64_t half, uint64_t t) {
    // Wrapped: two correlations either side of +-pi differ by a small angle, not by nearly 2 pi.
    return wrap_pi(arg(c2) - arg(c1)) / (double)(half * t);
}

// For each bit, compares the best match among the points where it is 0 with the best where it is
// 1; positive means 0. For z of length 1 at 22.5 degrees and scale 1, the outputs are about 0.207,
// 0.707 and 0.207.
void ofdm_psk8_soft(cf32 z, float scale_by, float *out) {
    float best0[3] = {-1e30f, -1e30f, -1e30f}, best1[3] = {-1e30f, -1e30f, -1e30f};
    for (int i = 0; i < 8; i++) {
        double phi = (i + 0.5) * M_PI / 4.0;
        // Projection of z on the point's direction. All points have the same length, so the
        // largest projection is the nearest point.
        float ci = (float)(std::cos(phi) * z.re + std::sin(phi) * z.im);
        int bits = k_psk8_index_to_bits[i];
        for (int k = 0; k < 3; k++) {
            // The first bit on air is the highest of the three, as in map_cell.
            bool one = (bits >> (2 - k)) & 1;
            float &slot = one ? best1[k] : best0[k];
            slot = ci > slot ? ci : slot;
        }
    }
    for (int k = 0; k < 3; k++) out[k] = ofdm_soft_clamp((best0[k] - best1[k]) * kInvSqrt2 * scale_by);
}

// Treats each axis alone: the first bit separates negative from positive levels, the second outer
// from inner ones. Positive means 0. At level 3 with scale 1 the pair is -16 and 4, which reads as
// bits 1 0, the pair map_cell sends as level 3.
void ofdm_qam16_soft(float x, float y, float scale_by, float *out) {
    auto sq = [](float v) { return v * v; };
    auto mn = [](float a, float b) { return a < b ? a : b; };
    float v[2] = {x, y};
    for (int k = 0; k < 2; k++) {
        float q = v[k];
        out[2 * k] = ofdm_soft_clamp((mn(sq(q - 1), sq(q - 3)) - mn(sq(q + 3), sq(q + 1))) * scale_by);
        out[2 * k + 1] = ofdm_soft_clamp((mn(sq(q + 1), sq(q - 1)) - mn(sq(q + 3), sq(q - 3))) * scale_by);
    }
}

// Must cover what ofdm_sp_receive lays out in burst_b: four arrays of C * u cells, C rows of
// running sums and u float weights. An array added there has to be counted here. The pilot count
// must lie between 1 and the carrier count, or a division by zero follows.
uint64_t ofdm_sp_room(const ofdm_params *p, uint64_t u) {
    uint64_t c = (uint64_t)p->carrier_count, t = c / (uint64_t)p->pilot_count;
    return c * (u / t + 3 + u + 1) + u + (c * u + u) + 4 * c * u;
}

size_t ofdm_sp_receive(ofdm_params *p, const cf32 *x, size_t count, uint64_t data_start, uint64_t u,
                       double f0, float *soft) {
    (void)count;
    Burst b{};
    b.p = p;
    b.u = u;
    b.n = p->fft_len;
    b.cp = p->cp_len;
    b.c_count = p->carrier_count;
    b.t = p->carrier_count / p->pilot_count;
    b.p0 = p->pilot_carriers[0];
    // Carrier 0 speaks for all: this receiver assumes one modulation for every data cell.
    b.code = p->carrier_mod[0];
    const uint64_t cu = (uint64_t)b.c_count * u;
    // A carrier has at most u / t + 1 pilots and its running sums need one entry more, so the rows
    // do not overlap.
    b.run_stride = u / (uint64_t)b.t + 3;
    // burst_b is overwritten from here on, so x must not point into it.
    cf32 *room = p->burst_b;
    b.a = room;
    b.hm = b.a + cu;
    b.hf = b.hm + cu;
    b.hfinal = b.hf + cu;
    b.runsum = b.hfinal + cu;
    b.sym_w = reinterpret_cast<float *>(b.runsum + (uint64_t)b.c_count * b.run_stride);

    // 1. Carrier offset from the second half of every cyclic prefix against the symbol's end.
    double sr = 0, si = 0;
    for (uint64_t s = 0; s < u; s++) {
        const cf32 *sym = x + data_start + s * (b.n + b.cp);
        for (uint64_t k = b.cp / 2; k < b.cp; k++) {
            cf32 v = cf32_mul_conj(sym[k], sym[k + b.n]);
            sr += v.re, si += v.im;
        }
    }
    // Turns the measured angle by what f0 alone would cause, leaving the residue. This gives the
    // right offset only while the true frequency is within half a bin of f0, which is 15.625 Hz
    // for 256 points at 8000 samples per second.
    double rot = kOfdmTwoPi * (double)b.n * f0 / (double)p->sample_rate;
    double zr = sr * std::cos(rot) - si * std::sin(rot), zi = sr * std::sin(rot) + si * std::cos(rot);
    double f1 = f0;
    // At 8000 samples per second and 256 points, an angle of -0.4 rad raises the frequency by
    // about 1.99 Hz.
    if (std::hypot(zr, zi) > 0) f1 = f0 - (double)p->sample_rate * arg(zr, zi) / (kOfdmTwoPi * (double)b.n);
    if (!std::isfinite(f1)) f1 = f0;

    // 2-4. Window advance inside the prefix, and a larger one when the channel's energy arrives early.
    const bool advance_allowed = p->window_advance_on && b.n == 256 && b.cp >= 40;
    uint64_t advance = advance_allowed ? kNominalAdvance : 0;
    symbol_spectra(b, x, data_start, f1, advance);
    // Two full pilot cycles give every carrier at least two pilots to interpolate between.
    if (advance_allowed && u >= 2 * (uint64_t)b.t) {
        int delta = earliest_delay(b);
        if (delta < -24) {
            uint64_t want = (uint64_t)(kNominalAdvance - delta);
            // A delay of -40 asks for an advance of 50; the cap at the prefix keeps the window
            // from starting before the symbol.
            uint64_t adv = want < b.cp ? want : b.cp;
            if (adv != advance) symbol_spectra(b, x, data_start, f1, adv);
        }
    }

    // 5-7. Pilot phase rate and drift; the total offset found; phase removed symbol by symbol.
    double rate, drift;
    phase_rate(b, &rate, &drift);
    p->estimates_valid = 1;
    // Offset relative to f0: the residue per symbol plus the prefix correction. A rate of 0.1 rad
    // with 352-sample symbols at 8000 samples per second adds about 0.36 Hz.
    p->freq_estimate_hz =
        (float)(rate * (double)p->sample_rate / (kOfdmTwoPi * (double)(b.n + b.cp)) + (f1 - f0));
    double phi = 0;
    for (uint64_t s = 0; s < u; s++) {
        // The drift term is centred on the middle of the burst and sums to zero, so rate stays the
        // average step. A constant phase is left for the channel estimate to absorb.
        phi += rate + ((double)s - (double)(u - 1) / 2.0) * drift;
        cf32 r = expj(-phi);
        for (int32_t c = 0; c < b.c_count; c++) b.cell(s, c) = cf32_mul(b.cell(s, c), r);
    }

    // 8. Timing slope across carriers, from pilots one carrier and one symbol apart.
    if (advance_allowed) {
        // The comb moves up one carrier per symbol, so (s - 1, c - 1) is a pilot too. This relies
        // on the phase step between symbols having been removed above, since it would be taken for
        // slope.
        double gr = 0, gi = 0;
        for (uint64_t s = 1; s < u; s++) {
            for (int32_t c = 1; c < b.c_count; c++) {
                if (!b.is_pilot(s, c)) continue;
                cf32 v = cf32_mul_conj(b.cell(s, c), b.cell(s - 1, c - 1));
                gr += v.re, gi += v.im;
            }
        }
        if (std::hypot(gr, gi) > 0) {
            // An angle of -0.0491 rad per carrier with 256 points is a delay of 2 samples.
            // Flattening the slope lets the averages over neighbouring carriers add up instead of
            // cancelling.
            double tau = -(double)b.n * arg(gr, gi) / kOfdmTwoPi;
            for (int32_t c = 0; c < b.c_count; c++) {
                cf32 r = expj(kOfdmTwoPi * c * tau / (double)b.n);
                for (uint64_t s = 0; s < u; s++) b.cell(s, c) = cf32_mul(b.cell(s, c), r);
            }
        }
    }

    // 9-12. Pilot statistics, then the estimator with the smallest decision errors.
    build_running_sums(b);
    // Reads the cells, so it too has to follow the corrections above.
    freq_interpolate(b);
    Candidate best{};
    double best_score = 0;
    bool have = false;
    auto consider = [&](const Candidate &cand) {
        double sc = score(b, cand);
        // A tie keeps the earlier candidate. The first one is taken unconditionally, so best is
        // set even when every score is NaN.
        if (!have || sc < best_score) best = cand, best_score = sc, have = true;
    };
    uint64_t widths[7];
    int width_n = 0;
    for (int m : kTimeHalfWidths) widths[width_n++] = (uint64_t)m;
    // A half-width of u reaches every pilot of the carrier from any symbol, which makes it a mean
    // over the burst.
    if (p->rx_flags & OFDM_RX_BURST_MEAN) widths[width_n++] = u;
    for (int g = 0; g < width_n; g++) {
        // Filled once per half-width and shared by the four averaging widths.
        fill_time_smoothed(b, widths[g]);
        for (int w = 0; w <= kMaxSmoothWidth; w++) consider({.family_t = false, .m = widths[g], .w = w});
    }
    for (int w = 0; w <= kMaxSmoothWidth; w++) consider({.family_t = true, .m = 0, .w = w});
    // hm still holds the last half-width tried, so the winner's has to be computed again before
    // the final estimate.
    if (!best.family_t) fill_time_smoothed(b, best.m);
    for (uint64_t s = 0; s < u; s++) {
        for (int32_t c = 0; c < b.c_count; c++) b.hfinal[s * b.c_count + c] = estimate(b, best, s, c);
    }

    // 13. Noise weights per symbol and per carrier.
    for (uint64_t s = 0; s < u; s++) b.sym_w[s] = 1.0f;
    for (int32_t c = 0; c < b.c_count; c++) b.car_w[c] = 1.0f;
    // When neither condition holds, the weights stay at 1 and the soft bits depend on the pilot
    // power alone.
    if (u <= 1024 && ((p->rx_flags & OFDM_RX_NOISE_WEIGHTS) || advance_allowed)) {
        noise_weights(b, advance_allowed, p->pilot_count);
    }

    // 14. Soft bits in air order.
    size_t out = 0;
    for (uint64_t s = 0; s < u; s++) {
        for (int32_t c = 0; c < b.c_count; c++) {
            if (b.is_pilot(s, c)) continue;
            cf32 y = b.cell(s, c), h = b.hfinal[s * b.c_count + c];
            cf32 z = cf32_mul_conj(y, h);
            // Noisier symbols and carriers get smaller soft bits. With pilot power 1, a channel of
            // 1 and neutral weights, a clean QPSK cell gives about 42.4; a symbol weight of 2
            // halves that.
            float m = (float)(60.0 / (b.pbar * (double)b.sym_w[s] * (double)b.car_w[c]));
            if (b.code == OFDM_MOD_8PSK) {
                ofdm_psk8_soft(z, m, soft + out);
                out += 3;
            } else if (b.code == OFDM_MOD_16QAM) {
                float hn = cf32_norm(h);
                float a = hn > 1e-20f ? hn : 1e-20f;
                // The levels are divided by the channel power to reach the 1 and 3 grid, and the
                // scale is multiplied by it again, so cells on weak carriers still count for less.
                ofdm_qam16_soft(kSqrt10 * z.re / a, kSqrt10 * z.im / a, 0.03535534f * m * a, soft + out);
                out += 4;
            } else {
                soft[out++] = ofdm_soft_clamp(m * z.re);
                // The sign is turned because map_cell sends a set second bit as a positive
                // imaginary part; positive soft bits mean 0 throughout.
                soft[out++] = ofdm_soft_clamp(-m * z.im);
            }
        }
    }
    return out;
}
