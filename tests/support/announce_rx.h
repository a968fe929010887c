// A small announce receiver for tests, benchmarks and the chansim tool: finds the sync in real
// 12000 Hz audio, measures its phase and frequency, runs the PSK demodulator with the announce
// settings (hunt scored by the announce code fit) and soft-decodes the air block. It stands in
// for the station's receiver, which has its own detector. Any thread; nothing shared.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/dsp/fft.h"

struct ann_rx_result {
    bool ok = false;
    uint8_t frame[11] = {};
    long start = -1;       // burst start sample used
    float sync_hz = 0.0f;  // frequency offset measured on the sync
    float hunt_hz = 0.0f;  // residual offset found by the demodulator's hunt
    int recovery = 0;
    size_t soft_count = 0;
};

// Fit function of the announce demodulator: the unflagged symbols (ctx: 104 flag bytes) taken as
// soft pairs, scored by the announce code fit (mode 1: SC fit; mode 0: list fit with the bar).
float ann_rx_fit(const cf32 *symbols, size_t count, int mode, float best, void *ctx);

struct psk_params;
// Fills p with the announce demodulator settings on carrier_hz, starting from phase0 (the sync's
// phase): QPSK, sync skip, hunt over the known pilots scored by ann_rx_fit. freq_out is left null.
void ann_rx_params(psk_params *p, float carrier_hz, float phase0);

// Demodulates and decodes a burst starting at sample start of audio[n] (start from a detector),
// with the carrier phase and offset measured on its sync.
bool ann_rx_decode_at(const float *audio, size_t n, float carrier_hz, long start, ann_rx_result *r);
// Searches audio[n] for the sync on carrier_hz and decodes at the strongest candidates (up to 3).
bool ann_rx_decode(const float *audio, size_t n, float carrier_hz, ann_rx_result *r);
// Renders an 11-byte frame as the real burst (ANN_BURST_SAMPLES values) on carrier_hz; 0 or -1.
int ann_rx_render(const uint8_t *frame, float carrier_hz, float *out);

// One trial of the announce operating-point measurements (the SNR curve and the counted decode
// test): seed draws a random frame on a random announce slot, a carrier offset within +-10 Hz, any
// phase and a fractional start; the burst passes the channel simulator at snr_db with the given
// fading, with 0.3 s of noise either side; the receiver searches the sync (at_start: is given the
// true start). noise_only leaves the burst out, keeping the noise at its level.
struct ann_rx_trial_params {
    double snr_db = 0.0;
    int fading = 0;  // chansim_fading
    bool at_start = false;
    bool noise_only = false;
};
// True when the frame comes back intact (noise_only: when anything decodes, a false decode).
// *decode_seconds (optional) gets the receiver's time alone.
bool ann_rx_trial(const ann_rx_trial_params *t, uint64_t seed, double *decode_seconds);
