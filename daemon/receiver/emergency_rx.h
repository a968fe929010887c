// The emergency receiver: turns receive audio around a detected distress frame into
// its 11 bytes. It searches the frame's frequency and timing on a decimated baseband copy, measures
// the eight tone magnitudes of the 62 symbols, derives Rician tone metrics and bit LLRs and decodes
// the emergency polar code. The soft metrics also feed the repeat combiner (emergency_combine.h).
// Each decoder worker owns one receiver (and the daemon core one more for its counters); a call
// allocates and frees its own working memory, so receivers share nothing. Buffers are the caller's.
// The counts are atomic: the core's receiver counts the outcomes of every worker's distress frames
// (emergency_rx_count) while the diagnostics read them.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "daemon/frames/emergency_frame.h"
#include "daemon/modem/fsk8.h"

enum : int32_t {
    EMERG_SYMBOLS = 62,
    EMERG_TONES = 8,
    EMERG_METRICS = EMERG_SYMBOLS * EMERG_TONES,  // 496
    EMERG_BITS = 186,                             // 184 coded bits and two padding bits
    EMERG_CODED_BITS = 184,
};

struct emergency_rx {
    float sample_rate;
    fsk_params params;  // nb8fsk_params_init for the rate, without work buffers
    std::atomic<uint64_t> decoded;
    std::atomic<uint64_t> failures;
};

// What one decode found; bit_errors is 184 when nothing was decoded.
struct emergency_rx_report {
    uint32_t bit_errors = 184;
    float llr_mean = 0.0f;    // mean |ratio LLR| of emsoft_llr_today, 0..127
    float offset_hz = 0.0f;   // frequency offset the frame was demodulated at
    int32_t time_offset = 0;  // frame start minus the buffer's centred start, samples
};

enum : int32_t { EMERG_BASEBAND_MAX = 4096 };  // decimated samples of a buffer of up to 131072

// A copy's audio as the frequency search saw it: moved to the centre bin and decimated by 32, with
// the search's own frame (hint, half-width, how the start moves with the frequency, the centred
// start in full-rate samples). len 0 when not kept.
struct emergency_baseband {
    int32_t len;
    double rate, centre;
    int32_t dsps;  // decimated samples per symbol
    double hint, half_width, coupling, nominal;
    cf32 x[EMERG_BASEBAND_MAX];
};

// What a copy keeps for reading it coherently again together with other copies of its frame:
// its tone correlations, their noise and the tones they were taken at (the measured offset), and
// its baseband for searching the frequency together with the others.
struct emergency_coherent {
    fsk_params at;  // without work buffers
    double noise;
    cf32 corr[EMERG_METRICS];
    emergency_baseband bb;
};

// The soft output for the repeat combiner (the caller allocates it).
struct emergency_soft_frame {
    bool valid;
    float snr;  // linear signal energy per symbol over noise energy per tone
    float metrics[EMERG_METRICS];
    bool coherent;  // coh holds the copy's correlations (kept when it did not decode by its tones)
    emergency_coherent coh;
};

// The receiver for a sample rate, or null (logged) when memory fails.
emergency_rx *emergency_rx_create(float sample_rate);
void emergency_rx_destroy(emergency_rx *rx);  // null ignored; logs the two counts

// Decodes the frame centred in samples[count]. hint_hz: offset from the nominal tones;
// half_width_hz <= 0 means 24; pinned: the candidate's start does not move with its frequency.
// Returns 1 with out[11] and *out_len 11 when decoded, else 0 (out zeroed, *out_len 11 after a
// decode attempt). report and soft are optional.
int emergency_rx_decode_soft(emergency_rx *rx, const float *samples, size_t count, float hint_hz, float half_width_hz,
                             bool pinned, uint8_t *out, size_t *out_len, emergency_rx_report *report,
                             emergency_soft_frame *soft);
// Reads one frame cut at its start (62 symbols of real audio at at's rate, tones at at's centre):
// the tone metrics, and when they find no codeword the coherent reading. Returns 1 with out[11]
// and the LLRs decoded in llr_used[186], 0 when nothing decoded, -1 when the frame could not be
// read (logged). llr_mean (optional) gets the quality figure; soft (optional) what the combiner
// keeps.
int emergency_rx_read_frame(const float *x, const fsk_params *at, uint8_t *out, float *llr_used,
                            float *llr_mean, emergency_soft_frame *soft);
int emergency_rx_decode_ex(emergency_rx *rx, const float *samples, size_t count, float hint_hz, float half_width_hz,
                           bool pinned, uint8_t *out, size_t *out_len, emergency_rx_report *report);
int emergency_rx_decode_hint(emergency_rx *rx, const float *samples, size_t count, float hint_hz, uint8_t *out,
                             size_t *out_len, emergency_rx_report *report);
int emergency_rx_decode(emergency_rx *rx, const float *samples, size_t count, uint8_t *out, size_t *out_len);
void emergency_rx_get_stats(const emergency_rx *rx, uint64_t *decoded, uint64_t *failures);
// Counts one distress frame decoded, or one that failed, whatever read it (any thread; null ignored).
void emergency_rx_count(emergency_rx *rx, bool decoded);
// Coarse frequency trials a decode with this search half-width makes (97 for 24 Hz or <= 0).
int emergency_rx_coarse_trials(float half_width_hz);

// Soft helpers, all over 62 symbols of 8 tones (symbol-major) and 186 LLRs (positive favours 0).
// Tone metrics log I0(magnitude * 2 sqrt(S) / N); snr (optional) gets S / N.
void emsoft_metrics(const float *mags, float *metrics, float *snr);
void emsoft_llr_from_metrics(const float *metrics, float *llr);
void emsoft_llr_from_mags(const float *mags, float *llr);  // the two above
// Ratio LLRs of the energies, 30 per natural-log unit, clamped to +-127.
void emsoft_llr_today(const float *mags, float *llr);
double emsoft_log_i0(double x);  // Abramowitz and Stegun 9.8.1 / 9.8.2
void emsoft_metrics_add(float *a, const float *b);
void emsoft_llr_add(float *a, const float *b);
float emsoft_mean_abs(const float *llr);  // over the first 184
// What is known of a frame before it is read: the tones each symbol's known bits allow (none when
// any is false). A call identified by one of its frames tells the header of its others.
struct emsoft_known {
    bool any;
    bool allowed[EMERG_METRICS];
};
// The frame's first two bytes (index and count, identity) known: their 16 coded bits fix a bit of
// the tone of the symbols that carry them.
void emsoft_known_header(uint8_t byte0, uint8_t byte1, emsoft_known *known);
// Takes the tones known not sent out of metrics (62 x 8, summed log-likelihoods): each falls 30 under
// its symbol's likeliest allowed tone, so it neither picks the tone nor weighs in the bits. Null
// (or nothing known) leaves them.
void emsoft_known_apply(const emsoft_known *known, float *metrics);
// Decodes copies of one frame read coherently together: each symbol's tone is chosen from the
// summed tone metrics (the copies' joint non-coherent reading), each copy's carrier phase is read
// through those tones, and the copies' coherent log-likelihoods are added; the choice is made
// again once from the sum. True with out[11] (and the LLRs decoded in llr_used[186], optional)
// when the polar code passes.
// Copies of one station's frame share its frequency offset: searches it over all copies'
// basebands at once (each copy's start moving with the frequency as in its own search), reads
// every copy at the common offset and decodes their summed tone metrics, then their joint coherent
// reading. True with out[11] when the polar code passes; false also when a copy kept no baseband.
// known (optional): what is known of the frame, applied to every reading's metrics.
bool emsoft_decode_joint_search(const emergency_coherent *const *copies, int n, uint8_t *out,
                                const emsoft_known *known = nullptr);
bool emsoft_decode_coherent_joint(const float *metrics_sum, const emergency_coherent *const *copies, int n,
                                  uint8_t *out, float *llr_used = nullptr, const emsoft_known *known = nullptr);

// Encoders: 11 data bytes in, 186 bit values (0/1) out, the last two 0.
void emsoft_encode_polar(const uint8_t *data, uint8_t *bits);
void emsoft_encode_rs(const uint8_t *data, uint8_t *bits);
// Decoders: 184 LLRs in, 11 bytes out; true on success.
bool emsoft_decode_polar(const float *llr, uint8_t *out);
// The same for the summed LLRs of copies read together (a list of 32 paths instead of 8).
bool emsoft_decode_polar_joint(const float *llr, uint8_t *out);
bool emsoft_decode_hard(const float *llr, uint8_t *out);
bool emsoft_decode_chase(const float *llr, int chase_bits, uint8_t *out);
