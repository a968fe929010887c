// Short polar codes of the announce and emergency channels: 11 data bytes plus a CRC form
// the information bits of a 256-position polar code shortened to 184 coded bits (23 bytes).
// Construction, systematic encoding, CRC-aided list decoding and the fit measures that judge
// whether soft values are a codeword at all. Called by the announce frame codec, the receiver's
// decoder workers, the emergency channel and transmission rendering, from any thread: the two
// fixed codes are built once on first use and shared read-only; every call keeps its own
// working state and the caller owns every buffer. LLRs: float, positive favours bit 0,
// 184 values in air order.
#pragma once
#include <cstdint>

enum : int32_t {
    POLAR_SHORT_N = 256,         // mother length
    POLAR_SHORT_E = 184,         // coded bits sent (positions 0..183)
    POLAR_SHORT_DATA_BITS = 88,  // 11 data bytes
    POLAR_SHORT_DATA_BYTES = 11,
    POLAR_SHORT_AIR_BYTES = 23,
    POLAR_SHORT_MAX_LIST = 32,
};

// One code. Read-only once built; the fixed codes live for the whole process.
struct polar_short_code {
    int32_t crc_bits;                   // 0, 11, 16 or 24
    int32_t k;                          // information bits: 88 + crc_bits
    uint8_t frozen[POLAR_SHORT_N];      // 1 frozen (always 0), 0 information
    int16_t info_pos[POLAR_SHORT_N];    // information positions ascending, first k used
    int16_t parity_pos[POLAR_SHORT_E];  // frozen positions below 184 ascending, first 184-k used
    const uint16_t *air_perm;           // air bit j = systematic bit air_perm[j]; null = identity
};

// The announce code (no air permutation). Built with the emergency code on the first call.
const polar_short_code *polar_short_announce();
// The emergency code (same information set, bits reordered on air).
const polar_short_code *polar_short_emergency();

// Fills a caller-owned code by Gaussian-approximation construction at the design SNR;
// 0, or -1 (record untouched) for a null code or crc_bits not 0, 11, 16 or 24.
int polar_short_setup(polar_short_code *code, int32_t crc_bits, float design_snr_db);

// The CRC register of the code's length over the 88 data bits of data[11] (MSB first, preset
// all ones, no reflection, no final XOR); 0 when the code has no CRC.
uint32_t polar_short_crc(const polar_short_code *code, const uint8_t *data);

// Encodes data[11] into bits[184], one bit (0/1) per byte, in air order.
void polar_short_encode(const polar_short_code *code, const uint8_t *data, uint8_t *bits);
// As polar_short_encode, packed MSB first into out[23] (all 23 bytes written).
void polar_short_encode_bytes(const polar_short_code *code, const uint8_t *data, uint8_t *out);

// CRC-aided list decoding of llrs[184] with list size clamped to 1..32. True and out[11] filled
// when a surviving path passes the CRC; false (out untouched) when none does or memory fails.
bool polar_short_decode(const polar_short_code *code, const float *llrs, int list_size, uint8_t *out);
// Hard decoding of a 23-byte air block (bits become LLRs of +-4, list size 8); as above.
bool polar_short_decode_bytes(const polar_short_code *code, const uint8_t *in, uint8_t *out);

// Fit measures: the correlation F of the LLRs with a codeword a decoder finds (no CRC check);
// at most the sum of |llr|. -infinity means no fit was obtained.
// Plain successive cancellation; never fails.
float polar_short_sc_fit(const polar_short_code *code, const float *llrs);
// Best F over the surviving paths of the list decoder; -infinity when memory fails.
float polar_short_best_fit(const polar_short_code *code, const float *llrs, int list_size);
// Fast list decoder (rate-0/rate-1 nodes) that gives up with -infinity once no path can
// reach the bar any more; a bar of -infinity means no bar. A fit below the bar can be returned.
float polar_short_list_fit_bar(const polar_short_code *code, const float *llrs, int list_size, float bar);
// polar_short_list_fit_bar without a bar.
float polar_short_list_fit(const polar_short_code *code, const float *llrs, int list_size);
