// Soft-decision decoding of the RS(23,11) emergency code (same code as rs.h: byte k of the block
// is the symbol at position 232 + k): a Chase search over the least reliable bits with erasure of
// the least reliable bytes, an errors-and-erasures decoder per trial, a false-acceptance model and
// the candidate closest to the soft values. Any thread: tables are built once on first use and
// read-only afterwards; every call keeps its state on the stack. Soft value 8k + s is bit s (MSB
// first) of byte k; negative means 1.
#pragma once
#include <cstdint>

enum : int {
    RS_SOFT_BITS = 184,
    RS_SOFT_BYTES = 23,
    RS_SOFT_MAX_CHASE_BITS = 16,
    RS_SOFT_MAX_ERASURES = 12,
};

struct rs_soft_config {
    int32_t chase_bits;        // least reliable bits flipped, clamped to 0 .. 16
    int32_t max_erasures;      // least reliable bytes erased, at most 12; below 2: none
    float max_distance_ratio;  // > 0: reject a winner farther than this share of all reliability
    double max_false_accept;   // > 0: accept a decoding only if its false-acceptance chance is at most this
};

struct rs_soft_stats {
    int32_t attempts;
    int32_t accepted;
    float best_distance;
    int32_t bit_flips;
};

// True with out[23] written when a block was decoded; stats (optional) are written either way.
bool rs_soft_decode_23_11(const float *soft, const rs_soft_config *config, uint8_t *out,
                          rs_soft_stats *stats);
// Errors-and-erasures decoding of block[23] in place: bytes changed, or -1 (block untouched) when
// it cannot be decoded or an erasure position is outside 0..22 or repeated.
int rs_ea_decode_23_11(uint8_t *block, const int *erasures, int count);
// 1 when all twelve syndromes of block[23] are zero, else 0.
int rs_soft_is_codeword(const uint8_t *block);
// False-acceptance chance of a decoding with e erasures and t further errors (e 0..12, t 0..6).
double rs_soft_false_accept(int erasures, int errors);
