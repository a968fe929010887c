// The walk shared by the distress channel's decision tables (SOS and EMR): rows of up to four
// conditions "fact = value" tried in order, the first row that applies and holds decides; a
// missing fact is asked of the caller as the rows need it. Fact 0 says which rows apply (the
// point or the command). Pure; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct decision_cond {
    uint8_t fact;
    uint8_t value;  // DECISION_ANY: the fact is asked but every value holds
};

constexpr uint8_t DECISION_ANY = 255;

// One pass: -1 decided (*row_out the row number, 0 none matched), or the first unknown fact a
// row needs (0 when fact 0 itself is unknown).
template <class Row, class Applies>
int decision_pass(const Row *rows, int n, const uint8_t *v, uint32_t known, Applies applies, uint8_t *row_out) {
    *row_out = 0;
    if (!(known & 1u)) return 0;
    for (int i = 0; i < n; i++) {
        const Row &r = rows[i];
        if (!applies(r, v[0])) continue;
        bool holds = true;
        for (int c = 0; c < r.count && holds; c++) {
            const decision_cond &k = r.cond[c];
            if (!(known >> k.fact & 1u)) return k.fact;
            holds = k.value == DECISION_ANY || v[k.fact] == k.value;
        }
        if (holds) {
            *row_out = r.number;
            return -1;
        }
    }
    return -1;
}

// Decides, gathering each fact asked (at most max_gathers); the row number, 0 for none.
template <class Row, class Applies, class Gather>
uint8_t decision_walk(const Row *rows, int n, uint8_t *v, uint32_t *known, int max_gathers, Applies applies,
                      Gather gather) {
    for (int round = 0;; round++) {
        uint8_t row = 0;
        const int need = decision_pass(rows, n, v, *known, applies, &row);
        if (need < 0) return row;
        if (round >= max_gathers) return 0;
        v[need] = gather(need);
        *known |= 1u << need;
    }
}

// The conditions as "fact=value" joined by blanks, or "always"; returns out.
template <class Row, class FactName>
const char *decision_conds_text(const Row &r, FactName fact_name, char *out, size_t size) {
    size_t used = 0;
    out[0] = '\0';
    for (int c = 0; c < r.count; c++) {
        const int w = r.cond[c].value == DECISION_ANY
                          ? std::snprintf(out + used, size - used, "%s%s=any", c ? " " : "", fact_name(r.cond[c].fact))
                          : std::snprintf(out + used, size - used, "%s%s=%d", c ? " " : "",
                                          fact_name(r.cond[c].fact), r.cond[c].value);
        if (w > 0 && size_t(w) < size - used) used += size_t(w);
    }
    if (r.count == 0) std::snprintf(out, size, "always");
    return out;
}

// A table's facts: values and which of them are known (bit i: fact i). Each table names its own
// record type with its count and wraps these in its prefixed functions.
template <int N>
struct decision_facts {
    uint8_t v[N];
    uint32_t known;  // bit i: fact i known
};

template <int N>
void decision_facts_init(decision_facts<N> *facts, uint8_t fact0) {
    if (!facts) return;
    *facts = decision_facts<N>{};
    facts->v[0] = fact0;
    facts->known = 1u;
}

template <int N>
void decision_fact_set(decision_facts<N> *facts, int index, uint8_t value) {
    if (!facts || index < 0 || index >= N) return;
    facts->v[index] = value;
    facts->known |= 1u << index;
}

template <int N>
bool decision_fact_known(const decision_facts<N> *facts, int index) {
    return facts && index >= 0 && index < N && (facts->known >> index & 1u);
}

// decision_pass over what is known: -1 decided (*row_out the row), else the fact it needs.
template <class Row, class Applies, int N>
int decision_decide(const Row *rows, int n, const decision_facts<N> *facts, Applies applies, uint8_t *row_out) {
    uint8_t row = 0;
    const int need = facts ? decision_pass(rows, n, facts->v, facts->known, applies, &row) : -1;
    if (row_out) *row_out = row;
    return need;
}

// The row decided as if every fact were known (unknown ones read as 0).
template <class Row, class Applies, int N>
uint8_t decision_decide_all(const Row *rows, int n, const decision_facts<N> *facts, Applies applies) {
    uint8_t row = 0;
    if (facts) decision_pass(rows, n, facts->v, ~0u, applies, &row);
    return row;
}

// Decides, asking gather(context, fact) for each missing fact; with no gather, only from what is
// known (0 when a fact is missing).
template <class Row, class Applies, int N, class GatherFn>
uint8_t decision_facts_walk(const Row *rows, int n, decision_facts<N> *facts, Applies applies, GatherFn gather,
                            void *context) {
    if (!facts) return 0;
    if (!gather) {
        uint8_t row = 0;
        return decision_pass(rows, n, facts->v, facts->known, applies, &row) < 0 ? row : 0;
    }
    return decision_walk(rows, n, facts->v, &facts->known, N, applies,
                         [&](int fact) { return gather(context, fact); });
}

