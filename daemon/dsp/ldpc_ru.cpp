// Richardson-Urbanke preparation and encoding. The parity part of H is brought by greedy
// triangulation into an upper-triangular block T of t rows with a gap of g rows and columns;
// the g gap parity bits then come from the inverse of the small g x g matrix phi = E T^-1 B + D,
// and the triangular parity bits by back substitution. Tables are cached per matrix.
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "daemon/dsp/ldpc.h"

// A sparse 0/1 matrix kept row by row: row r holds idx[starts[r] .. starts[r+1]).
struct ru_rows {
    std::vector<uint32_t> starts;
    std::vector<uint16_t> idx;
};

struct ldpc_ru {
    uint16_t n, k, m;
    uint16_t g;                      // gap
    uint16_t t;                      // triangular rows and columns, m - g
    std::vector<uint16_t> tri_cols;  // triangular parity columns in triangular order
    std::vector<uint16_t> gap_cols;  // gap parity columns, ascending
    ru_rows A;                       // triangular row -> data bit positions 0 .. k-1
    ru_rows B;                       // triangular row -> gap indices
    ru_rows T;                       // triangular row j -> triangular indices above j
    ru_rows C;                       // gap row -> data bit positions
    ru_rows E;                       // gap row -> triangular indices
    std::vector<uint64_t> phi_inv;   // g rows of `words` 64-bit words
    uint32_t words;
    uint32_t phi_rank;
};

namespace {

enum : uint16_t { NONE = 0xFFFF };

void rows_begin(ru_rows &r) { r.starts.assign(1, 0); }
void rows_end_row(ru_rows &r) { r.starts.push_back((uint32_t)r.idx.size()); }

// x = T^-1 b in place, from the last triangular row to the first.
void back_substitute(const ru_rows &T, uint8_t *x, uint32_t t) {
    for (uint32_t j = t; j-- > 0;) {
        uint8_t v = x[j];
        for (uint32_t e = T.starts[j]; e < T.starts[j + 1]; ++e) v ^= x[T.idx[e]];
        x[j] = v;
    }
}

uint8_t row_parity(const ru_rows &R, uint32_t row, const uint8_t *bits) {
    uint8_t v = 0;
    for (uint32_t e = R.starts[row]; e < R.starts[row + 1]; ++e) v ^= bits[R.idx[e]];
    return v;
}

// Greedy triangulation of the parity part. Fills tri_rows/tri_cols in triangular order and the
// gap rows and columns ascending.
void triangulate(const ldpc_matrix *mx, std::vector<uint16_t> &tri_rows, std::vector<uint16_t> &tri_cols,
                 std::vector<uint16_t> &gap_rows, std::vector<uint16_t> &gap_cols) {
    const uint32_t m = mx->m;
    std::vector<int32_t> resid(m);
    std::vector<uint8_t> col_done(m, 0), row_used(m, 0);
    for (uint32_t c = 0; c < m; ++c) resid[c] = mx->col_counts[c];
    std::vector<uint16_t> gap_row_order;

    auto first_free_row = [&](uint32_t c) -> uint32_t {
        for (uint32_t p = mx->col_starts[c]; p < (uint32_t)mx->col_starts[c] + mx->col_counts[c]; ++p) {
            uint32_t r = mx->entries_col[p].row;
            if (!row_used[r]) return r;
        }
        return NONE;
    };
    auto use_row = [&](uint32_t r) {
        row_used[r] = 1;
        for (uint32_t e = mx->row_starts[r]; e < (uint32_t)mx->row_starts[r] + mx->row_counts[r]; ++e) {
            uint32_t c = mx->entries[e].col;
            if (c < m && !col_done[c]) resid[c]--;
        }
    };

    while (tri_cols.size() < m) {
        uint32_t pick = NONE;
        for (uint32_t c = 0; c < m; ++c) {
            if (!col_done[c] && resid[c] == 1) {
                pick = c;
                break;
            }
        }
        if (pick != NONE) {
            uint32_t r = first_free_row(pick);
            col_done[pick] = 1;
            tri_cols.push_back((uint16_t)pick);
            tri_rows.push_back((uint16_t)r);
            use_row(r);
            continue;
        }
        uint32_t best = NONE;
        for (uint32_t c = 0; c < m; ++c) {
            if (!col_done[c] && resid[c] > 0 && (best == NONE || resid[c] < resid[best])) best = c;
        }
        if (best != NONE) {
            uint32_t r = first_free_row(best);
            gap_row_order.push_back((uint16_t)r);
            use_row(r);
            continue;
        }
        break;
    }
    for (uint32_t c = 0; c < m; ++c) {
        if (!col_done[c]) gap_cols.push_back((uint16_t)c);
    }
    // Gap rows: those set aside while triangulating, in that order, then every row still free.
    gap_rows = gap_row_order;
    for (uint32_t r = 0; r < m; ++r) {
        if (!row_used[r]) gap_rows.push_back((uint16_t)r);
    }
}

// Gauss-Jordan inversion of phi (g rows of `words` words) into inv; returns the rank. Rows of
// columns without a pivot stay zero, which fixes those parity bits to 0.
uint32_t invert_phi(std::vector<uint64_t> phi, uint32_t g, uint32_t words, std::vector<uint64_t> &inv) {
    std::vector<uint64_t> id((size_t)g * words, 0);
    for (uint32_t i = 0; i < g; ++i) id[(size_t)i * words + i / 64] |= 1ull << (i % 64);
    std::vector<int32_t> pivot_of_row(g, -1);
    uint32_t row = 0;
    for (uint32_t col = 0; col < g && row < g; ++col) {
        uint32_t w = col / 64;
        uint64_t bit = 1ull << (col % 64);
        uint32_t p = row;
        while (p < g && !(phi[(size_t)p * words + w] & bit)) ++p;
        if (p == g) continue;
        if (p != row) {
            for (uint32_t x = 0; x < words; ++x) {
                std::swap(phi[(size_t)p * words + x], phi[(size_t)row * words + x]);
                std::swap(id[(size_t)p * words + x], id[(size_t)row * words + x]);
            }
        }
        for (uint32_t r = 0; r < g; ++r) {
            if (r != row && (phi[(size_t)r * words + w] & bit)) {
                for (uint32_t x = 0; x < words; ++x) {
                    phi[(size_t)r * words + x] ^= phi[(size_t)row * words + x];
                    id[(size_t)r * words + x] ^= id[(size_t)row * words + x];
                }
            }
        }
        pivot_of_row[row] = (int32_t)col;
        ++row;
    }
    inv.assign((size_t)g * words, 0);
    for (uint32_t r = 0; r < row; ++r) {
        uint32_t col = (uint32_t)pivot_of_row[r];
        for (uint32_t x = 0; x < words; ++x) inv[(size_t)col * words + x] = id[(size_t)r * words + x];
    }
    return row;
}

ldpc_ru *build(const ldpc_matrix *mx) {
    const uint32_t m = mx->m;
    auto ru = std::make_unique<ldpc_ru>();
    ru->n = mx->n;
    ru->k = mx->k;
    ru->m = mx->m;
    std::vector<uint16_t> tri_rows, gap_rows;
    triangulate(mx, tri_rows, ru->tri_cols, gap_rows, ru->gap_cols);
    if (gap_rows.size() != ru->gap_cols.size()) return nullptr;
    const uint32_t t = (uint32_t)ru->tri_cols.size();
    const uint32_t g = (uint32_t)ru->gap_cols.size();
    ru->t = (uint16_t)t;
    ru->g = (uint16_t)g;

    // Where each parity column went: triangular index or gap index.
    std::vector<uint16_t> tri_index(m, NONE), gap_index(m, NONE);
    for (uint32_t j = 0; j < t; ++j) tri_index[ru->tri_cols[j]] = (uint16_t)j;
    for (uint32_t i = 0; i < g; ++i) gap_index[ru->gap_cols[i]] = (uint16_t)i;

    rows_begin(ru->A);
    rows_begin(ru->B);
    rows_begin(ru->T);
    for (uint32_t j = 0; j < t; ++j) {
        uint32_t r = tri_rows[j];
        for (uint32_t e = mx->row_starts[r]; e < (uint32_t)mx->row_starts[r] + mx->row_counts[r]; ++e) {
            uint32_t c = mx->entries[e].col;
            if (c >= m) {
                ru->A.idx.push_back((uint16_t)(c - m));
            } else if (gap_index[c] != NONE) {
                ru->B.idx.push_back(gap_index[c]);
            } else if (tri_index[c] > j) {
                ru->T.idx.push_back(tri_index[c]);
            } else if (tri_index[c] < j) {
                return nullptr;  // not triangular: cannot happen with the greedy order
            }
        }
        rows_end_row(ru->A);
        rows_end_row(ru->B);
        rows_end_row(ru->T);
    }
    // Gap rows: C (data), E (triangular) and the dense D block written straight into phi.
    ru->words = (g + 63) / 64;
    const uint32_t words = ru->words;
    std::vector<uint64_t> phi((size_t)g * words, 0);
    rows_begin(ru->C);
    rows_begin(ru->E);
    for (uint32_t i = 0; i < g; ++i) {
        uint32_t r = gap_rows[i];
        for (uint32_t e = mx->row_starts[r]; e < (uint32_t)mx->row_starts[r] + mx->row_counts[r]; ++e) {
            uint32_t c = mx->entries[e].col;
            if (c >= m) {
                ru->C.idx.push_back((uint16_t)(c - m));
            } else if (gap_index[c] != NONE) {
                phi[(size_t)i * words + gap_index[c] / 64] ^= 1ull << (gap_index[c] % 64);
            } else {
                ru->E.idx.push_back(tri_index[c]);
            }
        }
        rows_end_row(ru->C);
        rows_end_row(ru->E);
    }
    // phi += E T^-1 B, one gap column at a time.
    std::vector<uint8_t> x(t);
    for (uint32_t col = 0; col < g; ++col) {
        for (uint32_t j = 0; j < t; ++j) {
            uint8_t b = 0;
            for (uint32_t e = ru->B.starts[j]; e < ru->B.starts[j + 1]; ++e) b ^= ru->B.idx[e] == col;
            x[j] = b;
        }
        back_substitute(ru->T, x.data(), t);
        for (uint32_t i = 0; i < g; ++i) {
            if (row_parity(ru->E, i, x.data())) phi[(size_t)i * words + col / 64] ^= 1ull << (col % 64);
        }
    }
    ru->phi_rank = invert_phi(std::move(phi), g, words, ru->phi_inv);
    return ru.release();
}

std::mutex g_ru_lock;
const ldpc_ru *g_ru[3];        // the 9720 code by rate index
const ldpc_ru *g_ru_sz[3][3];  // sizes 1 .. 3 by rate index

}  // namespace

ldpc_ru *ldpc_ru_build(const ldpc_matrix *mx) {
    if (mx == nullptr || mx->entries == nullptr || mx->nnz == 0) return nullptr;
    try {
        return build(mx);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void ldpc_ru_free(ldpc_ru *ru) { delete ru; }

const ldpc_ru *ldpc_ru_get_sz(int size, int rate) {
    if (size < LDPC_SIZE_9720 || size > LDPC_SIZE_648 || rate < LDPC_RATE_1_2 || rate > LDPC_RATE_5_6) {
        return nullptr;
    }
    const ldpc_matrix *mx = ldpc_get_matrix_sz(size, rate);
    if (mx == nullptr) return nullptr;
    std::lock_guard<std::mutex> hold(g_ru_lock);
    const ldpc_ru *&slot = size == LDPC_SIZE_9720 ? g_ru[rate] : g_ru_sz[size - 1][rate];
    if (slot == nullptr) slot = ldpc_ru_build(mx);  // a failed build is tried again next time
    return slot;
}

const ldpc_ru *ldpc_ru_get(int rate) { return ldpc_ru_get_sz(LDPC_SIZE_9720, rate); }

bool ldpc_ru_encode(const ldpc_ru *ru, const uint8_t *data, uint8_t *codeword) {
    if (ru == nullptr || data == nullptr || codeword == nullptr) return false;
    const uint32_t t = ru->t, g = ru->g, words = ru->words;
    try {
        std::vector<uint8_t> a(t), y(t), p1(g);
        std::vector<uint64_t> s(words, 0);
        for (uint32_t j = 0; j < t; ++j) a[j] = row_parity(ru->A, j, data);
        y = a;
        back_substitute(ru->T, y.data(), t);
        for (uint32_t i = 0; i < g; ++i) {
            if (row_parity(ru->C, i, data) ^ row_parity(ru->E, i, y.data())) s[i / 64] |= 1ull << (i % 64);
        }
        for (uint32_t i = 0; i < g; ++i) {
            uint64_t acc = 0;
            for (uint32_t x = 0; x < words; ++x) acc ^= ru->phi_inv[(size_t)i * words + x] & s[x];
            p1[i] = (uint8_t)(__builtin_popcountll(acc) & 1);
        }
        // z = a + B p1, then the triangular parity bits p2 = T^-1 z (reusing y).
        for (uint32_t j = 0; j < t; ++j) y[j] = a[j] ^ row_parity(ru->B, j, p1.data());
        back_substitute(ru->T, y.data(), t);
        for (uint32_t c = 0; c < ru->m; ++c) codeword[c] = 0;
        for (uint32_t i = 0; i < ru->k; ++i) codeword[ru->m + i] = data[i] ? 1 : 0;
        for (uint32_t j = 0; j < t; ++j) codeword[ru->tri_cols[j]] = y[j];
        for (uint32_t i = 0; i < g; ++i) codeword[ru->gap_cols[i]] = p1[i];
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

int ldpc_ru_gap(const ldpc_ru *ru) { return ru != nullptr ? ru->g : 0; }
int ldpc_ru_phi_rank(const ldpc_ru *ru) { return ru != nullptr ? (int)ru->phi_rank : 0; }
