/*
 * Sets the level and peaks of transmit audio: a drive word is parsed into a mode and limit, the
 * mode reworks a block of samples in place, and figures of what it did can be gathered and
 * printed. The envelope modes share one path: form the analytic signal, scale down values above a
 * threshold, then divide by the limit or the peak. With statistics, the input is measured and
 * copied before the mode runs and compared with the output afterwards. The statistics struct grows
 * from frame to frame, so it must start zeroed and be released with tx_drive_stats_free.
 */
#include "daemon/tx/tx_drive.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "common/text.h"
#include "daemon/dsp/fft_scratch.h"

namespace {

constexpr double kRate = 12000.0;  // every drive figure is taken at the station's sample rate
constexpr float kMaxLimitDb = 30.0f;
constexpr int kMinPasses = 2, kMaxPasses = 8;
constexpr uint64_t kFirstSeriesRoom = 256;

// Distortion bands of the statistics, Hz (the last one is open above).
constexpr double kEmergLo = 290.0, kAnnLo = 360.0, kBulkLo = 1500.0, kAboveLo = 2900.0;

// Gives 1 for 0 and 1, and n itself when that already is a power of two; 5 becomes 8.
size_t pow2_at_least(size_t n) {
    size_t m = 1;
    while (m < n) m <<= 1;
    return m;
}

double db10(double ratio) { return 10.0 * std::log10(ratio); }
double db20(double ratio) { return 20.0 * std::log10(ratio); }

// The analytic signal of x[n] in a[0..n) (zero beyond), b being scratch; both hold m = a power of
// two not below 2n. Real parts are the input itself, so only the quadrature part is computed.
void analytic(const float *x, size_t n, cf32 *a, cf32 *b, size_t m) {
    for (size_t i = 0; i < m; i++) a[i] = {i < n ? x[i] : 0.0f, 0.0f};
    fft_radix2(a, b, m, false);
    // Doubling the positive bins and clearing the negative ones makes the signal one-sided, so its
    // magnitude is the envelope. With m = 8, bins 1 to 3 are doubled and 5 to 7 cleared, while 0
    // and 4, which have no mirror bin, stay.
    for (size_t k = 1; k < m / 2; k++) b[k] = {2.0f * b[k].re, 2.0f * b[k].im};
    for (size_t k = m / 2 + 1; k < m; k++) b[k] = {0.0f, 0.0f};
    fft_radix2(b, a, m, true);
    // Puts the exact input back in place of real parts that carry transform rounding.
    for (size_t i = 0; i < n; i++) a[i].re = x[i];
}

// Heap room for the envelope work of one call: two transforms of m points.
struct envelope_room {
    fft_scratch scratch{nullptr};
    size_t m = 0;
    cf32 *a = nullptr, *b = nullptr;
    bool take(size_t n) {
        // The doubled length leaves zeros after the block, which keeps the quadrature part of its
        // end from wrapping round onto its start. 71808 samples ask for 143616 points and get
        // 262144.
        m = pow2_at_least(2 * n);
        a = scratch.take<cf32>(m);
        b = scratch.take<cf32>(m);
        return a && b;
    }
};

float magnitude(cf32 v) { return std::sqrt(cf32_norm(v)); }

// Summing in double lets small samples still count in a long block; an empty block gives 0.
double rms_of(const float *x, size_t n) {
    double e = 0.0;
    for (size_t i = 0; i < n; i++) e += (double)x[i] * x[i];
    return n ? std::sqrt(e / (double)n) : 0.0;
}

float peak_of(const float *x, size_t n) {
    float p = 0.0f;
    for (size_t i = 0; i < n; i++) p = std::max(p, std::fabs(x[i]));
    return p;
}

// Limits every value of w[lo, hi) to magnitude t; returns how many were limited.
size_t limit_envelope(cf32 *w, size_t lo, size_t hi, float t) {
    size_t clipped = 0;
    for (size_t i = lo; i < hi; i++) {
        float mag = magnitude(w[i]);
        if (mag > t) {
            float g = t / mag;
            // Both parts take the same gain, so the phase is kept: (3, 4) limited to 2.5 becomes
            // (1.5, 2).
            w[i] = {w[i].re * g, w[i].im * g};
            clipped++;
        }
    }
    return clipped;
}

// One filter pass of the ECLIPF mode: keeps the positive bins inside [lo, hi) Hz of w[0..n).
void band_pass_positive(cf32 *w, cf32 *b, size_t n, size_t m, float lo, float hi) {
    // Earlier inverse transforms leave values beyond n, which would enter this pass as extra
    // signal.
    for (size_t i = n; i < m; i++) w[i] = {0.0f, 0.0f};
    fft_radix2(w, b, m, false);
    for (size_t k = 0; k < m; k++) {
        double f = kRate * (double)k / (double)m;
        // Bins from m / 2 up are the negative frequencies; clearing them keeps the signal
        // one-sided, so its magnitude is still the envelope afterwards. A band of 0 to 0, as
        // tx_drive_parse leaves it, keeps no bin and gives silence, so the caller has to set the
        // band.
        if (k >= m / 2 || f < lo || f >= hi) b[k] = {0.0f, 0.0f};
    }
    fft_radix2(b, w, m, true);
}

// Writes the real part of a[n] to x with the envelope's peak over [w0, w1) at full scale (the
// factor in scale); silence when the window is empty or silent.
void peak_to_full_scale(const cf32 *a, size_t w0, size_t w1, float *x, size_t n, float *scale) {
    float v = 0.0f;
    for (size_t i = w0; i < w1; i++) v = std::max(v, magnitude(a[i]));
    if (w1 > w0 && v > 0.0f) {
        // A real part is at most its envelope, so samples inside the window end up within -1 to 1.
        // Those outside had no part in v and may go beyond.
        for (size_t i = 0; i < n; i++) x[i] = a[i].re / v;
        *scale = 1.0f / v;
    } else {
        std::fill(x, x + n, 0.0f);
    }
}

// Mode 5 on x[n]; false when memory runs out.
bool eclipf(const tx_drive_params *p, float *x, size_t n, float *scale, size_t *clipped) {
    envelope_room r;
    if (!r.take(n)) return false;
    analytic(x, n, r.a, r.b, r.m);
    // A window_end of 0 selects the whole block. Otherwise both ends are cut to n, and a start at
    // or past the end leaves an empty window, which ends in silence.
    const size_t w0 = p->window_end ? std::min<size_t>(p->window_start, n) : 0;
    const size_t w1 = p->window_end ? std::min<size_t>(p->window_end, n) : n;
    double g = 0.0;
    if (w1 > w0) {
        for (size_t i = w0; i < w1; i++) g += (double)cf32_norm(r.a[i]);
        g = std::sqrt(g / (double)(w1 - w0));
    }
    // The limit sits limit_db above the window's envelope RMS, 6 dB being a factor of about 2, and
    // stays fixed through the passes. It is applied to the whole block although the window alone
    // sets it.
    const float t = (float)(std::pow(10.0, p->limit_db / 20.0) * g);
    *clipped += limit_envelope(r.a, 0, n, t);
    const int passes = std::max(p->passes, 1);
    for (int k = 0; k < passes; k++) {
        band_pass_positive(r.a, r.b, n, r.m, p->band_lo_hz, p->band_hi_hz);
        // Limiting spreads energy out of the band, so the last step is a filter pass with no limit
        // after it. Samples limited here are not added to clipped, which counts the first round.
        if (k + 1 < passes) limit_envelope(r.a, 0, n, t);
    }
    peak_to_full_scale(r.a, w0, w1, x, n, scale);
    return true;
}

// Envelope RMS and crest factor (peak power over mean power, dB) of w[w0, w1).
double window_rms(const cf32 *w, size_t w0, size_t w1) {
    double e = 0.0;
    for (size_t i = w0; i < w1; i++) e += (double)cf32_norm(w[i]);
    return w1 > w0 ? std::sqrt(e / (double)(w1 - w0)) : 0.0;
}

// Powers 1, 1 and 4 have a peak of 4 over a mean of 2, which is 3.01 dB. Silence gives 0.
double window_crest_db(const cf32 *w, size_t w0, size_t w1) {
    double e = 0.0, pk = 0.0;
    for (size_t i = w0; i < w1; i++) {
        const double v = (double)cf32_norm(w[i]);
        e += v;
        pk = std::max(pk, v);
    }
    return e > 0.0 ? db10(pk * (double)(w1 - w0) / e) : 0.0;
}

// Mode 6 on x[n]; false when memory runs out. Each pass clips at a limit over the envelope RMS as
// it stands and filters; the limit starts at R and steps down, as the filter regrows the peaks of a
// wideband signal more than those of a narrow one, until the filtered crest factor is R at most.
bool crest(const tx_drive_params *p, float *x, size_t n, float *scale, size_t *clipped) {
    envelope_room r;
    if (!r.take(n)) return false;
    analytic(x, n, r.a, r.b, r.m);
    const size_t w0 = p->window_end ? std::min<size_t>(p->window_start, n) : 0;
    const size_t w1 = p->window_end ? std::min<size_t>(p->window_end, n) : n;
    // No drive word selects this mode, so the parameters come from a caller that fills them
    // itself; a pass count below 1 takes the default.
    const int passes = p->passes >= 1 ? p->passes : TX_DRIVE_CREST_PASSES;
    for (int k = 0; k < passes && w1 > w0; k++) {
        const double limit_db = (double)p->limit_db - TX_DRIVE_CREST_STEP_DB * k;
        // The RMS is taken afresh because the previous pass changed it. The clipped count adds up
        // over the passes, so one sample can count more than once.
        const float t = (float)(std::pow(10.0, limit_db / 20.0) * window_rms(r.a, w0, w1));
        *clipped += limit_envelope(r.a, 0, n, t);
        band_pass_positive(r.a, r.b, n, r.m, p->band_lo_hz, p->band_hi_hz);
        // Measured after the filter, since that is what regrows the peaks. The loop can also run
        // out of passes with the crest factor still above the limit.
        if (window_crest_db(r.a, w0, w1) <= (double)p->limit_db) break;
    }
    peak_to_full_scale(r.a, w0, w1, x, n, scale);
    return true;
}

// Mode 4 on x[n]; false when memory runs out.
bool eclip(const tx_drive_params *p, float *x, size_t n, float *scale, size_t *clipped) {
    envelope_room r;
    if (!r.take(n)) return false;
    analytic(x, n, r.a, r.b, r.m);
    double g = 0.0;
    for (size_t i = 0; i < n; i++) g += (double)cf32_norm(r.a[i]);
    g = std::sqrt(g / (double)n);
    // The level comes from the whole block, as this mode ignores the window. It does not filter
    // either, so the products of the limiting stay in the output.
    const float h = (float)(std::pow(10.0, p->limit_db / 20.0) * g);
    if (!(h > 0.0f)) return true;  // silence: nothing to limit or scale
    for (size_t i = 0; i < n; i++) {
        float mag = magnitude(r.a[i]);
        float y = x[i];
        if (mag > h) {
            // The sample takes the gain its envelope needs: 0.6 under an envelope of 0.8 with h =
            // 0.4 becomes 0.3, then 0.75 after the division by h. Full scale is thus the limit,
            // not the highest peak found.
            y = x[i] * h / mag;
            (*clipped)++;
        }
        x[i] = y / h;
    }
    *scale = 1.0f / h;
    return true;
}

// ---- Statistics ----------------------------------------------------------------------------------

float **series_of(tx_drive_stats *s, int i) {
    // Growing and freeing both walk this list, so a new series must be added here and counted in
    // kSeriesCount to get memory and to be released.
    float **all[] = {&s->papr_real_db,    &s->papr_env_db,     &s->pfs_db,
                     &s->peak_fs_db,      &s->env_peak_fs_db,  &s->sdr_inband_db,
                     &s->pre_papr_env_db, &s->pay_papr_env_db, &s->pre_power_re_pay_db};
    return all[i];
}
constexpr int kSeriesCount = 9;

bool grow(tx_drive_stats *s) {
    if (s->count < s->capacity) return true;
    uint64_t cap = s->capacity ? s->capacity * 2 : kFirstSeriesRoom;
    for (int i = 0; i < kSeriesCount; i++) {
        float **f = series_of(s, i);
        auto *g = static_cast<float *>(std::realloc(*f, cap * sizeof(float)));
        // The old block stays valid when realloc fails. Series grown before it are then larger
        // than capacity says, which is harmless: capacity is raised after the whole set has grown,
        // and the next call tries again.
        if (!g) return false;
        *f = g;
    }
    s->capacity = cap;
    return true;
}

// Band energies of x[n]: the four distortion bands and the pass band of the params.
struct band_energy {
    double emerg = 0, ann = 0, bulk = 0, above = 0, inband = 0;
};

bool measure_bands(const float *x, size_t n, const tx_drive_params *p, band_energy *e) {
    // The length is not doubled here, as band energies need no envelope.
    const size_t m = pow2_at_least(n);
    fft_scratch scratch(nullptr);
    cf32 *a = scratch.take<cf32>(m), *b = scratch.take<cf32>(m);
    if (!a || !b) return false;
    for (size_t i = 0; i < n; i++) a[i] = {x[i], 0.0f};
    fft_radix2(a, b, m, false);
    // DC and the mirrored upper half are left out. The energies are used as ratios to one another,
    // so the missing factor of two cancels.
    for (size_t k = 1; k < m / 2; k++) {
        double f = kRate * (double)k / (double)m, pw = cf32_norm(b[k]);
        if (f >= kAboveLo) {
            e->above += pw;
        } else if (f >= kBulkLo) {
            e->bulk += pw;
        } else if (f >= kAnnLo) {
            e->ann += pw;
        } else if (f >= kEmergLo) {
            e->emerg += pw;
        }
        // The pass band is tallied on its own and may overlap the four bands above.
        if (f >= p->band_lo_hz && f < p->band_hi_hz) e->inband += pw;
    }
    return true;
}

// Input figures of one frame, taken before the mode changes the samples.
struct input_figs {
    float papr_real, papr_env, pre_papr, pay_papr, pre_pow;
};

bool envelope_of(const float *x, size_t n, std::vector<float> *env) {
    envelope_room r;
    if (!r.take(n)) return false;
    analytic(x, n, r.a, r.b, r.m);
    env->resize(n);
    for (size_t i = 0; i < n; i++) (*env)[i] = magnitude(r.a[i]);
    return true;
}

bool measure_input(const tx_drive_params *p, const float *x, size_t n, input_figs *f) {
    std::vector<float> env;
    if (!envelope_of(x, n, &env)) return false;
    double e_env = 0.0;
    float env_peak = 0.0f;
    for (float v : env) e_env += (double)v * v, env_peak = std::max(env_peak, v);
    const double env_rms = std::sqrt(e_env / (double)n);
    // A sine over whole periods shows the difference: its samples peak 3.01 dB above their RMS,
    // while its envelope is flat and gives about 0 dB.
    f->papr_real = (float)db20(peak_of(x, n) / rms_of(x, n));
    f->papr_env = (float)db20(env_peak / env_rms);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    f->pre_papr = f->pay_papr = f->pre_pow = nan;
    // Without a split strictly inside the block the three split figures stay NaN, and
    // tx_drive_report then leaves that section out.
    if (p->split > 0 && p->split < n) {
        const size_t s = (size_t)p->split;
        float pre_peak = 0.0f, pay_peak = 0.0f;
        double e_pre = 0.0, e_pay = 0.0;
        for (size_t i = 0; i < n; i++) {
            double e = (double)env[i] * env[i];
            if (i < s) {
                pre_peak = std::max(pre_peak, env[i]), e_pre += e;
            } else {
                pay_peak = std::max(pay_peak, env[i]), e_pay += e;
            }
        }
        // Both peaks are set against the RMS of the whole block, so the two figures can be
        // compared directly.
        f->pre_papr = (float)db20(pre_peak / env_rms);
        f->pay_papr = (float)db20(pay_peak / env_rms);
        // Compares the energy before the split with what the payload's mean power would give over
        // the same length. With s = 100, n = 1100, e_pre = 200 and e_pay = 1000 the ratio is 200 /
        // (1 x 100) = 2, or 3.01 dB.
        f->pre_pow = (float)db10(e_pre / (e_pay / (double)(n - s) * (double)s));
    }
    return true;
}

// Output figures and, for the clipping modes, the least-squares fit of output to input.
bool record_frame(const tx_drive_params *p, const float *in, const float *out, size_t n, size_t clipped,
                  const input_figs &fi, tx_drive_stats *s) {
    if (!grow(s)) return false;
    std::vector<float> env;
    if (!envelope_of(out, n, &env)) return false;
    // Entry k joins the series when count is raised at the end; after an earlier failure the next
    // frame overwrites it.
    const uint64_t k = s->count;
    const double out_rms = rms_of(out, n);
    s->papr_real_db[k] = fi.papr_real;
    s->papr_env_db[k] = fi.papr_env;
    s->pre_papr_env_db[k] = fi.pre_papr;
    s->pay_papr_env_db[k] = fi.pay_papr;
    s->pre_power_re_pay_db[k] = fi.pre_pow;
    // The factor 2 makes a full-scale sine, whose mean square is 0.5, read 0 dB.
    s->pfs_db[k] = (float)db10(2.0 * out_rms * out_rms);
    s->peak_fs_db[k] = (float)db20(peak_of(out, n));
    s->env_peak_fs_db[k] = (float)db20(*std::max_element(env.begin(), env.end()));
    // Infinity stands for no in-band distortion and remains for modes that merely scale the
    // samples or leave them alone.
    s->sdr_inband_db[k] = std::numeric_limits<float>::infinity();
    s->clipped += (double)clipped;
    s->total += (double)n;
    if (p->mode == TX_DRIVE_DAC || p->mode == TX_DRIVE_CLIP || p->mode == TX_DRIVE_ECLIP ||
        p->mode == TX_DRIVE_ECLIPF || p->mode == TX_DRIVE_CREST) {
        double sxy = 0.0, sxx = 0.0;
        for (size_t i = 0; i < n; i++) sxy += (double)in[i] * out[i], sxx += (double)in[i] * in[i];
        // This is the gain that fits the output to the input best, so a pure level change leaves
        // no error: input (1, 2) and output (2, 4) give 2 and an error of 0. What is left over
        // counts as distortion.
        const double alpha = sxx > 0.0 ? sxy / sxx : 0.0;
        std::vector<float> fitted(n), error(n);
        for (size_t i = 0; i < n; i++) {
            fitted[i] = (float)(alpha * in[i]);
            error[i] = out[i] - fitted[i];
        }
        band_energy ef, ee;
        if (!measure_bands(fitted.data(), n, p, &ef) || !measure_bands(error.data(), n, p, &ee)) return false;
        if (ee.inband > 0.0) s->sdr_inband_db[k] = (float)db10(ef.inband / ee.inband);
        s->dist_emerg += ee.emerg;
        s->dist_ann += ee.ann;
        s->dist_bulk += ee.bulk;
        s->dist_above3k += ee.above;
        s->fitted_inband += ef.inband;
    }
    s->count = k + 1;
    return true;
}

// Decimal number with at least one digit and at most one point, from *s; advances *s.
bool parse_decimal(const char **s, double *out) {
    // Takes no sign, blank or exponent, while "3." and ".5" both pass. A second point ends the
    // number, so "1.2.3" leaves ".3" for the caller to refuse. On failure *s is not moved.
    const char *c = *s;
    double v = 0.0, scale = 1.0;
    bool digits = false, point = false;
    for (;; c++) {
        if (*c >= '0' && *c <= '9') {
            digits = true;
            if (point) {
                scale /= 10.0;
                v += (*c - '0') * scale;
            } else {
                v = v * 10.0 + (*c - '0');
            }
        } else if (*c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits) return false;
    *s = c;
    *out = v;
    return true;
}

struct drive_word {
    const char *word;
    uint32_t mode;
    bool takes_limit;
};
// The colon belongs to the word, so "eclip:" does not match "eclipf:6" and the order of the
// entries is free.
constexpr drive_word kDriveWords[] = {
    {.word = "rms", .mode = TX_DRIVE_RMS, .takes_limit = false},
    {.word = "dac", .mode = TX_DRIVE_DAC, .takes_limit = false},
    {.word = "peak", .mode = TX_DRIVE_PEAK, .takes_limit = false},
    {.word = "clip:", .mode = TX_DRIVE_CLIP, .takes_limit = true},
    {.word = "eclip:", .mode = TX_DRIVE_ECLIP, .takes_limit = true},
    {.word = "eclipf:", .mode = TX_DRIVE_ECLIPF, .takes_limit = true},
};

// Can leave p partly filled when it returns false; tx_drive_parse clears it then.
bool parse_drive(const char *text, tx_drive_params *p) {
    for (const drive_word &w : kDriveWords) {
        const size_t len = std::strlen(w.word);
        if (!w.takes_limit) {
            if (std::strcmp(text, w.word) != 0) continue;
            p->mode = w.mode;
            return true;
        }
        if (std::strncmp(text, w.word, len) != 0) continue;
        const char *c = text + len;
        double r = 0.0;
        // Both bounds are exclusive, so 0 and 30 are refused.
        if (!parse_decimal(&c, &r) || !(r > 0.0 && r < kMaxLimitDb)) return false;
        p->mode = w.mode;
        p->limit_db = (float)r;
        p->passes = 1;
        if (w.mode == TX_DRIVE_ECLIPF && *c == 'x') {
            c++;
            // strtol would skip blanks and accept a sign, so a digit is demanded first. A number
            // too large for long comes back as the maximum and fails the range check.
            if (*c < '0' || *c > '9') return false;
            long k = std::strtol(c, const_cast<char **>(&c), 10);
            if (k < kMinPasses || k > kMaxPasses) return false;
            p->passes = (int32_t)k;
        }
        // Refuses anything left over, such as the "x3" of "clip:6x3"; "eclipf:6x3" has been read
        // to its end by now and asks for 3 passes.
        return *c == '\0';
    }
    return false;
}

// Entry of a sorted copy of a series at the index nearest q (count - 1); NaN for no entries.
double quantile(const float *series, uint64_t count, double q) {
    if (!series || count == 0) return std::numeric_limits<double>::quiet_NaN();
    // Sorting a copy keeps the stored series in frame order.
    std::vector<float> v(series, series + count);
    std::sort(v.begin(), v.end());
    // Takes the nearest entry without interpolating: with 5 entries, 0.99 gives 3.96 and so index
    // 4, the maximum.
    size_t i = (size_t)std::llround(q * (double)(count - 1));
    return v[std::min<size_t>(i, v.size() - 1)];
}

}  // namespace

// Clears the whole struct first, so the band, window and split, which no drive word sets, must be
// filled in after this call.
int tx_drive_parse(const char *text, tx_drive_params *params, char *err, size_t err_size) {
    if (!text || !params) return -1;
    std::memset(params, 0, sizeof *params);
    if (!parse_drive(text, params)) {
        std::memset(params, 0, sizeof *params);
        if (err && err_size > 0) {
            std::snprintf(err, err_size,
                          "bad drive '%s' (rms|dac|peak|clip:R|eclip:R|eclipf:R[xK], R dB > 0, K 2..8)",
                          text);
        }
        return -1;
    }
    text_copy(params->name, sizeof params->name, text);
    return 0;
}

int tx_drive_apply(const tx_drive_params *params, float *samples, size_t count, tx_drive_stats *stats) {
    return tx_drive_apply_scaled(params, samples, count, stats, nullptr);
}

int tx_drive_apply_scaled(const tx_drive_params *params, float *samples, size_t count, tx_drive_stats *stats,
                          float *scale_out) {
    // Set before the early return, so an empty block reports a scale of 1.
    if (scale_out) *scale_out = 1.0f;
    if (!params || !samples || count == 0) return 0;
    input_figs figs{};
    std::vector<float> input;
    if (stats) {
        if (!measure_input(params, samples, count, &figs)) return -1;
        // The mode overwrites samples, and record_frame needs the input to fit the output against.
        input.assign(samples, samples + count);
    }
    float scale = 1.0f;
    size_t clipped = 0;
    switch (params->mode) {
        case TX_DRIVE_DAC:
            for (size_t i = 0; i < count; i++) {
                // This mode does not change the level: samples within full scale pass as they are
                // and scale stays 1.
                if (std::fabs(samples[i]) > 1.0f) samples[i] = samples[i] > 0 ? 1.0f : -1.0f, clipped++;
            }
            break;
        case TX_DRIVE_PEAK: {
            float pk = peak_of(samples, count);
            if (pk > 0.0f) {
                scale = 1.0f / pk;
                for (size_t i = 0; i < count; i++) samples[i] *= scale;
            }
            break;
        }
        case TX_DRIVE_CLIP: {
            // With an RMS of 0.2 and a limit of 6 dB, h is about 0.4: a sample of 0.5 is cut to h
            // and leaves as 1.0, while 0.1 leaves as about 0.25.
            const float h = (float)(std::pow(10.0, params->limit_db / 20.0) * rms_of(samples, count));
            if (!(h > 0.0f)) break;  // silence stays silence
            for (size_t i = 0; i < count; i++) {
                if (std::fabs(samples[i]) > h) clipped++;
                samples[i] = std::clamp(samples[i], -h, h) / h;
            }
            scale = 1.0f / h;
            break;
        }
        case TX_DRIVE_ECLIP:
            if (!eclip(params, samples, count, &scale, &clipped)) return -1;
            break;
        case TX_DRIVE_ECLIPF:
            if (!eclipf(params, samples, count, &scale, &clipped)) return -1;
            break;
        case TX_DRIVE_CREST:
            if (!crest(params, samples, count, &scale, &clipped)) return -1;
            break;
        default:  // TX_DRIVE_RMS and unknown modes leave the samples alone
            break;
    }
    if (scale_out) *scale_out = scale;
    // A failure here comes after the samples were changed and scale_out was set, so running the
    // same block again would apply the mode twice.
    if (stats && !record_frame(params, input.data(), samples, count, clipped, figs, stats)) return -1;
    return 0;
}

int tx_drive_analytic_from_real(const float *samples, size_t count, cf32 *out) {
    if (!samples || !out || count == 0) return -1;
    envelope_room r;
    if (!r.take(count)) return -1;
    analytic(samples, count, r.a, r.b, r.m);
    // The work room is at least twice as long as the input, so just the first count values are
    // handed out.
    std::memcpy(out, r.a, count * sizeof(cf32));
    return 0;
}

void tx_drive_report(const tx_drive_params *params, const tx_drive_stats *stats, FILE *file) {
    if (!params || !stats || !file) return;
    const uint64_t n = stats->count;
    auto q = [&](const float *series, double at) { return quantile(series, n, at); };
    double pfs_mean = -std::numeric_limits<double>::infinity();
    if (n > 0) {
        double sum = 0.0;
        // Averages power, not decibels: frames at 0 and -10 dB give (1 + 0.1) / 2 = 0.55, or -2.60
        // dB. With no frames the mean stays at minus infinity.
        for (uint64_t i = 0; i < n; i++) sum += std::pow(10.0, stats->pfs_db[i] / 10.0);
        if (sum > 0.0) pfs_mean = db10(sum / (double)n);
    }
    const double ppm = stats->total > 0 ? stats->clipped * 1e6 / stats->total : 0.0;
    std::fprintf(file,
                 "drive arm=%s frames=%zu | papr_real_db med=%.2f p99=%.2f max=%.2f | papr_env_db med=%.2f "
                 "p99=%.2f max=%.2f | pfs_db mean=%.2f med=%.2f | peak_fs_db med=%.2f max=%.2f | "
                 "env_peak_fs_db med=%.2f p99=%.2f max=%.2f | clipped_ppm=%.0f",
                 params->name, (size_t)n, q(stats->papr_real_db, 0.5), q(stats->papr_real_db, 0.99),
                 q(stats->papr_real_db, 1.0), q(stats->papr_env_db, 0.5), q(stats->papr_env_db, 0.99),
                 q(stats->papr_env_db, 1.0), pfs_mean, q(stats->pfs_db, 0.5), q(stats->peak_fs_db, 0.5),
                 q(stats->peak_fs_db, 1.0), q(stats->env_peak_fs_db, 0.5), q(stats->env_peak_fs_db, 0.99),
                 q(stats->env_peak_fs_db, 1.0), ppm);
    if (stats->fitted_inband > 0.0) {
        // The tiny addend turns a band without distortion into -300 dB instead of minus infinity.
        auto rel = [&](double e) { return db10(e / stats->fitted_inband + 1e-30); };
        std::fprintf(file,
                     " | sdr_inband_db med=%.1f min=%.1f | dist_re_inband_db emerg=%.1f ann=%.1f bulk=%.1f "
                     "above3k=%.1f",
                     q(stats->sdr_inband_db, 0.5), q(stats->sdr_inband_db, 0.0), rel(stats->dist_emerg),
                     rel(stats->dist_ann), rel(stats->dist_bulk), rel(stats->dist_above3k));
    }
    // The first frame speaks for the whole series, so the frames gathered in one statistics struct
    // need the same kind of split.
    if (params->split > 0 && n > 0 && std::isfinite(stats->pre_power_re_pay_db[0])) {
        std::fprintf(file,
                     " | split=%zu pre_papr_env_db med=%.2f max=%.2f pay_papr_env_db med=%.2f p99=%.2f "
                     "max=%.2f pre_power_re_pay_db med=%.2f",
                     (size_t)params->split, q(stats->pre_papr_env_db, 0.5), q(stats->pre_papr_env_db, 1.0),
                     q(stats->pay_papr_env_db, 0.5), q(stats->pay_papr_env_db, 0.99),
                     q(stats->pay_papr_env_db, 1.0), q(stats->pre_power_re_pay_db, 0.5));
    }
    std::fputc('\n', file);
}

// Zeroing the struct after the frees makes a second call harmless and leaves it ready for a new
// run.
void tx_drive_stats_free(tx_drive_stats *stats) {
    if (!stats) return;
    for (int i = 0; i < kSeriesCount; i++) std::free(*series_of(stats, i));
    std::memset(stats, 0, sizeof *stats);
}
