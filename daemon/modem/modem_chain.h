// One view over the daemon's modems by modem mode number: a tagged parameter record, bits per
// symbol and symbol rate by mode, a burst modulator and demodulator that chain the tone preamble
// with modem segments, and the spectral regions (emergency, announce, bulk) with a frame-duration
// estimate. Any thread; reentrant. Parameters and demodulated bits live in the caller's arena.
// The values here are the modem layer's own and are not tied to the channel plans.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/dsp/fft.h"
#include "daemon/modem/fsk8.h"
#include "daemon/modem/ofdm.h"
#include "daemon/modem/psk.h"

struct arena;

enum : int32_t {
    MODEM_MODE_NB8FSK = 0,
    MODEM_MODE_BPSK = 1,  // named "UNKNOWN" by modem_mode_name
    MODEM_MODE_QPSK = 2,
    MODEM_MODE_8PSK = 3,
    MODEM_MODE_OFDM = 4,
    MODEM_BURST_MAX_SEGMENTS = 16,
    MODEM_CHAIN_PREAMBLE_MS = 100,
};

constexpr float MODEM_CHAIN_PREAMBLE_HZ = 1500.0f;

struct modem_params {
    int32_t mode;
    union {
        fsk_params fsk;    // mode 0
        psk_params psk;    // modes 1 to 3
        ofdm_params ofdm;  // mode 4: 12000 Hz, 50 Hz spacing, 28 carriers
    } params;              // only the mode's member is meaningful; all zero for other modes
};

// Up to 16 segments behind one preamble.
struct modem_burst {
    int32_t modes[MODEM_BURST_MAX_SEGMENTS];
    const uint8_t *bits[MODEM_BURST_MAX_SEGMENTS];  // one bit per byte
    uint64_t nbits[MODEM_BURST_MAX_SEGMENTS];
    uint64_t segment_count;  // 0 .. 16
};

enum : int32_t {
    SPECTRAL_EMERGENCY = 0,
    SPECTRAL_ANNOUNCE = 1,
    SPECTRAL_BULK = 2,
};

struct spectral_region {
    int32_t region;  // SPECTRAL_*
    float center_hz;
    float bandwidth_hz;
    int32_t mode;       // modem mode
    int32_t fec_index;  // 0, 1, 2: coding overhead 2.0, 1.33, 1.2; others 1.0
    union {
        float rate_hz;  // mode 0: symbol rate
        int32_t count;  // modes 1 to 3: symbol rate; mode 4: carriers
    } rate_or_carriers;
    float shape_param;     // 8-FSK tone spacing, PSK roll-off or OFDM symbol rate
    float guard_fraction;  // OFDM guard fraction, else 0
};

// Zeroes out, sets up the mode's parameters at 12000 Hz (scratch for 192 bits, or the OFDM symbol
// buffers, in the arena) and stores the mode. Returns out.
modem_params *modem_params_init(modem_params *out, uint32_t mode, arena *a);
// Forgets the mode's parameters; nothing for a null record.
void modem_params_free(modem_params *p);
int32_t modem_bits_per_symbol(uint32_t mode);
float modem_symbol_rate(uint32_t mode);
const char *modem_mode_name(uint32_t mode);

// Samples modulate_burst writes for the burst (preamble plus segments); 0 for a null burst or
// more than 16 segments.
size_t modulate_burst_len(const modem_burst *burst);
// The tone preamble, then each segment: 8-FSK for mode 0, PSK for modes 2 and 3, nothing for the
// others. Returns the samples written; 0 for missing arguments, more than 16 segments or a
// capacity below modulate_burst_len.
size_t modulate_burst(const modem_burst *burst, cf32 *out, size_t out_capacity, arena *a);
// Finds the tone preamble in input[count], removes its frequency offset and reads the rest as one
// 8-FSK segment into result (bits in the arena). 1 when a burst was found and demodulated, else 0.
int demodulate_burst(const cf32 *input, size_t count, modem_burst *result, arena *a);

// Region record of the table; override selects EMERGENCY whatever the number. Returns out.
spectral_region *spectral_region_select(spectral_region *out, int32_t region, bool override);
const char *spectral_region_name(int32_t region);
// Estimated air time in ms of a frame of payload_bytes, with a 177 ms preamble; 0 for null.
float spectral_region_estimate_duration(const spectral_region *r, uint64_t payload_bytes);
float spectral_region_bandwidth(const spectral_region *r);
// Whether freq_hz lies in the region's range (both ends included); false for other numbers.
bool spectral_region_contains_freq(int32_t region, float freq_hz);
