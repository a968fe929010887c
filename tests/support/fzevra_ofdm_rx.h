// The FZevra OFDM receive side for tests and benchmarks (never in a program the station runs): the
// first frame in real 12000 Hz audio found by the two-halves preamble search on the rung geometry,
// mixed down by the offset the search measured and decoded on its rung (or the alternative). It
// stands in for the receiver's FZevra search, built elsewhere. Any thread; scratch from the arena
// given, which is reset first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct arena;

struct fzevra_ofdm_rx_result {
    bool found = false;        // the search saw a preamble
    uint64_t preamble_at = 0;  // its first sample in the audio
    float freq_hz = 0;         // carrier offset measured
    bool decoded = false;
    int32_t rung = -1;  // the rung it decoded on
    std::vector<uint8_t> payload;
};

// audio[n] holds the frame somewhere within its first 65536 samples (a frame of 33552 at most).
fzevra_ofdm_rx_result fzevra_ofdm_rx_frame(const float *audio, size_t n, int32_t rung, int32_t alt_rung,
                                           arena *a);
