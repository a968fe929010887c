// Biquad designs and filtering (see biquad.h).
#include "daemon/dsp/biquad.h"

#include <cmath>
#include <numbers>

namespace {

constexpr float SSB_CUTOFF_HZ = 3000.0f;
constexpr float DC_CUTOFF_HZ = 20.0f;
constexpr float Q_0707_ALPHA = 0.7072136f;  // 1 / (2 * 0.707)
constexpr float ISOLATOR_ALPHA = 0.6f;      // 1.2 times the band-pass alpha at the same bandwidth

// Angular frequency, computed in double and rounded to single.
float omega(float f0, float sample_rate) {
    return (float)(2.0 * std::numbers::pi * (double)f0 / (double)sample_rate);
}

// The cookbook rows for one type and alpha, divided by a0 = 1 + alpha.
biquad_coeffs *fill(biquad_coeffs *out, int type, float w0, float alpha) {
    if (out == nullptr) return nullptr;
    const float c = std::cos(w0);
    float b0, b1, b2;
    switch (type) {
        case BIQUAD_LOWPASS:
            b0 = (1.0f - c) / 2.0f, b1 = 1.0f - c, b2 = (1.0f - c) / 2.0f;
            break;
        case BIQUAD_HIGHPASS:
            b0 = (1.0f + c) / 2.0f, b1 = -(1.0f + c), b2 = (1.0f + c) / 2.0f;
            break;
        case BIQUAD_BANDPASS:
            b0 = alpha, b1 = 0.0f, b2 = -alpha;
            break;
        case BIQUAD_NOTCH:
            b0 = 1.0f, b1 = -2.0f * c, b2 = 1.0f;
            break;
        default:
            *out = {0, 0, 0, 0, 0};
            return out;
    }
    const float a0 = 1.0f + alpha;
    *out = {.b0 = b0 / a0, .b1 = b1 / a0, .b2 = b2 / a0, .a1 = -2.0f * c / a0, .a2 = (1.0f - alpha) / a0};
    return out;
}

}  // namespace

biquad_coeffs *biquad_design(biquad_coeffs *out, int type, float f0, float sample_rate, float q) {
    const float w0 = omega(f0, sample_rate);
    return fill(out, type, w0, std::sin(w0) / (2.0f * q));
}

biquad_coeffs *biquad_design_bpf_bw(biquad_coeffs *out, float f0, float bandwidth, float sample_rate) {
    const float w0 = omega(f0, sample_rate);
    return fill(out, BIQUAD_BANDPASS, w0, std::sin(w0) * bandwidth / (2.0f * f0));
}

biquad_coeffs *filter_design_ssb_lpf(biquad_coeffs *out, float sample_rate) {
    const float w0 = omega(SSB_CUTOFF_HZ, sample_rate);
    return fill(out, BIQUAD_LOWPASS, w0, Q_0707_ALPHA * std::sin(w0));
}

biquad_coeffs *filter_design_dc_blocker(biquad_coeffs *out, float sample_rate) {
    const float w0 = omega(DC_CUTOFF_HZ, sample_rate);
    return fill(out, BIQUAD_HIGHPASS, w0, Q_0707_ALPHA * std::sin(w0));
}

biquad_coeffs *filter_design_channel_isolator(biquad_coeffs *out, float f0, float bandwidth,
                                              float sample_rate) {
    const float w0 = omega(f0, sample_rate);
    return fill(out, BIQUAD_BANDPASS, w0, ISOLATOR_ALPHA * std::sin(w0) * bandwidth / f0);
}

void biquad_init(biquad *f, const biquad_coeffs *c) {
    if (f == nullptr || c == nullptr) return;
    *f = {.x1 = 0, .x2 = 0, .y1 = 0, .y2 = 0, .c = *c};
}

void biquad_init_complex(biquad_complex *f, const biquad_coeffs *c) {
    if (f == nullptr || c == nullptr) return;
    *f = {.x1 = {}, .x2 = {}, .y1 = {}, .y2 = {}, .c = *c};
}

void biquad_reset(biquad *f) {
    if (f != nullptr) f->x1 = f->x2 = f->y1 = f->y2 = 0.0f;
}

void biquad_reset_complex(biquad_complex *f) {
    if (f != nullptr) f->x1 = f->x2 = f->y1 = f->y2 = cf32{};
}

float biquad_process(biquad *f, float x) {
    if (f == nullptr) return 0.0f;
    const biquad_coeffs &c = f->c;
    const float y = c.b0 * x + c.b1 * f->x1 + c.b2 * f->x2 - c.a1 * f->y1 - c.a2 * f->y2;
    f->x2 = f->x1;
    f->x1 = x;
    f->y2 = f->y1;
    f->y1 = y;
    return y;
}

cf32 biquad_process_complex(biquad_complex *f, cf32 x) {
    if (f == nullptr) return {};
    const biquad_coeffs &c = f->c;
    const cf32 y = {c.b0 * x.re + c.b1 * f->x1.re + c.b2 * f->x2.re - c.a1 * f->y1.re - c.a2 * f->y2.re,
                    c.b0 * x.im + c.b1 * f->x1.im + c.b2 * f->x2.im - c.a1 * f->y1.im - c.a2 * f->y2.im};
    f->x2 = f->x1;
    f->x1 = x;
    f->y2 = f->y1;
    f->y1 = y;
    return y;
}

void biquad_process_buffer(biquad *f, const float *in, float *out, size_t count) {
    if (f == nullptr || in == nullptr || out == nullptr) return;
    for (size_t i = 0; i < count; ++i) out[i] = biquad_process(f, in[i]);
}

void biquad_process_buffer_complex(biquad_complex *f, const cf32 *in, cf32 *out, size_t count) {
    if (f == nullptr || in == nullptr || out == nullptr) return;
    for (size_t i = 0; i < count; ++i) out[i] = biquad_process_complex(f, in[i]);
}
