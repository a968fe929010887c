// Second-order IIR sections (biquads, direct form I) with the audio-cookbook designs and three
// fixed designs of the radio path: the 3 kHz SSB low-pass, the 20 Hz DC blocker and the channel
// isolator. Each filter record belongs to its caller and to one thread at a time; no shared state.
#pragma once
#include <cstddef>

#include "daemon/dsp/fft.h"

enum biquad_type : int {
    BIQUAD_LOWPASS = 0,
    BIQUAD_HIGHPASS = 1,
    BIQUAD_BANDPASS = 2,  // 0 dB peak
    BIQUAD_NOTCH = 3,
};

// Normalised so that a0 = 1.
struct biquad_coeffs {
    float b0, b1, b2, a1, a2;
};

struct biquad {
    float x1, x2, y1, y2;
    biquad_coeffs c;
};

struct biquad_complex {
    cf32 x1, x2, y1, y2;
    biquad_coeffs c;
};

// Fills and returns out; an unknown type gives all-zero coefficients (a filter that outputs 0).
biquad_coeffs *biquad_design(biquad_coeffs *out, int type, float f0, float sample_rate, float q);
biquad_coeffs *biquad_design_bpf_bw(biquad_coeffs *out, float f0, float bandwidth, float sample_rate);
biquad_coeffs *filter_design_ssb_lpf(biquad_coeffs *out, float sample_rate);
biquad_coeffs *filter_design_dc_blocker(biquad_coeffs *out, float sample_rate);
// Band-pass 1.2 times wider than biquad_design_bpf_bw at the same bandwidth.
biquad_coeffs *filter_design_channel_isolator(biquad_coeffs *out, float f0, float bandwidth,
                                              float sample_rate);

void biquad_init(biquad *f, const biquad_coeffs *c);
void biquad_init_complex(biquad_complex *f, const biquad_coeffs *c);
void biquad_reset(biquad *f);
void biquad_reset_complex(biquad_complex *f);
float biquad_process(biquad *f, float x);
cf32 biquad_process_complex(biquad_complex *f, cf32 x);
void biquad_process_buffer(biquad *f, const float *in, float *out, size_t count);
void biquad_process_buffer_complex(biquad_complex *f, const cf32 *in, cf32 *out, size_t count);
