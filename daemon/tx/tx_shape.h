// Transmit shaping: every rendered frame is brought to full scale before it reaches the sound card,
// either by peak normalisation or, for announce and bulk frames, by clipping its complex envelope,
// filtering it back into its own channel and repeating until its crest factor is TX_SHAPE_CREST_DB,
// then normalising the envelope peak to 1. Announce frames and bulk frames of every code rate thus
// leave at one peak level with one mean power, so an SNR measured on one kind holds for the others.
// Called by the renderers on the transmitter's encoder thread; pure functions on the caller's buffer.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int {
    TX_SHAPE_INDEX_COUNT = 5,  // shaping indices 0 (peak normalisation) .. 4
};

// Envelope peak over envelope RMS of every shaped frame, announce or bulk, in dB. Weighed on the bulk
// decoding curves at a fixed floor: within 0.2 dB of the best figure for every code rate, as deeper
// clipping costs the 3/4 and 5/6 frames more in distortion than it gains in mean power.
constexpr float TX_SHAPE_CREST_DB = 3.5f;

// Crest factor in dB of a shaping index (TX_SHAPE_CREST_DB for 1..4); 0 outside 0..4 and for 0.
float tx_shape_limit_db(int index);
// Shaping index of a bulk frame's rate index (0, 1, 2 give 2, 3, 4); 0 for anything else.
int tx_shape_bulk_mode(int rate);
// Index 1..4: envelope clip and filter over [lo_hz, hi_hz) to the crest factor, envelope peak to 1;
// any other index: peak normalisation. *scale_out (optional) gets the factor applied.
// 0, or -1 when memory runs out.
int tx_shape_frame(int index, float lo_hz, float hi_hz, float *samples, size_t count, float *scale_out);
// The same, with the RMS and the peak measured over [window_start, window_end) only.
int tx_shape_frame_window(int index, float lo_hz, float hi_hz, float *samples, size_t count,
                          uint64_t window_start, uint64_t window_end, float *scale_out);
// Announce frames: the same clip and filter to the crest factor in [centre - 135, centre + 135) Hz.
int tx_shape_announce(float centre_hz, float *samples, size_t count);
