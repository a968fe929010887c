// Narrowband excision (see nb_excise.h).
#include "daemon/dsp/nb_excise.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr float SMOOTH_HZ = 1.5f;     // half-width of the running mean
constexpr float SEGMENT_HZ = 100.0f;  // noise-floor segment
constexpr float TRIGGER = 10.0f;      // 10 dB over the floor starts a region
constexpr float GROW = 1.9952624f;    // 3 dB over the floor grows it (and triggers inside a line)
constexpr float LINE_MAX_HZ = 80.0f;  // widest region reported as a line
constexpr int FLOOR_SPAN = 3;         // segments each side in the smoothed floor
constexpr uint64_t MIN_BINS = 8;      // a range must be wider than this

// Upper median (element count/2) by insertion sort; safe with NaN, which only orders oddly.
float upper_median(float *v, int count) {
    // Sorts the caller's array in place, and count must be at least 1. For four values the result
    // is index 2, the larger of the middle pair.
    for (int i = 1; i < count; ++i) {
        float x = v[i];
        int j = i;
        while (j > 0 && x < v[j - 1]) {
            v[j] = v[j - 1];
            --j;
        }
        v[j] = x;
    }
    return v[count / 2];
}

// Both ends of a line are inclusive, and bins count from the start of the searched range, not from
// bin 0 of the spectrum.
bool in_lines(uint64_t bin, const nb_region *lines, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bin >= lines[i].first && bin <= lines[i].last) return true;
    }
    return false;
}

}  // namespace

// Smooths the power, estimates a noise floor per segment, then scans upward for bins above it. The
// regions come out ascending, disjoint and relative to power[0]. smoothed needs n floats and must
// not overlap power, which is read again as bins leave the running sum.
size_t find_regions(const float *power, uint64_t n, float bin_hz, float *smoothed, const nb_region *lines,
                    size_t line_count, bool use_lines, nb_region *regions, size_t capacity) {
    if (power == nullptr || smoothed == nullptr || regions == nullptr || capacity == 0 || n == 0 ||
        !(bin_hz > 0)) {
        return 0;
    }
    // Widths in bins, kept within the range so very narrow bins cannot overflow the conversion.
    const double w_bins = std::min((double)n, std::floor((double)SMOOTH_HZ / bin_hz));
    // At least 1, because w is also the sampling step below and a step of 0 would never end. Bins
    // of 0.5 Hz give w = 3.
    const uint64_t w = std::max<uint64_t>(1, (uint64_t)w_bins);
    // Centred running mean, clipped at both ends.
    double sum = 0.0;
    // Both ends only move forward, so the cost does not depend on w. With w = 3, bin 0 averages
    // bins 0 to 3 and bin 50 averages bins 47 to 53.
    uint64_t lo = 0, hi = 0;  // bins [lo, hi) are in the sum
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t want_lo = i > w ? i - w : 0, want_hi = std::min(n, i + w + 1);
        while (hi < want_hi) sum += power[hi++];
        while (lo < want_lo) sum -= power[lo++];
        smoothed[i] = (float)(sum / (double)(hi - lo));
    }
    const double segment_bins = std::floor((double)SEGMENT_HZ / bin_hz);
    if (!(segment_bins > 3.0)) return 0;  // bins wider than 25 Hz
    const uint64_t D = (uint64_t)std::min(segment_bins, (double)n);
    // Rounded up, so the last segment may be short: 1000 bins with D = 300 make four segments, the
    // last of 100 bins.
    const uint64_t segments = (n + D - 1) / D;
    if (segments > NB_MAX_SEGMENTS) return 0;
    float seg_floor[NB_MAX_SEGMENTS], floor[NB_MAX_SEGMENTS];
    float samples[NB_MAX_SEGMENT_SAMPLES];
    for (uint64_t s = 0; s < segments; ++s) {
        int count = 0;
        // Neighbouring means share most of their bins, so one sample every w bins is enough. With
        // D = 200 and w = 3 that is 67 samples, unless the array limit stops it earlier.
        for (uint64_t i = s * D; i < std::min(n, (s + 1) * D) && count < (int)NB_MAX_SEGMENT_SAMPLES;
             i += w) {
            samples[count++] = smoothed[i];
        }
        seg_floor[s] = count > 0 ? upper_median(samples, count) : 0.0f;
    }
    for (uint64_t s = 0; s < segments; ++s) {
        int count = 0;
        // k is signed because it starts below 0 for the first segments. Away from the ends seven
        // floors are compared, so up to three raised by a strong signal do not lift the median; at
        // the ends fewer are left.
        for (int64_t k = (int64_t)s - FLOOR_SPAN; k <= (int64_t)s + FLOOR_SPAN; ++k) {
            if (k >= 0 && k < (int64_t)segments) samples[count++] = seg_floor[k];
        }
        floor[s] = upper_median(samples, count);
    }
    auto floor_at = [&](uint64_t i) { return floor[i / D]; };

    size_t found = 0;
    uint64_t i = 0;
    while (i < n) {
        const float f = floor_at(i);
        // A floor of zero or NaN gives no usable threshold; with zero, any power at all would
        // trigger.
        if (!(f > 0.0f)) {
            ++i;
            continue;
        }
        bool trigger;
        if (use_lines)
            trigger = in_lines(i, lines, line_count) && smoothed[i] > GROW * f;
        else
            trigger = smoothed[i] > TRIGGER * f;
        if (!trigger) {
            ++i;
            continue;
        }
        // Growth compares each bin with the floor of its own segment and may run beyond the given
        // line.
        uint64_t left = i, right = i;
        while (left > 0 && smoothed[left - 1] > GROW * floor_at(left - 1)) --left;
        while (right + 1 < n && smoothed[right + 1] > GROW * floor_at(right + 1)) ++right;
        const uint64_t start = left > w ? left - w : 0;
        // The margin of w bins is cut at the last bin; with n = 100, w = 3 and right = 96 the
        // region ends at 99 and the scan is over.
        const bool clamped = right + w >= n - 1;
        const uint64_t end = clamped ? n - 1 : right + w;
        // Touching regions are joined too: 10..20 and 21..30 become 10..30. Growth to the left
        // cannot pass the bin that stopped the previous region, so only the end needs extending.
        if (found > 0 && regions[found - 1].last + 1 >= start) {
            regions[found - 1].last = std::max(regions[found - 1].last, end);
        } else {
            regions[found++] = {.first = start, .last = end};
        }
        // Once the array is full the scan stops, so the regions kept are the lowest in frequency.
        if (clamped || found >= capacity) break;
        i = right + w + 1;
    }
    return found;
}

// spectrum is indexed by absolute bin, and work needs room for two floats per bin of the range.
// Null lines mean a free search, while a list with no entries means nothing to cut. Returns the
// width zeroed in Hz, 0 also for refused arguments.
float nb_excise(cf32 *spectrum, uint64_t first, uint64_t last, float bin_hz, float *work, uint64_t fft_size,
                const nb_line *lines, size_t line_count) {
    // first = 100 with last = 108 is refused; last = 109, ten bins, is accepted.
    if (spectrum == nullptr || work == nullptr || first + MIN_BINS >= last || !(bin_hz > 0)) return 0.0f;
    if (lines != nullptr && line_count == 0) return 0.0f;
    const uint64_t n = last - first + 1;
    nb_region line_regions[NB_MAX_LINES];
    size_t used_lines = 0;
    if (lines != nullptr) {
        for (size_t i = 0; i < line_count && used_lines < NB_MAX_LINES; ++i) {
            // Converts to bins relative to first: at 0.5 Hz per bin and first = 100, a line from
            // 60 to 61 Hz becomes bins 20 to 22.
            const double lo = (double)lines[i].low_hz / bin_hz - (double)first;
            const double hi = (double)lines[i].high_hz / bin_hz - (double)first;
            if (!(hi >= 0.0) || !(lo <= (double)(n - 1))) continue;  // outside the range (or not a number)
            line_regions[used_lines++] = {.first = lo > 0.0 ? (uint64_t)lo : 0,
                                          .last = (uint64_t)std::min(std::ceil(hi), (double)(n - 1))};
        }
        if (used_lines == 0) return 0.0f;
    }
    float *power = work, *smoothed = work + n;
    for (uint64_t j = 0; j < n; ++j) power[j] = cf32_norm(spectrum[first + j]);
    nb_region regions[NB_MAX_REGIONS];
    const size_t count = find_regions(power, n, bin_hz, smoothed, line_regions, used_lines, lines != nullptr,
                                      regions, NB_MAX_REGIONS);
    uint64_t zeroed = 0;
    for (size_t r = 0; r < count; ++r) {
        for (uint64_t j = regions[r].first; j <= regions[r].last; ++j) {
            const uint64_t bin = first + j;
            spectrum[bin] = {0.0f, 0.0f};
            // A full spectrum holds the mirror of bin b at fft_size - b, so 100 pairs with 924 for
            // size 1024. Bin 0 has no mirror, and fft_size 0 means only half a spectrum is stored.
            // Mirrors are not counted in the width.
            if (fft_size > 0 && bin != 0 && bin < fft_size) spectrum[fft_size - bin] = {0.0f, 0.0f};
            ++zeroed;
        }
    }
    return (float)zeroed * bin_hz;
}

// power is indexed by absolute bin, but smoothed only needs last - first + 1 floats. The
// frequencies written are absolute, in the form nb_excise takes as its lines.
size_t nb_find_lines(const float *power, uint64_t first, uint64_t last, float bin_hz, float *smoothed,
                     nb_line *lines, size_t capacity) {
    if (power == nullptr || smoothed == nullptr || lines == nullptr || first + MIN_BINS >= last ||
        !(bin_hz > 0)) {
        return 0;
    }
    nb_region regions[NB_MAX_LINE_REGIONS];
    const size_t count = find_regions(power + first, last - first + 1, bin_hz, smoothed, nullptr, 0, false,
                                      regions, NB_MAX_LINE_REGIONS);
    size_t written = 0;
    for (size_t r = 0; r < count && written < std::min<size_t>(capacity, NB_MAX_LINE_REGIONS); ++r) {
        const uint64_t bins = regions[r].last - regions[r].first + 1;
        // The width includes the margins. At 0.5 Hz per bin, 160 bins make 80 Hz and are kept; 161
        // are passed over as too wide for a line.
        if ((float)bins * bin_hz > LINE_MAX_HZ) continue;
        lines[written++] = {.low_hz = (float)(first + regions[r].first) * bin_hz,
                            .high_hz = (float)(first + regions[r].last) * bin_hz};
    }
    return written;
}

// Returns the excised width in Hz, 0 when nothing was cut or the arguments are refused, and -1
// when memory runs out. The signal is changed only when the result is positive.
float nb_excise_real(float *signal, size_t count, float sample_rate, float low_hz, float high_hz,
                     const nb_line *lines, size_t line_count) {
    if (signal == nullptr || count < 64 || !(sample_rate > 0) || (lines != nullptr && line_count == 0))
        return 0.0f;
    if (!std::isfinite(low_hz) || !std::isfinite(high_hz) || count > ((size_t)1 << 40)) return 0.0f;
    uint64_t N = 1;
    while (N < count) N <<= 1;
    const float bin_hz = sample_rate / (float)N;
    // The range is rounded outward. At 8000 Hz and N = 1024 a bin is 7.8125 Hz, so 300 to 3000 Hz
    // becomes bins 38 to 385.
    const double lo = std::floor((double)low_hz / bin_hz);
    const uint64_t first = lo > 0.0 ? (uint64_t)std::min(lo, 1e15) : 0;
    const double hi = std::floor((double)high_hz / bin_hz) + 1.0;
    if (hi <= 0.0) return 0.0f;
    // Capped before the conversion to integer, then kept below the bin at half the sample rate.
    const uint64_t last = std::min<uint64_t>((uint64_t)std::min(hi, 1e15), N / 2 - 1);
    if (first + MIN_BINS >= last) return 0.0f;
    // A real signal's spectrum is Hermitian: the half spectrum (bins 0 .. N/2) is transformed and
    // excised, and the inverse real transform restores the mirror half with the same bins cut.
    // The buffers stay with the calling thread between calls: fresh megabyte buffers cost more in
    // page faults than the transforms themselves.
    thread_local std::vector<float> padded_store, work_store;
    thread_local std::vector<cf32> spectrum_store, scratch_store;
    try {
        // The buffers only grow, so they may be longer than this call needs; the code below goes
        // by N, not by their size.
        if (padded_store.size() < N) padded_store.resize(N);
        if (spectrum_store.size() < N / 2 + 1) spectrum_store.resize(N / 2 + 1);
        if (scratch_store.size() < N) scratch_store.resize(N);
        if (work_store.size() < 2 * (last - first + 1)) work_store.resize(2 * (last - first + 1));
    } catch (const std::bad_alloc &) {
        return -1.0f;
    }
    float *padded = padded_store.data(), *work = work_store.data();
    cf32 *spectrum = spectrum_store.data(), *scratch = scratch_store.data();
    for (uint64_t i = 0; i < N; ++i) padded[i] = i < count ? signal[i] : 0.0f;
    fft_rfft(padded, N, spectrum, scratch);
    const float excised = nb_excise(spectrum, first, last, bin_hz, work, 0, lines, line_count);
    // With nothing cut the inverse transform is skipped and the signal keeps its exact samples.
    // Otherwise only the first count samples return and the padding is dropped.
    if (excised > 0.0f) {
        fft_irfft(spectrum, N, padded, scratch);
        for (size_t i = 0; i < count; ++i) signal[i] = padded[i];
    }
    return excised;
}
