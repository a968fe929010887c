// LDPC encoder and decoder records, and the flooding normalised min-sum decoder in integer
// arithmetic: 8-bit channel values, 16-bit messages, check magnitudes scaled by 13/16.
#include <cstdio>
#include <cstring>

#include "common/arena.h"
#include "daemon/dsp/ldpc.h"

namespace {

// The limit is symmetric, so -32768 never occurs in a message and negating one always fits
// int16_t.
enum : int32_t {
    MSG_LIMIT = 32767,
    SCALE_NUM = 13,  // check-to-variable magnitudes times 13/16, rounded
    SCALE_SHIFT = 4,
    SCALE_ROUND = 8,
};

int16_t clamp16(int32_t v) { return (int16_t)(v > MSG_LIMIT ? MSG_LIMIT : v < -MSG_LIMIT ? -MSG_LIMIT : v); }

// Bits are stored one per byte as 0 or 1, so XOR over a row's columns gives its parity. The first
// odd row ends the search; a row without entries counts as even.
bool rows_even(const ldpc_matrix *mx, const uint8_t *bits) {
    for (uint32_t r = 0; r < mx->m; ++r) {
        uint8_t p = 0;
        const uint32_t end = (uint32_t)mx->row_starts[r] + mx->row_counts[r];
        for (uint32_t e = mx->row_starts[r]; e < end; ++e) p ^= bits[mx->entries[e].col];
        if (p != 0) return false;
    }
    return true;
}

// Each edge must receive the sign product and smallest magnitude of the other edges in its row, so
// the two smallest magnitudes suffice. Inputs 5, -3, 8 give min1 = 3, min2 = 5 and one negative
// sign; the outputs are -2, 4, -2 after scaling.
void check_pass(const ldpc_matrix *mx, const int16_t *v2c, int16_t *c2v) {
    for (uint32_t r = 0; r < mx->m; ++r) {
        const uint32_t begin = mx->row_starts[r], end = begin + mx->row_counts[r];
        if (begin == end) continue;
        // A row with one entry leaves min2 at the limit, so its edge gets (32767 * 13 + 8) >> 4 =
        // 26623.
        int32_t min1 = MSG_LIMIT, min2 = MSG_LIMIT;
        uint32_t min1_at = begin;
        uint32_t signs = 0;
        for (uint32_t e = begin; e < end; ++e) {
            int32_t v = v2c[e];
            int32_t mag = v < 0 ? -v : v;
            signs ^= v < 0;
            if (mag < min1) {
                min2 = min1;
                min1 = mag;
                min1_at = e;
            } else if (mag < min2) {
                min2 = mag;
            }
        }
        const int32_t scaled1 = (min1 * SCALE_NUM + SCALE_ROUND) >> SCALE_SHIFT;
        const int32_t scaled2 = (min2 * SCALE_NUM + SCALE_ROUND) >> SCALE_SHIFT;
        for (uint32_t e = begin; e < end; ++e) {
            int32_t mag = e == min1_at ? scaled2 : scaled1;
            // XOR with the edge's own sign takes it back out of the row's sign product.
            uint32_t others = signs ^ (v2c[e] < 0);
            c2v[e] = (int16_t)(others ? -mag : mag);
        }
    }
}

// Sums the channel value and all check messages of a column once, then subtracts each edge's own
// message so that no check hears itself. Channel 10 with messages 4, -2, 6 totals 18 and sends 14,
// 20, 12. The subtraction uses the unclamped 32-bit total; a total of 0 decides for bit 0.
void variable_pass(const ldpc_matrix *mx, const int8_t *channel, const int16_t *c2v, int16_t *v2c,
                   int16_t *posterior, uint8_t *hard) {
    for (uint32_t c = 0; c < mx->n; ++c) {
        const uint32_t begin = mx->col_starts[c], end = begin + mx->col_counts[c];
        int32_t total = channel[c];
        for (uint32_t p = begin; p < end; ++p) total += c2v[mx->col_to_row_map[p]];
        posterior[c] = clamp16(total);
        for (uint32_t p = begin; p < end; ++p) {
            uint32_t e = mx->col_to_row_map[p];
            v2c[e] = clamp16(total - c2v[e]);
        }
        hard[c] = posterior[c] < 0;
    }
}

}  // namespace

// ldpc_ru_get refuses a rate outside the list, so the 1/2 fallback of ldpc_get_matrix is not
// reached from here.
ldpc_encoder *ldpc_encoder_create(int rate, arena *a) {
    if (a == nullptr) return nullptr;
    const ldpc_ru *ru = ldpc_ru_get(rate);
    if (ru == nullptr) return nullptr;
    auto *enc = (ldpc_encoder *)arena_alloc(a, sizeof(ldpc_encoder));
    if (enc == nullptr) return nullptr;
    *enc = {.rate = rate, .matrix = ldpc_get_matrix(rate), .ru = ru, .owner = a};
    return enc;
}

// Nothing to release: the record lies in the caller's arena, and its matrix and preparation are
// shared.
void ldpc_encoder_destroy(ldpc_encoder *) {}

bool ldpc_encode(ldpc_encoder *enc, const uint8_t *data, uint8_t *codeword) {
    if (enc == nullptr || data == nullptr || codeword == nullptr) return false;
    if (!ldpc_ru_encode(enc->ru, data, codeword)) {
        std::fprintf(stderr, "ERROR: LDPC RU encode failed for rate %d\n", enc->rate);
        return false;
    }
    return true;
}

// Keeps only a pointer to the matrix, which must outlive the decoder and already have its access
// tables built.
ldpc_decoder *ldpc_decoder_create_for_matrix(const ldpc_matrix *mx, int id, arena *a) {
    if (mx == nullptr || a == nullptr || mx->nnz == 0 || mx->entries == nullptr) return nullptr;
    auto *dec = (ldpc_decoder *)arena_alloc(a, sizeof(ldpc_decoder));
    if (dec == nullptr) return nullptr;
    *dec = {.id = id,
            .matrix = mx,
            .owner = a,
            .v2c = (int16_t *)arena_alloc(a, sizeof(int16_t) * mx->nnz),
            .c2v = (int16_t *)arena_alloc(a, sizeof(int16_t) * mx->nnz),
            .channel = (int8_t *)arena_alloc(a, mx->n),
            .posterior = (int16_t *)arena_alloc(a, sizeof(int16_t) * mx->n),
            .hard = (uint8_t *)arena_alloc(a, mx->n)};
    if (!dec->v2c || !dec->c2v || !dec->channel || !dec->posterior || !dec->hard) return nullptr;
    return dec;
}

// An unknown rate gets the 1/2 matrix here, while id keeps the value passed in.
ldpc_decoder *ldpc_decoder_create(int rate, arena *a) {
    return ldpc_decoder_create_for_matrix(ldpc_get_matrix(rate), rate, a);
}

void ldpc_decoder_destroy(ldpc_decoder *) {}

// Negative channel values mean bit 1. Returns the iteration that satisfied every row, or -1. The
// work buffers belong to the decoder, so one decoder cannot serve two calls at once.
int ldpc_decode(ldpc_decoder *dec, const int8_t *channel, uint8_t *data) {
    if (dec == nullptr || channel == nullptr || data == nullptr) return -1;
    const ldpc_matrix *mx = dec->matrix;
    std::memcpy(dec->channel, channel, mx->n);
    for (uint32_t c = 0; c < mx->n; ++c) {
        dec->posterior[c] = channel[c];
        dec->hard[c] = channel[c] < 0;
        const uint32_t begin = mx->col_starts[c], end = begin + mx->col_counts[c];
        // Before any check has answered, each edge carries the plain channel value.
        for (uint32_t p = begin; p < end; ++p) dec->v2c[mx->col_to_row_map[p]] = channel[c];
    }
    std::memset(dec->c2v, 0, sizeof(int16_t) * mx->nnz);
    int result = -1;
    for (int it = 1; it <= LDPC_MAX_ITERATIONS; ++it) {
        check_pass(mx, dec->v2c, dec->c2v);
        variable_pass(mx, dec->channel, dec->c2v, dec->v2c, dec->posterior, dec->hard);
        // Tested only after a full iteration, so even an error-free word returns 1.
        if (rows_even(mx, dec->hard)) {
            result = it;
            break;
        }
    }
    // Data bits follow the m parity bits. They are copied out even when decoding did not converge,
    // so the caller must look at the result.
    std::memcpy(data, dec->hard + mx->m, mx->k);
    return result;
}

bool ldpc_check_syndrome(const ldpc_decoder *dec, const uint8_t *bits) {
    if (dec == nullptr || bits == nullptr) return false;
    return rows_even(dec->matrix, bits);
}
