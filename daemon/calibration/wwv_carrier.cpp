/*
 * Mixes 12000 Hz audio down to complex baseband, then finds the frequency of a steady tone in a
 * stretch of it. The converter keeps its ring, mixer position and counters in wwv_down, so
 * wwv_down_init must run before the first push, and audio may then arrive in pieces of any length.
 * The measurement keeps no state: it reduces the rate to 100 Hz around the expected tone, cuts the
 * result into half-overlapping windows and asks measure_window for a tone in each. Medians over
 * the accepted windows form the result, so a few disturbed windows hardly move it.
 */
#include "daemon/calibration/wwv_carrier.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>
#include <vector>

#include "daemon/dsp/fft.h"

namespace {

constexpr int TAP_MID = 55;  // the filter's centre: an output describes the input 55 samples back
constexpr double FULL_SCALE = 16384.0;
constexpr double SATURATE = 1.999939;  // 32767 / 16384

// Estimator.
constexpr size_t MIN_SAMPLES = 7200;      // 3 s
constexpr int DECIMATE = 24;              // 2400 Hz to 100 Hz
constexpr double BLOCK_RATE = 100.0;
constexpr size_t SHORT_RECORDING = 24000;  // under 10 s: one window of everything
constexpr int WINDOW_BLOCKS = 1000;        // 10 s
constexpr int WINDOW_STEP = 500;           // 5 s
constexpr int FFT_N = 16384;
constexpr double BIN_HZ = BLOCK_RATE / FFT_N;  // 0.006103515625 Hz
constexpr int MAX_HALF_BINS = 7372;            // 45 Hz
constexpr int CENTROID_BINS = 327;             // +-2 Hz
constexpr double ACCEPT_LOG10 = 1.5;           // the peak 15 dB over the median power

// Clamping comes first so that the rounded value fits int16_t: 0.5 gives 8192, and anything beyond
// +-1.999939 gives +-32767, never -32768.
int16_t to_q14(double v) {
    if (v > SATURATE) return 32767;
    if (v < -SATURATE) return -32767;
    return int16_t(std::lround(v * FULL_SCALE));
}

// Takes its vector by value because wwv_median sorts in place; the tones must keep their order to
// stay paired with their times for the drift slope.
double median_of(std::vector<double> v) { return wwv_median(v.data(), v.size()); }

struct window_estimate {
    double tone, spread, time_s, snr_db;
};

// One window of decimated samples: its tone, or false when no peak stands out.
bool measure_window(const std::complex<double> *blocks, int length, int start, double expected_tone, int half_bins,
                    std::vector<cf32> &fft_in, std::vector<cf32> &fft_out, std::vector<double> &power,
                    std::vector<double> &sorted, window_estimate *est) {
    // Everything past length stays zero, so a window of 1000 samples is padded to 16384 points and
    // the spectrum is sampled every 0.0061 Hz instead of every 0.1 Hz.
    std::fill(fft_in.begin(), fft_in.end(), cf32{0.0f, 0.0f});
    for (int j = 0; j < length; j++) {
        // A Hann window: it fades both ends so that a strong tone does not leak across the
        // spectrum and lift the median it is judged against.
        const double w = 0.5 * (1.0 - std::cos(2.0 * M_PI * (j + 0.5) / length));
        const std::complex<double> v = blocks[start + j] * w;
        fft_in[size_t(j)] = {float(v.real()), float(v.imag())};
    }
    fft_radix2(fft_in.data(), fft_out.data(), FFT_N, false);

    // power[b + half_bins] is bin b, b = -half_bins .. +half_bins.
    const int span = 2 * half_bins + 1;
    int peak = 0;
    for (int k = 0; k < span; k++) {
        // Negative frequencies sit at the upper end of the transform: with half_bins 100, k = 0
        // reads bin 16284 and k = 100 reads bin 0, the expected tone.
        const cf32 c = fft_out[size_t((k - half_bins + FFT_N) % FFT_N)];
        power[size_t(k)] = double(c.re) * c.re + double(c.im) * c.im;
        if (power[size_t(k)] > power[size_t(peak)]) peak = k;
    }
    sorted.assign(power.begin(), power.begin() + span);
    std::nth_element(sorted.begin(), sorted.begin() + span / 2, sorted.end());
    const double median = sorted[size_t(span / 2)];
    const double max = power[size_t(peak)];
    // A peak on the edge of the range may be the slope of something stronger outside it, so it is
    // refused. The negated comparisons also refuse silence and NaN.
    if (!(max > 0.0) || !(median > 0.0) || peak == 0 || peak == span - 1) return false;
    if (std::log10(max / median) < ACCEPT_LOG10) return false;

    // Power-weighted centroid over +-2 Hz, counting only what stands over the median.
    double sw = 0.0, swb = 0.0;
    const int lo = std::max(0, peak - CENTROID_BINS), hi = std::min(span - 1, peak + CENTROID_BINS);
    for (int k = lo; k <= hi; k++) {
        const double w = power[size_t(k)] - median;
        if (w > 0.0) sw += w, swb += w * k;
    }
    double centre = 0.0, width = 0.0;
    if (sw > 0.0) {
        centre = swb / sw;
        double swd = 0.0;
        for (int k = lo; k <= hi; k++) {
            const double w = power[size_t(k)] - median;
            if (w > 0.0) swd += w * (k - centre) * (k - centre);
        }
        width = std::sqrt(swd / sw);
    } else {
        // Gaussian (log-parabolic) interpolation around the peak.
        const double a = std::log(power[size_t(peak - 1)] + 1e-300), b = std::log(max),
                     c = std::log(power[size_t(peak + 1)] + 1e-300);
        const double den = a + c - 2.0 * b;
        centre = peak + (den < 0.0 ? 0.5 * (a - c) / den : 0.0);
    }
    // Index half_bins is the expected tone itself, so a centre 10 bins above it reads 0.061 Hz
    // high.
    est->tone = expected_tone + BIN_HZ * (centre - half_bins);
    est->spread = width * BIN_HZ;
    est->time_s = (start + length / 2) / BLOCK_RATE;
    est->snr_db = 10.0 * std::log10(max / median);
    return true;
}

}  // namespace

double wwv_median(double *v, size_t n) {
    if (!v || n == 0) return 0.0;
    std::sort(v, v + n);
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Compares instead of subtracting: a difference cut to int would make 0.1 and 0.3 equal.
int cmp_d(const void *a, const void *b) {
    const double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

int cmp_f(const void *a, const void *b) {
    const float x = *static_cast<const float *>(a), y = *static_cast<const float *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

void wwv_down_init(wwv_down *d) {
    // Blackman-windowed low-pass with its cut-off at 0.1 of 12000 Hz (1200 Hz): the baseband keeps
    // audio from 500 to 2900 Hz.
    double sum = 0.0, taps[WWV_DOWN_TAPS];
    for (int k = 0; k < WWV_DOWN_TAPS; k++) {
        const double w = 0.42 - 0.5 * std::cos(2.0 * M_PI * k / (WWV_DOWN_TAPS - 1)) +
                         0.08 * std::cos(4.0 * M_PI * k / (WWV_DOWN_TAPS - 1));
        const int m = k - TAP_MID;
        // At the centre tap sin(0.2 pi m) / (pi m) is 0 / 0; its limit there is 0.2.
        taps[k] = m == 0 ? 0.2 * w : w * std::sin(2.0 * M_PI * 0.1 * m) / (M_PI * m);
        sum += taps[k];
    }
    // Dividing by the sum gives a gain of 1 at baseband 0 Hz. A real tone of amplitude 1 near the
    // centre still comes out with magnitude about 0.5, since the filter removes the other mixing
    // product.
    for (int k = 0; k < WWV_DOWN_TAPS; k++) d->taps[k] = float(taps[k] / sum);
    for (int k = 0; k < WWV_DOWN_MIX; k++) {
        // 120 samples of 1700 Hz at 12000 Hz are exactly 17 cycles, so the table wraps without a
        // phase step. A change of the centre frequency has to keep this a whole number.
        const double ph = 2.0 * M_PI * WWV_BB_CENTRE_HZ * k / 12000.0;
        d->mix_cos[k] = float(std::cos(ph));
        d->mix_nsin[k] = float(-std::sin(ph));
    }
    std::fill(std::begin(d->ring_i), std::end(d->ring_i), 0.0f);
    std::fill(std::begin(d->ring_q), std::end(d->ring_q), 0.0f);
    d->n_in = 0;
    d->n_out = 0;
}

size_t wwv_down_push(wwv_down *d, const float *audio, size_t count, wwv_iq *out, size_t room) {
    size_t written = 0;
    for (size_t s = 0; s < count; s++) {
        const uint64_t i = d->n_in++;
        const float x = audio[s];
        const size_t m = size_t(i % WWV_DOWN_MIX), r = size_t(i % WWV_DOWN_RING);
        d->ring_i[r] = x * d->mix_cos[m];
        d->ring_q[r] = x * d->mix_nsin[m];
        // i is unsigned, so the first test must come before the subtraction, which would wrap
        // below 55. Outputs fall at i = 55, 60, 65 and so on.
        if (i < uint64_t(TAP_MID) || (i - TAP_MID) % WWV_DOWN_FACTOR != 0) continue;
        // Taps over input samples i - 110 .. i; near the start only those that exist.
        const int first = i >= uint64_t(WWV_DOWN_TAPS - 1) ? 0 : int(WWV_DOWN_TAPS - 1 - i);
        float si = 0.0f, sq = 0.0f;
        for (int k = first; k < WWV_DOWN_TAPS; k++) {
            // k = 110 addresses the newest sample and k = 0 the one 110 earlier; adding two ring
            // lengths keeps the sum from going below zero near the start. The ring must stay
            // longer than the filter, or needed samples would already be overwritten.
            const size_t at = size_t((i + WWV_DOWN_RING * 2 - (WWV_DOWN_TAPS - 1) + k) % WWV_DOWN_RING);
            si += d->taps[k] * d->ring_i[at];
            sq += d->taps[k] * d->ring_q[at];
        }
        // Counts the outputs dropped for lack of room too, so it can run ahead of what callers
        // received.
        d->n_out++;
        if (written < room) out[written++] = {to_q14(si), to_q14(sq)};
    }
    return written;
}

wwv_iq *wwv_down_all(const float *audio, size_t count, size_t *out_count) {
    const size_t room = count / WWV_DOWN_FACTOR + 1;
    wwv_iq *out = new (std::nothrow) wwv_iq[room];
    wwv_down *d = new (std::nothrow) wwv_down;
    if (!out || !d) {
        delete[] out;
        delete d;
        if (out_count) *out_count = 0;
        return nullptr;
    }
    wwv_down_init(d);
    const size_t n = wwv_down_push(d, audio, count, out, room);
    delete d;
    if (out_count) *out_count = n;
    return out;
}

bool wwv_carrier_measure(const wwv_iq *samples, size_t count, double expected_tone_hz, double half_width_hz,
                         double carrier_hz, wwv_carrier_result *out) {
    *out = wwv_carrier_result{};
    if (!samples || count < MIN_SAMPLES) return false;
    try {
        // Down to 100 Hz around the expected tone: mix and average blocks of 24.
        const size_t nblocks = count / DECIMATE;
        std::vector<std::complex<double>> blocks(nblocks);
        // The phase step per sample that brings the expected tone to 0 Hz: 1000 Hz audio lies at
        // -700 Hz in baseband, so the step turns forward by 700 Hz.
        const double step = -2.0 * M_PI * (expected_tone_hz - WWV_BB_CENTRE_HZ) / WWV_BB_RATE;
        const std::complex<double> rot(std::cos(step), std::sin(step));
        std::complex<double> osc(1.0, 0.0);
        for (size_t b = 0; b < nblocks; b++) {
            std::complex<double> acc(0.0, 0.0);
            for (int j = 0; j < DECIMATE; j++) {
                const wwv_iq &s = samples[b * DECIMATE + size_t(j)];
                acc += std::complex<double>(s.i / FULL_SCALE, s.q / FULL_SCALE) * osc;
                osc *= rot;
            }
            // Repeated multiplication lets the oscillator's magnitude creep away from 1; rescaling
            // once a block stops that without touching its phase.
            osc /= std::abs(osc);
            blocks[b] = acc / double(DECIMATE);
        }

        int length = WINDOW_BLOCKS, step_blocks = WINDOW_STEP;
        if (count < SHORT_RECORDING) {
            length = int(nblocks);
            // Half a length on, a second window no longer fits, so exactly one is examined. Longer
            // recordings overlap by half: 36000 samples make 1500 blocks and two windows.
            step_blocks = std::max(1, length / 2);
        }
        // 163.84 is the number of bins in one hertz, so 10 Hz searches 1638 bins on each side.
        const int half_bins = std::min(MAX_HALF_BINS, int(half_width_hz * 163.84));
        if (half_bins < 1) return false;

        std::vector<cf32> fft_in(FFT_N), fft_out(FFT_N);
        std::vector<double> power(size_t(2 * half_bins + 1)), sorted;
        std::vector<double> tones, spreads, times, snrs;
        int windows = 0;
        for (int start = 0; start + length <= int(nblocks); start += step_blocks) {
            windows++;
            window_estimate est;
            if (!measure_window(blocks.data(), length, start, expected_tone_hz, half_bins, fft_in, fft_out, power,
                                sorted, &est))
                continue;
            tones.push_back(est.tone);
            spreads.push_back(est.spread);
            times.push_back(est.time_s);
            snrs.push_back(est.snr_db);
        }
        // Set before the early return, so a failed measurement still tells how many windows were
        // examined.
        out->windows = windows;
        if (tones.empty()) return false;

        const size_t n = tones.size();
        const double tone = median_of(tones);
        std::vector<double> dev(n);
        for (size_t k = 0; k < n; k++) dev[k] = std::fabs(tones[k] - tone);
        out->found = 1;
        out->accepted = int(n);
        out->tone_hz = tone;
        out->err_hz = tone - expected_tone_hz;
        // An error of 0.5 Hz on a 10 MHz carrier is 0.05 ppm; without a carrier frequency the
        // figure stays 0.
        out->ppm = carrier_hz > 0.0 ? out->err_hz / carrier_hz * 1e6 : 0.0;
        // 1.4826 times the median deviation equals the standard deviation for normally distributed
        // values. With a single window it is 0, which then says nothing about precision.
        out->sigma_hz = 1.4826 * median_of(dev);
        out->stderr_hz = out->sigma_hz / std::sqrt(double(n));
        out->spread_hz = median_of(spreads);
        out->snr_db = median_of(snrs);
        if (n > 2) {
            // Least-squares slope of tone against time, per minute.
            double mt = 0.0, mf = 0.0;
            for (size_t k = 0; k < n; k++) mt += times[k], mf += tones[k];
            mt /= double(n);
            mf /= double(n);
            double sxy = 0.0, sxx = 0.0;
            for (size_t k = 0; k < n; k++) {
                sxy += (times[k] - mt) * (tones[k] - mf);
                sxx += (times[k] - mt) * (times[k] - mt);
            }
            out->drift_hz_per_min = sxx > 0.0 ? sxy / sxx * 60.0 : 0.0;
        }
        return true;
    } catch (const std::bad_alloc &) {
        *out = wwv_carrier_result{};
        return false;
    }
}
