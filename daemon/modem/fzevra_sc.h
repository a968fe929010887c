// FZevra single-carrier carriage: 1 to 16 blocks of 11 bytes (announce or emergency frames) as an
// optional lead-in tone, a 128-bit QPSK sync word and one to six LDPC(648, rate 1/2) codeword slots
// at 1200 Bd. Rendering runs on the transmitter's encoder thread; the time and span helpers are
// called from anywhere; the receiver builds the sync template once; decoder workers decode.
// Every function is reentrant: scratch comes from the caller's arena (decoders reset it to where
// it was on entry), outputs go to caller buffers of the stated capacity. Nothing here logs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/dsp/fft.h"
#include "daemon/modem/fzevra_render_params.h"

struct arena;

enum : uint32_t {
    FZEVRA_BLOCK_BYTES = 11,
    FZEVRA_MAX_BLOCKS = 16,
    FZEVRA_MAX_SLOTS = 6,
    FZEVRA_BLOCKS_PER_SLOT = 3,
    FZEVRA_KIND_NORMAL = 0x0000,
    FZEVRA_KIND_EMERGENCY = 0x9B5D,
};

// The 128 sync bits (byte 0 first, most significant bit first) and the 36 fill bits closing every
// codeword's information block (the first 36 bits of these 8 bytes).
extern const uint8_t FZEVRA_SYNC_BYTES[16];
extern const uint8_t FZEVRA_PI_FILL[8];

// Sample counts derived from the parameters.
struct fzevra_geom {
    uint64_t sps;         // samples per symbol (10)
    uint64_t filter_len;  // pulse length, 8 * sps + 1
    uint64_t sync_len;    // 80 * sps + 2: 64 sync symbols, pulse tails, 2
    uint64_t slot_len;    // 340 * sps + 2: one codeword's 324 symbols, pulse tails, 2
    uint64_t lead_len;    // lead-in, lead_ms clamped to 0 .. 2000
};

// False for a rate that is not above 0, not finite, or samples per symbol rounding to 0.
bool fzevra_geom_init(fzevra_geom *g, const fzevra_render_params *p);

// Renders k (1..16) blocks of 11 bytes as real audio; returns the samples written
// (lead + sync + ceil(k/3) slots) or 0 on any failure (a partial output is then to be discarded).
size_t fzevra_carriage_render(const uint8_t *blocks, size_t k, const fzevra_render_params *p, float *out,
                              size_t capacity, arena *a);
// The emergency burst: k of 1 to 3 (one codeword) carrying the emergency kind word.
size_t fzevra_carriage_render_emergency(const uint8_t *blocks, size_t k, const fzevra_render_params *p,
                                        float *out, size_t capacity, arena *a);
// Parameters for an emergency burst: those given, at 1200 Bd. Returns out.
fzevra_render_params *fzevra_emergency_carriage_params(fzevra_render_params *out,
                                                       const fzevra_render_params *in);

// Burst length in samples; 0 for k outside 1..16 or bad parameters.
size_t fzevra_carriage_render_samples(size_t k, const fzevra_render_params *p);
// Burst length in ms; 0 for k outside 1..16 or bad parameters.
float fzevra_carriage_air_ms(size_t k, const fzevra_render_params *p);
// Samples from the end of the sync to the end of the burst; 0 for k outside 1..16 or bad parameters.
size_t fzevra_carriage_span_from_sync(size_t k, const fzevra_render_params *p);
// Whole ms from the start of the sync to the end of n (1..6) slots; 0 otherwise.
uint32_t fzevra_carriage_dispatch_ms(size_t n, const fzevra_render_params *p);
size_t fzevra_carriage_codeword_stride(const fzevra_render_params *p);  // slot length, or 0
size_t fzevra_carriage_payload_offset(const fzevra_render_params *p);   // always 0

// Count byte: slots (1..6) in bits 7-5, blocks of this codeword (0..3) in bits 1-0.
uint8_t fzevra_count_byte_pack(unsigned slots, unsigned blocks);
// False (outputs untouched) for a slot field of 0 or 7 or any of bits 4-2 set; outputs optional.
bool fzevra_count_byte_unpack(uint8_t byte, unsigned *slots, unsigned *blocks);

// Complex sync template (phase 0 at its first sample); returns its length (sync_len) or 0 when the
// capacity is short or the parameters are bad.
size_t fzevra_sync_generate(const fzevra_render_params *p, cf32 *out, size_t capacity);

// Decoding. Input: complex samples whose real parts are the received audio, the first at the first
// sample after the sync; phase: the carrier phase there. Blocks go to out, capacity in blocks.
// Burst decode with tracking; emergency bursts accepted. Outputs optional, reset first to 0, 0, NaN:
// emergency (1 for the emergency kind word), slots (from the first codeword), snr_db (estimate).
size_t fzevra_carriage_decode_burst_k(const cf32 *in, size_t count, const fzevra_render_params *p,
                                      float phase, uint8_t *out, size_t capacity, arena *a,
                                      uint8_t *emergency, uint64_t *slots, float *snr_db);
size_t fzevra_carriage_decode_burst_kind(const cf32 *in, size_t count, const fzevra_render_params *p,
                                         float phase, uint8_t *out, size_t capacity, arena *a,
                                         uint8_t *emergency);
// As above; an emergency burst gives 0.
size_t fzevra_carriage_decode_burst(const cf32 *in, size_t count, const fzevra_render_params *p, float phase,
                                    uint8_t *out, size_t capacity, arena *a);
// Each slot at its nominal timing, no tracking; normal bursts only.
size_t fzevra_carriage_decode_burst_fixed(const cf32 *in, size_t count, const fzevra_render_params *p,
                                          float phase, uint8_t *out, size_t capacity, arena *a);
// True when the first codeword decodes with a slot count of 1 to 6 (written to slots when given).
bool fzevra_carriage_peek_burst_k(const cf32 *in, size_t count, const fzevra_render_params *p, float phase,
                                  arena *a, uint64_t *slots);
// One codeword at nominal timing into out (room for 3 blocks): its block count, or -1 on failure.
// The plain form refuses the emergency kind; the _kind form reports it.
int fzevra_carriage_decode_codeword(const cf32 *in, size_t count, const fzevra_render_params *p, float phase,
                                    uint8_t *out, arena *a);
int fzevra_carriage_decode_codeword_kind(const cf32 *in, size_t count, const fzevra_render_params *p,
                                         float phase, uint8_t *out, arena *a, bool *emergency);
