// The audio analysis: measures the station's own audio chain from the samples that pass through
// the sound device (received level, DC, clipping, band levels and the receive filter's edges, mains
// hum, impulse noise, AGC recovery, transmitted bursts and self-hear, sound-card clock rates) and
// keeps a summary of numbers that the verdicts and the report read. The health monitor owns one
// object and feeds it from its worker thread only; the object has no lock. The feed path never
// allocates. Verdicts and the report work on a summary copy and never touch the object.
#pragma once

#include <cstddef>
#include <cstdint>

struct audio_health_verdict;

constexpr int AA_RATE = 12000;             // samples per second
constexpr int AA_BANDS = 59;               // bands from 0 to 6000 Hz
constexpr int AA_WINDOW_SAMPLES = 720000;  // 60 s of unkeyed received audio
constexpr int AA_MAX_RANGES = 8;
constexpr int AA_MAX_BURSTS = 8;
constexpr int AA_MAX_AGC_EVENTS = 32;
constexpr int AA_MAX_RX_PPM = 8;
constexpr int AA_VERDICTS = 16;  // verdict indexes, see aa_verdict_name

// Verdict indexes: per window 0 to 8, per burst 9 to 13, per clock estimate 14, per aired burst 15.
enum aa_verdict_index : int {
    AA_V_DEAD_QUIET = 0,
    AA_V_VERY_LOW = 1,
    AA_V_CLIPPING = 2,
    AA_V_FLAT_TOPPED = 3,
    AA_V_DC_OFFSET = 4,
    AA_V_HUM = 5,
    AA_V_FILTER_CUTS = 6,
    AA_V_AGC_SLOW = 7,
    AA_V_IMPULSE = 8,
    AA_V_TX_CLIPPING = 9,
    AA_V_TX_NO_AUDIO = 10,
    AA_V_TX_HEARD = 11,
    AA_V_RX_DISTURBED = 12,
    AA_V_RX_SLOW_AFTER_TX = 13,
    AA_V_CLOCK_OFF = 14,
    AA_V_RATE_MISMATCH = 15,
};

struct audio_analysis_window {
    uint8_t valid;
    uint64_t start_wall_ms, end_wall_ms;
    float seconds;
    float rms_dbfs, peak_dbfs;  // -200 when not computable
    float dc;
    float zero_fraction;
    uint32_t clipped_samples, clipped_seconds, seconds_counted, plateaus;
    float p10_dbfs[AA_BANDS], p50_dbfs[AA_BANDS], p90_dbfs[AA_BANDS];
    float floor_dbfs_300_2700;
    uint8_t edges_seen;
    float lo_hz, hi_hz;
    float contrast_db;
    float outside[AA_MAX_RANGES];  // per configured range, its fraction outside the passband
    int32_t hum_hz;                // 50, 60 or 0
    float hum_seconds_fraction, hum_ratio_db[5], hum_dbfs;
    float impulse_seconds_fraction, impulse_excess_db, impulse_rhythm;
    int32_t impulse_period_ms;
    uint8_t impulse_regular;
    // The window's flags, in the order of verdict indexes 0 to 8.
    uint8_t dead_quiet, very_low, clipping, flat_topped, dc_offset, hum, filter_cuts, agc_slow, impulse;
};

struct audio_analysis_burst {
    uint8_t valid;
    uint64_t key_wall_ms;
    float seconds;
    float tx_peak_dbfs, tx_rms_dbfs;
    uint32_t tx_clipped;
    uint8_t tx_empty;
    uint8_t self_hear_measured;
    float self_hear_rho, self_hear_db, self_hear_delay_ms;
    float keyed_rx_dbfs, keyed_rx_over_floor_db;
    uint8_t after_tx_measured;
    float after_tx_dip_db;
    int32_t after_tx_recovery_ms;
    uint8_t clipped, empty, heard, disturbed;  // observations for verdict indexes 9 to 12
    uint8_t after_tx_slow;                     // observation for index 13
};

struct audio_analysis_agc_event {
    uint64_t wall_ms;
    float dip_db;
    int32_t recovery_ms;
};

struct audio_analysis_range {
    char name[16];
    float lo_hz, hi_hz;
};

// The rig file's receive passband for the rig's current mode (all zero when the rig reports none).
struct rig_passband_info {
    uint8_t known;
    char mode[16];
    float lo_hz, hi_hz;  // 0 or less: not stated
    float spare_hz;      // carried, not used by the analysis
    char choice[160];    // the rig file's name of a wider filter choice
    uint8_t adjustable;  // the upper edge is what the filter can be set to
    char control[160];   // the rig file's name of the radio's filter control
};

// The last eight observations of one verdict, newest in bit 0.
struct verdict_history {
    uint8_t bits;
    uint8_t count;   // at most 8
    uint64_t since;  // wall ms at which the current run of set observations began
};

struct audio_analysis_summary {
    audio_analysis_window window;
    int32_t windows;
    audio_analysis_burst bursts[AA_MAX_BURSTS];  // oldest first
    int32_t burst_count;
    int32_t bursts_total;
    audio_analysis_agc_event agc[AA_MAX_AGC_EVENTS];  // oldest first
    int32_t agc_count;
    uint8_t clocks_measured;
    double rx_ppm[AA_MAX_RX_PPM];  // oldest first
    int32_t rx_ppm_count;
    double tx_ppm, tx_keyed_s;
    uint8_t tx_measured;
    int32_t discontinuities;
    verdict_history history[AA_VERDICTS];
    audio_analysis_range ranges[AA_MAX_RANGES];
    int32_t range_count;
    rig_passband_info rig;
};

// One judged second of 1-millisecond powers.
struct impulse_second {
    uint8_t valid;
    uint8_t impulsive;
    float excess_db;
    float p99_db;
    float rhythm;
    int32_t period;  // ms
};

struct impulse_window_result {
    float seconds_fraction;
    float excess_db;
    float rhythm;
    int32_t period_ms;
    uint8_t regular;
    uint8_t present;
};

struct audio_analysis;
struct json_builder;

// NULL when memory is short. real_device switches the clock measurements on.
audio_analysis *aa_create(bool real_device);
void aa_destroy(audio_analysis *a);
size_t aa_memory(const audio_analysis *a);  // bytes of the object (0 for NULL)

// One received block: sample_total is the running count of received samples after this block;
// osc_ms the oscillator clock and wall_ms the wall clock when it was queued.
void aa_rx(audio_analysis *a, const float *x, size_t n, bool keyed, uint64_t sample_total, uint64_t osc_ms,
           uint64_t wall_ms);
// One transmitted block; position is the running count of received samples when it was queued.
// Pad blocks (what the audio thread adds around the transmitter's audio) are ignored.
void aa_tx(audio_analysis *a, const float *x, size_t n, bool pad, uint64_t position, uint64_t osc_ms);
void aa_key_down(audio_analysis *a, uint64_t wall_ms, uint64_t osc_ms);
// Ends the burst in progress; aired false drops it without a record.
void aa_key_up(audio_analysis *a, bool aired, bool no_audio);
void aa_discontinuity(audio_analysis *a);
void aa_set_real_device(audio_analysis *a, bool on);
void aa_set_ranges(audio_analysis *a, const audio_analysis_range *ranges, int count);
void aa_set_rig_passband(audio_analysis *a, const rig_passband_info *info);  // NULL: all zero
bool aa_take_changed(audio_analysis *a);
void aa_summary(const audio_analysis *a, audio_analysis_summary *out);

float aa_band_lo_hz(int band);
float aa_band_hi_hz(int band);

// The detectors' judgement of one second of 1 ms powers, and of a window's seconds.
void aa_impulse_second(const float *powers, int n, impulse_second *out);
void aa_impulse_window(const impulse_second *seconds, int count, impulse_window_result *out);

// Verdicts raised by a summary copy, in index order; returns how many were written (<= capacity).
int aa_verdicts(const audio_analysis_summary *s, audio_health_verdict *out, int capacity);
const char *aa_verdict_name(int index);  // "unknown" outside 0..15
// 0: no rig passband to compare; 2: the measured filter is narrower than the rig file says; else 1.
int aa_filter_vs_rig(float lo_hz, float hi_hz, const rig_passband_info *rig);
// Appends the "analysis" member of the health report from a summary copy.
void aa_render(const audio_analysis_summary *s, json_builder *b);
