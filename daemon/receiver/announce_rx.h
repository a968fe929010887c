// The announce demodulator: turns one detected announce burst into its 11-byte frame by plain
// demodulation, then a wide carrier-offset retry, the equaliser and symbol tracker, and a start
// re-search, each judged only by the polar code's CRC. Called by the decoder workers, several at
// once; each caller owns its psk_params, arena and report. Logs and posts nothing.
#pragma once
#include <cstddef>
#include <cstdint>

struct arena;
struct psk_params;

enum announce_rx_outcome : int32_t {
    ANN_RX_NONE = 0,
    ANN_RX_PLAIN = 1,
    ANN_RX_EQUALIZER = 2,
    ANN_RX_START_SEARCH = 3,
    ANN_RX_TRACKER = 4,
    ANN_RX_WIDE_OFFSET = 5,
};

// How one decode went; rewritten from its initial values by every announce_rx_decode.
struct announce_rx_report {
    int32_t outcome;       // announce_rx_outcome
    int32_t eq_tries;      // second-stage runs (equaliser, then tracker)
    int32_t search_tries;  // start re-searches run
    int32_t track_tries;   // equaliser decodes that failed and handed over to the tracker
    float offset_hz;       // offset of a plain or wide-offset decode; NaN otherwise
    float wide_offset_hz;  // offset the wide check measured; NaN when none
    float line_ratio;      // the wide check's line-to-median ratio
    float start_quality;   // peak-to-mean ratio of the start search at the wide offset
    int32_t wide_tries;    // wide-offset start lists accepted for trying
    float llr_mean;        // mean |soft| of the first plain decode
    int64_t start;         // start sample (in the caller's buffer) of the successful decode
};

// Decodes the burst detected at samples[start] (phase in radians at start, offset in Hz from the
// lane carrier of params) into frame_out[11]. lower: the smallest start a re-search may take.
// params: the lane's psk_params (announce fields are set here; carrier restored on return).
// arena: scratch, rewound before return. report may be null. False when nothing decoded.
bool announce_rx_decode(psk_params *params, arena *a, const float *samples, int64_t count, int64_t start,
                        int64_t lower, float phase, float offset, uint8_t *frame_out,
                        announce_rx_report *report);

// A reliable large offset of the sender: NaN unless the wide check was convincing (ratio >= 16,
// start quality >= 2.2); +infinity from 90 Hz on; else the offset in Hz.
float announce_rx_notice_hz(const announce_rx_report *report);
// The stream position of the start used: base + found - given, or base when that is negative.
int64_t announce_rx_frame_sync(int64_t base, int64_t found, int64_t given);

// Sets the announce fields of params as the plain step does (freq_out left null).
void announce_rx_setup(psk_params *params);
// One stage alone, for tools and tests: the equaliser, or the tracker, at the given start.
bool announce_eq_try(arena *a, const float *samples, int64_t count, int64_t start, float carrier, float offset,
                     uint8_t *frame_out);
bool announce_track_try(arena *a, const float *samples, int64_t count, int64_t start, float carrier,
                        float offset, uint8_t *frame_out);
// Up to max_starts likely burst starts within [lo, hi] at carrier_hz + offset_hz, best first.
int announce_search_starts(arena *a, const float *samples, int64_t count, int64_t lo, int64_t hi, int max_starts,
                           float carrier_hz, float offset_hz, int64_t *starts_out);
