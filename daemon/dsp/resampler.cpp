// Sample-rate conversion (see resampler.h).
#include "daemon/dsp/resampler.h"

#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace {

constexpr float PASS_RATIO = 0.01f;  // rates within 1% are copied unchanged
constexpr double CUTOFF = 0.45;      // of the lower of the two rates

// Windowed-sinc low-pass at 0.45 of the lower rate, normalised to unit gain at DC.
void design(float ratio, float *h) {
    const double rc = ratio < 1.0f ? ratio : 1.0;
    double sum = 0.0;
    for (int i = -RESAMPLER_HALF; i <= RESAMPLER_HALF; ++i) {
        const double window =
            0.54 - 0.46 * std::cos((i + RESAMPLER_HALF) * 2.0 * std::numbers::pi / (RESAMPLER_TAPS - 1));
        const double tap =
            i == 0 ? 2.0 * CUTOFF * rc
                   : std::sin(2.0 * std::numbers::pi * CUTOFF * rc * i) / (std::numbers::pi * i) * window;
        h[i + RESAMPLER_HALF] = (float)tap;
        sum += tap;
    }
    for (int i = 0; i < RESAMPLER_TAPS; ++i) h[i] = (float)(h[i] / sum);
}

}  // namespace

resampler *resampler_create(float input_rate, float output_rate, uint64_t block_size) {
    if (!(input_rate > 0) || !(output_rate > 0) || block_size == 0 || block_size > ((uint64_t)1 << 32))
        return nullptr;
    auto *rs = new (std::nothrow) resampler{};
    if (rs == nullptr) return nullptr;
    rs->history = new (std::nothrow) float[block_size + RESAMPLER_TAPS]();
    if (rs->history == nullptr) {
        delete rs;
        return nullptr;
    }
    rs->ratio = output_rate / input_rate;
    rs->block_size = block_size;
    rs->phase = 0.0f;
    return rs;
}

size_t resampler_process(resampler *rs, const float *in, int64_t count, float *out, size_t capacity) {
    if (rs == nullptr || in == nullptr || out == nullptr || count <= 0 || (uint64_t)count > rs->block_size)
        return 0;
    const float r = rs->ratio;
    if (std::fabs(r - 1.0f) < PASS_RATIO) {
        const size_t n = (size_t)count < capacity ? (size_t)count : capacity;
        std::memcpy(out, in, n * sizeof(float));
        return n;
    }
    float h[RESAMPLER_TAPS];
    design(r, h);
    // The buffer is [63 samples before this block | this block]; positions are buffer indices and
    // a tap window j-31 .. j+31 must lie inside it, so reading stops 31 samples before its end.
    float *buf = rs->history;
    std::memcpy(buf + RESAMPLER_TAPS, in, (size_t)count * sizeof(float));
    const double step = 1.0 / r;
    const double start = (double)RESAMPLER_TAPS + (double)rs->phase;
    const int64_t last_centre = count + RESAMPLER_TAPS - 1 - RESAMPLER_HALF;
    size_t written = 0;
    double q = start;
    while (written < capacity) {
        const int64_t j = (int64_t)q;
        if (j > last_centre) break;
        const float *x = buf + j - RESAMPLER_HALF;
        float acc = 0.0f;
        for (int i = 0; i < RESAMPLER_TAPS; ++i) acc += h[i] * x[i];
        out[written++] = acc;
        q = start + (double)written * step;
    }
    // Keep the last 63 samples; positions move down by count with them.
    std::memmove(buf, buf + count, RESAMPLER_TAPS * sizeof(float));
    double next = q - (double)count - (double)RESAMPLER_TAPS;
    // An output buffer too small for the block leaves positions that slid out of the kept samples:
    // those are skipped, keeping the fractional position.
    const double earliest = (double)(RESAMPLER_HALF - RESAMPLER_TAPS);
    if (next < earliest) next = earliest + (next - std::floor(next));
    rs->phase = (float)next;
    return written;
}

void resampler_free(resampler *rs) {
    if (rs == nullptr) return;
    delete[] rs->history;
    delete rs;
}
