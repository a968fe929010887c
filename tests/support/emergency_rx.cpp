/*
 * Builds emergency bursts as real audio and reads them back, so that tests can put a channel in
 * between. Rendering polar-encodes 11 bytes, modulates them and puts the chirp in front; receiving
 * finds the chirp, skips its length and hands the rest to the frame decoder, which turns tones
 * into soft bits by one of three readings. A separate path makes noisy tone metrics straight from
 * a frame, without audio. Both directions take their modem settings from one helper, so they must
 * change together.
 */
#include "tests/support/emergency_rx.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "daemon/dsp/polar.h"
#include "daemon/frames/emergency_frame.h"
#include "daemon/receiver/emergency_rx.h"
#include "daemon/modem/fsk8.h"
#include "daemon/modem/preamble.h"

namespace {

// The largest list the decoder keeps: near the threshold each doubling still saves frames, and the
// 24-bit CRC keeps false accepts rare.
constexpr int kListSize = POLAR_SHORT_MAX_LIST;

fsk_params plain_params() {
    fsk_params p;
    nb8fsk_params_init(&p, 12000.0f, nullptr, 0);
    return p;
}

// ln I0(x) without overflow.
double log_bessel_i0(double x) {
    // I0 grows like e^x / sqrt(2 pi x) and would overflow a double a little above x = 700, so
    // large arguments use the logarithm of that approximation instead.
    return x < 500.0 ? std::log(std::cyl_bessel_i(0.0, x)) : x - 0.5 * std::log(2.0 * M_PI * x);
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
    // Each of the 62 symbols leaves seven tones without signal, so this is the mean noise power of
    // one tone.
    noise /= 62.0 * 7.0;
    // The strongest tone holds signal plus noise, so the noise is subtracted: a mean peak power of
    // 5 over noise 1 gives level 2. The floor of a tenth of the noise keeps the root real when no
    // tone stands out.
    double level = std::sqrt(std::max(peak / 62.0 - noise, noise * 0.1));
    // Digital silence gives zero noise, which the metric below would divide by; the negated test
    // catches NaN as well.
    if (!(noise > 0.0) || !std::isfinite(level)) return false;
    for (size_t s = 0; s < 62; s++) {
        double metric[8];
        for (size_t t = 0; t < 8; t++) metric[t] = log_bessel_i0(2.0 * level * mags[s * 8 + t] / noise);
        fsk8_tone_loglik_to_llrs(metric, llr + s * 3);
    }
    // The last two bits only fill up the final symbol and are no part of the code, so they carry
    // no evidence either way.
    llr[186 - 2] = llr[186 - 1] = 0.0f;
    return true;
}

}  // namespace

size_t emerg_rx_render(const uint8_t *data, float *out, size_t capacity) {
    if (!data || !out || capacity < (size_t)EMERG_RX_BURST_SAMPLES) return 0;
    // 62 symbols of 3 bits. The code fills 184 of them and the last two stay at the zero set here.
    std::vector<uint8_t> bits(186, 0);
    polar_short_encode(polar_short_emergency(), data, bits.data());
    std::vector<cf32> pre(EMERGENCY_SYNC_SAMPLES), body(EMERG_RX_FRAME_SAMPLES);
    fsk_params p = plain_params();
    if (preamble_generate_complete(0, pre.data(), pre.size()) != pre.size() ||
        fsk_modulate(bits.data(), bits.size(), body.data(), body.size(), &p) != body.size())
        return 0;
    // Only the real part goes on air; the decoder puts the samples back into complex form with a
    // zero imaginary part.
    for (size_t i = 0; i < pre.size(); i++) out[i] = pre[i].re;
    for (size_t i = 0; i < body.size(); i++) out[pre.size() + i] = body[i].re;
    return EMERG_RX_BURST_SAMPLES;
}

std::vector<std::vector<float>> emerg_rx_render_call(const char *text) {
    emergency_alert a{};
    a.position_source = 1;
    a.lat = 47.5;
    a.lon = 8.25;
    a.nature = 2;
    uint8_t f[EMERG_BURST_BYTES] = {};
    int count = 0;
    std::vector<std::vector<float>> out;
    if (emergency_build_burst(&a, text, "", 9, EMERG_KIND_REAL, f, sizeof f, &count) < 0) return out;
    for (int k = 0; k < count; k++) {
        out.emplace_back(EMERG_RX_BURST_SAMPLES);
        // Frames lie 11 bytes apart in the built burst. One failed rendering discards the whole
        // call, so the caller gets all bursts or none.
        if (emerg_rx_render(f + 11 * k, out.back().data(), out.back().size()) != out.back().size()) return {};
    }
    return out;
}

bool emerg_rx_decode_at(const float *audio, size_t count, size_t start, uint8_t *out, int soft_kind) {
    // start is compared first because count - start is unsigned and would wrap to a huge value.
    if (!audio || !out || start > count || count - start < (size_t)EMERG_RX_FRAME_SAMPLES) return false;
    std::vector<cf32> x(EMERG_RX_FRAME_SAMPLES);
    for (size_t i = 0; i < x.size(); i++) x[i] = {audio[start + i], 0.0f};
    fsk_params p = plain_params();
    float soft[186];
    // The station's own reading: tone metrics, then the coherent reading when they find no codeword.
    if (soft_kind == EMERG_RX_SOFT_COHERENT)
        return emergency_rx_read_frame(audio + start, &p, out, soft, nullptr, nullptr) == 1;
    size_t n = 0;
    if (soft_kind == EMERG_RX_SOFT_TONES)
        n = tone_llrs(x.data(), x.size(), p, soft) ? 186 : 0;
    else
        fsk_demodulate(x.data(), x.size(), soft, 186, &n, &p);
    // The soft values are 30 natural-log units each; the list decoder needs only their ratios.
    return n == 186 && polar_short_decode(polar_short_emergency(), soft, kListSize, out);
}

bool emerg_rx_receive(const float *audio, size_t count, size_t search_span, float bar, emerg_rx_result *r,
                      int soft_kind) {
    if (!audio || !r || count == 0) return false;
    *r = emerg_rx_result{};
    // Built once, on the first call, and shared by later ones; C++ makes this initialisation
    // thread-safe.
    static const std::vector<float> tmpl = [] {
        std::vector<float> t(EMERGENCY_SYNC_SAMPLES);
        emergency_sync_generate(t.data(), t.size(), 12000.0f);
        return t;
    }();
    double power = 0.0;
    for (size_t i = 0; i < count; i++) power += (double)audio[i] * audio[i];
    float rms = (float)std::sqrt(power / (double)count);
    // The template's length is added so that a chirp starting at the end of the search range still
    // fits whole.
    size_t span = std::min(count, search_span + tmpl.size());
    if (!emergency_sync_detect(audio, span, 12000.0f, tmpl.data(), tmpl.size(), bar, rms,
                               EMERG_RX_SEARCH_STEP, &r->sync_ms))
        return false;
    r->synced = true;
    // 12 samples a millisecond: a chirp found at 100 ms starts at sample 1200, and the frame
    // follows one template length later.
    size_t start = (size_t)std::lround(r->sync_ms * 12.0f) + tmpl.size();
    // synced stays true when decoding fails, which lets callers tell a missed chirp from an
    // unreadable frame.
    r->decoded = emerg_rx_decode_at(audio, count, start, r->frame, soft_kind);
    return r->decoded;
}

std::vector<float> emerg_rx_copy_metrics(const uint8_t *frame, double amp, uint32_t seed, float *snr) {
    uint8_t bits[EMERG_BITS];
    emsoft_encode_polar(frame, bits);
    std::mt19937 rng(seed);
    // Variance 0.5 in each of the real and imaginary parts adds up to noise of unit power per
    // tone.
    std::normal_distribution<double> g(0.0, std::sqrt(0.5));
    float mags[EMERG_METRICS];
    for (int s = 0; s < EMERG_SYMBOLS; s++) {
        // The first bit of a symbol is the lowest: bits 0, 1, 1 give tone 6.
        const int tone = bits[3 * s] | bits[3 * s + 1] << 1 | bits[3 * s + 2] << 2;
        for (int t = 0; t < 8; t++) {
            std::complex<double> z(g(rng), g(rng));
            if (t == tone) z += amp;
            mags[s * 8 + t] = float(std::abs(z));
        }
    }
    std::vector<float> m(EMERG_METRICS);
    emsoft_metrics(mags, m.data(), snr);
    return m;
}
