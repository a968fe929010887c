// Decoding of FZevra single-carrier bursts: fixed-timing codeword decodes, and the burst decoder
// that tracks phase, frequency, timing and level across codewords, trying several loop settings
// per codeword until the LDPC code accepts one, then re-tracking the decoded codeword with its
// known symbols (one SNR measurement) and reading its carrier and timing from them for the next.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/arena.h"
#include "daemon/dsp/fft.h"
#include "daemon/dsp/fft_filter.h"
#include "daemon/dsp/interleaver.h"
#include "daemon/dsp/ldpc.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/modem/fzevra_sc_internal.h"
#include "daemon/modem/psk.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925;
constexpr double kHalfSqrt2 = 0.70710677;
constexpr size_t kSoftRoom = 712;
constexpr size_t kBlockRoom = FZEVRA_BLOCKS_PER_SLOT * FZEVRA_BLOCK_BYTES;
constexpr double kPhaseErrorLimit = 0.35;
constexpr double kTimingErrorGain = -9.523809523809524;
constexpr size_t kRingSize = 32;
constexpr int kMaxRetimes = 3;
constexpr size_t kOffsetFftLen = 4096;  // spectrum of one slot's 324 symbols, zero-padded
constexpr double kSnrCeilingMeasure = 0.018465949477018448;  // measurements below read 20 dB

struct cd {
    double re, im;
};
cd operator-(cd a, cd b) { return {a.re - b.re, a.im - b.im}; }
cd operator*(cd a, double s) { return {a.re * s, a.im * s}; }
cd mul(cd a, cd b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
cd mul_conj(cd a, cd b) { return {a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im}; }
double norm2(cd a) { return a.re * a.re + a.im * a.im; }
double mag(cd a) { return std::sqrt(norm2(a)); }
cd expj(double th) { return {std::cos(th), std::sin(th)}; }

// QPSK point of symbol value v: bit 0 negates I, bit 1 negates Q.
cd qpsk_point(unsigned v) { return {(v & 1) ? -kHalfSqrt2 : kHalfSqrt2, (v & 2) ? -kHalfSqrt2 : kHalfSqrt2}; }
cd nearest(cd y) { return {y.re >= 0 ? kHalfSqrt2 : -kHalfSqrt2, y.im >= 0 ? kHalfSqrt2 : -kHalfSqrt2}; }

double wrap_2pi(double x) {
    double r = std::fmod(x, kTwoPi);
    return r < 0 ? r + kTwoPi : r;
}

// Tracking state carried from codeword to codeword.
struct fzevra_track_state {
    double phase;        // radians
    double freq;         // radians per symbol
    double timing;       // samples added to each symbol's nominal position
    double timing_rate;  // samples per symbol
    double amplitude;    // matched-filter level; <= 0 not yet measured
};

struct fzevra_loop_config {
    double phase_kp, phase_ki, timing_kp, timing_ki;
    bool retime;
    int32_t nudge;  // whole symbols added to the timing at the first re-timing search
};

constexpr fzevra_loop_config kLoopSettings[] = {
    {.phase_kp = 0, .phase_ki = 0, .timing_kp = 0, .timing_ki = 0, .retime = false, .nudge = 0},
    {.phase_kp = 0.051929744004280395,
     .phase_ki = 0.0013848108805626035,
     .timing_kp = 0.026313315239192794,
     .timing_ki = 0.00035084868937447874,
     .retime = false,
     .nudge = 0},
    {.phase_kp = 0.1477096100269136,
     .phase_ki = 0.011816919901168892,
     .timing_kp = 0.10112866218537164,
     .timing_ki = 0.005393597616021339,
     .retime = false,
     .nudge = 0},
    {.phase_kp = 0,
     .phase_ki = 0,
     .timing_kp = 0.07686347789245482,
     .timing_ki = 0.0030745784293077093,
     .retime = false,
     .nudge = 0},
    {.phase_kp = 0.051929744004280395,
     .phase_ki = 0.0013848108805626035,
     .timing_kp = 0.026313315239192794,
     .timing_ki = 0.00035084868937447874,
     .retime = true,
     .nudge = 0},
    {.phase_kp = 0.051929744004280395,
     .phase_ki = 0.0013848108805626035,
     .timing_kp = 0.026313315239192794,
     .timing_ki = 0.00035084868937447874,
     .retime = true,
     .nudge = 1},
    {.phase_kp = 0.051929744004280395,
     .phase_ki = 0.0013848108805626035,
     .timing_kp = 0.026313315239192794,
     .timing_ki = 0.00035084868937447874,
     .retime = true,
     .nudge = -1},
};
constexpr int kLoopSettingCount = (int)(sizeof kLoopSettings / sizeof kLoopSettings[0]);

// The data-aided pass re-tracks a decoded codeword with these gains as they stand: its phase loop
// takes row 3's timing gains and its timing loop row 1's phase gains.
constexpr fzevra_loop_config kDataAidedLoop = {.phase_kp = 0.07686347789245482,
                                               .phase_ki = 0.0030745784293077093,
                                               .timing_kp = 0.051929744004280395,
                                               .timing_ki = 0.0013848108805626035,
                                               .retime = false,
                                               .nudge = 0};

// One decoded codeword.
struct codeword_result {
    int blocks = -1;
    uint16_t kind = 0;
    unsigned slots = 0;
    uint8_t data[kBlockRoom] = {};
};

// Codeword from 648 soft values (positive favours 0): block count or -1. info (324) optional.
int bp_codeword(const float *soft, uint8_t *info_out, arena *a, codeword_result *r) {
    const arena_position mark = arena_mark(a);
    int result = -1;
    int8_t *q = (int8_t *)arena_alloc(a, FZEVRA_CODE_BITS);
    int8_t *channel = (int8_t *)arena_alloc(a, FZEVRA_CODE_BITS);
    uint8_t *info = (uint8_t *)arena_alloc(a, FZEVRA_INFO_BITS);
    interleaver *il = fzevra_sc_interleaver(a);
    ldpc_decoder *dec =
        ldpc_decoder_create_for_matrix(ldpc_get_matrix_sz(LDPC_SIZE_648, LDPC_RATE_1_2), 0, a);
    if (q && channel && info && il && dec) {
        for (size_t i = 0; i < FZEVRA_CODE_BITS; i++) {
            float v = soft[i];
            q[i] = std::isnan(v) ? 0 : v > 127.0f ? 127 : v < -127.0f ? -127 : (int8_t)v;
        }
        interleaver_deinterleave_soft(il, q, channel);
        if (ldpc_decode(dec, channel, info) > 0) {
            uint16_t kind = 0;
            for (int i = 0; i < 16; i++) kind = (uint16_t)((kind << 1) | info[FZEVRA_KIND_BIT + i]);
            uint8_t fill[FZEVRA_FILL_BITS];
            unpack_bits(FZEVRA_PI_FILL, fill, FZEVRA_FILL_BITS);
            uint8_t count = 0;
            for (int i = 0; i < 8; i++) count = (uint8_t)((count << 1) | info[i]);
            unsigned slots = 0, blocks = 0;
            if ((kind == FZEVRA_KIND_NORMAL || kind == FZEVRA_KIND_EMERGENCY) &&
                std::memcmp(fill, info + FZEVRA_FILL_BIT, FZEVRA_FILL_BITS) == 0 &&
                fzevra_count_byte_unpack(count, &slots, &blocks) && blocks <= FZEVRA_BLOCKS_PER_SLOT &&
                !(blocks == 0 && kind == FZEVRA_KIND_EMERGENCY)) {
                pack_bits(info + 8, r->data, 8 * FZEVRA_BLOCK_BYTES * blocks);
                if (info_out) std::memcpy(info_out, info, FZEVRA_INFO_BITS);
                r->blocks = (int)blocks;
                r->kind = kind;
                r->slots = slots;
                result = (int)blocks;
            }
        }
    }
    arena_reset_to(a, mark);
    return result;
}

// One codeword at its nominal timing through the PSK demodulator.
int decode_codeword_fixed(const cf32 *in, size_t count, const fzevra_render_params *p, float phase,
                          uint8_t *info_out, arena *a, codeword_result *r) {
    fzevra_geom g;
    if (!in || !a || !fzevra_geom_init(&g, p) || count < g.slot_len) return -1;
    const arena_position mark = arena_mark(a);
    int result = -1;
    psk_params m;
    sc_qpsk_params_init(&m, p->symbol_rate, a, FZEVRA_CODE_BITS);
    m.carrier_hz = p->carrier_hz;
    m.phase0 = phase;
    float *soft = (float *)arena_alloc(a, kSoftRoom * sizeof(float));
    if (m.taps && m.samples_per_symbol == g.sps && soft) {
        size_t n = 0;
        psk_demodulate(in, g.slot_len, soft, kSoftRoom, &n, &m);
        if (n >= FZEVRA_CODE_BITS) result = bp_codeword(soft, info_out, a, r);
    }
    arena_reset_to(a, mark);
    return result;
}

float slot_phase(size_t c, const fzevra_geom &g, const fzevra_render_params *p, float phase) {
    return (float)wrap_2pi((double)(c * g.slot_len) * kTwoPi * p->carrier_hz / p->sample_rate + phase);
}

// Matched-filter output of one burst, with what the tracker needs to read it.
struct burst_ctx {
    const cf32 *u;
    size_t count;
    double sps, first;  // first: filter_len - 1
    double slot_len;
    double w;            // carrier, radians per sample
    double extrapolate;  // symbols from the last symbol of a slot to the first of the next
};

// Cubic Lagrange interpolation of the matched-filter output at a fractional position.
cd mf_at(const cf32 *u, size_t count, double x) {
    if (!std::isfinite(x)) return {0, 0};
    const double fl = std::floor(x);
    const double f = x - fl;
    if (fl >= 1 && fl + 2 < (double)count) {
        const size_t i = (size_t)fl;
        auto lag = [f](double a, double b, double c, double d) {
            const double c1 = -a / 3 - b / 2 + c - d / 6;
            const double c2 = a / 2 - b + c / 2;
            const double c3 = -a / 6 + b / 2 - c / 2 + d / 6;
            return b + f * (c1 + f * (c2 + f * c3));
        };
        return {lag(u[i - 1].re, u[i].re, u[i + 1].re, u[i + 2].re),
                lag(u[i - 1].im, u[i].im, u[i + 1].im, u[i + 2].im)};
    }
    if (f == 0 && fl >= 0 && fl < (double)count) {
        const size_t i = (size_t)fl;
        return {u[i].re, u[i].im};
    }
    return {0, 0};
}

double symbol_pos(const burst_ctx &b, size_t c, double timing, double e) {
    return b.first + (double)c * b.slot_len + timing + e * b.sps;
}

struct ring_entry {
    fzevra_track_state st;
    cd prev;
    bool has_prev;
    double err;
};

// The reference point of symbol e: the known symbol, or the decision on y.
cd reference(const uint8_t *known, size_t e, cd y) { return known ? qpsk_point(known[e]) : nearest(y); }

// Squared decision errors of n symbols from first, read at timing and derotated by
// (base_angle + i * freq) for the i-th of them (i from step0), scaled by 1/amplitude.
double error_sum(const burst_ctx &b, size_t c, const fzevra_track_state &st, double timing, size_t first,
                 size_t n, double freq_step, size_t step0, const uint8_t *known, double *each) {
    const double scale = st.amplitude > 0 ? 1.0 / st.amplitude : 1.0;
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        const size_t e = first + i;
        const double th = st.phase - b.w * timing + (double)(step0 + i) * freq_step;
        cd y = mul(mf_at(b.u, b.count, symbol_pos(b, c, timing, (double)e)), expj(-th)) * scale;
        const double err = norm2(y - reference(known, e, y));
        if (each) each[i] = err;
        sum += err;
    }
    return sum;
}

// Tracks codeword c from st with one loop setting. known (324 symbol values) turns it into the
// data-aided pass: known decisions, unclamped phase error, and per-symbol measurement terms.
// soft (648) optional; meas_re / meas_pow (324 each) optional.
void fm_track_run(const burst_ctx &b, size_t c, fzevra_track_state *st, const fzevra_loop_config &cfg,
                  float *soft, const uint8_t *known, bool search, double search_span, double *meas_re,
                  double *meas_pow) {
    ring_entry ring[kRingSize];
    cd prev = {0, 0};
    bool has_prev = false;
    int accepted = 0;
    const bool retime = known ? search : cfg.retime;
    for (size_t e = 0; e < FZEVRA_SYMBOLS; e++) {
        const double t = symbol_pos(b, c, st->timing, (double)e);
        const cd ut = mf_at(b.u, b.count, t);
        cd mid = mf_at(b.u, b.count, t - b.sps / 2);
        if (retime) ring[e % kRingSize] = {.st = *st, .prev = prev, .has_prev = has_prev, .err = 0};

        const double th = wrap_2pi(st->phase - b.w * st->timing);
        const cd z = mul(ut, expj(-th));
        const double level = mag(ut);
        double scale, base;
        if (st->amplitude > 0) {
            scale = 1.0 / st->amplitude;
            base = 0.97 * st->amplitude;
        } else if (level > 1e-9) {
            scale = 1.0 / level;
            base = 0.97 * level;
        } else {
            scale = 1.0;
            base = 0.97;
        }
        const cd y = z * scale;
        const cd s = ut * scale;
        mid = mid * scale;
        st->amplitude = base + 0.03 * level;

        const cd d = reference(known, e, y);
        if (retime) ring[e % kRingSize].err = norm2(y - d);
        if (soft) {
            soft[2 * e] = (float)(10.0 * M_SQRT2 * y.re);
            soft[2 * e + 1] = (float)(10.0 * M_SQRT2 * y.im);
        }
        if (meas_re) {
            const cd k = qpsk_point(known[e]);
            meas_re[e] = mul_conj(z, k).re;
            meas_pow[e] = norm2(z);
        }
        const cd pe = mul_conj(y, d);
        double phase_err = std::atan2(pe.im, pe.re);
        if (!known) phase_err = std::clamp(phase_err, -kPhaseErrorLimit, kPhaseErrorLimit);
        const double timing_err = has_prev ? mul_conj(s - prev, mid).re * kTimingErrorGain : 0.0;
        prev = s;
        has_prev = true;

        st->phase += st->freq + cfg.phase_kp * phase_err;
        st->freq += cfg.phase_ki * phase_err;
        st->timing += st->timing_rate + cfg.timing_kp * timing_err;
        st->timing_rate += cfg.timing_ki * timing_err;
        if (!std::isfinite(st->phase) || !std::isfinite(st->timing) || !std::isfinite(st->amplitude)) {
            *st = {0, 0, 0, 0, 0};  // hostile input: keep every later read finite
        }

        // Re-timing search: look for a much better timing over the next symbols and, when found,
        // rewind to the cheapest switch point in the last 24 symbols.
        const size_t remaining = FZEVRA_SYMBOLS - 1 - e;
        if (!retime || e % 8 != 7 || e < 24 || accepted >= kMaxRetimes || remaining < 16) continue;
        double centre = st->timing;
        if (!known && accepted == 0) centre += cfg.nudge * b.sps;
        const size_t n = std::min<size_t>(24, remaining);
        const int steps = (int)std::lround(search_span / 0.5);
        double e0 = 0, emin = std::numeric_limits<double>::infinity(), best = 0;
        for (int k = -steps; k <= steps; k++) {
            const double delta = 0.5 * k;
            const double sum = error_sum(b, c, *st, centre + delta, e + 1, n, st->freq, 1, known, nullptr);
            if (k == 0) e0 = sum;
            if (sum < emin) emin = sum, best = delta;
        }
        if (!(e0 > 0.05 * (double)n && 0.35 * e0 > emin)) continue;
        accepted++;
        const double new_timing = centre + best;
        double fresh[24];
        const size_t from = e - 23;
        error_sum(b, c, *st, new_timing, from, 24, 0.0, 0, known, fresh);
        double best_cost = std::numeric_limits<double>::infinity();
        size_t switch_at = from;
        for (size_t i = from; i <= e; i++) {
            double cost = 0;
            for (size_t j = from; j < i; j++) cost += ring[j % kRingSize].err;
            for (size_t j = i; j <= e; j++) cost += fresh[j - from];
            if (cost < best_cost) best_cost = cost, switch_at = i;
        }
        const ring_entry &r = ring[switch_at % kRingSize];
        st->freq = r.st.freq;
        st->timing_rate = r.st.timing_rate;
        st->amplitude = r.st.amplitude;
        prev = r.prev;
        has_prev = r.has_prev;
        st->timing = new_timing;
        e = switch_at - 1;  // the loop's increment resumes at the switch point
    }
    st->phase += st->freq * b.extrapolate;
    st->timing += st->timing_rate * b.extrapolate;
}

// The carrier of codeword c read at the given timing, as a spectral line over its 324 symbols. Without
// known symbols the symbols are raised to the fourth power: QPSK loses its data and leaves a line at four
// times the carrier offset (offsets within +-pi/4 per symbol are told apart) whose phase gives the
// carrier phase up to a quarter turn. With the known symbols of a decoded codeword each symbol is
// multiplied by its conjugate point instead, and the line gives the whole phase. The line is the peak of
// the zero-padded spectrum. Phases are the tracker's phase at symbol 0 (the derotation adds w x timing).
// The loops cannot pull in an offset of a few hertz from rest before their decisions go wrong, and a
// loop's own frequency and phase at the end of a codeword are too noisy to carry across the gap to the
// next.
struct carrier_line {
    bool ok;
    double freq;   // radians per symbol
    double phase;  // tracker phase at symbol 0; modulo pi / 2 without known symbols
};

carrier_line spectral_line(const burst_ctx &b, size_t c, double timing, const uint8_t *known, arena *a) {
    carrier_line r = {false, 0, 0};
    const double order = known ? 1.0 : 4.0;
    const arena_position mark = arena_mark(a);
    cf32 *v = (cf32 *)arena_alloc(a, kOffsetFftLen * sizeof(cf32));
    cf32 *spec = (cf32 *)arena_alloc(a, kOffsetFftLen * sizeof(cf32));
    if (v && spec) {
        std::memset(v, 0, kOffsetFftLen * sizeof(cf32));
        for (size_t e = 0; e < FZEVRA_SYMBOLS; e++) {
            const cd y = mf_at(b.u, b.count, symbol_pos(b, c, timing, (double)e));
            cd t;
            if (known) {
                t = mul_conj(y, qpsk_point(known[e]));
            } else {
                // The four QPSK points all raise to -1; weighted by |y|^2, not |y|^4.
                const double m = norm2(y);
                const cd y2 = mul(y, y);
                t = m > 0 ? mul(y2, y2) * (-1.0 / m) : cd{0, 0};
            }
            v[e] = {(float)t.re, (float)t.im};
        }
        fft_radix2(v, spec, kOffsetFftLen, false);
        size_t k = 0;
        double best = -1;
        for (size_t i = 0; i < kOffsetFftLen; i++) {
            const double pw = cf32_norm(spec[i]);
            if (pw > best) best = pw, k = i;
        }
        // Parabola through the peak and its neighbours, on magnitudes.
        const double lo = std::sqrt(cf32_norm(spec[(k + kOffsetFftLen - 1) % kOffsetFftLen]));
        const double mid = std::sqrt(best);
        const double hi = std::sqrt(cf32_norm(spec[(k + 1) % kOffsetFftLen]));
        const double den = lo - 2 * mid + hi;
        const double delta = den < 0 ? 0.5 * (lo - hi) / den : 0.0;
        // The forward transform peaks at bin k for a line advancing 2 pi k / n per symbol.
        const double f = std::remainder(kTwoPi * ((double)k + delta) / (double)kOffsetFftLen, kTwoPi);
        // The line is |A| exp(j order (phase - w timing + freq e)).
        cd sum = {0, 0};
        for (size_t e = 0; e < FZEVRA_SYMBOLS; e++) {
            const cd t = mul({v[e].re, v[e].im}, expj(-f * (double)e));
            sum = {sum.re + t.re, sum.im + t.im};
        }
        const double ph = std::atan2(sum.im, sum.re) / order + b.w * timing;
        if (best > 0 && std::isfinite(f) && std::isfinite(ph)) r = {true, f / order, ph};
    }
    arena_reset_to(a, mark);
    return r;
}

// Size of the known symbols' line at a constant timing: |sum of u x conj(known) x exp(-j freq e)|.
double known_line_size(const burst_ctx &b, size_t c, double timing, double freq, const uint8_t *known) {
    cd sum = {0, 0};
    for (size_t e = 0; e < FZEVRA_SYMBOLS; e++) {
        const cd y = mf_at(b.u, b.count, symbol_pos(b, c, timing, (double)e));
        const cd t = mul(mul_conj(y, qpsk_point(known[e])), expj(-freq * (double)e));
        sum = {sum.re + t.re, sum.im + t.im};
    }
    return mag(sum);
}

constexpr int kKnownTimingSpan = 4;    // whole samples searched either side of the decoded timing
constexpr double kMaxSlotDrift = 3.0;  // samples per slot: about 900 ppm

// The state for the next codeword from the known symbols of decoded codeword c, read around the timing
// it decoded at: the timing that gives the strongest line (a parabola through the best whole sample
// and its neighbours), its rate from the previous codeword's such timing when there is one, and the
// line's carrier carried across the slot. False when the line or the timing cannot be found (the
// state is then untouched). *fitted_timing is codeword c's timing, for the next rate.
bool known_symbol_state(const burst_ctx &b, size_t c, double centre, const uint8_t *known,
                        const double *prev_timing, double *fitted_timing, fzevra_track_state *st, arena *a) {
    const carrier_line l = spectral_line(b, c, centre, known, a);
    if (!l.ok) return false;
    double size[2 * kKnownTimingSpan + 1];
    int best = 0;
    for (int i = 0; i <= 2 * kKnownTimingSpan; i++) {
        size[i] = known_line_size(b, c, centre + (i - kKnownTimingSpan), l.freq, known);
        if (size[i] > size[best]) best = i;
    }
    if (best == 0 || best == 2 * kKnownTimingSpan || !(size[best] > 0)) return false;
    const double den = size[best - 1] - 2 * size[best] + size[best + 1];
    const double frac = den < 0 ? 0.5 * (size[best - 1] - size[best + 1]) / den : 0.0;
    const double timing = centre + (best - kKnownTimingSpan) + frac;
    const double slot_symbols = b.slot_len / b.sps;
    // A step of more than kMaxSlotDrift samples between codewords is a slip, not a clock error.
    const double drift = prev_timing ? timing - *prev_timing : 0.0;
    const double rate = std::fabs(drift) <= kMaxSlotDrift ? drift / slot_symbols : 0.0;
    const double next_timing = timing + rate * (slot_symbols - 0.5 * (double)(FZEVRA_SYMBOLS - 1));
    // The line's phase less w x timing is the carrier itself, whatever timing it was read at.
    const double next_carrier = l.phase - b.w * centre + l.freq * slot_symbols;
    if (!std::isfinite(next_timing) || !std::isfinite(next_carrier)) return false;
    st->phase = next_carrier + b.w * next_timing;
    st->freq = l.freq + b.w * rate;  // the tracker's phase also turns with its timing
    st->timing = next_timing;
    st->timing_rate = rate;
    *fitted_timing = timing;
    return true;
}

// The carried state with the carrier of codeword c: the line's frequency, and its phase at the quarter
// turn nearest the carried phase. The rate of the timing starts again from 0. For the first codeword
// (the carried phase is the sync's) and after a codeword that gave no known-symbol state.
void seed_carrier(const burst_ctx &b, size_t c, fzevra_track_state *st, arena *a) {
    const carrier_line l = spectral_line(b, c, st->timing, nullptr, a);
    if (!l.ok) return;
    st->freq = l.freq;
    const double quarter = kTwoPi / 4.0;
    st->phase = l.phase + quarter * std::round((st->phase - l.phase) / quarter);
    st->timing_rate = 0;
}

struct burst_out {
    uint8_t emergency = 0;
    uint64_t slots = 0;
    float snr_db = NAN;
};

size_t decode_burst_impl(const cf32 *in, size_t count, const fzevra_render_params *p, float phase,
                         uint8_t *out, size_t capacity, arena *a, bool allow_emergency, burst_out *res) {
    fzevra_geom g;
    if (!in || !out || !a || !fzevra_geom_init(&g, p) || !std::isfinite(phase)) return 0;
    const arena_position mark = arena_mark(a);
    size_t written = 0;
    double meas_sum = 0;
    size_t meas_count = 0;
    unsigned first_slots = 0;

    psk_params m;
    sc_qpsk_params_init(&m, p->symbol_rate, a, FZEVRA_CODE_BITS);
    cf32 *x = (cf32 *)arena_alloc(a, count * sizeof(cf32));
    cf32 *u = (cf32 *)arena_alloc(a, count * sizeof(cf32));
    float *soft = (float *)arena_alloc(a, FZEVRA_CODE_BITS * sizeof(float));
    uint8_t *info = (uint8_t *)arena_alloc(a, FZEVRA_INFO_BITS);
    uint8_t *known = (uint8_t *)arena_alloc(a, FZEVRA_SYMBOLS);
    uint8_t *codeword = (uint8_t *)arena_alloc(a, FZEVRA_CODE_BITS);
    uint8_t *coded = (uint8_t *)arena_alloc(a, FZEVRA_CODE_BITS);
    double *meas_re = (double *)arena_alloc(a, FZEVRA_SYMBOLS * sizeof(double));
    double *meas_pow = (double *)arena_alloc(a, FZEVRA_SYMBOLS * sizeof(double));
    interleaver *il = fzevra_sc_interleaver(a);
    if (!m.taps || m.samples_per_symbol != g.sps || !x || !u || !soft || !info || !known || !codeword ||
        !coded || !il || capacity == 0) {
        arena_reset_to(a, mark);
        return 0;
    }

    // Band-pass to the analytic signal, mix down, matched filter (causal).
    const double mw = (1.0 + 0.35) * 0.7 * p->symbol_rate;
    const float lo = (float)std::max(300.0, p->carrier_hz - mw),
                hi = (float)std::min(2700.0, p->carrier_hz + mw);
    for (size_t i = 0; i < count; i++) {
        x[i].re = std::isfinite(in[i].re) ? in[i].re : 0.0f;
        x[i].im = std::isfinite(in[i].im) ? in[i].im : 0.0f;
    }
    fft_filter_bandpass_analytic(x, count, p->sample_rate, lo, hi, a);
    const double w = kTwoPi * p->carrier_hz / p->sample_rate;
    for (size_t i = 0; i < count; i++) {
        const cd r = mul({x[i].re, x[i].im}, expj(-wrap_2pi((double)i * w + phase)));
        x[i] = {(float)r.re, (float)r.im};
    }
    const size_t L = g.filter_len;
    for (size_t j = 0; j < count; j++) {
        double re = 0, im = 0;
        const size_t kmax = std::min(j + 1, L);
        for (size_t k = 0; k < kmax; k++) {
            re += m.taps[k] * x[j - k].re;
            im += m.taps[k] * x[j - k].im;
        }
        u[j] = {(float)re, (float)im};
    }
    burst_ctx b = {.u = u,
                   .count = count,
                   .sps = (double)g.sps,
                   .first = (double)(L - 1),
                   .slot_len = (double)g.slot_len,
                   .w = w,
                   .extrapolate = ((double)g.slot_len - 323.0 * (double)g.sps) / (double)g.sps - 1.0};

    double a0 = 0;
    for (size_t k = 0; k < 32; k++) {
        const size_t pos = L - 1 + k * g.sps;
        if (pos < count) a0 += mag({u[pos].re, u[pos].im});
    }
    a0 /= 32;
    fzevra_track_state carried = {0, 0, 0, 0, a0};
    seed_carrier(b, 0, &carried, a);

    bool have_fitted = false;
    double last_fitted = 0;
    for (size_t c = 0;; c++) {
        if ((double)count <= b.first + 323.0 * b.sps + (double)(c * g.slot_len) + carried.timing + 2) break;
        codeword_result r;
        int used_setting = -1;
        if ((c + 1) * g.slot_len <= count &&
            decode_codeword_fixed(in + c * g.slot_len, g.slot_len, p, slot_phase(c, g, p, phase), info, a,
                                  &r) >= 0)
            used_setting = 0;
        bool fixed_ok = used_setting == 0;
        if (!fixed_ok) {
            if (c >= 1) {
                double pw = 0;
                for (size_t e = 0; e < 64; e++)
                    pw += norm2(mf_at(u, count, symbol_pos(b, c, carried.timing, (double)e)));
                if (pw / 64 <= 0.1 * a0 * a0) break;  // the burst has ended
            }
            if (c >= 1 && !have_fitted) seed_carrier(b, c, &carried, a);
            for (int s = 0; s < kLoopSettingCount && used_setting < 0; s++) {
                fzevra_track_state st = carried;
                fm_track_run(b, c, &st, kLoopSettings[s], soft, nullptr, false, 0, nullptr, nullptr);
                if (bp_codeword(soft, info, a, &r) >= 0) used_setting = s;
            }
            if (used_setting < 0) break;
        }
        if (c == 0) {
            first_slots = r.slots;
            if (r.kind == FZEVRA_KIND_EMERGENCY) {
                if (!allow_emergency) break;
                res->emergency = 1;
            }
        } else if (r.slots != first_slots || r.kind == FZEVRA_KIND_EMERGENCY) {
            break;
        }
        for (int j = 0; j < r.blocks && written < capacity; j++, written++)
            std::memcpy(out + written * FZEVRA_BLOCK_BYTES, r.data + j * FZEVRA_BLOCK_BYTES,
                        FZEVRA_BLOCK_BYTES);
        const bool last = res->emergency || r.slots == 1;
        const bool more = !last && c + 1 < FZEVRA_MAX_SLOTS && written < capacity && c + 1 < r.slots;

        if (fzevra_sc_encode(info, il, codeword, coded)) {
            for (size_t e = 0; e < FZEVRA_SYMBOLS; e++)
                known[e] = (uint8_t)(coded[2 * e] | (coded[2 * e + 1] << 1));
            const bool measure = meas_re && meas_pow;
            const double start_timing = carried.timing;
            fm_track_run(b, c, &carried, kDataAidedLoop, nullptr, known, !fixed_ok && used_setting >= 2, 15.0,
                         measure ? meas_re : nullptr, measure ? meas_pow : nullptr);
            // The pass's own end state is not what goes on: in its timing loop the detector's pattern
            // noise moves the timing by tenths of a sample from symbol to symbol, each step turns the
            // derotation by w per sample (an eighth of a turn at 1500 Hz), and the phase loop follows
            // only over a dozen symbols; the phase it ends on is off by up to a quarter turn's half,
            // and the next codeword then starts a quarter turn wrong. The codeword's known symbols
            // give the carrier and timing whole. Read them at the timing the codeword decoded at, or
            // where the pass's search moved it.
            const double centre = !fixed_ok && used_setting >= 2
                                      ? carried.timing - carried.timing_rate * b.extrapolate
                                      : start_timing;
            double fitted = 0;
            if (more && known_symbol_state(b, c, centre, known, have_fitted ? &last_fitted : nullptr, &fitted,
                                           &carried, a)) {
                have_fitted = true;
                last_fitted = fitted;
            } else {
                have_fitted = false;
            }
            if (measure) {
                double sre = 0, spw = 0;
                for (size_t e = 0; e < FZEVRA_SYMBOLS; e++) sre += meas_re[e], spw += meas_pow[e];
                const double am = sre / (double)FZEVRA_SYMBOLS;
                if (am > 1e-9) {
                    meas_sum += std::max(spw / (double)FZEVRA_SYMBOLS - am * am, 1e-12 * am * am) / (am * am);
                    meas_count++;
                }
            }
        } else if (!last) {
            fm_track_run(b, c, &carried, kLoopSettings[0], nullptr, nullptr, false, 0, nullptr, nullptr);
        }
        if (!more) break;
    }
    res->slots = first_slots;
    if (meas_count > 0) {
        const double mm = meas_sum / (double)meas_count;
        res->snr_db =
            mm < kSnrCeilingMeasure ? 20.0f : (float)std::max(-5.0, -10.0 * std::log10(mm - 0.0123) - 2.1);
    }
    arena_reset_to(a, mark);
    return written;
}

}  // namespace

size_t fzevra_carriage_decode_burst_k(const cf32 *in, size_t count, const fzevra_render_params *p,
                                      float phase, uint8_t *out, size_t capacity, arena *a,
                                      uint8_t *emergency, uint64_t *slots, float *snr_db) {
    burst_out r;
    const size_t n = decode_burst_impl(in, count, p, phase, out, capacity, a, true, &r);
    if (emergency) *emergency = r.emergency;
    if (slots) *slots = r.slots;
    if (snr_db) *snr_db = r.snr_db;
    return n;
}

size_t fzevra_carriage_decode_burst_kind(const cf32 *in, size_t count, const fzevra_render_params *p,
                                         float phase, uint8_t *out, size_t capacity, arena *a,
                                         uint8_t *emergency) {
    return fzevra_carriage_decode_burst_k(in, count, p, phase, out, capacity, a, emergency, nullptr, nullptr);
}

size_t fzevra_carriage_decode_burst(const cf32 *in, size_t count, const fzevra_render_params *p, float phase,
                                    uint8_t *out, size_t capacity, arena *a) {
    burst_out r;
    return decode_burst_impl(in, count, p, phase, out, capacity, a, false, &r);
}

size_t fzevra_carriage_decode_burst_fixed(const cf32 *in, size_t count, const fzevra_render_params *p,
                                          float phase, uint8_t *out, size_t capacity, arena *a) {
    fzevra_geom g;
    if (!in || !out || !a || capacity == 0 || !fzevra_geom_init(&g, p) || count < g.slot_len) return 0;
    size_t written = 0;
    unsigned first_slots = 0;
    for (size_t c = 0; c < FZEVRA_MAX_SLOTS && (c + 1) * g.slot_len <= count; c++) {
        codeword_result r;
        if (decode_codeword_fixed(in + c * g.slot_len, g.slot_len, p, slot_phase(c, g, p, phase), nullptr, a,
                                  &r) < 0 ||
            r.kind != FZEVRA_KIND_NORMAL)
            break;
        if (c == 0)
            first_slots = r.slots;
        else if (r.slots != first_slots)
            break;
        for (int j = 0; j < r.blocks && written < capacity; j++, written++)
            std::memcpy(out + written * FZEVRA_BLOCK_BYTES, r.data + j * FZEVRA_BLOCK_BYTES,
                        FZEVRA_BLOCK_BYTES);
        if (written >= capacity || c + 1 >= first_slots) break;
    }
    return written;
}

bool fzevra_carriage_peek_burst_k(const cf32 *in, size_t count, const fzevra_render_params *p, float phase,
                                  arena *a, uint64_t *slots) {
    codeword_result r;
    if (decode_codeword_fixed(in, count, p, phase, nullptr, a, &r) < 0 || r.slots < 1 ||
        r.slots > FZEVRA_MAX_SLOTS)
        return false;
    if (slots) *slots = r.slots;
    return true;
}

int fzevra_carriage_decode_codeword_kind(const cf32 *in, size_t count, const fzevra_render_params *p,
                                         float phase, uint8_t *out, arena *a, bool *emergency) {
    if (emergency) *emergency = false;
    if (!out) return -1;
    codeword_result r;
    if (decode_codeword_fixed(in, count, p, phase, nullptr, a, &r) < 0) return -1;
    std::memcpy(out, r.data, (size_t)r.blocks * FZEVRA_BLOCK_BYTES);
    if (emergency) *emergency = r.kind == FZEVRA_KIND_EMERGENCY;
    return r.blocks;
}

int fzevra_carriage_decode_codeword(const cf32 *in, size_t count, const fzevra_render_params *p, float phase,
                                    uint8_t *out, arena *a) {
    bool emergency = false;
    const int n = fzevra_carriage_decode_codeword_kind(in, count, p, phase, out, a, &emergency);
    return emergency ? -1 : n;
}
