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
