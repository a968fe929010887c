// Transmit drive: bringing a rendered frame to its sound-card level by one of seven modes (RMS as is,
// DAC clip, peak normalisation, hard clip, envelope clip, envelope clip and filter, clip and filter
// to a crest factor), with optional
// per-frame statistics and a one-line report for measuring a drive mode over many frames. Pure
// functions on caller buffers, any thread; FFT scratch is taken from the heap for the call and freed
// before it returns. The caller owns params and stats (tx_drive_stats_free releases the series).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "daemon/dsp/fft.h"

enum tx_drive_mode : uint32_t {
    TX_DRIVE_RMS = 0,     // samples unchanged
    TX_DRIVE_DAC = 1,     // |x| > 1 becomes +-1
    TX_DRIVE_PEAK = 2,    // scaled to a peak of 1
    TX_DRIVE_CLIP = 3,    // limited at R dB over the RMS, then scaled so that limit is 1
    TX_DRIVE_ECLIP = 4,   // envelope limited at R dB over the envelope RMS, scaled likewise
    TX_DRIVE_ECLIPF = 5,  // envelope limited, band-filtered K times, envelope peak scaled to 1
    TX_DRIVE_CREST = 6,   // clipped and band-filtered pass after pass, the limit stepping down, until
                          // the envelope crest factor is R dB at most; envelope peak scaled to 1
};

// Mode 6: passes when params.passes is below 1, and the step of the limit from pass to pass.
constexpr int TX_DRIVE_CREST_PASSES = 8;
constexpr double TX_DRIVE_CREST_STEP_DB = 0.5;

struct tx_drive_params {
    uint32_t mode;  // tx_drive_mode
    float limit_db;                     // CREST: the crest factor reached
    int32_t passes;                     // filter passes of ECLIPF (below 1: 1); most passes of CREST
    float band_lo_hz, band_hi_hz;       // ECLIPF and CREST pass band, lo <= f < hi (the caller sets it)
    uint64_t window_start, window_end;  // ECLIPF and CREST measuring window; end 0: the whole buffer
    uint64_t split;                     // statistics only: preamble / payload boundary, 0 none
    char name[32];                      // the text parsed (report label)
};

// Statistics over many frames: nine series (one entry per frame) and running totals.
struct tx_drive_stats {
    uint64_t count, capacity;
    float *papr_real_db, *papr_env_db, *pfs_db, *peak_fs_db, *env_peak_fs_db, *sdr_inband_db;
    float *pre_papr_env_db, *pay_papr_env_db, *pre_power_re_pay_db;
    double clipped, total;
    double dist_emerg, dist_ann, dist_bulk, dist_above3k;  // distortion energy by band
    double fitted_inband;
};

// "rms", "dac", "peak", "clip:R", "eclip:R" or "eclipf:R[xK]" (0 < R < 30, K 2..8) into a zeroed
// params. 0, or -1 with the reason in err (when given) for a bad text; -1 without one for a
// missing text or params.
int tx_drive_parse(const char *text, tx_drive_params *params, char *err, size_t err_size);
// Applies the mode in place and records one frame in stats (optional). *scale_out (optional) gets
// the factor applied to the signal (1 first). 0 also for nothing to do; -1 when memory runs out.
int tx_drive_apply_scaled(const tx_drive_params *params, float *samples, size_t count, tx_drive_stats *stats,
                          float *scale_out);
int tx_drive_apply(const tx_drive_params *params, float *samples, size_t count, tx_drive_stats *stats);
// The analytic signal of count real samples into out (count values; real parts are the samples).
// 0, or -1 for missing arguments or no memory.
int tx_drive_analytic_from_real(const float *samples, size_t count, cf32 *out);
// One report line for the frames recorded; nothing when an argument is missing.
void tx_drive_report(const tx_drive_params *params, const tx_drive_stats *stats, FILE *file);
void tx_drive_stats_free(tx_drive_stats *stats);
