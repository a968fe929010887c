#include "tests/support/emergency_rx.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "daemon/dsp/polar.h"
#include "daemon/modem/fsk8.h"
#include "daemon/modem/preamble.h"

namespace {

// The largest list the decoder keeps: near the threshold each doubling still saves frames, and the
// 24-bit CRC keeps false accepts rare.
// Drift of the carrier per symbol searched within +-kDriftLimit radians (+-0.5 Hz is 0.5 rad), and
// the symbols on each side that set each symbol's phase.
constexpr double kDriftLimit = 1.0;
constexpr int kDriftSteps = 32;
constexpr size_t kPhaseWindow = 8;
// A window that starts e samples late turns each symbol's phase by the tone's frequency times e, which
// differs from tone to tone: the skews within +-kSkewSpan (a carrier offset moves the chirp's peak by the
// offset over the sweep rate, 0.5 Hz by about 115 samples) are tried in steps of kSkewStep.
constexpr long kSkewSpan = 240, kSkewStep = 2;
constexpr int kListSize = POLAR_SHORT_MAX_LIST;

fsk_params plain_params() {
    fsk_params p;
    nb8fsk_params_init(&p, 12000.0f, nullptr, 0);
    return p;
}

// ln I0(x) without overflow.
double log_bessel_i0(double x) {
    return x < 500.0 ? std::log(std::cyl_bessel_i(0.0, x)) : x - 0.5 * std::log(2.0 * M_PI * x);
}

// Bit LLRs from 8 tone metrics of one symbol (log-likelihoods of the tone hypotheses).
void tone_metrics_to_llrs(const double *metric, float *llr) {
    for (int k = 0; k < 3; k++) {
        double m0 = -1e300, m1 = -1e300;
        for (size_t t = 0; t < 8; t++) {
            double &m = (t >> k) & 1 ? m1 : m0;
            m = std::max(m, metric[t]) + std::log1p(std::exp(-std::fabs(m - metric[t])));
        }
        llr[k] = (float)std::clamp(m0 - m1, -100.0, 100.0);
    }
}

// Bit LLRs of 62 symbols from their tone magnitudes: the strongest tone of each symbol gives the
// signal level, the others the noise; each tone's likelihood is ln I0(2 A m / N).
bool tone_llrs(const cf32 *x, size_t count, const fsk_params &p, float *llr) {
    float mags[62 * 8];
    size_t nsym = 0;
    fsk_demodulate_tones(x, count, mags, 62 * 8, &nsym, &p);
    if (nsym != 62) return false;
    double peak = 0.0, noise = 0.0;
    for (size_t s = 0; s < 62; s++) {
        const float *m = mags + s * 8;
        size_t best = (size_t)(std::max_element(m, m + 8) - m);
        peak += (double)m[best] * m[best];
        for (size_t t = 0; t < 8; t++)
            if (t != best) noise += (double)m[t] * m[t];
    }
    noise /= 62.0 * 7.0;
    double level = std::sqrt(std::max(peak / 62.0 - noise, noise * 0.1));
    if (!(noise > 0.0) || !std::isfinite(level)) return false;
    for (size_t s = 0; s < 62; s++) {
        double metric[8];
        for (size_t t = 0; t < 8; t++) metric[t] = log_bessel_i0(2.0 * level * mags[s * 8 + t] / noise);
        tone_metrics_to_llrs(metric, llr + s * 3);
    }
    llr[186 - 2] = llr[186 - 1] = 0.0f;
    return true;
}

// Bit LLRs of 62 symbols read coherently. The tones are whole multiples of the symbol rate away from
// each other and the frequencies sit on half-integer multiples of it, so the continuous phase advances
// by exactly half a turn from one symbol to the next whatever the data: the strongest tone of each
// symbol, turned back by that, shows the carrier's phase and drift, which are then read over a window
// of neighbouring symbols; each tone is scored by its correlation's projection on that phase.
bool coherent_llrs(const float *audio, size_t count, const fsk_params &p, float *llr) {
    const size_t sps = p.samples_per_symbol;
    if (count < 62 * sps) return false;
    std::vector<std::complex<double>> ref(8 * sps), c(62 * 8);
    for (size_t t = 0; t < 8; t++) {
        const double f = ((double)t - 3.5) * p.tone_spacing_hz + p.centre_hz;
        for (size_t j = 0; j < sps; j++) ref[t * sps + j] = std::polar(1.0, -2.0 * M_PI * f * (double)j / p.sample_rate);
    }
    std::vector<size_t> strongest_tone(62);
    double noise = 0.0;
    for (size_t s = 0; s < 62; s++) {
        const float *x = audio + s * sps;
        size_t best = 0;
        for (size_t t = 0; t < 8; t++) {
            std::complex<double> acc = 0.0;
            for (size_t j = 0; j < sps; j++) acc += (double)x[j] * ref[t * sps + j];
            c[s * 8 + t] = acc;
            if (std::norm(acc) > std::norm(c[s * 8 + best])) best = t;
        }
        for (size_t t = 0; t < 8; t++)
            if (t != best) noise += std::norm(c[s * 8 + t]);
        strongest_tone[s] = best;
    }
    noise /= 62.0 * 7.0;
    if (!(noise > 0.0) || !std::isfinite(noise)) return false;
    // Skew and drift per symbol: where the strongest tones, turned back by both, add up best.
    auto omega = [&](size_t t) { return 2.0 * M_PI * (((double)t - 3.5) * p.tone_spacing_hz + p.centre_hz) / p.sample_rate; };
    std::vector<std::complex<double>> turned(62), trial(62);
    double drift = 0.0, skew = 0.0, strongest = -1.0;
    for (long e = -kSkewSpan; e <= kSkewSpan; e += kSkewStep) {
        for (size_t s = 0; s < 62; s++)
            trial[s] = c[s * 8 + strongest_tone[s]] * std::polar(s % 2 ? -1.0 : 1.0, -omega(strongest_tone[s]) * (double)e);
        for (int k = -kDriftSteps; k <= kDriftSteps; k++) {
            const double d = kDriftLimit * (double)k / kDriftSteps;
            const std::complex<double> step = std::polar(1.0, -d);
            std::complex<double> acc = 0.0, rot = 1.0;
            for (size_t s = 0; s < 62; s++, rot *= step) acc += trial[s] * rot;
            if (std::norm(acc) > strongest) strongest = std::norm(acc), drift = d, skew = (double)e;
        }
    }
    for (size_t s = 0; s < 62; s++)
        for (size_t t = 0; t < 8; t++) c[s * 8 + t] *= std::polar(1.0, -omega(t) * skew);
    for (size_t s = 0; s < 62; s++) turned[s] = c[s * 8 + strongest_tone[s]] * (s % 2 ? -1.0 : 1.0);
    double level = 0.0;
    std::vector<double> phase(62);
    for (size_t s = 0; s < 62; s++) {
        std::complex<double> acc = 0.0;
        for (size_t q = s >= kPhaseWindow ? s - kPhaseWindow : 0; q < 62 && q <= s + kPhaseWindow; q++)
            acc += turned[q] * std::polar(1.0, -drift * ((double)q - (double)s));
        phase[s] = std::arg(acc);
    }
    for (size_t s = 0; s < 62; s++) level += std::real(turned[s] * std::polar(1.0, -phase[s]));
    level /= 62.0;
    if (!(level > 0.0) || !std::isfinite(level)) return false;
    for (size_t s = 0; s < 62; s++) {
        const std::complex<double> rot = std::polar(1.0, -phase[s]) * (s % 2 ? -1.0 : 1.0);
        double metric[8];
        for (size_t t = 0; t < 8; t++) metric[t] = 2.0 * level * std::real(c[s * 8 + t] * rot) / noise;
        tone_metrics_to_llrs(metric, llr + s * 3);
    }
    llr[186 - 2] = llr[186 - 1] = 0.0f;
    return true;
}

}  // namespace

size_t emerg_rx_render(const uint8_t *data, float *out, size_t capacity) {
    if (!data || !out || capacity < (size_t)EMERG_RX_BURST_SAMPLES) return 0;
    std::vector<uint8_t> bits(186, 0);
    polar_short_encode(polar_short_emergency(), data, bits.data());
    std::vector<cf32> pre(EMERGENCY_SYNC_SAMPLES), body(EMERG_RX_FRAME_SAMPLES);
    fsk_params p = plain_params();
    if (preamble_generate_complete(0, pre.data(), pre.size()) != pre.size() ||
        fsk_modulate(bits.data(), bits.size(), body.data(), body.size(), &p) != body.size())
        return 0;
    for (size_t i = 0; i < pre.size(); i++) out[i] = pre[i].re;
    for (size_t i = 0; i < body.size(); i++) out[pre.size() + i] = body[i].re;
    return EMERG_RX_BURST_SAMPLES;
}

bool emerg_rx_decode_at(const float *audio, size_t count, size_t start, uint8_t *out, int soft_kind) {
    if (!audio || !out || start > count || count - start < (size_t)EMERG_RX_FRAME_SAMPLES) return false;
    std::vector<cf32> x(EMERG_RX_FRAME_SAMPLES);
    for (size_t i = 0; i < x.size(); i++) x[i] = {audio[start + i], 0.0f};
    fsk_params p = plain_params();
    float soft[186];
    size_t n = 0;
    if (soft_kind == EMERG_RX_SOFT_TONES)
        n = tone_llrs(x.data(), x.size(), p, soft) ? 186 : 0;
    else if (soft_kind == EMERG_RX_SOFT_COHERENT)
        n = coherent_llrs(audio + start, count - start, p, soft) ? 186 : 0;
    else
        fsk_demodulate(x.data(), x.size(), soft, 186, &n, &p);
    // The soft values are 30 natural-log units each; the list decoder needs only their ratios.
    if (n == 186 && polar_short_decode(polar_short_emergency(), soft, kListSize, out)) return true;
    // A fading channel turns the phase faster than the coherent reading follows: the magnitudes then.
    return soft_kind == EMERG_RX_SOFT_COHERENT && tone_llrs(x.data(), x.size(), p, soft) &&
           polar_short_decode(polar_short_emergency(), soft, kListSize, out);
}

bool emerg_rx_receive(const float *audio, size_t count, size_t search_span, float bar, emerg_rx_result *r,
                      int soft_kind) {
    if (!audio || !r || count == 0) return false;
    *r = emerg_rx_result{};
    static const std::vector<float> tmpl = [] {
        std::vector<float> t(EMERGENCY_SYNC_SAMPLES);
        emergency_sync_generate(t.data(), t.size(), 12000.0f);
        return t;
    }();
    double power = 0.0;
    for (size_t i = 0; i < count; i++) power += (double)audio[i] * audio[i];
    float rms = (float)std::sqrt(power / (double)count);
    size_t span = std::min(count, search_span + tmpl.size());
    if (!emergency_sync_detect(audio, span, 12000.0f, tmpl.data(), tmpl.size(), bar, rms,
                               EMERG_RX_SEARCH_STEP, &r->sync_ms))
        return false;
    r->synced = true;
    size_t start = (size_t)std::lround(r->sync_ms * 12.0f) + tmpl.size();
    r->decoded = emerg_rx_decode_at(audio, count, start, r->frame, soft_kind);
    return r->decoded;
}
