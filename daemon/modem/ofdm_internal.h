// Pieces shared by the OFDM modulator and demodulator files: constellations, the mixing frequency and
// the whole-burst analytic band mask. Internal to daemon/modem/ofdm_*.cpp.
#pragma once
#include <cmath>

#include "daemon/modem/ofdm.h"

constexpr double kOfdmTwoPi = 6.283185307179586476925;

// Bit pattern (b0 b1 b2) to 8PSK phase index, and back; adjacent indices differ in one bit.
extern const int k_psk8_gray_to_index[8];
extern const int k_psk8_index_to_bits[8];

// Mixing frequency of carrier bin 0: centre - (C + 1)/2 carrier spacings.
inline double ofdm_mix_freq(const ofdm_params *p) {
    return (double)p->centre_hz -
           (double)(p->carrier_count + 1) / 2.0 * (double)p->sample_rate / (double)p->fft_len;
}

// Bins lo .. hi + 1 of a whole-burst spectrum of L points hold the record's band.
void ofdm_band_bins(const ofdm_params *p, uint64_t *lo, uint64_t *hi);
// In place on the spectrum in burst_b: keeps the band's positive bins (doubled except 0 and L/2) and
// clears everything else, negative frequencies included.
void ofdm_analytic_mask(const ofdm_params *p);

// Soft bit limited to +-127, a NaN becoming 0.
inline float ofdm_soft_clamp(float v) {
    if (!(v == v)) return 0.0f;
    return v > 127.0f ? 127.0f : (v < -127.0f ? -127.0f : v);
}
// Appends the three max-log soft bits of an 8PSK cell (z de-rotated by the channel) times scale.
void ofdm_psk8_soft(cf32 z, float scale, float *out);
// Appends the four soft bits of a 16QAM cell at axis levels x, y (unit spacing 2) times scale.
void ofdm_qam16_soft(float x, float y, float scale, float *out);
// Working room (in complex samples of burst_b) the scattered-pilot receiver needs for u symbols.
uint64_t ofdm_sp_room(const ofdm_params *p, uint64_t u);
// The scattered-pilot receiver over u >= 2 whole symbols of the analytic signal x (count samples):
// writes u * (C - n) cells' soft bits in air order and returns their number.
size_t ofdm_sp_receive(ofdm_params *p, const cf32 *x, size_t count, uint64_t data_start, uint64_t u,
                       double f0, float *soft);
// Phase drift per symbol squared from the pilot correlations of the burst's two halves (half symbols
// each, pilots t symbols apart).
double ofdm_pilot_drift(cf32 c1, cf32 c2, uint64_t half, uint64_t t);
