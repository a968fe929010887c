// FZevra OFDM carriage: bulk frames on the FM link as an optional lead-in tone and 1 to 64 frames,
// each one preamble symbol and one LDPC codeword (9720 bits) on the 24-carrier, 128-point geometry,
// at one of three rungs (QPSK 1/2, QPSK 5/6, 8PSK 5/6). Rendering (encoder thread), the frame and
// burst lengths (any thread), the receiver's preamble template and one frame's decoding (decoder
// workers). Every call builds its OFDM records and FEC chain in the caller's arena; outputs go to
// caller buffers of the stated capacity. Nothing here logs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/dsp/fft.h"

struct arena;

enum : int32_t {
    FZEVRA_OFDM_RUNGS = 3,
    FZEVRA_OFDM_MAX_FRAMES = 64,
    FZEVRA_OFDM_CARRIERS = 24,
    FZEVRA_OFDM_FFT_LEN = 128,
    FZEVRA_OFDM_DEFAULT_CP = 16,
};

struct fzevra_ofdm_params {
    float sample_rate;  // 12000; a record whose rate is not above 0 is refused everywhere
    int64_t cp_len;     // cyclic prefix; 0 means 16
    float lead_in_ms;   // lead-in tone, limited to 0..2000 when used
    float clip_db;      // peak clipping depth of the rendered burst
    uint32_t rx_flags;  // copied into the OFDM record (OFDM_RX_*)
};

// The defaults (12000 Hz, prefix 16, clip 6 dB, noise weighting) with the given lead-in. Returns p.
fzevra_ofdm_params *fzevra_ofdm_params_default(fzevra_ofdm_params *p, float lead_in_ms);

// The rung table: rungs 0, 1, 2 are valid. The rate index of any non-zero rung is 2; the name of an
// invalid rung is "?" and its capacity 0.
bool fzevra_ofdm_rung_valid(int32_t rung);
int32_t fzevra_ofdm_rung_code_rate(int32_t rung);
bool fzevra_ofdm_rung_is_8psk(int32_t rung);
size_t fzevra_ofdm_rung_capacity(int32_t rung);  // payload bytes: 603, 1008, 1008
const char *fzevra_ofdm_rung_name(int32_t rung);

// Lengths in samples; 0 for a missing or invalid record (or rung above 2).
size_t fzevra_ofdm_preamble_samples(const fzevra_ofdm_params *p);
size_t fzevra_ofdm_payload_symbols_rung(const fzevra_ofdm_params *p, int32_t rung);
size_t fzevra_ofdm_frame_stride_rung(const fzevra_ofdm_params *p, int32_t rung);
size_t fzevra_ofdm_frame_stride(const fzevra_ofdm_params *p);  // rungs 0 and 1
// A burst of count (1..64) frames at the listed rungs (none: all at the rung 0/1 stride), lead-in
// included; 0 when invalid.
size_t fzevra_ofdm_render_samples(const int32_t *rungs, size_t count, const fzevra_ofdm_params *p);
float fzevra_ofdm_air_ms(const int32_t *rungs, size_t count, const fzevra_ofdm_params *p);

// Renders the burst (payload i of lengths[i] bytes at rungs[i]) as real audio into out; returns the
// samples written (the burst length), 0 on any failure (the output may then be partly written).
size_t fzevra_ofdm_render(const uint8_t *const *payloads, const size_t *lengths, const int32_t *rungs,
                          size_t count, const fzevra_ofdm_params *p, float *out, size_t capacity, arena *a);
// Cuts the top clip_db of the peaks flat (when clip_db > 0), low-passes at 3 kHz with zero phase and
// scales the peak to peak. False only for missing or empty samples, a rate or peak not above 0.
bool fzevra_ofdm_modem_clip(float *samples, size_t count, float sample_rate, float clip_db, float peak);
// The complex preamble template (128 + prefix samples); 0 on failure.
size_t fzevra_ofdm_preamble_generate(const fzevra_ofdm_params *p, cf32 *out, size_t capacity, arena *a);
// Demodulates and decodes one frame whose preamble starts at in[0] (count >= the rung's stride), on
// rung or, failing that, on alt_rung (kept only when it is 0..2, differs and has the same
// modulation; negative: none). True with the payload in out, its length and the rung it decoded on.
bool fzevra_ofdm_decode_frame(const cf32 *in, size_t count, int32_t rung, int32_t alt_rung,
                              const fzevra_ofdm_params *p, uint8_t *out, size_t capacity, size_t *out_len,
                              int32_t *decoded_rung, arena *a);
