// Pieces shared by the short polar encoder, list decoder and fit measures: LLR placement on
// the mother positions, the two kernels, the transform, the CRC over bits, the path array
// layout and the choice of surviving list paths. Internal to daemon/dsp polar*.cpp; pure
// functions on caller buffers.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "daemon/dsp/polar.h"

namespace polar_detail {

// LLR of the shortened positions 184..255 (known zeros).
constexpr float SHORTENED_LLR = 1.0e20f;

// Places 184 air-order LLRs on the 256 mother positions (undoing the air permutation).
inline void place_llrs(const polar_short_code *code, const float *v, float *placed) {
    float y[POLAR_SHORT_E];
    if (code->air_perm) {
        for (int j = 0; j < POLAR_SHORT_E; ++j) y[code->air_perm[j]] = v[j];
    } else {
        for (int j = 0; j < POLAR_SHORT_E; ++j) y[j] = v[j];
    }
    for (int j = 0; j < code->k; ++j) placed[code->info_pos[j]] = y[j];
    for (int j = 0; j < POLAR_SHORT_E - code->k; ++j) placed[code->parity_pos[j]] = y[code->k + j];
    for (int i = POLAR_SHORT_E; i < POLAR_SHORT_N; ++i) placed[i] = SHORTENED_LLR;
}

// Sign bit of a float, and a float with its sign bit flipped by `flip` (0 or 0x80000000). The
// kernels below work on these bits so that they run without data-dependent branches.
inline uint32_t float_bits(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}
inline float flip_sign(float v, uint32_t flip) {
    const uint32_t u = float_bits(v) ^ flip;
    float r;
    std::memcpy(&r, &u, sizeof r);
    return r;
}

// Min-sum check-node kernel toward the left child, over h pairs: the smaller magnitude, negative
// when the signs differ.
inline void f_run(const float *in, float *out, int h) {
    for (int j = 0; j < h; ++j) {
        const float a = in[j], b = in[j + h];
        const float fa = std::fabs(a), fb = std::fabs(b);
        const float m = fb < fa ? fb : fa;
        out[j] = flip_sign(m, (float_bits(a) ^ float_bits(b)) & 0x80000000u);
    }
}

// Variable-node kernel toward the right child, given the left child's bits: in[j + h] + in[j],
// or in[j + h] - in[j] where the left bit is 1.
inline void g_run(const float *in, const uint8_t *beta_left, float *out, int h) {
    for (int j = 0; j < h; ++j) out[j] = in[j + h] + flip_sign(in[j], uint32_t(beta_left[j] & 1u) << 31);
}

// Combines the two children's bits into the node's bits.
inline void combine(const uint8_t *left, const uint8_t *right, uint8_t *out, int h) {
    for (int j = 0; j < h; ++j) {
        out[j] = left[j] ^ right[j];
        out[j + h] = right[j];
    }
}

// Sum over the node's LLRs of max(0, -llr): the cost of deciding every bit 0.
inline float zero_cost(const float *llr, int n) {
    float s = 0.0f;
    for (int j = 0; j < n; ++j) s += llr[j] < 0.0f ? -llr[j] : 0.0f;
    return s;
}

// In-place polar transform (kernel [[1,0],[1,1]], 8th Kronecker power, natural order).
inline void transform(uint8_t *x) {
    for (int o = 1; o < POLAR_SHORT_N; o <<= 1)
        for (int b = 0; b < POLAR_SHORT_N; b += 2 * o)
            for (int i = b; i < b + o; ++i) x[i] ^= x[i + o];
}

// CRC register of length crc_len (0, 11, 16, 24; 0 gives 0) over nbits bits (one per byte).
uint32_t crc_bits(int32_t crc_len, const uint8_t *bits, int nbits = POLAR_SHORT_DATA_BITS);

// Fit F of a codeword (256 bits) against placed LLRs: sum over 0..183 of +-L[i].
inline float codeword_fit(const float *placed, const uint8_t *x) {
    float s = 0.0f;
    for (int i = 0; i < POLAR_SHORT_E; ++i) s += flip_sign(placed[i], uint32_t(x[i] & 1u) << 31);
    return s;
}

inline int clamp_list(int l) { return l < 1 ? 1 : (l > POLAR_SHORT_MAX_LIST ? POLAR_SHORT_MAX_LIST : l); }

// Offsets of the per-depth arrays of a decoding path: depth d has 256 >> d entries (LLRs,
// bits) and its saved left half 128 >> d entries.
constexpr int depth_off(int d) { return 512 - (512 >> d); }
constexpr int left_off(int d) { return 256 - (256 >> d); }

// info_before[i]: information (not frozen) positions before position i, i = 0..256.
inline void count_info(const polar_short_code *code, int *info_before) {
    info_before[0] = 0;
    for (int i = 0; i < POLAR_SHORT_N; ++i) info_before[i + 1] = info_before[i] + (code->frozen[i] ? 0 : 1);
}

// One way a list path can go on: the path's place in the active list and its branch bit.
struct candidate {
    float metric;  // penalty, lower is better
    int8_t index;  // position in the active list
    uint8_t bit;
};

// Stable ascending sort by metric (insertion sort; at most 64 entries).
inline void sort_candidates(candidate *c, int n) {
    for (int i = 1; i < n; ++i) {
        candidate key = c[i];
        int j = i;
        while (j > 0 && c[j - 1].metric > key.metric) {
            c[j] = c[j - 1];
            --j;
        }
        c[j] = key;
    }
}

// Keeps the best `list` of the 2n candidates (both branches of each of the n active paths,
// cand[2i] and cand[2i + 1]): kept[i][bit] says which branches go on. The slots of paths that
// keep no branch, with the unused slots, go to free_slots in ascending order; returns their count.
inline int keep_best(candidate *cand, int n, int list, const int *active, bool (*kept)[2], int *free_slots) {
    int nc = 2 * n;
    if (nc > list) {
        sort_candidates(cand, nc);
        nc = list;
    }
    for (int i = 0; i < n; ++i) kept[i][0] = kept[i][1] = false;
    for (int c = 0; c < nc; ++c) kept[cand[c].index][cand[c].bit] = true;
    bool busy[POLAR_SHORT_MAX_LIST] = {};
    for (int i = 0; i < n; ++i)
        if (kept[i][0] || kept[i][1]) busy[active[i]] = true;
    int nfree = 0;
    for (int s = 0; s < list; ++s)
        if (!busy[s]) free_slots[nfree++] = s;
    return nfree;
}

}  // namespace polar_detail
