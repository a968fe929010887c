#include "daemon/modem/fsk8.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "daemon/dsp/fft_scratch.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925;
// Band of the transmitted burst; fixed, it does not follow centre_hz.
constexpr float kTxBandLoHz = 290.0f;
constexpr float kTxBandHiHz = 360.0f;
// Half width of the receive band around centre_hz.
constexpr float kRxHalfBandHz = 35.0f;
constexpr size_t kRampLen = 256;
// Soft value = 30 * ln(E0 / E1), saturating at 127 (ln ratio 4.2333).
constexpr double kSoftPerNat = 30.0;
constexpr double kSoftSatNats = 4.233333;
constexpr double kEnergyFloor = 1e-8;

size_t next_pow2(size_t n) {
    size_t l = 1;
    while (l < n) l <<= 1;
    return l;
}

bool tone_count_ok(const fsk_params *p) { return p->tone_count >= 2 && p->tone_count <= FSK_MAX_TONES; }

float tone_hz(const fsk_params *p, int i) {
    return ((float)i - (float)(p->tone_count - 1) * 0.5f) * p->tone_spacing_hz + p->centre_hz;
}

// Hann half-ramp weight of ramp sample j (0 at j = 0).
float ramp_weight(size_t j) { return (1.0f - std::cos((float)j * (float)M_PI / (float)kRampLen)) * 0.5f; }

// One band-limiting pass: transform, keep bins lo_bin..hi_bin of the lower half (the upper half
// is left alone), transform back. The result is in buf_a[0..count). count <= len.
void band_limit(cf32 *buf_a, cf32 *buf_b, size_t len, const cf32 *in, size_t count, float sample_rate,
                float lo_hz, float hi_hz) {
    for (size_t i = 0; i < count; i++) {
        cf32 v = in[i];
        // A lost or broken sample is silence, not a poisoned transform.
        if (!std::isfinite(v.re) || !std::isfinite(v.im)) v = {0.0f, 0.0f};
        buf_a[i] = v;
    }
    std::memset(buf_a + count, 0, (len - count) * sizeof(cf32));
    fft_radix2(buf_a, buf_b, len, false);
    float bin_hz = sample_rate / (float)len;
    long lo_bin = (long)std::floor(lo_hz / bin_hz);
    long hi_bin = (long)std::floor(hi_hz / bin_hz) + 1;
    for (size_t k = 0; k <= len / 2 && k < len; k++)
        if ((long)k < lo_bin || (long)k > hi_bin) buf_b[k] = {0.0f, 0.0f};
    fft_radix2(buf_b, buf_a, len, true);
}

// Work buffers for a pass over count samples: the record's when they are long enough, else two
// temporaries held by scratch. Null when memory fails.
cf32 *pass_buffers(const fsk_params *p, size_t count, fft_scratch &scratch, cf32 **b, size_t *len) {
    if (p->work_a && p->work_b && p->fft_len >= count) {
        *len = p->fft_len;
        *b = p->work_b;
        return p->work_a;
    }
    *len = next_pow2(count);
    cf32 *a = scratch.take<cf32>(*len);
    *b = scratch.take<cf32>(*len);
    return a && *b ? a : nullptr;
}

// Receive band filter: count samples limited to centre +- 35 Hz; null when memory fails.
const cf32 *rx_prefilter(const cf32 *in, size_t count, const fsk_params *p, fft_scratch &scratch) {
    size_t len;
    cf32 *b;
    cf32 *a = pass_buffers(p, count, scratch, &b, &len);
    if (!a) return nullptr;
    band_limit(a, b, len, in, count, p->sample_rate, p->centre_hz - kRxHalfBandHz,
               p->centre_hz + kRxHalfBandHz);
    return a;
}

// Conjugate tone references e^(-i w_t j), tone-major, one symbol long.
cf32 *tone_references(const fsk_params *p, fft_scratch &scratch) {
    size_t sps = p->samples_per_symbol;
    cf32 *ref = scratch.take<cf32>((size_t)p->tone_count * sps);
    if (!ref) return nullptr;
    for (int t = 0; t < p->tone_count; t++) {
        double w = (double)tone_hz(p, t) * kTwoPi / (double)p->sample_rate;
        for (size_t j = 0; j < sps; j++) {
            double ph = w * (double)j;
            ref[(size_t)t * sps + j] = {(float)std::cos(ph), (float)-std::sin(ph)};
        }
    }
    return ref;
}

// Tone energies |c_t|^2 of the symbol starting at x (double: huge input stays finite).
void symbol_energies(const cf32 *x, const cf32 *ref, const fsk_params *p, double *energy) {
    size_t sps = p->samples_per_symbol;
    for (int t = 0; t < p->tone_count; t++) {
        const cf32 *r = ref + (size_t)t * sps;
        double re = 0.0, im = 0.0;
        for (size_t j = 0; j < sps; j++) {
            re += (double)x[j].re * r[j].re - (double)x[j].im * r[j].im;
            im += (double)x[j].re * r[j].im + (double)x[j].im * r[j].re;
        }
        energy[t] = re * re + im * im;
    }
}

// Number of whole symbols to demodulate, or 0 when arguments cannot be used.
size_t demod_symbols(const cf32 *in, size_t count, const fsk_params *p) {
    if (!in || !p || count == 0 || !tone_count_ok(p) || p->samples_per_symbol == 0) return 0;
    if (!(p->sample_rate > 0.0f)) return 0;
    return count / p->samples_per_symbol;
}

// Runs fn(symbol index, tone energies) over the first nsym symbols of the band-filtered input;
// false when memory fails.
template <class Fn>
bool each_symbol(const cf32 *in, size_t count, size_t nsym, const fsk_params *p, Fn fn) {
    fft_scratch scratch(nullptr);
    const cf32 *x = rx_prefilter(in, count, p, scratch);
    cf32 *ref = x ? tone_references(p, scratch) : nullptr;
    if (!ref) return false;
    double energy[FSK_MAX_TONES];
    for (size_t s = 0; s < nsym; s++) {
        symbol_energies(x + s * p->samples_per_symbol, ref, p, energy);
        fn(s, energy);
    }
    return true;
}

}  // namespace

fsk_params *nb8fsk_params_init(fsk_params *p, float sample_rate, arena *a, uint64_t max_bits) {
    if (!p) return p;
    std::memset(p, 0, sizeof *p);
    p->tone_count = FSK_TONES;
    p->tone_spacing_hz = 6.25f;
    p->centre_hz = 325.0f;
    p->symbol_rate = 6.25f;
    p->sample_rate = sample_rate;
    double sps = std::round(0.16 * (double)sample_rate);
    p->samples_per_symbol = sps > 0.0 && sps < 1e9 ? (uint64_t)sps : 0;
    if (a && max_bits > 0) {
        uint64_t product = p->samples_per_symbol * ((max_bits + 2) / 3);
        uint64_t n = product <= 1 ? 1 : next_pow2(product);
        fft_scratch s(a);  // arena storage stays with the arena
        cf32 *wa = s.take<cf32>(n);
        cf32 *wb = s.take<cf32>(n);
        if (wa && wb) {
            p->arena = a;
            p->fft_len = n;
            p->work_a = wa;
            p->work_b = wb;
        }
    }
    return p;
}

int fsk_bits_per_symbol(const fsk_params *p) {
    if (!p || !tone_count_ok(p)) return 0;
    int b = 0;
    while ((2 << b) <= p->tone_count) b++;
    return b;
}

size_t fsk_modulated_len(const fsk_params *p, size_t nbits) {
    int b = fsk_bits_per_symbol(p);
    if (b == 0) return 0;
    return nbits / (size_t)b * p->samples_per_symbol;
}

size_t fsk_modulate(const uint8_t *bits, size_t nbits, cf32 *out, size_t out_capacity, const fsk_params *p) {
    if (!bits || !out || !p || nbits == 0 || !(p->sample_rate > 0.0f)) return 0;
    int b = fsk_bits_per_symbol(p);
    size_t n = fsk_modulated_len(p, nbits);
    if (b == 0 || n == 0 || n > out_capacity) return 0;
    size_t nsym = nbits / (size_t)b, sps = p->samples_per_symbol;
    // One phase accumulator through the whole burst: continuous phase across symbols.
    float phase = 0.0f;
    size_t o = 0;
    for (size_t s = 0; s < nsym; s++) {
        unsigned v = 0;
        for (int j = 0; j < b; j++) v |= (unsigned)(bits[s * (size_t)b + (size_t)j] & 1) << j;
        float f = ((float)v - (float)(p->tone_count - 1) * 0.5f) * p->tone_spacing_hz + p->centre_hz;
        float step = f * (float)(kTwoPi / (double)p->sample_rate);
        for (size_t j = 0; j < sps; j++) {
            out[o++] = {std::cos(phase), std::sin(phase)};
            phase += step;
            while ((double)phase > M_PI) phase -= (float)kTwoPi;
            while ((double)phase < -M_PI) phase += (float)kTwoPi;
        }
    }
    fft_scratch scratch(nullptr);
    size_t len;
    cf32 *wb;
    cf32 *wa = pass_buffers(p, n, scratch, &wb, &len);
    if (!wa) return n;  // no memory: the tones go out unfiltered and unshaped
    band_limit(wa, wb, len, out, n, p->sample_rate, kTxBandLoHz, kTxBandHiHz);
    std::memcpy(out, wa, n * sizeof(cf32));
    if (n >= 2 * kRampLen) {
        for (size_t j = 0; j < kRampLen; j++) {
            float w = ramp_weight(j);
            out[j].re *= w, out[j].im *= w;
            out[n - 1 - j].re *= w, out[n - 1 - j].im *= w;
        }
    }
    return n;
}

void fsk_demodulate(const cf32 *in, size_t count, float *soft, size_t soft_capacity, size_t *soft_count,
                    const fsk_params *p) {
    if (soft_count) *soft_count = 0;
    if (!soft || !soft_count) return;
    size_t nsym = demod_symbols(in, count, p);
    int b = fsk_bits_per_symbol(p);
    if (b > 0) nsym = std::min(nsym, soft_capacity / (size_t)b);
    if (nsym == 0) return;
    size_t o = 0;
    bool ok = each_symbol(in, count, nsym, p, [&](size_t, const double *energy) {
        for (int k = 0; k < b; k++) {
            double e0 = 0.0, e1 = 0.0;
            for (int t = 0; t < p->tone_count; t++) ((t >> k) & 1 ? e1 : e0) += energy[t];
            double llr = std::log((e0 + kEnergyFloor) / (e1 + kEnergyFloor));
            float v;
            if (std::isnan(llr))
                v = 0.0f;  // inf / inf from absurd input: no opinion
            else if (llr > kSoftSatNats)
                v = (float)FSK_SOFT_LIMIT;
            else if (llr < -kSoftSatNats)
                v = -(float)FSK_SOFT_LIMIT;
            else
                v = (float)(kSoftPerNat * llr);
            soft[o++] = v;
        }
    });
    *soft_count = ok ? o : 0;
}

void fsk_demodulate_tones(const cf32 *in, size_t count, float *mags, size_t mags_capacity,
                          size_t *symbol_count, const fsk_params *p) {
    if (symbol_count) *symbol_count = 0;
    if (!mags || !symbol_count) return;
    size_t nsym = demod_symbols(in, count, p);
    if (nsym > 0) nsym = std::min(nsym, mags_capacity / (size_t)p->tone_count);
    if (nsym == 0) return;
    bool ok = each_symbol(in, count, nsym, p, [&](size_t s, const double *energy) {
        for (int t = 0; t < p->tone_count; t++) {
            double m = std::sqrt(energy[t]);
            if (std::isnan(m)) m = 0.0;
            mags[s * (size_t)p->tone_count + (size_t)t] = (float)std::min(m, (double)FLT_MAX);
        }
    });
    *symbol_count = ok ? nsym : 0;
}

void fsk8_tone_loglik_to_llrs(const double *metric, float *llr) {
    for (int k = 0; k < 3; k++) {
        double m0 = -1e300, m1 = -1e300;
        for (int t = 0; t < 8; t++) {
            double &m = (t >> k) & 1 ? m1 : m0;
            m = std::max(m, metric[t]) + std::log1p(std::exp(-std::fabs(m - metric[t])));
        }
        const double v = m0 - m1;
        llr[k] = std::isfinite(v) ? (float)std::clamp(v, -100.0, 100.0) : 0.0f;
    }
}

namespace {
constexpr double k_coh_two_pi = 6.283185307179586;
constexpr double k_coh_drift_limit = 1.0;  // radians per symbol (+-0.5 Hz is 0.5 rad)
constexpr int k_coh_drift_steps = 32;
// A window e samples late turns each tone's phase by its frequency times e; a carrier offset moves
// the sync's peak by the offset over the sweep rate (0.5 Hz by about 115 samples).
constexpr double k_coh_skew_span_s = 0.02, k_coh_skew_step_s = 1.0 / 6000.0;

double coh_tone_hz(const fsk_params *p, size_t t) {
    return double(p->centre_hz) + ((double)t - 3.5) * double(p->tone_spacing_hz);
}
}  // namespace

bool fsk8_tone_correlations(const float *x, size_t count, const fsk_params *p, size_t symbols, cf32 *c,
                            double *noise) {
    using cd = std::complex<double>;
    const size_t sps = p ? size_t(p->samples_per_symbol) : 0;
    if (!x || !c || !noise || sps == 0 || symbols == 0 || count < symbols * sps) return false;
    std::vector<cd> ref(8 * sps);
    for (size_t t = 0; t < 8; t++)
        for (size_t j = 0; j < sps; j++)
            ref[t * sps + j] =
                std::polar(1.0, -k_coh_two_pi * coh_tone_hz(p, t) * (double)j / double(p->sample_rate));
    double sum = 0.0;
    for (size_t s = 0; s < symbols; s++) {
        const float *xs = x + s * sps;
        double e[8], top = 0.0;
        for (size_t t = 0; t < 8; t++) {
            cd acc = 0.0;
            for (size_t j = 0; j < sps; j++) acc += (double)xs[j] * ref[t * sps + j];
            c[s * 8 + t] = {float(acc.real()), float(acc.imag())};
            e[t] = std::norm(acc);
            top = std::max(top, e[t]);
        }
        for (size_t t = 0; t < 8; t++) sum += e[t];
        sum -= top;
    }
    *noise = sum / (double(symbols) * 7.0);
    return *noise > 0.0 && std::isfinite(*noise);
}

void fsk8_strongest_tones(const cf32 *c, size_t symbols, uint8_t *tones) {
    for (size_t s = 0; s < symbols; s++) {
        uint8_t best = 0;
        double top = -1.0;
        for (uint8_t t = 0; t < 8; t++) {
            const cf32 v = c[s * 8 + t];
            const double e = double(v.re) * v.re + double(v.im) * v.im;
            if (e > top) top = e, best = t;
        }
        tones[s] = best;
    }
}

bool fsk8_coherent_metrics(const cf32 *corr, double noise, const fsk_params *p, size_t symbols,
                           const float *weight, double *metric, int32_t phase_window) {
    using cd = std::complex<double>;
    const size_t sps = p ? size_t(p->samples_per_symbol) : 0;
    if (!corr || !weight || !metric || sps == 0 || symbols == 0 || !(noise > 0.0) || !std::isfinite(noise))
        return false;
    std::vector<cd> c(symbols * 8);
    for (size_t i = 0; i < symbols * 8; i++) c[i] = cd(corr[i].re, corr[i].im);
    auto omega = [&](size_t t) { return k_coh_two_pi * coh_tone_hz(p, t) / double(p->sample_rate); };
    // Every tone advances the phase by the same amount a symbol (the tones are whole multiples of
    // the symbol rate apart): half a turn on the nominal centre, more or less when the centre is
    // moved to a measured offset. Turning each symbol back by it leaves only the carrier's phase.
    const double symbol_s = double(sps) / double(p->sample_rate);
    const double turns = coh_tone_hz(p, 0) * symbol_s;
    const double advance = k_coh_two_pi * (turns - std::floor(turns));
    auto back = [&](size_t s) { return std::polar(1.0, -advance * (double)s); };
    // The carrier as the weighted tones of each symbol show it, a window e samples late.
    auto ref = [&](size_t s, double e) {
        cd acc = 0.0;
        for (size_t t = 0; t < 8; t++)
            if (weight[s * 8 + t] != 0.0f)
                acc += double(weight[s * 8 + t]) * c[s * 8 + t] * std::polar(1.0, -omega(t) * e);
        return acc * back(s);
    };
    std::vector<cd> trial(symbols), turned(symbols);
    double drift = 0.0, skew = 0.0, top = -1.0;
    const long span = std::lround(k_coh_skew_span_s * double(p->sample_rate));
    const long stride = std::max(1L, std::lround(k_coh_skew_step_s * double(p->sample_rate)));
    for (long e = -span; e <= span; e += stride) {
        for (size_t s = 0; s < symbols; s++) trial[s] = ref(s, (double)e);
        for (int k = -k_coh_drift_steps; k <= k_coh_drift_steps; k++) {
            const double d = k_coh_drift_limit * (double)k / k_coh_drift_steps;
            const cd step = std::polar(1.0, -d);
            cd acc = 0.0, rot = 1.0;
            for (size_t s = 0; s < symbols; s++, rot *= step) acc += trial[s] * rot;
            if (std::norm(acc) > top) top = std::norm(acc), drift = d, skew = (double)e;
        }
    }
    for (size_t s = 0; s < symbols; s++)
        for (size_t t = 0; t < 8; t++) c[s * 8 + t] *= std::polar(1.0, -omega(t) * skew);
    for (size_t s = 0; s < symbols; s++) turned[s] = ref(s, 0.0);
    std::vector<double> phase(symbols);
    const long n = long(symbols), window = std::max<long>(0, phase_window);
    for (long s = 0; s < n; s++) {
        cd acc = 0.0;
        for (long q = std::max(0L, s - window); q < n && q <= s + window; q++)
            acc += turned[size_t(q)] * std::polar(1.0, -drift * double(q - s));
        phase[size_t(s)] = std::arg(acc);
    }
    // The signal's level through the likeliest tone of each symbol.
    double level = 0.0;
    for (size_t s = 0; s < symbols; s++) {
        const float *w = weight + s * 8;
        const size_t likeliest = size_t(std::max_element(w, w + 8) - w);
        level += std::real(c[s * 8 + likeliest] * back(s) * std::polar(1.0, -phase[s]));
    }
    level /= double(symbols);
    if (!(level > 0.0) || !std::isfinite(level)) return false;
    for (size_t s = 0; s < symbols; s++) {
        const cd rot = std::polar(1.0, -phase[s]) * back(s);
        for (size_t t = 0; t < 8; t++)
            metric[s * 8 + t] = 2.0 * level * std::real(c[s * 8 + t] * rot) / noise;
    }
    return true;
}

bool fsk8_coherent_llrs(const float *x, size_t count, const fsk_params *p, size_t symbols, float *llr) {
    if (!llr || symbols == 0) return false;
    std::vector<cf32> c(symbols * 8);
    std::vector<uint8_t> tones(symbols);
    std::vector<float> weight(symbols * 8, 0.0f);
    std::vector<double> metric(symbols * 8);
    double noise = 0.0;
    if (!fsk8_tone_correlations(x, count, p, symbols, c.data(), &noise)) return false;
    fsk8_strongest_tones(c.data(), symbols, tones.data());
    for (size_t s = 0; s < symbols; s++) weight[s * 8 + tones[s]] = 1.0f;
    if (!fsk8_coherent_metrics(c.data(), noise, p, symbols, weight.data(), metric.data())) return false;
    for (size_t s = 0; s < symbols; s++) fsk8_tone_loglik_to_llrs(metric.data() + s * 8, llr + s * 3);
    return true;
}
