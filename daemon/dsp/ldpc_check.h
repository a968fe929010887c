// Structural proof of an LDPC matrix: the shape of its row, the three-band construction, sorting,
// weights, rank over GF(2), freedom from 4-cycles and a working Richardson-Urbanke preparation.
// Run by the matrix generator on every table it writes and by the tests on the committed tables.
// Any thread; allocates its own scratch and keeps nothing.
#pragma once
#include <cstdint>

#include "daemon/dsp/ldpc.h"

// The shape each stored matrix must have; rows in the order of the matrix list.
struct ldpc_shape {
    const char *name;  // suffix of the table name: "1_2", "4860_3_4", ...
    int size;          // LDPC_SIZE_*
    int rate;          // LDPC_RATE_*
    uint16_t n, k;
    uint16_t row_weight;
};

extern const ldpc_shape LDPC_SHAPES[LDPC_MATRIX_COUNT];

struct ldpc_check_report {
    bool ok;
    char failure[200];  // the first property that failed, empty when ok
    uint32_t rank_h;
    uint32_t rank_parity;
    uint32_t gap;         // Richardson-Urbanke g
    uint32_t triangular;  // t = m - g
    uint32_t phi_rank;
};

// Proves every property of the matrix against its shape; fills the report either way.
bool ldpc_matrix_check(const ldpc_matrix *mx, const ldpc_shape *shape, ldpc_check_report *report);

// Rank over GF(2) of the rows of mx restricted to columns 0 .. cols-1.
uint32_t ldpc_rank_gf2(const ldpc_matrix *mx, uint32_t cols);
