// Writes the eight stored LDPC matrices as C++ tables (daemon/dsp/ldpc_table_<name>.cpp).
// Usage: zevra-ldpc-gen OUTPUT_DIR
// Each matrix is Gallager's three-band form with column weight 3: band 1 is the run of columns
// r*w .. r*w+w-1 for row r, with parity columns exchanged for data columns until every band-1 row
// holds exactly three parity columns; bands 2 and 3 place every column once by progressive edge
// growth (each new edge goes to the row of its band farthest from the column in the graph so far),
// every row again taking exactly three parity columns, so that no row is empty in the parity part.
// Everything is driven by fixed seeds, so a rerun writes identical bytes. Every matrix is proved
// by ldpc_matrix_check before it is written; a seed that fails is followed by the next one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/dsp/ldpc.h"
#include "daemon/dsp/ldpc_check.h"

namespace {

enum : uint32_t { COLUMN_WEIGHT = 3, MAX_ATTEMPTS = 50 };

// First seed of each matrix, in the order of LDPC_SHAPES.
const uint64_t BASE_SEEDS[LDPC_MATRIX_COUNT] = {
    0x5a45565241313200ull, 0x5a45565241333400ull, 0x5a45565241353600ull, 0x5a45565234383132ull,
    0x5a45565234383334ull, 0x5a45565234383536ull, 0x5a45565231393434ull, 0x5a45565236343800ull,
};

struct splitmix {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t bound) { return (uint32_t)(next() % bound); }
};

enum : uint32_t { PARITY_PER_ROW = 3 };

struct tanner {
    uint32_t n, m, w;
    std::vector<std::vector<uint32_t>> col_rows;
    std::vector<std::vector<uint32_t>> row_cols;
    std::vector<uint32_t> row_parity;  // parity columns held by each row
    void add(uint32_t row, uint32_t col) {
        row_cols[row].push_back(col);
        col_rows[col].push_back(row);
        row_parity[row] += col < m;
    }
    // Whether row can still take column col: three parity columns and w-3 data columns per row.
    bool room(uint32_t row, uint32_t col) const {
        return col < m ? row_parity[row] < PARITY_PER_ROW
                       : row_cols[row].size() - row_parity[row] < w - PARITY_PER_ROW;
    }
};

// Band 1: runs, then surplus parity columns of the parity runs go to the rows that have fewer than
// three, each taking a data column of the receiving row's run in exchange.
void build_band_one(tanner &g) {
    const uint32_t per_band = g.m / 3, parity_per_row = PARITY_PER_ROW;
    std::vector<std::vector<uint32_t>> rows(per_band);
    for (uint32_t r = 0; r < per_band; ++r) {
        for (uint32_t c = r * g.w; c < (r + 1) * g.w; ++c) rows[r].push_back(c);
    }
    std::vector<std::pair<uint32_t, uint32_t>> surplus;  // (row, parity column) to give away
    for (uint32_t r = 0; r < per_band; ++r) {
        uint32_t parity = 0;
        for (uint32_t c : rows[r]) {
            if (c < g.m && ++parity > parity_per_row) surplus.push_back({r, c});
        }
    }
    size_t next = 0;
    for (uint32_t r = 0; r < per_band; ++r) {
        uint32_t parity =
            (uint32_t)std::count_if(rows[r].begin(), rows[r].end(), [&](uint32_t c) { return c < g.m; });
        for (uint32_t &c : rows[r]) {
            if (parity >= parity_per_row || next >= surplus.size()) break;
            if (c < g.m) continue;
            auto [donor, p] = surplus[next++];
            std::replace(rows[donor].begin(), rows[donor].end(), p, c);
            c = p;
            ++parity;
        }
    }
    for (uint32_t r = 0; r < per_band; ++r) {
        for (uint32_t c : rows[r]) g.add(r, c);
    }
}

// The row of band [lo, hi) with free room farthest from column c in the graph so far.
uint32_t peg_pick(const tanner &g, uint32_t c, uint32_t lo, uint32_t hi, splitmix &rng,
                  std::vector<uint32_t> &row_mark, std::vector<uint32_t> &col_mark, uint32_t &stamp) {
    ++stamp;
    uint32_t candidates = 0;
    for (uint32_t r = lo; r < hi; ++r) candidates += g.room(r, c);
    std::vector<uint32_t> frontier{c}, next_cols, level_rows;
    col_mark[c] = stamp;
    uint32_t reached = 0;
    std::vector<uint32_t> pool;
    while (true) {
        level_rows.clear();
        for (uint32_t x : frontier) {
            for (uint32_t r : g.col_rows[x]) {
                if (row_mark[r] == stamp) continue;
                row_mark[r] = stamp;
                level_rows.push_back(r);
                if (r >= lo && r < hi && g.room(r, c)) ++reached;
            }
        }
        if (level_rows.empty() || reached == candidates) {
            if (reached == candidates && !level_rows.empty()) {
                // Every candidate is reached: take those reached last (the farthest).
                for (uint32_t r : level_rows) {
                    if (r >= lo && r < hi && g.room(r, c)) pool.push_back(r);
                }
            } else {
                for (uint32_t r = lo; r < hi; ++r) {
                    if (g.room(r, c) && row_mark[r] != stamp) pool.push_back(r);
                }
            }
            break;
        }
        next_cols.clear();
        for (uint32_t r : level_rows) {
            for (uint32_t x : g.row_cols[r]) {
                if (col_mark[x] == stamp) continue;
                col_mark[x] = stamp;
                next_cols.push_back(x);
            }
        }
        frontier.swap(next_cols);
        if (frontier.empty()) {
            for (uint32_t r = lo; r < hi; ++r) {
                if (g.room(r, c) && row_mark[r] != stamp) pool.push_back(r);
            }
            if (pool.empty()) {
                for (uint32_t r : level_rows) {
                    if (r >= lo && r < hi && g.room(r, c)) pool.push_back(r);
                }
            }
            break;
        }
    }
    // Among the farthest rows prefer the emptiest; the seed breaks the remaining ties.
    size_t least = g.w;
    for (uint32_t r : pool) least = std::min(least, g.row_cols[r].size());
    std::vector<uint32_t> best;
    for (uint32_t r : pool) {
        if (g.row_cols[r].size() == least) best.push_back(r);
    }
    std::sort(best.begin(), best.end());
    return best[rng.below((uint32_t)best.size())];
}

std::vector<ldpc_entry> generate(const ldpc_shape &s, uint64_t seed) {
    tanner g{.n = s.n,
             .m = (uint32_t)(s.n - s.k),
             .w = s.row_weight,
             .col_rows = {},
             .row_cols = {},
             .row_parity = {}};
    g.row_parity.assign(g.m, 0);
    g.col_rows.resize(g.n);
    g.row_cols.resize(g.m);
    build_band_one(g);
    splitmix rng{seed};
    std::vector<uint32_t> order(g.n);
    for (uint32_t c = 0; c < g.n; ++c) order[c] = c;
    for (uint32_t i = g.n; i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
    std::vector<uint32_t> row_mark(g.m, 0), col_mark(g.n, 0);
    uint32_t stamp = 0;
    const uint32_t per_band = g.m / 3;
    for (uint32_t c : order) {
        for (uint32_t band = 1; band < COLUMN_WEIGHT; ++band) {
            uint32_t r =
                peg_pick(g, c, band * per_band, (band + 1) * per_band, rng, row_mark, col_mark, stamp);
            g.add(r, c);
        }
    }
    std::vector<ldpc_entry> entries;
    for (uint32_t r = 0; r < g.m; ++r) {
        std::vector<uint32_t> cols = g.row_cols[r];
        std::sort(cols.begin(), cols.end());
        for (uint32_t c : cols) entries.push_back({(uint16_t)r, (uint16_t)c});
    }
    return entries;
}

bool prove(const ldpc_shape &s, const std::vector<ldpc_entry> &entries, ldpc_check_report *report) {
    const uint32_t m = s.n - s.k;
    std::vector<uint16_t> row_starts(m), row_counts(m), col_starts(s.n), col_counts(s.n), map(entries.size());
    std::vector<ldpc_entry> by_col(entries.size());
    ldpc_matrix mx{.n = s.n,
                   .k = s.k,
                   .m = (uint16_t)m,
                   .nnz = (uint16_t)entries.size(),
                   .entries = entries.data(),
                   .row_starts = row_starts.data(),
                   .row_counts = row_counts.data(),
                   .col_starts = col_starts.data(),
                   .col_counts = col_counts.data(),
                   .entries_col = by_col.data(),
                   .col_to_row_map = map.data()};
    ldpc_matrix_build_access(&mx);
    return ldpc_matrix_check(&mx, &s, report);
}

bool write_table(const std::string &dir, const ldpc_shape &s, uint64_t seed,
                 const std::vector<ldpc_entry> &entries) {
    std::string path = dir + "/ldpc_table_" + s.name + ".cpp";
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::fprintf(f,
                 "// LDPC matrix of %u bits carrying %u data bits: (row, column) entries sorted by row, then "
                 "column.\n",
                 s.n, s.k);
    std::fprintf(f, "// Written by tools/ldpc-gen from seed 0x%016llx. An on-air constant: never edit.\n",
                 (unsigned long long)seed);
    std::fprintf(f, "#include \"daemon/dsp/ldpc_tables.h\"\n\n");
    std::fprintf(f, "const ldpc_entry ldpc_entries_%s[%zu] = {\n", s.name, entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i % 8 == 0) std::fprintf(f, "   ");
        std::fprintf(f, " {%u, %u},", entries[i].row, entries[i].col);
        if (i % 8 == 7 || i + 1 == entries.size()) std::fprintf(f, "\n");
    }
    std::fprintf(f, "};\n");
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "zevra-ldpc-gen: rewrites the eight LDPC matrix tables from their fixed seeds into\n"
            "OUTPUT_DIR, proving each one first; a rerun gives identical files. The tables are an\n"
            "on-air constant: never commit changed ones.\n\n"
            "usage: zevra-ldpc-gen OUTPUT_DIR (normally daemon/dsp)\n");
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: zevra-ldpc-gen OUTPUT_DIR (normally daemon/dsp)\n");
        return 2;
    }
    for (int i = 0; i < LDPC_MATRIX_COUNT; ++i) {
        const ldpc_shape &s = LDPC_SHAPES[i];
        bool done = false;
        for (uint32_t attempt = 0; attempt < MAX_ATTEMPTS && !done; ++attempt) {
            uint64_t seed = BASE_SEEDS[i] + attempt;
            std::vector<ldpc_entry> entries = generate(s, seed);
            ldpc_check_report report;
            if (!prove(s, entries, &report)) {
                std::printf("%-9s seed 0x%016llx rejected: %s\n", s.name, (unsigned long long)seed,
                            report.failure);
                continue;
            }
            std::printf("%-9s seed 0x%016llx n %u k %u rank %u t %u g %u phi rank %u\n", s.name,
                        (unsigned long long)seed, s.n, s.k, report.rank_h, report.triangular, report.gap,
                        report.phi_rank);
            std::fflush(stdout);
            if (!write_table(argv[1], s, seed, entries)) return 1;
            done = true;
        }
        if (!done) {
            std::fprintf(stderr, "%s: no seed gave a matrix that passes every check\n", s.name);
            return 1;
        }
    }
    return 0;
}
