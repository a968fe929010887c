// Block interleaver and bit utilities (see interleaver.h).
#include "daemon/dsp/interleaver.h"

#include "common/arena.h"

namespace {

// Visits each cell once, so the two directions undo each other. With 2 rows and 3 columns, a b c d
// e f becomes a d b e c f. Input and output must not overlap, as cells would be overwritten before
// they are read.
template <typename T>
void interleave(const interleaver *il, const T *in, T *out, bool inverse) {
    if (il == nullptr || in == nullptr || out == nullptr) return;
    for (uint32_t i = 0; i < il->rows; ++i) {
        for (uint32_t j = 0; j < il->cols; ++j) {
            const uint32_t by_row = i * il->cols + j, by_col = j * il->rows + i;
            if (inverse)
                out[by_row] = in[by_col];
            else
                out[by_col] = in[by_row];
        }
    }
}

}  // namespace

interleaver *interleaver_create(uint32_t rows, uint32_t cols, arena *a) {
    if (rows == 0 || cols == 0 || a == nullptr) return nullptr;
    // Clamping comes before the size test: 40 x 2000 turns into 32 x 2000 = 64000 cells and is
    // accepted. Callers must take the block size from the record, not from their arguments.
    if (rows > INTERLEAVER_MAX_ROWS) rows = INTERLEAVER_MAX_ROWS;
    // The size is kept in 16 bits; a larger block would wrap and leave cells out.
    if ((uint64_t)rows * cols > INTERLEAVER_MAX_SIZE) return nullptr;
    auto *il = (interleaver *)arena_alloc(a, sizeof(interleaver));
    if (il == nullptr) return nullptr;
    *il = {.rows = (uint16_t)rows, .cols = (uint16_t)cols, .size = (uint16_t)(rows * cols), .owner = a};
    return il;
}

// Nothing to free: the record belongs to the arena.
void interleaver_destroy(interleaver *) {}

void interleaver_interleave(const interleaver *il, const uint8_t *in, uint8_t *out) {
    interleave(il, in, out, false);
}
void interleaver_deinterleave(const interleaver *il, const uint8_t *in, uint8_t *out) {
    interleave(il, in, out, true);
}
void interleaver_interleave_soft(const interleaver *il, const int8_t *in, int8_t *out) {
    interleave(il, in, out, false);
}
void interleaver_deinterleave_soft(const interleaver *il, const int8_t *in, int8_t *out) {
    interleave(il, in, out, true);
}

// 9720 gives 8, 9 gives 3, 11 gives 1; 0 gives 8, since every depth divides it.
uint32_t interleaver_depth_for_n(uint32_t n) {
    for (uint32_t d = 8; d >= 2; --d) {
        if (n % d == 0) return d;
    }
    return 1;
}

void pack_bits(const uint8_t *bits, uint8_t *bytes, size_t count) {
    if (bits == nullptr || bytes == nullptr) return;
    // The loop below only sets bits, so old contents must go first; 12 bits clear 2 bytes and
    // leave the last 4 bits zero.
    for (size_t i = 0; i < (count + 7) / 8; ++i) bytes[i] = 0;
    for (size_t i = 0; i < count; ++i) {
        // Any nonzero byte counts as 1; bits 1, 0, 1 give 0xA0.
        if (bits[i]) bytes[i / 8] |= (uint8_t)(0x80u >> (i % 8));
    }
}

void unpack_bits(const uint8_t *bytes, uint8_t *bits, size_t count) {
    if (bits == nullptr || bytes == nullptr) return;
    for (size_t i = 0; i < count; ++i) bits[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
}

// Works element by element, so out may be the same array as a or b.
void xor_bits(const uint8_t *a, const uint8_t *b, uint8_t *out, size_t count) {
    if (a == nullptr || b == nullptr || out == nullptr) return;
    for (size_t i = 0; i < count; ++i) out[i] = a[i] ^ b[i];
}

void soft_bits_to_llr(const uint8_t *bits, int8_t *soft, size_t count) {
    if (bits == nullptr || soft == nullptr) return;
    for (size_t i = 0; i < count; ++i) soft[i] = bits[i] ? -127 : 127;
}

void soft_hard_decision(const int8_t *soft, uint8_t *bits, size_t count) {
    if (bits == nullptr || soft == nullptr) return;
    // A soft value of 0, which favours neither bit, is read as 0.
    for (size_t i = 0; i < count; ++i) bits[i] = soft[i] < 0;
}

float calculate_ber(const uint8_t *a, const uint8_t *b, size_t count) {
    if (a == nullptr || b == nullptr || count == 0) return 0.0f;
    size_t differ = 0;
    // Bytes are compared whole, so 1 against 2 counts as an error.
    for (size_t i = 0; i < count; ++i) differ += a[i] != b[i];
    return (float)differ / (float)count;
}
