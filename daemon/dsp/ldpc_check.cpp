// Structural checks of the LDPC matrices (see ldpc_check.h).
#include "daemon/dsp/ldpc_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

// Expected shapes; the row count is n - k. Row weights are chosen so that every column can have
// weight 3: at n = 9720, 4860 x 6, 2430 x 12 and 1620 x 18 all give 29160 = 9720 x 3 entries.
const ldpc_shape LDPC_SHAPES[LDPC_MATRIX_COUNT] = {
    {.name = "1_2", .size = LDPC_SIZE_9720, .rate = LDPC_RATE_1_2, .n = 9720, .k = 4860, .row_weight = 6},
    {.name = "3_4", .size = LDPC_SIZE_9720, .rate = LDPC_RATE_3_4, .n = 9720, .k = 7290, .row_weight = 12},
    {.name = "5_6", .size = LDPC_SIZE_9720, .rate = LDPC_RATE_5_6, .n = 9720, .k = 8100, .row_weight = 18},
    {.name = "4860_1_2",
     .size = LDPC_SIZE_4860,
     .rate = LDPC_RATE_1_2,
     .n = 4860,
     .k = 2430,
     .row_weight = 6},
    {.name = "4860_3_4",
     .size = LDPC_SIZE_4860,
     .rate = LDPC_RATE_3_4,
     .n = 4860,
     .k = 3645,
     .row_weight = 12},
    {.name = "4860_5_6",
     .size = LDPC_SIZE_4860,
     .rate = LDPC_RATE_5_6,
     .n = 4860,
     .k = 4050,
     .row_weight = 18},
    {.name = "1944_1_2", .size = LDPC_SIZE_1944, .rate = LDPC_RATE_1_2, .n = 1944, .k = 972, .row_weight = 6},
    {.name = "648_1_2", .size = LDPC_SIZE_648, .rate = LDPC_RATE_1_2, .n = 648, .k = 324, .row_weight = 6},
};

namespace {

enum : uint32_t { COLUMN_WEIGHT = 3, BANDS = 3 };

// Returns false so that a check can store its message and leave in one statement; the message is
// cut to the size of the failure buffer.
bool fail(ldpc_check_report *r, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(r->failure, sizeof r->failure, format, ap);
    va_end(ap);
    r->ok = false;
    return false;
}

// Must run before the other checks, which index arrays by column and rely on sorted rows of weight
// w without testing again.
bool check_entries(const ldpc_matrix *mx, const ldpc_shape *s, ldpc_check_report *r) {
    const uint32_t m = mx->m, n = mx->n, w = s->row_weight;
    if (mx->n != s->n || mx->k != s->k || mx->m != s->n - s->k || mx->nnz != (uint32_t)m * w) {
        return fail(r, "shape n=%u k=%u m=%u nnz=%u, expected n=%u k=%u nnz=%u", mx->n, mx->k, mx->m, mx->nnz,
                    s->n, s->k, (uint32_t)(s->n - s->k) * w);
    }
    if ((uint32_t)n * COLUMN_WEIGHT != mx->nnz || m % BANDS != 0) return fail(r, "weights do not add up");
    for (uint32_t e = 0; e < mx->nnz; ++e) {
        const ldpc_entry &x = mx->entries[e];
        if (x.row >= m || x.col >= n) return fail(r, "entry %u (%u, %u) out of range", e, x.row, x.col);
        if (e > 0) {
            const ldpc_entry &p = mx->entries[e - 1];
            // The order is strict, so a repeated entry fails here too.
            if (x.row < p.row || (x.row == p.row && x.col <= p.col)) return fail(r, "entry %u not sorted", e);
        }
    }
    for (uint32_t row = 0; row < m; ++row) {
        if (mx->row_counts[row] != w) return fail(r, "row %u has weight %u", row, mx->row_counts[row]);
    }
    for (uint32_t c = 0; c < n; ++c) {
        if (mx->col_counts[c] != COLUMN_WEIGHT)
            return fail(r, "column %u has weight %u", c, mx->col_counts[c]);
    }
    return true;
}

// Each band of m/3 rows holds every column exactly once.
bool check_bands(const ldpc_matrix *mx, ldpc_check_report *r) {
    // A band has m/3 rows of w entries, which is n in all: 1620 x 6 = 9720. Finding no column
    // twice therefore proves that none is missing.
    const uint32_t per_band = mx->m / BANDS;
    for (uint32_t b = 0; b < BANDS; ++b) {
        std::vector<uint8_t> seen(mx->n, 0);
        for (uint32_t row = b * per_band; row < (b + 1) * per_band; ++row) {
            for (uint32_t e = mx->row_starts[row]; e < (uint32_t)mx->row_starts[row] + mx->row_counts[row];
                 ++e) {
                // The old count is tested, so the first sight of a column passes and the second
                // fails.
                if (seen[mx->entries[e].col]++)
                    return fail(r, "column %u twice in band %u", mx->entries[e].col, b + 1);
            }
        }
    }
    return true;
}

// Band 1: row r starts as the run of columns r*w .. r*w+w-1; a row may trade columns of its run for
// columns of another side (parity for data or data for parity), so every column it lost lies on
// one side of m and every column it gained on the other.
bool check_band_one(const ldpc_matrix *mx, const ldpc_shape *s, ldpc_check_report *r) {
    const uint32_t per_band = mx->m / BANDS, w = s->row_weight, m = mx->m;
    for (uint32_t row = 0; row < per_band; ++row) {
        const uint32_t run_lo = row * w, run_hi = run_lo + w;
        std::vector<uint32_t> have;
        for (uint32_t e = mx->row_starts[row]; e < (uint32_t)mx->row_starts[row] + mx->row_counts[row]; ++e) {
            have.push_back(mx->entries[e].col);
        }
        // -1 until a column is seen, then 0 for parity (below m) or 1 for data. With m = 4860 and
        // w = 6, row 810 starts as 4860 .. 4865, all data, so it has to give up data columns for
        // parity ones.
        int gained_side = -1, lost_side = -1;
        for (uint32_t c : have) {
            if (c >= run_lo && c < run_hi) continue;
            int side = c < m ? 0 : 1;
            if (gained_side >= 0 && gained_side != side)
                return fail(r, "band-1 row %u gains columns on both sides", row);
            gained_side = side;
        }
        for (uint32_t c = run_lo; c < run_hi; ++c) {
            if (std::find(have.begin(), have.end(), c) != have.end()) continue;
            int side = c < m ? 0 : 1;
            if (lost_side >= 0 && lost_side != side)
                return fail(r, "band-1 row %u loses columns on both sides", row);
            lost_side = side;
        }
        // Row weight is already known to be w, so a row that gained columns has lost as many.
        if (gained_side >= 0 && gained_side == lost_side) {
            return fail(r, "band-1 row %u exchanges columns within one side", row);
        }
        // Without a parity column the row would be zero in the parity part and cost rank.
        if (!std::any_of(have.begin(), have.end(), [m](uint32_t c) { return c < m; })) {
            return fail(r, "band-1 row %u has no parity column", row);
        }
    }
    return true;
}

// Two rows sharing two columns would close a 4-cycle.
bool check_no_four_cycles(const ldpc_matrix *mx, ldpc_check_report *r) {
    // Each pair of columns sharing a row becomes one number, lower column * n + higher column.
    // Rows are sorted, so the same pair gets the same number in every row and appears at most once
    // per row.
    std::vector<uint32_t> pairs;
    for (uint32_t row = 0; row < mx->m; ++row) {
        const uint32_t b = mx->row_starts[row], e = b + mx->row_counts[row];
        for (uint32_t i = b; i < e; ++i) {
            for (uint32_t j = i + 1; j < e; ++j)
                pairs.push_back((uint32_t)mx->entries[i].col * mx->n + mx->entries[j].col);
        }
    }
    // Sorting puts equal pairs side by side; division and remainder by n then recover the two
    // columns for the message.
    std::sort(pairs.begin(), pairs.end());
    auto dup = std::adjacent_find(pairs.begin(), pairs.end());
    if (dup != pairs.end()) return fail(r, "4-cycle through columns %u and %u", *dup / mx->n, *dup % mx->n);
    return true;
}

}  // namespace

// Gaussian elimination over GF(2) on a packed copy, 64 columns to a word, using only the first
// cols columns; the matrix itself is not changed. Passing m measures the parity part alone.
uint32_t ldpc_rank_gf2(const ldpc_matrix *mx, uint32_t cols) {
    const uint32_t words = (cols + 63) / 64, rows = mx->m;
    std::vector<uint64_t> bits((size_t)rows * words, 0);
    for (uint32_t e = 0; e < mx->nnz; ++e) {
        const ldpc_entry &x = mx->entries[e];
        if (x.col < cols && x.row < rows) bits[(size_t)x.row * words + x.col / 64] ^= 1ull << (x.col % 64);
    }
    uint32_t rank = 0;
    for (uint32_t c = 0; c < cols && rank < rows; ++c) {
        const uint32_t w = c / 64;
        const uint64_t bit = 1ull << (c % 64);
        uint32_t p = rank;
        while (p < rows && !(bits[(size_t)p * words + w] & bit)) ++p;
        // No row from rank down has this bit, so the column adds nothing and the same pivot row is
        // tried on the next one.
        if (p == rows) continue;
        uint64_t *pivot = &bits[(size_t)rank * words];
        // Rows from rank down are already zero in all earlier columns, so words before w need
        // neither swapping nor adding.
        if (p != rank) std::swap_ranges(pivot + w, pivot + words, &bits[(size_t)p * words + w]);
        // Clearing below the pivot is enough to count the rank; rows above it keep their bits.
        for (uint32_t q = rank + 1; q < rows; ++q) {
            uint64_t *row = &bits[(size_t)q * words];
            if (!(row[w] & bit)) continue;
            for (uint32_t x = w; x < words; ++x) row[x] ^= pivot[x];
        }
        ++rank;
    }
    return rank;
}

// Needs the access tables filled beforehand and a report to write to. The checks run in order and
// stop at the first failure, so fields of later steps stay zero.
bool ldpc_matrix_check(const ldpc_matrix *mx, const ldpc_shape *shape, ldpc_check_report *report) {
    *report = {};
    report->ok = true;
    if (mx == nullptr || shape == nullptr || mx->entries == nullptr) return fail(report, "no matrix");
    if (!check_entries(mx, shape, report) || !check_bands(mx, report) || !check_band_one(mx, shape, report) ||
        !check_no_four_cycles(mx, report)) {
        return false;
    }
    report->rank_parity = ldpc_rank_gf2(mx, mx->m);
    report->rank_h = ldpc_rank_gf2(mx, mx->n);
    // Each band holds every column once, so its rows add up to all ones. Adding two bands gives
    // zero, which makes two independent dependencies and caps the rank at m - 2, or 4858 for m =
    // 4860. When the parity part reaches the rank of the whole matrix, parity bits exist for any
    // data.
    if (report->rank_parity != (uint32_t)mx->m - 2u || report->rank_h != (uint32_t)mx->m - 2u) {
        return fail(report, "rank(H) %u, rank(parity) %u, expected %u", report->rank_h, report->rank_parity,
                    mx->m - 2u);
    }
    ldpc_ru *ru = ldpc_ru_build(mx);
    if (ru == nullptr) return fail(report, "Richardson-Urbanke preparation failed");
    report->gap = (uint32_t)ldpc_ru_gap(ru);
    report->triangular = mx->m - report->gap;
    report->phi_rank = (uint32_t)ldpc_ru_phi_rank(ru);
    ldpc_ru_free(ru);
    // Testing gap first matters: gap - 2 is unsigned and would wrap for a gap of 0 or 1.
    if (report->gap < 2 || report->phi_rank != report->gap - 2) {
        return fail(report, "phi has rank %u with gap %u", report->phi_rank, report->gap);
    }
    return true;
}
