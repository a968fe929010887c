// Level keeping of the audio thread in its least form: the transmit and receive level clamps, dB
// to gain, a peak/RMS meter, the transmit level state and the dead-input detector (a run of exact
// zeros). Plain records owned by their user (the audio thread); no shared state. The fuller mixer
// and level storage of a later build replaces this module behind the same calls.
#pragma once

#include <cstddef>
#include <cstdint>

float audio_level_clamp_tx_db(float db);  // -60..0, NaN gives 0
float audio_level_clamp_rx_db(float db);  // -20..+20, NaN gives 0
float audio_level_db_to_gain(float db);   // exactly 1 at 0 dB

struct audio_meter {
    float threshold = 0.999f;  // a sample at or above it counts as over
    float peak = 0.0f;
    double sum_squares = 0.0;
    uint32_t over = 0;
    uint64_t samples = 0;
};

struct audio_meter_reading {
    float peak_dbfs;  // floored at -120
    float rms_dbfs;
    uint32_t over;
    uint64_t samples;
};

void audio_meter_reset(audio_meter *m);
void audio_meter_add(audio_meter *m, const float *samples, size_t n);
audio_meter_reading audio_meter_read(const audio_meter *m);
uint32_t audio_meter_count_at_or_above(const float *samples, size_t n, float threshold);

// Transmit level: the key-down gain, and the live gain followed after a tone split.
struct audio_tx_level {
    float start_db;
    float key_gain;
    float live_db;
    float live_gain;
    int32_t changes;
};

void audio_tx_level_begin(audio_tx_level *s, float db);
// Samples before split keep the key-down gain, those from split on the gain of db (a change of db
// counts one level change); split outside 0..count-1: the whole block gets the key-down gain.
void audio_tx_level_apply(audio_tx_level *s, float *samples, size_t count, int64_t split, float db);

// Dead input: a run of exact zeros of at least 3000 ms is flagged.
struct capture_zeros {
    uint32_t rate;
    uint64_t run_samples;
    bool flagged;
};

void capture_zeros_init(capture_zeros *z, uint32_t rate);
void capture_zeros_feed(capture_zeros *z, const float *samples, size_t n);
bool capture_zeros_flagged(const capture_zeros *z);
uint32_t capture_zeros_run_ms(const capture_zeros *z);
void capture_zeros_reset(capture_zeros *z);
