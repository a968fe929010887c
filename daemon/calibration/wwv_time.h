// The WWV/WWVH time decoder: from up to 90 s of the WWV tap's baseband (2400 Hz, see
// wwv_carrier.h) it finds either station's second ticks, measures the sound card's sample clock
// against them, scores every second's pulse, tick and minute tone, aligns the minute and chooses
// the most likely UTC by maximum likelihood over every candidate time, says how sure it is, and
// decodes each whole minute by plain hard decisions too. Pure functions (the WWV check thread);
// all work is allocated and freed inside a call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/calibration/wwv_carrier.h"
#include "daemon/calibration/wwv_frame.h"

// Log-likelihood-like scores of one second, each at least -40; the best of s0..s3 is 0 and
// within each pair s4/s5 and s6/s7 one is 0.
struct wwv_second_score {
    double s[8];  // 0 bit, 1 bit, marker, no pulse, tick present, tick absent, minute tone present, absent
};

struct wwv_time_hint {
    uint8_t use_window = 0;        // candidates only near approx_unix
    double approx_unix = 0.0;      // UTC of the first sample, roughly
    double half_width_s = 0.0;
    int year_lowest = 0, year_highest = 0;  // both 0: 2000-2099
};

constexpr int WWV_MAX_FRAMES = 16;

struct wwv_time_result {
    uint8_t ticks;
    int station;  // wwv_station
    double quality_wwv, quality_wwvh;
    double first_tick_s;    // from the first sample
    double clock_ppm;       // the sound card against WWV; positive when the card runs fast
    double jitter_ms;
    int blocks, blocks_used, seconds;
    uint8_t code;
    double code_snr_db;
    int first_minute;       // buffer second where a minute starts; -1 when no time was chosen
    int frames, frames_valid, frames_agreeing;
    wwv_frame_fields frame[WWV_MAX_FRAMES];
    double frame_start_s[WWV_MAX_FRAMES];
    uint8_t frame_symbols[WWV_MAX_FRAMES][WWV_FRAME_SECONDS];
    uint8_t decoded, confident;
    double margin;          // best total minus the runner-up; infinite without one
    double align_margin;
    int bits_seen;
    wwv_frame_fields chosen;
    double utc_first_sample;
};

// Decodes count samples; carrier_tone_hz is the carrier's measured audio frequency (1000 when
// unmeasured) and every other tone is placed from it. station: 0 either, 1 WWV, 2 WWVH. The
// return is result->ticks.
bool wwv_time_decode(const wwv_iq *samples, size_t count, double carrier_tone_hz, int station,
                     const wwv_time_hint *hint, wwv_time_result *result);
