/*
 * Collects samples into blocks of 1200 and turns each full block into 301 level bytes, which can
 * then be wrapped as a JSON event. The window, the sine and cosine tables and the scale must be
 * set by an init call before rows are computed. Blocks do not overlap: the fill count returns to 0
 * after each row, and a partial block waits for the next feed.
 */
#include "daemon/audio/spectrum_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/base64.h"

namespace {

// Level bytes: 255 steps over the 80 dB from -90 to -10 dB.
constexpr float kStepsPerDb = 255.0f / 80.0f;
// A magnitude's decibels are 20 * log10, so -90 / 20 gives -4.5.
constexpr float kLogFloor = -4.5f;   // log10 of the magnitude at -90 dB
constexpr float kLogCeil = -0.5f;    // at -10 dB
constexpr float kMagnitudeBias = 1e-9f;  // keeps log10 finite on silence

}  // namespace

void spectrum_analyzer_init(spectrum_stream *s) {
    if (!s) return;
    const double two_pi = 2.0 * M_PI;
    double sum = 0.0;
    s->window[0] = 0.0f;
    for (int i = 1; i < SPECTRUM_BLOCK; i++) {
        const double w = (1.0 - std::cos(two_pi * i / (SPECTRUM_BLOCK - 1))) / 2.0;
        s->window[i] = static_cast<float>(w);
        sum += s->window[i];
    }
    for (int i = 0; i < SPECTRUM_BLOCK; i++) {
        s->cos_table[i] = i == 0 ? 1.0f : static_cast<float>(std::cos(two_pi * i / SPECTRUM_BLOCK));
        s->sin_table[i] = i == 0 ? 0.0f : static_cast<float>(std::sin(two_pi * i / SPECTRUM_BLOCK));
    }
    s->scale = static_cast<float>(2.0 / sum);
}

void spectrum_stream_init(spectrum_stream *s) {
    if (!s) return;
    spectrum_analyzer_init(s);
    s->fill = 0;
}

void spectrum_stream_reset(spectrum_stream *s) {
    if (s) s->fill = 0;
}

// Reads exactly SPECTRUM_BLOCK samples, whatever the caller has.
void spectrum_row_compute(const spectrum_stream *s, const float *samples, uint8_t row[SPECTRUM_BINS]) {
    float x[SPECTRUM_BLOCK];
    for (int n = 0; n < SPECTRUM_BLOCK; n++) x[n] = s->window[n] * samples[n];
    for (int k = 0; k < SPECTRUM_BINS; k++) {
        // Direct DFT at bin k: the table index steps by k and wraps at the block length.
        float re = 0.0f, im = 0.0f;
        // With k = 300 the index runs 0, 300, 600, 900, 0. Since k stays below the block length,
        // one subtraction is enough to wrap it.
        int at = 0;
        for (int n = 0; n < SPECTRUM_BLOCK; n++) {
            re += x[n] * s->cos_table[at];
            im -= x[n] * s->sin_table[at];
            at += k;
            if (at >= SPECTRUM_BLOCK) at -= SPECTRUM_BLOCK;
        }
        const float magnitude = std::sqrt(re * re + im * im) * s->scale;
        // At l = -2.5 the level is -50 dB, 40 dB above the floor, and 40 * 3.1875 = 127.5 becomes
        // byte 128.
        const float l = std::log10(magnitude + kMagnitudeBias);
        if (l < kLogFloor) {
            row[k] = 0;
        } else if (l > kLogCeil) {
            row[k] = 255;
        } else {
            // Nearest level, ties to even (the default rounding mode).
            row[k] = static_cast<uint8_t>(std::nearbyint((20.0f * l - SPECTRUM_DB_LO) * kStepsPerDb));
        }
    }
}

// Starting empty, 3000 samples make two rows and leave 600 in the buffer.
int spectrum_stream_feed(spectrum_stream *s, const float *samples, size_t count, spectrum_row_fn fn, void *user) {
    if (!s || !samples) return 0;
    int rows = 0;
    while (count > 0) {
        const size_t take = std::min(count, static_cast<size_t>(SPECTRUM_BLOCK) - s->fill);
        std::copy(samples, samples + take, s->buffer + s->fill);
        s->fill += take;
        samples += take;
        count -= take;
        if (s->fill == SPECTRUM_BLOCK) {
            uint8_t row[SPECTRUM_BINS];
            spectrum_row_compute(s, s->buffer, row);
            // The row lives on this stack frame, so fn must copy what it wants to keep.
            if (fn) fn(user, row);
            s->fill = 0;
            rows++;
        }
    }
    return rows;
}

int spectrum_row_json(const uint8_t row[SPECTRUM_BINS], char *out, size_t size) {
    // 301 bytes encode to 404 base64 characters, plus the terminator.
    char q[4 * ((SPECTRUM_BINS + 2) / 3) + 1];
    if (!row || !out || base64_encode(row, SPECTRUM_BINS, q, sizeof q) < 0) return -1;
    const int n = std::snprintf(out, size,
                                "{\"type\":\"event\",\"stream\":\"spectrum\",\"bin_hz\":%d,\"db_lo\":%d,"
                                "\"db_hi\":%d,\"n\":%d,\"q\":\"%s\"}",
                                SPECTRUM_BIN_HZ, SPECTRUM_DB_LO, SPECTRUM_DB_HI, SPECTRUM_BINS, q);
    // snprintf returns the length it wanted, so a result of size or more means the text was cut.
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}
