// The audio analysis object's working state, shared by its files (windows, detectors, bursts and
// clocks). Only the analysis files include this; everyone else sees the opaque object.
#pragma once

#include "daemon/audio/audio_analysis.h"
#include "daemon/dsp/fft.h"

constexpr int AA_FRAME = 1024;        // samples per band-level frame
constexpr int AA_HIST_BINS = 160;     // band histogram bins, 1 dB each from -150 dBFS
constexpr int AA_HUM_FILTERS = 50;    // two families x five harmonics x five filters
constexpr int AA_SECONDS_MAX = 64;    // judged seconds kept per window
constexpr int AA_POWERS_MAX = 1000;   // 1 ms powers per second
constexpr int AA_QUIET_RING = 16;     // frame levels behind the quiet reference
constexpr int AA_REF_VALUES = 3000;   // self-hear reference, 0.5 s at 6000 values per second
constexpr int AA_CAP_VALUES = 6000;   // self-hear capture, 1 s at 6000 values per second
constexpr int AA_XCORR = 8192;        // correlation length

struct aa_goertzel {
    double c, s1, s2;
};

struct aa_agc_progress {
    uint8_t active;
    int32_t frames;
    int32_t recovery_ms;  // -1 until the level came back
    float lowest;
    float reference;
    uint64_t start_ms;
};

struct aa_watch {
    uint8_t active;
    int32_t frames;
    int32_t recovery_ms;
    float lowest;
    int32_t seq;  // bursts_total - 1 of its burst when it started
};

struct aa_burst_state {
    uint8_t active;
    audio_analysis_burst rec;
    double tx_sum2;
    float tx_peak;
    uint32_t tx_count;
    uint32_t tx_clipped;
    uint64_t played;  // samples of the burst before the current block
    double rx_sum2;
    uint32_t rx_count;
    float quiet_ref;
    uint8_t quiet_valid;
    float ref[AA_REF_VALUES];
    int32_t ref_count;
    float ref_pair;
    int32_t ref_pair_n;
    uint64_t ref_start;
    uint8_t ref_started;
    float cap[AA_CAP_VALUES];
    int32_t cap_count;
    float cap_pair;
    int32_t cap_pair_n;
    uint64_t cap_next;
};

struct aa_regression {
    double n, sx, sy, sxx, sxy;
};

struct audio_analysis {
    uint8_t real_device;
    uint8_t changed;
    audio_analysis_summary sum;

    // The window's accumulators.
    uint32_t win_n;
    uint64_t win_start_ms;
    double win_sx, win_sxx;
    float win_peak;
    uint32_t zeros, clipped, clipped_seconds, seconds_counted, plateaus;
    float run_value;
    int32_t run_len;
    uint16_t hist[AA_BANDS][AA_HIST_BINS];

    // Frames and the per-second state.
    float frame[AA_FRAME];
    int32_t frame_fill;
    float hann[AA_FRAME];
    double hann_s;  // sum of the window's squares
    uint8_t bin_band[AA_FRAME / 2 + 1];
    int32_t band_bins[AA_BANDS];
    float frame_windowed[AA_FRAME];
    cf32 frame_spec[AA_FRAME / 2 + 1];
    cf32 frame_work[AA_FRAME];
    int32_t sec_index;
    uint32_t sec_clipped;

    // Hum (Hann over each second, then the Goertzel bank).
    double hann_second[AA_RATE];
    aa_goertzel hum[AA_HUM_FILTERS];
    float hum_ratio[2][5][AA_SECONDS_MAX];
    float hum_level[2][AA_SECONDS_MAX];
    int32_t hum_count[2];
    int32_t hum_seconds;

    // Impulse noise.
    float ms_acc;
    int32_t ms_n;
    float powers[AA_POWERS_MAX];
    int32_t power_count;
    impulse_second imp[AA_SECONDS_MAX];
    int32_t imp_count;

    // Strong signals and AGC events.
    float quiet[AA_QUIET_RING];
    int32_t quiet_count, quiet_write;
    int32_t strong_run;
    float strong_ref;
    int32_t countdown;
    aa_agc_progress agc;

    // Bursts and the after-transmit watch.
    aa_burst_state burst;
    aa_watch watch;
    float xc_scratch[AA_XCORR];
    cf32 xc_cap[AA_XCORR / 2 + 1];
    cf32 xc_ref[AA_XCORR / 2 + 1];
    cf32 xc_work[AA_XCORR];

    // Clocks.
    uint8_t rx_started;
    uint64_t rx_first_osc, rx_first_total;
    aa_regression rx_reg;
    uint64_t tx_key_osc;
    uint64_t tx_played;
    aa_regression tx_reg;
    double tx_total_sxx, tx_total_sxy, tx_keyed_ms;
};

// Shared steps between the analysis files.
void aa_history_push(verdict_history *h, bool observed, uint64_t t);
bool aa_local_ref(const audio_analysis *a, float *out);
float aa_median(float *values, int n);  // sorts values in place; 0 for n < 1

// Detectors (audio_analysis_detect.cpp).
void aa_hum_init(audio_analysis *a);
void aa_detect_sample(audio_analysis *a, float x);
void aa_detect_second(audio_analysis *a);
void aa_detect_restart_second(audio_analysis *a);
void aa_detect_frame(audio_analysis *a, float level, uint64_t t);
void aa_detect_close(audio_analysis *a, audio_analysis_window *w, uint64_t t_end);

// Bursts and clocks (audio_analysis_burst.cpp).
void aa_burst_rx(audio_analysis *a, const float *x, size_t n, uint64_t sample_total);
void aa_rx_clock(audio_analysis *a, uint64_t sample_total, uint64_t osc_ms, uint64_t wall_ms);
// The after-transmit watch takes a frame while it runs; true when it took it.
bool aa_watch_frame(audio_analysis *a, float level);
