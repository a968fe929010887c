// Block interleaver and bit utilities of the coded paths: the FEC chain spreads every 9720-bit
// codeword with a 5 x 1944 interleaver, and the FZevra single-carrier carriage uses the same
// interleaver and bit helpers directly. Any thread; the interleaver record lives in the caller's
// arena and is read-only after creation. Bit arrays hold one bit per byte (0 or 1).
#pragma once
#include <cstddef>
#include <cstdint>

struct arena;

enum : uint32_t {
    INTERLEAVER_MAX_ROWS = 32,
    INTERLEAVER_MAX_SIZE = 65535,
};

struct interleaver {
    uint16_t rows;  // at most 32
    uint16_t cols;
    uint16_t size;  // rows * cols
    arena *owner;
};

// nullptr for 0 rows or columns, no arena, or more than 65535 cells; rows above 32 become 32.
interleaver *interleaver_create(uint32_t rows, uint32_t cols, arena *a);
void interleaver_destroy(interleaver *il);
// Written by rows, read by columns: out[j*rows + i] = in[i*cols + j]; deinterleave is the inverse.
void interleaver_interleave(const interleaver *il, const uint8_t *in, uint8_t *out);
void interleaver_deinterleave(const interleaver *il, const uint8_t *in, uint8_t *out);
void interleaver_interleave_soft(const interleaver *il, const int8_t *in, int8_t *out);
void interleaver_deinterleave_soft(const interleaver *il, const int8_t *in, int8_t *out);
// The first of 8, 7, .., 2 that divides n, else 1.
uint32_t interleaver_depth_for_n(uint32_t n);

// count bits into ceil(count/8) bytes, first bit in the most significant position; and back.
void pack_bits(const uint8_t *bits, uint8_t *bytes, size_t count);
void unpack_bits(const uint8_t *bytes, uint8_t *bits, size_t count);
void xor_bits(const uint8_t *a, const uint8_t *b, uint8_t *out, size_t count);
// Bit 0 becomes +127, any other value -127.
void soft_bits_to_llr(const uint8_t *bits, int8_t *soft, size_t count);
// 1 where the soft value is negative, else 0.
void soft_hard_decision(const int8_t *soft, uint8_t *bits, size_t count);
// Fraction of positions whose bytes differ; 0 for a missing argument or count 0.
float calculate_ber(const uint8_t *a, const uint8_t *b, size_t count);
