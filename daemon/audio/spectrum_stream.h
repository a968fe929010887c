// Spectrum rows for the live "spectrum" stream: a Hann-windowed 1200-point DFT evaluated for the
// 301 bins from 0 to 3000 Hz (10 Hz apart at 12000 Hz), each level cut to one byte over -90..-10 dB.
// The stream pump owns one state and feeds it on its own thread; the functions keep no other state.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SPECTRUM_BLOCK = 1200;
constexpr int SPECTRUM_BINS = 301;
constexpr int SPECTRUM_BIN_HZ = 10;
constexpr int SPECTRUM_DB_LO = -90;
constexpr int SPECTRUM_DB_HI = -10;

struct spectrum_stream {
    float window[SPECTRUM_BLOCK];
    float cos_table[SPECTRUM_BLOCK];
    float sin_table[SPECTRUM_BLOCK];
    float scale;  // 2 / sum of the window: a full-scale sine on a bin reads magnitude 1
    float buffer[SPECTRUM_BLOCK];
    size_t fill;
};

typedef void (*spectrum_row_fn)(void *user, const uint8_t row[SPECTRUM_BINS]);

// Computes the window, the tables and the scale, and empties the buffer.
void spectrum_stream_init(spectrum_stream *s);
// The same tables with the fill count left as it is.
void spectrum_analyzer_init(spectrum_stream *s);
void spectrum_stream_reset(spectrum_stream *s);
// Appends samples; each full block of 1200 becomes one row for fn (when given). Rows made.
int spectrum_stream_feed(spectrum_stream *s, const float *samples, size_t count, spectrum_row_fn fn, void *user);
// One row of 301 level bytes from 1200 samples.
void spectrum_row_compute(const spectrum_stream *s, const float *samples, uint8_t row[SPECTRUM_BINS]);
// The "spectrum" event for a row into out; its length, or -1 when it does not fit.
int spectrum_row_json(const uint8_t row[SPECTRUM_BINS], char *out, size_t size);
