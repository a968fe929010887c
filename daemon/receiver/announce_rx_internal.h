// The announce demodulator's stages and what they share: the burst layout, the matched filter,
// the reference waveforms of the known symbols (one set per carrier, shared by every worker),
// the start search, the wide offset check, the equaliser and the symbol tracker. Decoder worker
// threads; scratch from the caller's arena, rewound before each call returns.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/dsp/fft.h"

struct arena;

enum : int32_t {
    ANN_RX_SPS = 60,            // samples per symbol at 12000 Hz
    ANN_RX_SYMBOLS = 124,
    ANN_RX_SPAN = 7920,         // samples a burst takes from its start
    ANN_RX_HALF_PULSE = 240,    // symbol i's pulse centre lies at start + 240 + 60 i
    ANN_RX_RRC_TAPS = 481,
    ANN_RX_SOFT = 184,
    ANN_RX_TMPL_SEGMENTS = 5,
    ANN_RX_TMPL_CACHE = 8,
};

// One carrier's reference waveforms of the known parts (two sync halves, three mid-ambles).
// Owned by the process-wide cache; never changed once counted.
struct announce_template_set {
    float carrier_hz;
    int32_t segment_count;
    cf32 *waveform[ANN_RX_TMPL_SEGMENTS];
    int64_t offset[ANN_RX_TMPL_SEGMENTS];  // first sample counted from the burst start
    int64_t length[ANN_RX_TMPL_SEGMENTS];
};

// Symbol positions, kinds and known values of a burst, built on the stack by a stage.
struct announce_layout {
    int32_t count;
    int32_t position[ANN_RX_SYMBOLS];    // pulse centre from the start
    int32_t kind[ANN_RX_SYMBOLS];        // ANN_KIND_SYNC, ANN_KIND_DATA or ANN_KIND_MIDAMBLE
    int32_t data_index[ANN_RX_SYMBOLS];  // 0..91 for data symbols
    cf32 known[ANN_RX_SYMBOLS];          // zero for data symbols
};

void announce_layout_build(announce_layout *layout);
// The unit-energy root-raised-cosine matched filter (481 taps), built once.
const float *announce_rrc_taps();

// The cached template set of a carrier, built on first use; null when it cannot be built or
// eight other carriers fill the cache.
const announce_template_set *announce_templates(float carrier_hz);
// Forgets every cached set and frees it, for a test that counts the cache's places whatever ran
// before it in the process; no decode may run meanwhile, and no set it returned may be kept.
void announce_templates_forget();
bool templates_build(announce_template_set *set, float carrier_hz);

// The start search; quality_out (optional) gets the first start's peak-to-mean ratio, 0 if none.
int search_starts(arena *a, const float *samples, int64_t count, int64_t lo, int64_t hi, int max_starts,
                  float carrier_hz, float offset_hz, int64_t *starts_out, float *quality_out);
// Offset of up to about +-150 Hz from the fourth-power line of x[n <= 8192] (analytic, band-passed
// around carrier_hz); false when there is no clear line or a steady tone makes it.
bool wide_offset(arena *a, const cf32 *x, size_t n, float carrier_hz, float *offset_out, float *ratio_out);

// Equaliser on the baseband x[n] whose burst starts at index s0; writes 184 soft values.
void eq_on_bb(arena *a, const cf32 *x, size_t n, int64_t s0, float *soft);
// Decision-directed tracker on the 124 matched-filter outputs y; true with a frame.
bool track_decode(const cf32 *y, uint8_t *frame_out);
