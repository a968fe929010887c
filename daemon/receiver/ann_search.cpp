// Announce start search and wide offset check: correlation against the known parts of a burst to
// find likely starts, and the fourth-power spectral line that measures a large carrier offset.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/arena.h"
#include "daemon/dsp/fft_filter.h"
#include "daemon/dsp/phasor.h"
#include "daemon/modem/psk.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/announce_rx_internal.h"

namespace {

constexpr float k_fs = 12000.0f;
constexpr double k_two_pi = 6.283185307179586;
constexpr int64_t k_search_tail = 9482;   // samples read past the last candidate start
// Half-width in hertz of the pass band that search_starts places around the carrier plus the
// assumed offset.
constexpr float k_search_half_band = 189.0f;
constexpr int64_t k_grid = 6;             // coarse grid of the start search
constexpr int64_t k_min_apart = 149;      // starts closer than this to a written one are the same burst

constexpr size_t k_wide_n = 8192;
// One FFT bin is 12000 / 8192 = 1.465 Hz, and the fourth power multiplies the offset by four, so a
// bin stands for 0.366 Hz of carrier offset. The narrow range of 174 bins therefore reaches about
// 64 Hz and the wide one, to bin 409, about 150 Hz.
constexpr double k_wide_bin_hz = 12000.0 / 8192.0 / 4.0;  // fourth power: one bin is a quarter
constexpr int k_narrow = 174;                             // narrow search over bins -174..174
constexpr int k_wide_lo = 175, k_wide_hi = 409;
constexpr int k_symrate_lo = 135, k_symrate_hi = 139;      // 200 Bd sidelines of the fourth power
// Bins on each side of the suspected tone that supply the background level, about 63 Hz each way.
constexpr int k_tone_half = 43;

// Guards g_tmpl_n and the filling and clearing of g_tmpl. Entries sit in a fixed array, so a
// pointer handed out does not move when further carriers are added.
std::mutex g_tmpl_mu;
announce_template_set g_tmpl[ANN_RX_TMPL_CACHE];
int g_tmpl_n = 0;

// The search works on split real and imaginary parts (of the signal, and of the conjugated
// reference waveforms), so that the correlations run in eight independent partial sums the
// compiler can keep in vector registers.
struct split_set {
    int32_t count;
    // These point into the arena passed to split_templates and die when the caller resets it.
    const float *re[ANN_RX_TMPL_SEGMENTS];
    const float *im[ANN_RX_TMPL_SEGMENTS];
    int64_t offset[ANN_RX_TMPL_SEGMENTS];
    int64_t length[ANN_RX_TMPL_SEGMENTS];
};

constexpr int k_lanes = 8;

// |sum over t of conj(w[t]) x[t]| over len samples.
float corr_mag(const float *wr, const float *wi, const float *xr, const float *xi, int64_t len) {
    float ar[k_lanes] = {}, ai[k_lanes] = {};
    int64_t t = 0;
    for (; t + k_lanes <= len; t += k_lanes) {
        for (int u = 0; u < k_lanes; u++) {
            ar[u] += wr[t + u] * xr[t + u] - wi[t + u] * xi[t + u];
            ai[u] += wr[t + u] * xi[t + u] + wi[t + u] * xr[t + u];
        }
    }
    float re = 0.0f, im = 0.0f;
    for (; t < len; t++) {
        re += wr[t] * xr[t] - wi[t] * xi[t];
        im += wr[t] * xi[t] + wi[t] * xr[t];
    }
    for (int u = 0; u < k_lanes; u++) {
        re += ar[u];
        im += ai[u];
    }
    return std::sqrt(re * re + im * im);
}

// Sum over the set's segments of |correlation| at candidate k of x[n]; -1 when a segment does
// not fit.
float score_at(const split_set &set, const float *xr, const float *xi, int64_t n, int64_t k) {
    float total = 0.0f;
    for (int s = 0; s < set.count; s++) {
        const int64_t o = k + set.offset[s], len = set.length[s];
        if (o + len > n) return -1.0f;
        total += corr_mag(set.re[s], set.im[s], xr + o, xi + o, len);
    }
    return total;
}

// Split copies of the set's conjugated waveforms in the arena; false when it is full.
bool split_templates(arena *a, const announce_template_set *set, split_set *out) {
    out->count = set->segment_count;
    for (int s = 0; s < set->segment_count; s++) {
        const int64_t len = set->length[s];
        auto *re = static_cast<float *>(arena_alloc(a, size_t(len) * sizeof(float)));
        auto *im = static_cast<float *>(arena_alloc(a, size_t(len) * sizeof(float)));
        if (!re || !im) return false;
        for (int64_t t = 0; t < len; t++) {
            re[t] = set->waveform[s][t].re;
            im[t] = -set->waveform[s][t].im;
        }
        out->re[s] = re;
        out->im[s] = im;
        out->offset[s] = set->offset[s];
        out->length[s] = len;
    }
    return true;
}

// Bin j may be negative: the double modulo maps -1 to 8191, where the FFT keeps the negative
// frequencies.
float power_at(const cf32 *b, int j) {
    return cf32_norm(b[(j % int(k_wide_n) + int(k_wide_n)) % int(k_wide_n)]);
}

int cmp_f(const void *a, const void *b) {
    const float x = *static_cast<const float *>(a), y = *static_cast<const float *>(b);
    return (x > y) - (x < y);
}

}  // namespace

// Modulates one burst at carrier_hz and cuts the known stretches out of it as separately malloc'd
// waveforms. The set is overwritten without freeing, so it must not own waveforms on entry. On
// false it is left empty of allocations.
bool templates_build(announce_template_set *set, float carrier_hz) {
    *set = announce_template_set{};
    set->carrier_hz = carrier_hz;
    // The whole burst with data symbols silenced: known symbols carry their points at gain 1.
    std::vector<uint8_t> bits(2 * ANN_RX_SYMBOLS, 0);
    std::vector<float> gain(ANN_RX_SYMBOLS, 0.0f);
    for (int32_t i = 0; i < ANN_RX_SYMBOLS; i++) {
        int32_t idx = 0;
        // Data symbols keep gain 0, so they do not leak into the pulse tails at the edges of the
        // known segments.
        if (ann_stream_kind(i, &idx) == ANN_KIND_DATA) continue;
        const cf32 pt = ann_known_symbol(idx);
        gain[size_t(i)] = 1.0f;
        // The sign of each axis gives one bit: a negative part is 1, the real part's bit first.
        bits[size_t(2 * i)] = pt.re < 0.0f;
        bits[size_t(2 * i + 1)] = pt.im < 0.0f;
    }
    psk_params p;
    psk_params_init(&p, PSK_TYPE_QPSK, nullptr, 0);
    p.carrier_hz = carrier_hz;
    p.symbol_gain = gain.data();
    std::vector<cf32> burst(psk_modulated_len(&p, bits.size()));
    if (burst.empty() || psk_modulate(bits.data(), bits.size(), burst.data(), burst.size(), &p) == 0) return false;

    // Segments: the two sync halves, then every run of mid-amble symbols.
    int32_t first[ANN_RX_TMPL_SEGMENTS] = {0, 10}, last[ANN_RX_TMPL_SEGMENTS] = {9, 19};
    int n = 2;
    for (int32_t i = 20; i < ANN_RX_SYMBOLS && n < ANN_RX_TMPL_SEGMENTS;) {
        if (ann_stream_kind(i, nullptr) != ANN_KIND_MIDAMBLE) {
            i++;
            continue;
        }
        first[n] = i;
        while (i < ANN_RX_SYMBOLS && ann_stream_kind(i, nullptr) == ANN_KIND_MIDAMBLE) i++;
        last[n++] = i - 1;
    }
    for (int s = 0; s < n; s++) {
        const int64_t off = int64_t(first[s]) * ANN_RX_SPS;
        // The extra two half pulses take in the full rise of the first symbol and the decay of the
        // last.
        const int64_t len = int64_t(last[s] - first[s] + 1) * ANN_RX_SPS + 2 * ANN_RX_HALF_PULSE;
        auto *w = static_cast<cf32 *>(std::malloc(size_t(len) * sizeof(cf32)));
        // Frees this waveform and the ones stored before it, then clears the set so that no freed
        // pointer remains in it.
        if (!w || size_t(off + len) > burst.size()) {
            std::free(w);
            for (int j = 0; j < s; j++) std::free(set->waveform[j]);
            *set = announce_template_set{};
            return false;
        }
        std::copy(burst.begin() + off, burst.begin() + off + len, w);
        set->waveform[s] = w;
        set->offset[s] = off;
        set->length[s] = len;
    }
    set->segment_count = n;
    return true;
}

// Returns the cached set for exactly this carrier value, building it on first use. Null means the
// build failed or the cache is full of other carriers. The pointer holds until
// announce_templates_forget.
const announce_template_set *announce_templates(float carrier_hz) {
    const announce_template_set *found = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_tmpl_mu);
        for (int i = 0; i < g_tmpl_n && !found; i++)
            if (g_tmpl[i].carrier_hz == carrier_hz) found = &g_tmpl[i];
        // Building happens under the lock, so two threads asking for the same new carrier do not
        // build it twice. The count grows only after a successful build, which leaves a failed
        // slot free for another try.
        if (!found && g_tmpl_n < ANN_RX_TMPL_CACHE && templates_build(&g_tmpl[g_tmpl_n], carrier_hz))
            found = &g_tmpl[g_tmpl_n++];
    }
    // A counted entry never changes, so it is read without the lock.
    return found;
}

// Frees the waveforms behind pointers already handed out, so no search may still be using one.
void announce_templates_forget() {
    std::lock_guard<std::mutex> lock(g_tmpl_mu);
    for (int i = 0; i < g_tmpl_n; i++) {
        for (cf32 *w : g_tmpl[i].waveform) std::free(w);
        g_tmpl[i] = announce_template_set{};
    }
    g_tmpl_n = 0;
}

// Scores a coarse grid, then repeatedly takes the best remaining grid point and refines it to a
// single sample. Starts are absolute indices into samples, while the work inside is relative to
// lo. The return value is the number written, 0 also on bad arguments or a full arena.
int search_starts(arena *a, const float *samples, int64_t count, int64_t lo, int64_t hi, int max_starts,
                  float carrier_hz, float offset_hz, int64_t *starts_out, float *quality_out) {
    if (quality_out) *quality_out = 0.0f;
    if (!a || !samples || !starts_out || max_starts <= 0) return 0;
    const announce_template_set *set = announce_templates(carrier_hz);
    if (!set) return 0;
    lo = std::max<int64_t>(lo, 0);
    if (lo >= count || hi < lo) return 0;
    const int64_t range = hi - lo;
    // With count 20000, lo 1000 and hi 4000 this is 13482 - 1000 = 12482 samples. Near the end of
    // the input it is shorter, and candidates whose segments no longer fit score -1.
    const int64_t n = std::min(count, hi + k_search_tail) - lo;

    const arena_position mark = arena_mark(a);
    auto *x = static_cast<cf32 *>(arena_alloc(a, size_t(n) * sizeof(cf32)));
    const int64_t grid_n = range / k_grid + 1;
    auto *coarse = static_cast<float *>(arena_alloc(a, size_t(grid_n) * sizeof(float)));
    auto *xr = static_cast<float *>(arena_alloc(a, size_t(n) * sizeof(float)));
    auto *xi = static_cast<float *>(arena_alloc(a, size_t(n) * sizeof(float)));
    split_set tmpl{};
    if (!x || !coarse || !xr || !xi || !split_templates(a, set, &tmpl)) {
        arena_reset_to(a, mark);
        return 0;
    }
    for (int64_t i = 0; i < n; i++) x[i] = {samples[lo + i], 0.0f};
    const float f = carrier_hz + offset_hz;
    fft_filter_bandpass_analytic(x, size_t(n), k_fs, f - k_search_half_band, f + k_search_half_band, a);
    // The filter is centred on the offset signal, so it runs first; mixing down by the offset then
    // brings the signal onto the templates' carrier. One cached set thus serves every offset.
    if (offset_hz != 0.0f) {
        dphasor ph = dphasor_make(0.0, -k_two_pi * double(offset_hz) / double(k_fs));
        for (int64_t i = 0; i < n; i++) {
            x[i] = cf32_mul(x[i], dphasor_value(ph));
            dphasor_step(&ph);
        }
    }
    for (int64_t i = 0; i < n; i++) {
        xr[i] = x[i].re;
        xi[i] = x[i].im;
    }

    double sum = 0.0;
    int64_t c = 0;
    for (int64_t g = 0; g < grid_n; g++) {
        coarse[g] = score_at(tmpl, xr, xi, n, g * k_grid);
        // Candidates that did not fit are kept out of the mean used for the quality.
        if (coarse[g] > 0.0f) {
            sum += coarse[g];
            c++;
        }
    }
    int written = 0;
    for (int j = 0; j < max_starts; j++) {
        int64_t pick = -1;
        for (int64_t g = 0; g < grid_n; g++) {
            // Ties keep the earlier grid point, since a later one must be strictly greater.
            if (!(coarse[g] > 0.0f) || (pick >= 0 && coarse[g] <= coarse[pick])) continue;
            bool near = false;
            // A start written at lo + 600 blocks the grid points from 456 to 744.
            for (int w = 0; w < written && !near; w++) near = std::llabs(starts_out[w] - lo - g * k_grid) <= k_min_apart;
            if (!near) pick = g;
        }
        if (pick < 0) break;
        const int64_t k = pick * k_grid;
        float kept = -1.0f;
        int64_t at = k;
        // Tries every sample within one grid step of the pick, clamped to the allowed range, so
        // positions between the grid points can be reached too.
        for (int64_t l = std::max<int64_t>(k - k_grid, 0); l <= std::min(k + k_grid, range); l++) {
            const float s = score_at(tmpl, xr, xi, n, l);
            if (s >= 0.0f && s > kept) {
                kept = s;
                at = l;
            }
        }
        starts_out[written++] = lo + at;
        // Quality is the refined peak of the first start over the mean coarse score: a peak of 30
        // with a sum of 500 over 100 candidates gives 6.
        if (j == 0 && quality_out && c >= 1 && sum > 0.0) *quality_out = float(double(kept) * double(c) / sum);
    }
    arena_reset_to(a, mark);
    return written;
}

int announce_search_starts(arena *a, const float *samples, int64_t count, int64_t lo, int64_t hi, int max_starts,
                           float carrier_hz, float offset_hz, int64_t *starts_out) {
    return search_starts(a, samples, count, lo, hi, max_starts, carrier_hz, offset_hz, starts_out, nullptr);
}

// Measures the carrier offset in hertz and the line's power over the narrow range's median. The
// outputs are written only on success.
bool wide_offset(arena *a, const cf32 *x, size_t n, float carrier_hz, float *offset_out, float *ratio_out) {
    if (!a || !x || n > k_wide_n || !offset_out || !ratio_out) return false;
    const arena_position mark = arena_mark(a);
    // A and C are zeroed because only the first n entries are filled; the rest pads the FFT.
    auto *A = static_cast<cf32 *>(arena_calloc(a, k_wide_n, sizeof(cf32)));
    auto *B = static_cast<cf32 *>(arena_alloc(a, k_wide_n * sizeof(cf32)));
    auto *C = static_cast<cf32 *>(arena_calloc(a, k_wide_n, sizeof(cf32)));
    float *sorted = static_cast<float *>(arena_alloc(a, (2 * k_narrow + 1) * sizeof(float)));
    if (!A || !B || !C || !sorted) {
        arena_reset_to(a, mark);
        return false;
    }
    auto fail = [&] {
        arena_reset_to(a, mark);
        return false;
    };

    // Mix to 0 Hz and take the fourth power: QPSK collapses onto a line at four times the offset.
    const double w = -k_two_pi * double(carrier_hz) / double(k_fs);
    const cf32 step = {float(std::cos(w)), float(std::sin(w))};
    cf32 ph = {1.0f, 0.0f};
    for (size_t k = 0; k < n; k++) {
        const cf32 z = cf32_mul(x[k], ph);
        C[k] = z;
        const cf32 z2 = cf32_mul(z, z);
        A[k] = cf32_mul(z2, z2);
        ph = cf32_mul(ph, step);
        // Rounding in the repeated float product slowly changes the phasor's length, so it is
        // scaled back to 1 every 256 samples.
        if ((k + 1) % 256 == 0) {
            const float m = std::sqrt(cf32_norm(ph));
            if (m > 0.0f) ph = {ph.re / m, ph.im / m};
        }
    }
    fft_radix2(A, B, k_wide_n, false);

    float p1 = -1.0f;
    int k1 = 0;
    for (int j = -k_narrow; j <= k_narrow; j++) {
        const float p = power_at(B, j);
        sorted[j + k_narrow] = p;
        if (p > p1) {
            p1 = p;
            k1 = j;
        }
    }
    std::qsort(sorted, 2 * k_narrow + 1, sizeof(float), cmp_f);
    const float median = sorted[k_narrow];
    // A zero median, as from silent input, would leave no floor to divide by.
    if (!(median > 0.0f)) return fail();

    float p2 = 0.0f;
    int k2 = 0;
    for (int j = k_wide_lo; j <= k_wide_hi; j++) {
        for (int sj : {j, -j}) {
            const float p = power_at(B, sj);
            if (p > p2) {
                p2 = p;
                k2 = sj;
            }
        }
    }
    int k;
    // A peak inside the narrow range gives way only to a wide line over three times as strong:
    // with p1 = 10, p2 = 25 keeps k1 and p2 = 31 takes k2. A peak on the edge bin may be the skirt
    // of a line further out, so it is not accepted itself.
    if (std::abs(k1) < k_narrow) {
        k = p2 > 3.0f * p1 ? k2 : k1;
    } else {
        if (!(p2 > p1)) return fail();
        k = k2;
    }
    float P = power_at(B, k);

    // The symbol rate makes sidelines 200 Hz (136.5 bins) either side; a stronger one means the
    // pick was itself a sideline.
    for (int round = 0; round < 3; round++) {
        // Lower bin on a tie within a group, the upper group on a tie between groups.
        float best = -1.0f;
        int best_j = k;
        bool best_upper = false;
        for (int sign : {-1, 1}) {
            // For k = 150 the lower group is bins 11 to 15 and the upper one 285 to 289.
            for (int j = k + sign * k_symrate_lo - (sign < 0 ? k_symrate_hi - k_symrate_lo : 0), e = j + 4; j <= e;
                 j++) {
                if (j < -k_wide_hi || j > k_wide_hi) continue;
                const float p = power_at(B, j);
                if (p > best || (p == best && sign > 0 && !best_upper)) {
                    best = p;
                    best_j = j;
                    best_upper = sign > 0;
                }
            }
        }
        // Moving needs a clear gain of half again the power, so near-equal lines do not make the
        // pick hop about.
        if (!(best > 1.5f * P)) break;
        k = best_j;
        P = best;
    }

    // A steady carrier also makes a fourth-power line; refuse a line that is a tone in C.
    fft_radix2(C, A, k_wide_n, false);
    // The unraised signal has its tone at a quarter of the bin: k = 150 gives 37.5, rounded to 38.
    // Looking two bins either side for the peak absorbs the rounding. This FFT reuses A as output,
    // while B must survive for the interpolation below.
    const int m = int(std::lround(double(k) / 4.0));
    float tone[2 * k_tone_half + 1];
    float peak = 0.0f;
    for (int j = -k_tone_half; j <= k_tone_half; j++) {
        const float p = power_at(A, m + j);
        tone[j + k_tone_half] = p;
        if (std::abs(j) <= 2) peak = std::max(peak, p);
    }
    std::qsort(tone, 2 * k_tone_half + 1, sizeof(float), cmp_f);
    // A steady tone gathers its power in a few bins, whereas modulation spreads it; 40 times the
    // median is about 16 dB.
    if (peak > 40.0f * tone[k_tone_half]) return fail();

    // Fits a parabola to the log powers of the peak and its neighbours. The small constant avoids
    // the log of zero. With logs 1, 3 and 2, d is -3 and the peak moves up by 0.167 bin.
    const double lm = std::log(double(power_at(B, k - 1)) + 1e-30), l0 = std::log(double(P) + 1e-30),
                 lp = std::log(double(power_at(B, k + 1)) + 1e-30);
    const double d = lm + lp - 2.0 * l0;
    // Without a clear downward curve the bin itself is used, which also avoids dividing by nearly
    // zero.
    const double kk = d < -1e-6 ? double(k) + 0.5 * (lm - lp) / d : double(k);
    *offset_out = float(kk * k_wide_bin_hz);
    *ratio_out = P / median;
    arena_reset_to(a, mark);
    return true;
}
