// CRC-aided successive-cancellation list decoding of the short polar codes, and the fit of
// the best surviving list path. Every call owns its path block (heap, freed before return).
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "daemon/dsp/polar.h"
#include "daemon/dsp/polar_internal.h"

using namespace polar_detail;

namespace {

struct polar_list_path {
    float llr[511];     // depth 0 = placed channel LLRs (same in every path)
    uint8_t beta[511];  // bits of the most recent node at each depth
    uint8_t left[255];  // saved left-child bits of the node being decoded at each depth
    uint8_t u_hat[POLAR_SHORT_N];
    float metric;  // penalty, lower is better
};

struct polar_list_state {
    int list;
    int active[POLAR_SHORT_MAX_LIST];
    int count;
    polar_list_path *paths;
    int info_before[POLAR_SHORT_N + 1];  // information positions before each position
};

int info_in(const polar_list_state *st, int p, int s) { return st->info_before[p + s] - st->info_before[p]; }

// Copies what a forked path still needs after leaf position p: its metric, the decided bits
// before p, the saved left halves of the nodes whose right half holds p, and the LLRs of the
// nodes whose left half holds p (their right half is still to come). Everything else is
// written again before it is read (the leaf bit itself is set by the caller).
void fork_copy(polar_list_path *dst, const polar_list_path *src, int p) {
    dst->metric = src->metric;
    std::memcpy(dst->u_hat, src->u_hat, (size_t)p);
    for (int d = 0; d <= 7; ++d)
        if ((p >> (7 - d)) & 1)
            std::memcpy(dst->left + left_off(d), src->left + left_off(d), (size_t)(128 >> d));
    for (int d = 1; d <= 7; ++d)
        if (((p >> (7 - d)) & 1) == 0)
            std::memcpy(dst->llr + depth_off(d), src->llr + depth_off(d),
                        sizeof(float) * (size_t)(POLAR_SHORT_N >> d));
}

void scl_leaf(polar_list_state *st, int p) {
    const int n = st->count, L = st->list;
    candidate cand[2 * POLAR_SHORT_MAX_LIST];
    float pm0[POLAR_SHORT_MAX_LIST], pm1[POLAR_SHORT_MAX_LIST];
    for (int i = 0; i < n; ++i) {
        const polar_list_path *e = &st->paths[st->active[i]];
        float lam = e->llr[depth_off(8)];
        pm0[i] = e->metric + (lam < 0.0f ? -lam : 0.0f);
        pm1[i] = e->metric + (lam > 0.0f ? lam : 0.0f);
        cand[2 * i] = {pm0[i], (int8_t)i, 0};
        cand[2 * i + 1] = {pm1[i], (int8_t)i, 1};
    }
    bool kept[POLAR_SHORT_MAX_LIST][2];
    int free_slots[POLAR_SHORT_MAX_LIST];
    int nfree = keep_best(cand, n, L, st->active, kept, free_slots);

    int next[POLAR_SHORT_MAX_LIST], nn = 0;
    for (int i = 0; i < n; ++i) {
        int slot = st->active[i];
        polar_list_path *e = &st->paths[slot];
        if (kept[i][0] && kept[i][1]) {
            int g = free_slots[--nfree];
            polar_list_path *c = &st->paths[g];
            fork_copy(c, e, p);
            c->metric = pm1[i];
            c->beta[depth_off(8)] = 1;
            c->u_hat[p] = 1;
            e->metric = pm0[i];
            e->beta[depth_off(8)] = 0;
            e->u_hat[p] = 0;
            next[nn++] = g;
            next[nn++] = slot;
        } else if (kept[i][0] || kept[i][1]) {
            uint8_t bit = kept[i][1] ? 1 : 0;
            e->metric = bit ? pm1[i] : pm0[i];
            e->beta[depth_off(8)] = bit;
            e->u_hat[p] = bit;
            next[nn++] = slot;
        }
    }
    std::memcpy(st->active, next, sizeof(int) * (size_t)nn);
    st->count = nn;
}

void scl_node(polar_list_state *st, int d, int p) {
    const int s = POLAR_SHORT_N >> d;
    if (info_in(st, p, s) == 0) {
        for (int i = 0; i < st->count; ++i) {
            polar_list_path *e = &st->paths[st->active[i]];
            e->metric += zero_cost(e->llr + depth_off(d), s);
            std::memset(e->beta + depth_off(d), 0, (size_t)s);
            std::memset(e->u_hat + p, 0, (size_t)s);
        }
        return;
    }
    if (s == 1) {
        scl_leaf(st, p);
        return;
    }
    const int h = s / 2;
    for (int i = 0; i < st->count; ++i) {
        polar_list_path *e = &st->paths[st->active[i]];
        f_run(e->llr + depth_off(d), e->llr + depth_off(d + 1), h);
    }
    scl_node(st, d + 1, p);
    for (int i = 0; i < st->count; ++i) {
        polar_list_path *e = &st->paths[st->active[i]];
        std::memcpy(e->left + left_off(d), e->beta + depth_off(d + 1), (size_t)h);
        g_run(e->llr + depth_off(d), e->left + left_off(d), e->llr + depth_off(d + 1), h);
    }
    scl_node(st, d + 1, p + h);
    for (int i = 0; i < st->count; ++i) {
        polar_list_path *e = &st->paths[st->active[i]];
        combine(e->left + left_off(d), e->beta + depth_off(d + 1), e->beta + depth_off(d), h);
    }
}

// Runs the list decoder over the whole tree; false only when the path block cannot be had.
// On success st->paths is owned by the caller (delete[]).
bool scl_run(polar_list_state *st, const polar_short_code *code, const float *llrs, int list) {
    st->list = clamp_list(list);
    st->paths = new (std::nothrow) polar_list_path[st->list];
    if (!st->paths) return false;
    count_info(code, st->info_before);
    polar_list_path *p0 = &st->paths[0];
    std::memset(p0, 0, sizeof *p0);
    place_llrs(code, llrs, p0->llr);
    for (int s = 1; s < st->list; ++s) std::memcpy(st->paths[s].llr, p0->llr, sizeof(float) * POLAR_SHORT_N);
    st->active[0] = 0;
    st->count = 1;
    scl_node(st, 0, 0);
    return true;
}

}  // namespace

bool polar_short_decode(const polar_short_code *code, const float *llrs, int list_size, uint8_t *out) {
    polar_list_state st;
    if (!scl_run(&st, code, llrs, list_size)) return false;
    std::unique_ptr<polar_list_path[]> owner(st.paths);

    // Paths by metric, stable.
    int order[POLAR_SHORT_MAX_LIST];
    for (int i = 0; i < st.count; ++i) {
        int slot = st.active[i];
        int j = i;
        while (j > 0 && st.paths[order[j - 1]].metric > st.paths[slot].metric) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = slot;
    }
    for (int i = 0; i < st.count; ++i) {
        uint8_t x[POLAR_SHORT_N];
        std::memcpy(x, st.paths[order[i]].u_hat, sizeof x);
        transform(x);
        uint8_t b[POLAR_SHORT_N];
        for (int j = 0; j < code->k; ++j) b[j] = x[code->info_pos[j]];
        if (code->crc_bits > 0) {
            uint32_t got = 0;
            for (int c = 0; c < code->crc_bits; ++c) got = (got << 1) | b[POLAR_SHORT_DATA_BITS + c];
            if (got != crc_bits(code->crc_bits, b)) continue;
        }
        std::memset(out, 0, POLAR_SHORT_DATA_BYTES);
        for (int j = 0; j < POLAR_SHORT_DATA_BITS; ++j)
            if (b[j]) out[j / 8] |= (uint8_t)(1u << (7 - j % 8));
        return true;
    }
    return false;
}

bool polar_short_decode_bytes(const polar_short_code *code, const uint8_t *in, uint8_t *out) {
    float llrs[POLAR_SHORT_E];
    for (int i = 0; i < POLAR_SHORT_E; ++i) llrs[i] = ((in[i / 8] >> (7 - i % 8)) & 1u) ? -4.0f : 4.0f;
    return polar_short_decode(code, llrs, 8, out);
}

float polar_short_best_fit(const polar_short_code *code, const float *llrs, int list_size) {
    polar_list_state st;
    if (!scl_run(&st, code, llrs, list_size)) return -INFINITY;
    std::unique_ptr<polar_list_path[]> owner(st.paths);
    const float *placed = st.paths[0].llr;  // depth 0 is never changed
    float best = -INFINITY;
    for (int i = 0; i < st.count; ++i) {
        uint8_t x[POLAR_SHORT_N];
        std::memcpy(x, st.paths[st.active[i]].u_hat, sizeof x);
        transform(x);
        float f = codeword_fit(placed, x);
        if (f > best) best = f;
    }
    return best;
}
