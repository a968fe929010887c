// The station's announce demodulator for tests, benchmarks and the chansim tool, over a plain
// buffer of 12000 Hz audio: a sync search for plain buffers finds the likeliest start (the station
// itself finds syncs with its receiver's detector), the phase and offset are measured on the sync
// as that detector does, and the full demodulator (plain step, wide offset, equaliser and tracker,
// re-search) decodes. Any thread; each thread decodes on an arena of its own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/dsp/fft.h"

struct ann_rx_result {
    bool ok = false;
    uint8_t frame[11] = {};
    long start = -1;       // burst start sample used
    float sync_hz = 0.0f;  // frequency offset measured on the sync
    float sync_phase = 0.0f;  // carrier phase measured on the sync at the start given
    float hunt_hz = 0.0f;  // offset the demodulator measured (NaN when its stage measures none)
    int recovery = 0;      // 0 when the plain step decoded, else the stage that did (announce_rx_outcome)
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
// Searches audio[n] for the sync on carrier_hz and decodes at the strongest candidate.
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
