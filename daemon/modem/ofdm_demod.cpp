// OFDM synchronisation and the demodulator's front end: whole-burst band filter, narrowband excision,
// the choice between the scattered-pilot receiver and the plain per-symbol path, and the output stage.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "daemon/dsp/nb_excise.h"
#include "daemon/modem/ofdm_internal.h"

namespace {

constexpr float kSqrt10 = 3.1622777f;

// Soft bits of one symbol on the plain path: pilots interpolated across carriers, noise from their
// spread, smoothed from symbol to symbol in the record.
size_t plain_symbol(ofdm_params *p, uint64_t s, float *soft) {
    int32_t pil[OFDM_MAX_PILOTS], dat[OFDM_MAX_CARRIERS], np = 0, nd = 0;
    ofdm_symbol_layout(p, s, pil, &np, dat, &nd);
    if (np > OFDM_MAX_PILOTS) np = OFDM_MAX_PILOTS;
    const cf32 *bins = p->sym_out;
    cf32 h[OFDM_MAX_CARRIERS] = {};
    for (int32_t k = 0; k < p->carrier_count; k++) {
        if (np == 0) break;
        if (k <= pil[0]) {
            h[k] = bins[pil[0] + 1];
        } else if (k >= pil[np - 1]) {
            h[k] = bins[pil[np - 1] + 1];
        } else {
            int32_t j = 0;
            while (j + 1 < np && pil[j + 1] < k) j++;
            cf32 lo = bins[pil[j] + 1], hi = bins[pil[j + 1] + 1];
            float w = (float)(k - pil[j]) / (float)(pil[j + 1] - pil[j]);
            h[k] = {lo.re + w * (hi.re - lo.re), lo.im + w * (hi.im - lo.im)};
        }
    }
    float pw = 0;
    double mr = 0, mi = 0;
    for (int32_t j = 0; j < np; j++) {
        cf32 v = bins[pil[j] + 1];
        pw += cf32_norm(v);
        mr += v.re, mi += v.im;
    }
    pw = np ? pw / (float)np : 0.0f;
    if (!(pw >= 1e-12f)) pw = 1e-12f;
    mr = np ? mr / np : 0;
    mi = np ? mi / np : 0;
    float var = 0;
    for (int32_t j = 0; j < np; j++) {
        cf32 v = bins[pil[j] + 1];
        var += (float)((v.re - mr) * (v.re - mr) + (v.im - mi) * (v.im - mi));
    }
    var = np > 1 ? var / (float)(np - 1) : 0.0f;
    float lo = 1e-6f * pw, hi = 2.0f * pw;
    float sigma_m = var < lo ? lo : (var > hi ? hi : var);
    if (!(sigma_m == sigma_m)) sigma_m = hi;
    if (!p->noise_ema_valid) {
        p->noise_ema = 0.1f * pw;
        p->noise_ema_valid = 1;
    }
    p->noise_ema = 0.2f * sigma_m + 0.8f * p->noise_ema;
    const float sigma2 = p->noise_ema;
    size_t out = 0;
    for (int32_t j = 0; j < nd; j++) {
        int32_t k = dat[j];
        cf32 y = bins[k + 1], hk = h[k];
        float hn = cf32_norm(hk), d = sigma2 + hn;
        cf32 z = d > 1e-12f ? cf32_mul_conj(y, hk) : cf32{0, 0};
        if (d > 1e-12f) z = {z.re / d, z.im / d};
        uint32_t code = p->carrier_mod[k];
        if (code == OFDM_MOD_16QAM) {
            float a = hn * hn / (d * pw);
            ofdm_qam16_soft(kSqrt10 * z.re, kSqrt10 * z.im, a, soft + out);
            out += 4;
        } else if (code == OFDM_MOD_8PSK) {
            // The scattered receiver's max-log bits, on this path's scale.
            ofdm_psk8_soft(z, 30.0f * hn * hn / (d * pw), soft + out);
            out += 3;
        } else {
            float a = 30.0f * hn * hn / (d * pw);
            soft[out++] = ofdm_soft_clamp(a * z.re);
            soft[out++] = ofdm_soft_clamp(-a * z.im);
        }
    }
    return out;
}

bool uniform_modulation(const ofdm_params *p) {
    for (int32_t k = 1; k < p->carrier_count; k++) {
        if (p->carrier_mod[k] != p->carrier_mod[0]) return false;
    }
    return p->carrier_mod[0] <= OFDM_MOD_16QAM;
}

// Soft bits u symbols yield, by their layouts.
uint64_t soft_bits_for(const ofdm_params *p, uint64_t u) {
    int32_t pil[OFDM_MAX_PILOTS], dat[OFDM_MAX_CARRIERS], np, nd;
    int32_t n = p->pilot_count;
    uint64_t period =
        (p->scattered && n > 0 && p->carrier_count / n > 0) ? (uint64_t)(p->carrier_count / n) : 1;
    uint64_t total = 0;
    for (uint64_t t = 0; t < period && t < u; t++) {
        ofdm_symbol_layout(p, t, pil, &np, dat, &nd);
        uint64_t bits = 0;
        for (int32_t j = 0; j < nd; j++) bits += (uint64_t)ofdm_code_bits(p->carrier_mod[dat[j]]);
        total += bits * ((u - t + period - 1) / period);
    }
    return total;
}


// Running sums of the two-halves correlation: P = sum conj(x[i]) x[i + half], the energies of both
// halves. Kept in double: float sums drift over a long search.
struct SyncSums {
    double pr = 0, pi = 0, r1 = 0, r2 = 0;
    void add(const cf32 *x, size_t i, size_t half, double sign) {
        cf32 v = cf32_mul_conj(x[i + half], x[i]);
        pr += sign * v.re, pi += sign * v.im;
        r1 += sign * cf32_norm(x[i]), r2 += sign * cf32_norm(x[i + half]);
    }
    // |P|^2 / (R1 R2): within 0..1, and dividing by both halves keeps the end of a frame followed by
    // weaker noise from scoring above the preamble. Non-finite audio scores 0.
    double metric() const {
        double m = (pr * pr + pi * pi) / (r1 * r2 + 1e-10);
        return std::isfinite(m) ? m : 0.0;
    }
};

SyncSums sync_sums(const cf32 *x, size_t i, size_t window, size_t half) {
    SyncSums s;
    for (size_t k = 0; k < window; k++) s.add(x, i + k, half, 1.0);
    return s;
}

// The metric at every start 0 .. metric.size() - 1.
void sync_scan(const cf32 *x, size_t window, size_t half, std::vector<float> &metric) {
    SyncSums run = sync_sums(x, 0, window, half);
    for (size_t i = 0; i < metric.size(); i++) {
        if (i > 0) {
            run.add(x, i - 1, half, -1.0);
            run.add(x, i + window - 1, half, 1.0);
        }
        metric[i] = (float)run.metric();
    }
}

constexpr size_t kSyncCandidates = 8;
constexpr float kSyncMinMetric = 0.1f;

struct sync_candidate {
    size_t peak;    // start where the metric peaks
    float metric;
    size_t start;   // preamble start the fine search settled on
};

// Up to k peaks of at least kSyncMinMetric, strongest first, each at least apart from the others (the
// first of equal values wins).
std::vector<sync_candidate> sync_peaks(const std::vector<float> &metric, size_t apart, size_t k) {
    std::vector<sync_candidate> out;
    std::vector<uint8_t> taken(metric.size(), 0);
    while (out.size() < k) {
        size_t bi = 0;
        float bv = -1;
        for (size_t i = 0; i < metric.size(); i++)
            if (!taken[i] && metric[i] > bv) bv = metric[i], bi = i;
        if (!(bv >= kSyncMinMetric)) break;
        out.push_back({.peak = bi, .metric = bv, .start = bi});
        size_t lo = bi > apart ? bi - apart : 0, hi = std::min(metric.size(), bi + apart + 1);
        std::fill(taken.begin() + (long)lo, taken.begin() + (long)hi, 1);
    }
    return out;
}

// Normalised correlation with the known preamble (turned by the offset, in cycles per sample) at
// starts peak - span .. peak + span; the best start goes to *start and its score is returned.
double sync_fine(const cf32 *x, size_t count, const std::vector<cf32> &ref, size_t peak, size_t span,
                 double cycles, size_t *start) {
    const size_t len = ref.size();
    std::vector<cf32> turned(len);
    double eref = 0;
    for (size_t i = 0; i < len; i++) {
        double a = kOfdmTwoPi * cycles * (double)i;
        turned[i] = cf32_mul(ref[i], cf32{(float)std::cos(a), (float)std::sin(a)});
        eref += cf32_norm(ref[i]);
    }
    size_t lo = peak > span ? peak - span : 0, hi = std::min(peak + span, count - len);
    double best = -1;
    for (size_t k = lo; k <= hi; k++) {
        double cr = 0, ci = 0, e = 0;
        for (size_t i = 0; i < len; i++) {
            cf32 v = cf32_mul_conj(x[k + i], turned[i]);
            cr += v.re, ci += v.im;
            e += cf32_norm(x[k + i]);
        }
        double rho = (cr * cr + ci * ci) / (e * eref + 1e-30);
        if (!std::isfinite(rho)) rho = 0;
        if (rho > best) best = rho, *start = k;
    }
    return best;
}

}  // namespace

ofdm_sync_result ofdm_sync_detect(ofdm_sync_result *result, const cf32 *signal, size_t count,
                                  const ofdm_params *p) {
    ofdm_sync_result r{};
    if (result) *result = r;
    if (!signal || !p || p->fft_len < 2 || count < (p->fft_len & ~(uint64_t)1)) return r;
    const size_t n = p->fft_len, half = n / 2, pre_len = n + p->cp_len;
    // The whole preamble, prefix included, repeats every half symbol: correlating the halves over that
    // stretch rather than over one half gives the metric nearly twice the samples at low SNR.
    const size_t window = std::max(half, std::min(pre_len - half, count - half));
    const double f0 = ofdm_mix_freq(p);
    const double expect = std::remainder(kOfdmTwoPi * (double)half * f0 / (double)p->sample_rate, kOfdmTwoPi);
    std::vector<float> metric(count - window - half + 1);
    sync_scan(signal, window, half, metric);
    // The best few well-separated peaks of the metric are the candidates; the known preamble decides
    // between them and places the symbol (noise and the frame's own symbols raise peaks too).
    std::vector<sync_candidate> cands = sync_peaks(metric, pre_len, kSyncCandidates);
    if (cands.empty()) return r;
    std::vector<cf32> ref(pre_len), work(2 * n);
    ofdm_params q = *p;
    q.sym_in = work.data(), q.sym_out = work.data() + n;
    const bool have_ref = count >= pre_len && ofdm_preamble_generate(&q, ref.data(), ref.size()) == pre_len;
    sync_candidate best = cands[0];
    double best_score = -1;
    for (sync_candidate &c : cands) {
        c.start = c.peak;
        if (!have_ref) break;
        SyncSums at = sync_sums(signal, c.peak, window, half);
        double hz = std::remainder(std::atan2(at.pi, at.pr) - expect, kOfdmTwoPi) * (double)p->sample_rate /
                    (kOfdmTwoPi * (double)half);
        double score = sync_fine(signal, count, ref, c.peak, half, hz / (double)p->sample_rate, &c.start);
        if (score > best_score) best_score = score, best = c;
    }
    // The offset from the halves' correlation at the chosen start, where the window is all preamble.
    SyncSums at = sync_sums(signal, std::min(best.start, count - window - half), window, half);
    r.found = 1;
    r.data_start = best.start + pre_len;
    r.freq_offset_hz = (float)(std::remainder(std::atan2(at.pi, at.pr) - expect, kOfdmTwoPi) *
                               (double)p->sample_rate / (kOfdmTwoPi * (double)half));
    r.metric = best.metric;
    if (result) *result = r;
    return r;
}

void ofdm_demodulate(const cf32 *signal, size_t count, uint64_t data_start, float *soft, size_t soft_capacity,
                     size_t *soft_count, ofdm_params *p) {
    if (!soft_count) return;
    *soft_count = 0;
    if (!signal || !soft || !p || count == 0 || data_start >= count) return;
    p->estimates_valid = 0;
    if (p->fft_len < 2 || p->carrier_count <= 0 || !p->sym_in || !p->sym_out) return;
    const uint64_t l = p->burst_fft_len;
    if (!p->burst_a || !p->burst_b || l < count) {
        std::fputs(
            "[ofdm] ofdm_demodulate: filter buffers undersized — call ofdm_enable_bit_interleaver(params, "
            "codeword_bits) for the current codeword length before demodulating\n",
            stderr);
        return;
    }
    // Whole-burst analytic band filter, with narrowband excision inside the band.
    std::memset(p->burst_a, 0, l * sizeof(cf32));
    std::memcpy(p->burst_a, signal, count * sizeof(cf32));
    fft_radix2(p->burst_a, p->burst_b, l, false);
    ofdm_analytic_mask(p);
    uint64_t lo, hi;
    ofdm_band_bins(p, &lo, &hi);
    p->excised_hz = 0;
    if (p->scattered && p->half_spectrum && hi + 1 < l / 2 && hi + 1 >= lo &&
        p->half_spectrum_len >= hi + 1 - lo + 1) {
        float hz = nb_excise(p->burst_b, lo, hi + 1, p->sample_rate / (float)l,
                             reinterpret_cast<float *>(p->half_spectrum), 0, nullptr, 0);
        p->excised_hz = hz > 0 ? hz : 0;
    }
    fft_radix2(p->burst_b, p->burst_a, l, true);
    const cf32 *x = p->burst_a;
    const uint64_t n = p->fft_len, cp = p->cp_len, sym_len = n + cp;
    const uint64_t u = (count - data_start) / sym_len;
    if (u == 0) return;
    const uint64_t needed = soft_bits_for(p, u);
    if (needed > soft_capacity) return;
    const double f0 = ofdm_mix_freq(p);
    const int32_t np = p->pilot_count;
    size_t written = 0;
    if (p->scattered && np >= 2 && p->carrier_count <= OFDM_MAX_CARRIERS && p->carrier_count % np == 0 &&
        uniform_modulation(p) && u >= 2 && l >= ofdm_sp_room(p, u)) {
        written = ofdm_sp_receive(p, x, count, data_start, u, f0, soft);
    } else {
        const double w = kOfdmTwoPi * f0 / (double)p->sample_rate;
        for (uint64_t s = 0; s < u; s++) {
            const uint64_t rel = s * sym_len + cp;
            for (uint64_t i = 0; i < n; i++) {
                double a = -w * (double)(rel + i);
                p->sym_in[i] =
                    cf32_mul(x[data_start + rel + i], cf32{(float)std::cos(a), (float)std::sin(a)});
            }
            fft_radix2(p->sym_in, p->sym_out, n, false);
            written += plain_symbol(p, s, soft + written);
        }
    }
    if (p->interleaver_on && written == p->block_bits && p->llr_scratch) {
        std::memcpy(p->llr_scratch, soft, written * sizeof(float));
        ofdm_deinterleave_llrs(p, p->llr_scratch, soft);
    }
    *soft_count = written;
}
