// Sample-rate converter for real audio: a 63-tap windowed-sinc low-pass evaluated at fractional
// read positions, with the last 63 input samples kept between calls so blocks join seamlessly.
// Created and freed by the audio path (released when the sound device closes); one thread at a
// time. The record and its history live on the heap until resampler_free.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int {
    RESAMPLER_TAPS = 63,
    RESAMPLER_HALF = 31,
};

struct resampler {
    float ratio;          // output rate / input rate
    float *history;       // block size + 63 floats: the last 63 samples, then the current block
    uint64_t block_size;  // largest input count per call
    float phase;          // next read position, relative to the first sample of the next block
};

// nullptr when a rate is <= 0 or not a number, the block size is 0, or memory runs out.
resampler *resampler_create(float input_rate, float output_rate, uint64_t block_size);
// Outputs written (at most capacity); 0 for a missing argument, a count <= 0 or above the block size.
size_t resampler_process(resampler *rs, const float *in, int64_t count, float *out, size_t capacity);
void resampler_free(resampler *rs);
