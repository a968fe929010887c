// Narrowband excision: carriers, birdies and other narrow interferers are found in a smoothed power
// spectrum against a local median noise floor and cut out of the spectrum (with their mirror bins,
// so a real signal stays real). The OFDM demodulator and the announce synchronisation excise in a
// spectrum they hold, the bulk search in real audio; the announce synchronisation also asks for the
// lines themselves and hands them back to restrict later excisions. Any thread; buffers belong to
// the caller, except the transform buffers nb_excise_real keeps per calling thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/dsp/fft.h"

enum : uint32_t {
    NB_MAX_SEGMENTS = 64,  // noise-floor segments of 100 Hz; a longer range finds nothing
    NB_MAX_SEGMENT_SAMPLES = 256,
    NB_MAX_REGIONS = 32,      // per excision
    NB_MAX_LINE_REGIONS = 8,  // per line search
    NB_MAX_LINES = 8,         // lines taken into one excision
};

// Bins first .. last (inclusive), relative to the start of the searched range.
struct nb_region {
    uint64_t first;
    uint64_t last;
};

// Absolute frequencies in hertz.
struct nb_line {
    float low_hz;
    float high_hz;
};

// Zeroes every detected region of spectrum[first .. last] (and its mirror bins when fft_size > 0)
// and returns the excised bandwidth in hertz; 0 when nothing was found or the arguments are unusable
// (no spectrum or work, first + 8 >= last, bin_hz <= 0, lines with count 0 or none in range).
// work holds 2 * (last - first + 1) floats.
float nb_excise(cf32 *spectrum, uint64_t first, uint64_t last, float bin_hz, float *work, uint64_t fft_size,
                const nb_line *lines, size_t line_count);
// Narrow lines (regions at most 80 Hz wide) of power[first .. last]; smoothed receives the smoothed
// power of the range (last - first + 1 values). Returns the number of lines written.
size_t nb_find_lines(const float *power, uint64_t first, uint64_t last, float bin_hz, float *smoothed,
                     nb_line *lines, size_t capacity);
// Excision in count real samples between low_hz and high_hz, in place. Excised hertz, 0 when nothing
// was excised or could be done (count < 64, bad rate or range), -1 when memory ran out. Its
// buffers (about 18 bytes per padded sample) stay with the calling thread for the next call.
float nb_excise_real(float *signal, size_t count, float sample_rate, float low_hz, float high_hz,
                     const nb_line *lines, size_t line_count);
// The region search over power[0 .. n-1]; lines (regions) restrict triggering when use_lines is set.
size_t find_regions(const float *power, uint64_t n, float bin_hz, float *smoothed, const nb_region *lines,
                    size_t line_count, bool use_lines, nb_region *regions, size_t capacity);
