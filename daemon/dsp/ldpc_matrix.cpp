// The eight LDPC matrices and their access tables, built once for all of them on first use.
#include <mutex>
#include <vector>

#include "daemon/dsp/ldpc.h"
#include "daemon/dsp/ldpc_tables.h"

namespace {

// Access-table storage of one matrix; static, filled once, never freed.
template <int N, int M, int NNZ>
struct access_storage {
    // 16 bits are enough for starts and entry indices, as the longest list has 29160 entries.
    uint16_t row_starts[M];
    uint16_t row_counts[M];
    uint16_t col_starts[N];
    uint16_t col_counts[N];
    ldpc_entry entries_col[NNZ];
    // Place in column order -> index in the row-sorted list; lets a column walk reach values
    // stored per row entry.
    uint16_t col_to_row_map[NNZ];
};

// Arguments are n, m and the number of entries, which is three times n in each: 9720 * 3 = 29160.
access_storage<9720, 4860, 29160> g_store_1_2;
access_storage<9720, 2430, 29160> g_store_3_4;
access_storage<9720, 1620, 29160> g_store_5_6;
access_storage<4860, 2430, 14580> g_store_4860_1_2;
access_storage<4860, 1215, 14580> g_store_4860_3_4;
access_storage<4860, 810, 14580> g_store_4860_5_6;
access_storage<1944, 972, 5832> g_store_1944_1_2;
access_storage<648, 324, 1944> g_store_648_1_2;

// The sizes are deduced from the storage, so a list cannot be paired with tables of another size
// unnoticed only if k is right too: k must be N - M, as in 9720 - 2430 = 7290. The tables are
// still empty at this point.
template <int N, int M, int NNZ>
ldpc_matrix matrix_of(int k, const ldpc_entry *entries, access_storage<N, M, NNZ> &s) {
    return {.n = N,
            .k = (uint16_t)k,
            .m = M,
            .nnz = NNZ,
            .entries = entries,
            .row_starts = s.row_starts,
            .row_counts = s.row_counts,
            .col_starts = s.col_starts,
            .col_counts = s.col_counts,
            .entries_col = s.entries_col,
            .col_to_row_map = s.col_to_row_map};
}

// In build order: 9720 at 1/2, 3/4, 5/6; 4860 at the same rates; 1944 and 648 at 1/2.
ldpc_matrix g_matrices[LDPC_MATRIX_COUNT] = {
    matrix_of(4860, ldpc_entries_1_2, g_store_1_2),
    matrix_of(7290, ldpc_entries_3_4, g_store_3_4),
    matrix_of(8100, ldpc_entries_5_6, g_store_5_6),
    matrix_of(2430, ldpc_entries_4860_1_2, g_store_4860_1_2),
    matrix_of(3645, ldpc_entries_4860_3_4, g_store_4860_3_4),
    matrix_of(4050, ldpc_entries_4860_5_6, g_store_4860_5_6),
    matrix_of(972, ldpc_entries_1944_1_2, g_store_1944_1_2),
    matrix_of(324, ldpc_entries_648_1_2, g_store_648_1_2),
};

std::once_flag g_matrices_once;

// Concurrent first callers wait until all tables are filled; afterwards they are only read. If the
// build throws, the flag stays unset and the next call starts over.
const ldpc_matrix *matrices() {
    std::call_once(g_matrices_once, [] {
        for (ldpc_matrix &mx : g_matrices) {
            if (mx.entries != nullptr) ldpc_matrix_build_access(&mx);
        }
    });
    return g_matrices;
}

}  // namespace

// A counting sort by column: count, turn counts into starts, then place. The entries must already
// be sorted by row, since row_starts merely points into the given list.
void ldpc_matrix_build_access(ldpc_matrix *mx) {
    for (uint32_t r = 0; r < mx->m; ++r) mx->row_counts[r] = 0;
    for (uint32_t c = 0; c < mx->n; ++c) mx->col_counts[c] = 0;
    for (uint32_t e = 0; e < mx->nnz; ++e) {
        if (mx->entries[e].row < mx->m) mx->row_counts[mx->entries[e].row]++;
        if (mx->entries[e].col < mx->n) mx->col_counts[mx->entries[e].col]++;
    }
    uint32_t sum = 0;
    for (uint32_t r = 0; r < mx->m; ++r) {
        mx->row_starts[r] = (uint16_t)sum;
        sum += mx->row_counts[r];
    }
    sum = 0;
    // Column counts 2, 0, 3 give starts 0, 2, 2; an empty column shares its start with the next
    // one.
    for (uint32_t c = 0; c < mx->n; ++c) {
        mx->col_starts[c] = (uint16_t)sum;
        sum += mx->col_counts[c];
    }
    // Walking the row-sorted list fills each column's places with its rows in ascending order.
    std::vector<uint32_t> fill(mx->n, 0);
    for (uint32_t e = 0; e < mx->nnz; ++e) {
        uint32_t c = mx->entries[e].col;
        if (c >= mx->n) continue;
        uint32_t place = mx->col_starts[c] + fill[c]++;
        mx->entries_col[place] = mx->entries[e];
        mx->col_to_row_map[place] = (uint16_t)e;
    }
}

// Any other rate value falls back to the 1/2 matrix; this never returns null.
const ldpc_matrix *ldpc_get_matrix(int rate) {
    const ldpc_matrix *all = matrices();
    if (rate == LDPC_RATE_3_4) return &all[1];
    if (rate == LDPC_RATE_5_6) return &all[2];
    return &all[0];
}

const ldpc_matrix *ldpc_get_matrix_sz(int size, int rate) {
    const ldpc_matrix *all = matrices();
    switch (size) {
        case LDPC_SIZE_9720:
            return ldpc_get_matrix(rate);
        case LDPC_SIZE_4860:
            // The 4860 matrices begin at place 3, so the rate codes must run from 0 in the order
            // of the list.
            return rate >= LDPC_RATE_1_2 && rate <= LDPC_RATE_5_6 ? &all[3 + rate] : nullptr;
        case LDPC_SIZE_1944:
            return rate == LDPC_RATE_1_2 ? &all[6] : nullptr;
        case LDPC_SIZE_648:
            return rate == LDPC_RATE_1_2 ? &all[7] : nullptr;
        default:
            return nullptr;
    }
}

// Plain constants, so no table build is set off. They must agree with the k values in g_matrices,
// including the fallback to 1/2.
int ldpc_get_k(int rate) {
    if (rate == LDPC_RATE_3_4) return 7290;
    if (rate == LDPC_RATE_5_6) return 8100;
    return 4860;
}

int ldpc_get_n(int) { return 9720; }

// 0 means there is no such matrix. Size 9720 never gives 0, because its unknown rates fall back to
// 1/2.
int ldpc_get_k_sz(int size, int rate) {
    const ldpc_matrix *mx = ldpc_get_matrix_sz(size, rate);
    return mx != nullptr ? mx->k : 0;
}

int ldpc_get_n_sz(int size, int rate) {
    const ldpc_matrix *mx = ldpc_get_matrix_sz(size, rate);
    return mx != nullptr ? mx->n : 0;
}
