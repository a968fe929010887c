// Fit measures of the short polar codes: the plain SC fit and the fast list fit with rate-0
// and rate-1 nodes that gives up once a required fit is out of reach. No CRC is checked.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "daemon/dsp/polar.h"
#include "daemon/dsp/polar_internal.h"

using namespace polar_detail;

namespace {

// LLR arrays of depths 1..8 only (depth 0 is the shared placed LLRs).
constexpr int llr_off(int d) { return depth_off(d) - POLAR_SHORT_N; }

// --- plain successive cancellation ---

struct sc_state {
    float llr[511];
    uint8_t beta[511];
    uint8_t left[255];
    int info_before[POLAR_SHORT_N + 1];
};

void sc_node(sc_state *st, int d, int p) {
    const int s = POLAR_SHORT_N >> d;
    const int c = st->info_before[p + s] - st->info_before[p];
    float *lam = st->llr + depth_off(d);
    uint8_t *beta = st->beta + depth_off(d);
    if (c == 0) {
        std::memset(beta, 0, (size_t)s);
        return;
    }
    if (c == s) {
        for (int j = 0; j < s; ++j) beta[j] = lam[j] < 0.0f ? 1 : 0;
        return;
    }
    const int h = s / 2;
    f_run(lam, st->llr + depth_off(d + 1), h);
    sc_node(st, d + 1, p);
    std::memcpy(st->left + left_off(d), st->beta + depth_off(d + 1), (size_t)h);
    g_run(lam, st->left + left_off(d), st->llr + depth_off(d + 1), h);
    sc_node(st, d + 1, p + h);
    combine(st->left + left_off(d), st->beta + depth_off(d + 1), beta, h);
}

// --- fast list decoder ---

struct flip_entry {
    int16_t index;
    float mag;  // |llr| at the index: the penalty of toggling it
};

struct polar_fast_path {
    float llr[255];     // depths 1..8
    uint8_t beta[511];  // depths 0..8; depth 0 at the end is the codeword
    uint8_t left[255];
    flip_entry flips[POLAR_SHORT_MAX_LIST];
    float metric;
};

struct polar_fast_state {
    int list;
    int active[POLAR_SHORT_MAX_LIST];
    int count;
    polar_fast_path *paths;
    const float *placed;
    float bar_t;
    bool abort;
    int info_before[POLAR_SHORT_N + 1];
};

const float *node_llr(const polar_fast_state *st, const polar_fast_path *e, int d) {
    return d == 0 ? st->placed : e->llr + llr_off(d);
}

// The t indices of the smallest |llr|, ascending, the smaller index first on ties.
// One pass keeps them sorted: an entry moves behind those of equal magnitude, which came first.
void pick_flips(const float *lam, int s, int t, flip_entry *out) {
    if (t <= 0) return;
    int n = 0;
    for (int j = 0; j < s; ++j) {
        const float m = std::fabs(lam[j]);
        if (n == t && !(m < out[t - 1].mag)) continue;
        int q = n < t ? n++ : t - 1;
        while (q > 0 && m < out[q - 1].mag) {
            out[q] = out[q - 1];
            --q;
        }
        out[q] = {(int16_t)j, m};
    }
}

void fast_fork_copy(polar_fast_path *dst, const polar_fast_path *src, int d, int p, int s) {
    dst->metric = src->metric;
    std::memcpy(dst->beta + depth_off(d), src->beta + depth_off(d), (size_t)s);
    std::memcpy(dst->left, src->left, sizeof dst->left);
    std::memcpy(dst->flips, src->flips, sizeof dst->flips);
    for (int j = 1; j < d; ++j)
        if (((p >> (7 - j)) & 1) == 0)
            std::memcpy(dst->llr + llr_off(j), src->llr + llr_off(j),
                        sizeof(float) * (size_t)(POLAR_SHORT_N >> j));
}

void fscl_rate1(polar_fast_state *st, int d, int p) {
    const int s = POLAR_SHORT_N >> d, L = st->list;
    const int t = s < L - 1 ? s : L - 1;
    for (int i = 0; i < st->count; ++i) {
        polar_fast_path *e = &st->paths[st->active[i]];
        const float *lam = node_llr(st, e, d);
        uint8_t *beta = e->beta + depth_off(d);
        for (int j = 0; j < s; ++j) beta[j] = lam[j] < 0.0f ? 1 : 0;
        pick_flips(lam, s, t, e->flips);
    }
    for (int q = 0; q < t; ++q) {
        const int n = st->count;
        if (n == L) {
            float hi = -INFINITY, lo = INFINITY;
            for (int i = 0; i < n; ++i) {
                const polar_fast_path *e = &st->paths[st->active[i]];
                if (i == 0 || e->metric > hi) hi = e->metric;
                float v = e->metric + e->flips[q].mag;
                if (i == 0 || v < lo) lo = v;
            }
            if (lo > hi) break;
        }
        candidate cand[2 * POLAR_SHORT_MAX_LIST];
        for (int i = 0; i < n; ++i) {
            const polar_fast_path *e = &st->paths[st->active[i]];
            cand[2 * i] = {e->metric, (int8_t)i, 0};
            cand[2 * i + 1] = {e->metric + e->flips[q].mag, (int8_t)i, 1};
        }
        bool kept[POLAR_SHORT_MAX_LIST][2];  // [1]: the flipped branch
        int free_slots[POLAR_SHORT_MAX_LIST];
        int nfree = keep_best(cand, n, L, st->active, kept, free_slots);

        int next[POLAR_SHORT_MAX_LIST], nn = 0;
        for (int i = 0; i < n; ++i) {
            int slot = st->active[i];
            polar_fast_path *e = &st->paths[slot];
            const flip_entry fl = e->flips[q];
            if (kept[i][0] && kept[i][1]) {
                int g = free_slots[--nfree];
                polar_fast_path *c = &st->paths[g];
                fast_fork_copy(c, e, d, p, s);
                c->metric = e->metric + fl.mag;
                c->beta[depth_off(d) + fl.index] ^= 1;
                next[nn++] = g;
                next[nn++] = slot;
            } else if (kept[i][1]) {
                e->metric = e->metric + fl.mag;
                e->beta[depth_off(d) + fl.index] ^= 1;
                next[nn++] = slot;
            } else if (kept[i][0]) {
                next[nn++] = slot;
            }
        }
        std::memcpy(st->active, next, sizeof(int) * (size_t)nn);
        st->count = nn;
    }
}

bool any_within_bar(const polar_fast_state *st) {
    for (int i = 0; i < st->count; ++i)
        if (st->paths[st->active[i]].metric <= st->bar_t) return true;
    return false;
}

void bar_test(polar_fast_state *st) {
    if (!any_within_bar(st)) st->abort = true;
}

void fscl_node(polar_fast_state *st, int d, int p) {
    if (st->abort) return;
    const int s = POLAR_SHORT_N >> d;
    const int c = st->info_before[p + s] - st->info_before[p];
    if (c == 0) {
        for (int i = 0; i < st->count; ++i) {
            polar_fast_path *e = &st->paths[st->active[i]];
            e->metric += zero_cost(node_llr(st, e, d), s);
            std::memset(e->beta + depth_off(d), 0, (size_t)s);
        }
        bar_test(st);
        return;
    }
    if (c == s) {
        fscl_rate1(st, d, p);
        bar_test(st);
        return;
    }
    const int h = s / 2;
    for (int i = 0; i < st->count; ++i) {
        polar_fast_path *e = &st->paths[st->active[i]];
        f_run(node_llr(st, e, d), e->llr + llr_off(d + 1), h);
    }
    fscl_node(st, d + 1, p);
    if (st->abort) return;
    for (int i = 0; i < st->count; ++i) {
        polar_fast_path *e = &st->paths[st->active[i]];
        std::memcpy(e->left + left_off(d), e->beta + depth_off(d + 1), (size_t)h);
        g_run(node_llr(st, e, d), e->left + left_off(d), e->llr + llr_off(d + 1), h);
    }
    fscl_node(st, d + 1, p + h);
    if (st->abort) return;
    for (int i = 0; i < st->count; ++i) {
        polar_fast_path *e = &st->paths[st->active[i]];
        combine(e->left + left_off(d), e->beta + depth_off(d + 1), e->beta + depth_off(d), h);
    }
}

float best_active_fit(const polar_fast_state *st) {
    float best = -INFINITY;
    for (int i = 0; i < st->count; ++i) {
        float f = codeword_fit(st->placed, st->paths[st->active[i]].beta);
        if (f > best) best = f;
    }
    return best;
}

}  // namespace

float polar_short_sc_fit(const polar_short_code *code, const float *llrs) {
    sc_state st;
    place_llrs(code, llrs, st.llr);
    count_info(code, st.info_before);
    sc_node(&st, 0, 0);
    return codeword_fit(st.llr, st.beta);
}

float polar_short_list_fit_bar(const polar_short_code *code, const float *llrs, int list_size, float bar) {
    polar_fast_state st;
    st.list = clamp_list(list_size);
    polar_fast_path stack_paths[8];
    std::unique_ptr<polar_fast_path[]> heap_paths;
    if (st.list <= 8) {
        st.paths = stack_paths;
    } else {
        heap_paths.reset(new (std::nothrow) polar_fast_path[st.list]);
        if (!heap_paths) return -INFINITY;
        st.paths = heap_paths.get();
    }
    float placed[POLAR_SHORT_N];
    place_llrs(code, llrs, placed);
    st.placed = placed;
    count_info(code, st.info_before);

    // Bar threshold: a path whose penalty exceeds it can no longer reach the bar.
    float sum_abs = 0.0f;
    for (int j = 0; j < POLAR_SHORT_E; ++j) {
        float y = j < code->k ? placed[code->info_pos[j]] : placed[code->parity_pos[j - code->k]];
        sum_abs += std::fabs(y);
    }
    if (!(bar < -3.4028235e38f))
        st.bar_t = (sum_abs - bar + 0.0001f * sum_abs) * 0.5f;
    else
        st.bar_t = INFINITY;
    st.abort = false;
    st.paths[0].metric = 0.0f;
    st.active[0] = 0;
    st.count = 1;

    const int k_all = st.info_before[POLAR_SHORT_N];
    if (k_all == 0) {
        polar_fast_path *e = &st.paths[0];
        e->metric = zero_cost(placed, POLAR_SHORT_N);
        std::memset(e->beta, 0, POLAR_SHORT_N);
        return e->metric <= st.bar_t ? codeword_fit(placed, e->beta) : -INFINITY;
    }
    if (k_all == POLAR_SHORT_N) {
        fscl_rate1(&st, 0, 0);
        return any_within_bar(&st) ? best_active_fit(&st) : -INFINITY;
    }
    fscl_node(&st, 0, 0);
    if (st.abort || st.count == 0) return -INFINITY;
    return best_active_fit(&st);
}

float polar_short_list_fit(const polar_short_code *code, const float *llrs, int list_size) {
    return polar_short_list_fit_bar(code, llrs, list_size, -INFINITY);
}
