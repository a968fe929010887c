// The FEC chain of bulk frames: a byte payload is padded to the k data bits of the 9720-bit LDPC
// code with a recognisable pattern, encoded systematically and spread by a 5 x 1944 interleaver
// into 1215 bytes; 9720 soft values come back as the payload with the padding stripped. Used by
// the bulk encoder, the decoder workers and the FZevra OFDM carriage, each with its own chain on
// one thread at a time. The chain and its coders live in the arena given at creation; scratch and
// any output buffer the chain must allocate come from the work arena (or the chain's arena).
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/byte_array.h"
#include "daemon/dsp/interleaver.h"
#include "daemon/dsp/ldpc.h"

enum : uint32_t {
    FEC_CODEWORD_BITS = 9720,
    FEC_CODEWORD_BYTES = 1215,
    FEC_INTERLEAVER_ROWS = 5,
    FEC_RATE_COUNT = 3,
    FEC_PI_DIGITS_LEN = 205,
};

// The padding pattern, used cyclically: a zero and the first 293 digits of pi two to a byte,
// then 58 fixed bytes. Bit i is bit (7 - i mod 8) of byte (i div 8) mod 205.
extern const uint8_t PI_DIGITS[FEC_PI_DIGITS_LEN];

struct fec_chain {
    uint32_t rate;
    ldpc_encoder *encoder;
    ldpc_decoder *decoder;
    interleaver *il;
    arena *owner;
    ldpc_encoder *encoders[FEC_RATE_COUNT];
    ldpc_decoder *decoders[FEC_RATE_COUNT];
    interleaver *interleavers[FEC_RATE_COUNT];
    arena *work_arena;
};

struct fec_decode_result {
    uint8_t converged;      // 1 when every parity check held
    uint8_t padding_found;  // 1 when the payload is shorter than the code's capacity
    int32_t iterations;     // 1 .. 15, or -1
};

// nullptr without an arena or for a rate other than 0, 1, 2.
fec_chain *fec_chain_create(int rate, arena *a);
void fec_chain_destroy(fec_chain *chain);
// False (chain unchanged) for a missing chain, an unknown rate or a failed creation.
bool fec_chain_set_rate(fec_chain *chain, int rate);
void fec_chain_set_work_arena(fec_chain *chain, arena *work);
// Payload of at most ceil(k/8) bytes into 1215 coded bytes (output length 1215).
bool fec_chain_encode(fec_chain *chain, const byte_array *payload, byte_array *output);
// The first 9720 of count soft values (count >= 9720) back to the payload. True whenever a payload
// was delivered, converged or not; result (optional) tells which.
bool fec_chain_decode_q(fec_chain *chain, const int8_t *soft, size_t count, byte_array *output,
                        fec_decode_result *result);
bool fec_chain_decode(fec_chain *chain, const int8_t *soft, size_t count, byte_array *output);
// (n - k) / k of the current rate; 0 for no chain.
float fec_chain_get_overhead(const fec_chain *chain);
