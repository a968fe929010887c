// Announce equaliser: a 10-tap fractionally spaced linear equaliser trained by weighted,
// regularised least squares, first in a decision-directed sweep from the sync, then in two
// leave-block-out sweeps whose window length is chosen by the total decision error.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/arena.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/announce_rx_internal.h"

namespace {

// Turns one frame's baseband samples into two soft values for each data symbol. eq_on_bb builds a
// tap vector per symbol, then repeats one cycle: train taps on symbols that are known or already
// decided, apply them, and write the decisions into eq_ctx as references and weights for the next
// round. Training runs through eq_sums, which eq_solve turns into taps. The order of the sweeps
// matters, because the block-out sweeps train on data decisions that the first sweep supplies.
constexpr int k_taps = 10;
constexpr int k_block = 4;
constexpr int k_train_back = 24;   // decided or known symbols before a block
constexpr int k_train_ahead = 12;  // known symbols from a block's start on
constexpr int k_eq_wins[] = {48, 96, 124};
constexpr int k_passes = 2;
// Floor of the error variance, so a near-perfect fit cannot blow up the soft values: at 0.02 an
// output component of 0.7071 gives 1.4142 * 0.7071 / 0.02 = 50.
constexpr float k_min_var = 0.02f;
constexpr double k_ridge = 0.015;
constexpr float k_point = 0.70710678f;
constexpr float k_soft_scale = 0.5f * 2.8284f;

using cvec = cf32[k_taps];
using cmat = cf32[k_taps][k_taps];

// The tap vectors of every symbol and the per-symbol state of the sweeps.
struct eq_ctx {
    cf32 xv[ANN_RX_SYMBOLS][k_taps];
    cf32 ref[ANN_RX_SYMBOLS];
    bool usable[ANN_RX_SYMBOLS];
    float weight[ANN_RX_SYMBOLS];
};

// Weighted Gram matrix and cross vector and the ridge energy of a symbol set.
struct eq_sums {
    cmat gram;
    cvec cross;
    double energy;  // sum of w * |x|^2
    double count;
};

// Two half-open ranges less an excluded one. Equal ends make a range empty, and ends may lie
// outside the frame, since the callers test real symbol indices only.
struct sym_range {
    int a1, b1, a2, b2, e1, e2;
    bool has(int i) const { return ((i >= a1 && i < b1) || (i >= a2 && i < b2)) && !(i >= e1 && i < e2); }
};

cf32 hard(cf32 y) { return {y.re >= 0.0f ? k_point : -k_point, y.im >= 0.0f ? k_point : -k_point}; }

// Trust in a decision by its squared distance from the output: 0 gives 1 and 0.2 gives (1 / 2)^2 =
// 0.25, so doubtful decisions pull less on the taps.
float decision_weight(cf32 y, cf32 d) {
    const float w = 1.0f / (5.0f * cf32_norm(cf32_sub(y, d)) + 1.0f);
    return w * w;
}

cf32 apply(const cvec c, const cf32 *x) {
    cf32 y = {0.0f, 0.0f};
    for (int k = 0; k < k_taps; k++) y = cf32_add(y, cf32_mul(c[k], x[k]));
    return y;
}

void sums_clear(eq_sums *s) { std::memset(static_cast<void *>(s), 0, sizeof *s); }

// Adds one symbol's weighted share of the normal equations. The energy gathers the same weighted
// squares as the Gram diagonal, so it equals the matrix's trace.
void sums_add(eq_sums *s, const eq_ctx &e, int i, float sign) {
    const float w = e.weight[i] * sign;
    const cf32 *x = e.xv[i];
    double en = 0.0;
    for (int a = 0; a < k_taps; a++) {
        const cf32 xa = cf32_conj(x[a]);
        for (int b = 0; b < k_taps; b++) {
            const cf32 v = cf32_mul(xa, x[b]);
            s->gram[a][b].re += w * v.re;
            s->gram[a][b].im += w * v.im;
        }
        const cf32 v = cf32_mul(xa, e.ref[i]);
        s->cross[a].re += w * v.re;
        s->cross[a].im += w * v.im;
        en += double(cf32_norm(x[a]));
    }
    s->energy += double(w) * en;
    s->count += sign;
}

void sums_diff(eq_sums *out, const eq_sums &hi, const eq_sums &lo) {
    for (int a = 0; a < k_taps; a++) {
        for (int b = 0; b < k_taps; b++) out->gram[a][b] = cf32_sub(hi.gram[a][b], lo.gram[a][b]);
        out->cross[a] = cf32_sub(hi.cross[a], lo.cross[a]);
    }
    out->energy = hi.energy - lo.energy;
    out->count = hi.count - lo.count;
}

void sums_direct(eq_sums *s, const eq_ctx &e, const sym_range &r) {
    sums_clear(s);
    for (int i = 0; i < ANN_RX_SYMBOLS; i++)
        if (e.usable[i] && r.has(i)) sums_add(s, e, i, 1.0f);
}

// Gaussian elimination with partial pivoting on a 10 x 10 complex system; 0, or -1 when singular.
int csolve(cmat m, cvec v) {
    // Both arguments are arrays passed by pointer: m is destroyed, and v turns from right-hand
    // side into solution.
    for (int col = 0; col < k_taps; col++) {
        int piv = col;
        float best = std::sqrt(cf32_norm(m[col][col]));
        for (int r = col + 1; r < k_taps; r++) {
            const float mag = std::sqrt(cf32_norm(m[r][col]));
            if (mag > best) {
                best = mag;
                piv = r;
            }
        }
        if (best < 1e-20f) return -1;
        if (piv != col) {
            for (int c = 0; c < k_taps; c++) std::swap(m[piv][c], m[col][c]);
            std::swap(v[piv], v[col]);
        }
        const cf32 d = m[col][col];
        const float dn = cf32_norm(d);
        for (int r = col + 1; r < k_taps; r++) {
            const cf32 num = cf32_mul_conj(m[r][col], d);
            const cf32 f = {num.re / dn, num.im / dn};
            for (int c = col; c < k_taps; c++) m[r][c] = cf32_sub(m[r][c], cf32_mul(f, m[col][c]));
            v[r] = cf32_sub(v[r], cf32_mul(f, v[col]));
        }
    }
    // Row r needs the solved v[c] of the later rows, so the substitution runs upwards in place.
    for (int r = k_taps - 1; r >= 0; r--) {
        cf32 acc = v[r];
        for (int c = r + 1; c < k_taps; c++) acc = cf32_sub(acc, cf32_mul(m[r][c], v[c]));
        const cf32 num = cf32_mul_conj(acc, m[r][r]);
        const float dn = cf32_norm(m[r][r]);
        v[r] = {num.re / dn, num.im / dn};
    }
    return 0;
}

// Taps from a set's sums; -1 (taps all 0) when the system is singular.
int eq_solve(const eq_sums &s, cvec taps) {
    cmat m;
    // csolve overwrites its inputs, so it gets copies and the caller's sums stay whole.
    std::memcpy(m, s.gram, sizeof m);
    std::memcpy(taps, s.cross, sizeof(cvec));
    // The ridge follows the signal level: 0.015 of the trace is 0.15 of the mean diagonal entry
    // over 10 taps. The 1e-12 keeps an empty set solvable, and as its cross vector is 0, its taps
    // come out 0.
    const float delta = float(k_ridge * s.energy + 1e-12);
    for (int k = 0; k < k_taps; k++) m[k][k].re += delta;
    if (csolve(m, taps) != 0) {
        std::memset(static_cast<void *>(taps), 0, sizeof(cvec));
        return -1;
    }
    return 0;
}

int eq_train(const eq_ctx &e, const sym_range &r, cvec taps) {
    eq_sums s;
    sums_direct(&s, e, r);
    return eq_solve(s, taps);
}

// Unweighted mean |d - y|^2 over the set; 1.0 when it is empty.
float eq_residual(const eq_ctx &e, const sym_range &r, const cvec taps) {
    double sum = 0.0;
    int n = 0;
    for (int i = 0; i < ANN_RX_SYMBOLS; i++) {
        if (!e.usable[i] || !r.has(i)) continue;
        sum += double(cf32_norm(cf32_sub(e.ref[i], apply(taps, e.xv[i]))));
        n++;
    }
    return n > 0 ? float(sum / n) : 1.0f;
}

}  // namespace

// s0 is the index in x from which the layout's positions count. soft must hold ANN_RX_SOFT values,
// which stay 0 when x is null.
void eq_on_bb(arena *a, const cf32 *x, size_t n, int64_t s0, float *soft) {
    std::fill(soft, soft + ANN_RX_SOFT, 0.0f);
    if (!x) return;
    announce_layout lay;
    announce_layout_build(&lay);
    eq_ctx e;
    float var[ANN_RX_SYMBOLS];
    cf32 out[ANN_RX_SYMBOLS];
    for (int i = 0; i < ANN_RX_SYMBOLS; i++) {
        const int64_t c = s0 + lay.position[i] - ANN_RX_SPS;
        for (int k = 0; k < k_taps; k++) {
            // Half-symbol steps from one symbol before the position to 3.5 after it, so tap 2 sits
            // on the position itself. Indices outside x read as 0, so a frame may overlap either
            // end of the buffer.
            const int64_t j = c + int64_t(k) * (ANN_RX_SPS / 2);
            e.xv[i][k] = j >= 0 && j < int64_t(n) ? x[j] : cf32{0.0f, 0.0f};
        }
        const bool known = lay.kind[i] != ANN_KIND_DATA;
        e.ref[i] = lay.known[i];
        e.usable[i] = known;
        e.weight[i] = 1.0f;
        var[i] = k_min_var;
        out[i] = lay.known[i];
    }

    // Sequential sweep: each block equalised with taps trained just before it.
    for (int o = ANN_SYNC_SYMBOLS; o < ANN_RX_SYMBOLS; o += k_block) {
        // A block starting at 40 trains on 16 to 39 and 40 to 51. Data from o on is undecided and
        // so not usable yet, which leaves only known symbols in the second part.
        const sym_range r = {o - k_train_back, o, o, o + k_train_ahead, 0, 0};
        cvec taps;
        eq_train(e, r, taps);
        const float v = std::max(k_min_var, eq_residual(e, r, taps));
        for (int i = o; i < o + k_block && i < ANN_RX_SYMBOLS; i++) {
            if (lay.kind[i] != ANN_KIND_DATA) continue;
            out[i] = apply(taps, e.xv[i]);
            e.ref[i] = hard(out[i]);
            e.usable[i] = true;
            var[i] = v;
            e.weight[i] = decision_weight(out[i], e.ref[i]);
        }
    }

    // Leave-block-out sweeps: running sums make each window's training a subtraction.
    auto *run = static_cast<eq_sums *>(a ? arena_alloc(a, (ANN_RX_SYMBOLS + 1) * sizeof(eq_sums)) : nullptr);
    // References and weights hold still within a pass, so the windows compete on the same training
    // data and the running sums stay valid. Decisions are taken over at the end, and the next pass
    // rebuilds the sums.
    for (int pass = 0; pass < k_passes; pass++) {
        if (run) {
            sums_clear(&run[0]);
            for (int i = 0; i < ANN_RX_SYMBOLS; i++) {
                // run[i] holds symbols 0 to i - 1, hence the extra entry and the cleared first
                // one.
                run[i + 1] = run[i];
                if (e.usable[i]) sums_add(&run[i + 1], e, i, 1.0f);
            }
        }
        double best_err = INFINITY;
        cf32 kept_out[ANN_RX_SYMBOLS];
        float kept_var[ANN_RX_SYMBOLS];
        for (int W : k_eq_wins) {
            double err = 0.0;
            cf32 w_out[ANN_RX_SYMBOLS];
            float w_var[ANN_RX_SYMBOLS];
            for (int o = 0; o < ANN_RX_SYMBOLS; o += k_block) {
                const int e_end = std::min(o + k_block, int(ANN_RX_SYMBOLS));
                const int m = (o + e_end) / 2;
                // Block 40 to 43 has m = 42, so W = 48 gives 18 to 65. At the frame's ends the
                // window is shifted, not cut, and one longer than the frame becomes the whole
                // frame.
                int lo = m - W / 2, hi = m + W / 2;
                if (lo < 0) lo = 0, hi = W;
                if (hi > ANN_RX_SYMBOLS) hi = ANN_RX_SYMBOLS, lo = std::max(0, ANN_RX_SYMBOLS - W);
                const sym_range r = {lo, hi, 0, 0, o, e_end};
                eq_sums s;
                if (run) {
                    eq_sums win, blk;
                    sums_diff(&win, run[hi], run[lo]);
                    sums_diff(&blk, run[e_end], run[o]);
                    // The block is taken out of its window, so its own earlier decisions do not
                    // train the taps that judge it again.
                    sums_diff(&s, win, blk);
                } else {
                    sums_direct(&s, e, r);
                }
                cvec taps;
                eq_solve(s, taps);
                float v = 1.0f;
                // The count is a whole number, so this asks for at least one training symbol;
                // without one the variance stays 1.
                if (s.count > 0.5) {
                    v = eq_residual(e, r, taps);
                    if (!(v >= k_min_var)) v = k_min_var;
                }
                for (int i = o; i < e_end; i++) {
                    w_out[i] = apply(taps, e.xv[i]);
                    w_var[i] = v;
                    const cf32 ri = lay.kind[i] == ANN_KIND_DATA ? hard(w_out[i]) : lay.known[i];
                    err += double(cf32_norm(cf32_sub(w_out[i], ri)));
                }
            }
            // The strict comparison lets the shorter window win a tie, as the lengths are tried in
            // rising order.
            if (err < best_err) {
                best_err = err;
                std::copy(w_out, w_out + ANN_RX_SYMBOLS, kept_out);
                std::copy(w_var, w_var + ANN_RX_SYMBOLS, kept_var);
            }
        }
        for (int i = 0; i < ANN_RX_SYMBOLS; i++) {
            out[i] = kept_out[i];
            if (lay.kind[i] != ANN_KIND_DATA) continue;
            e.ref[i] = hard(out[i]);
            var[i] = kept_var[i];
            e.weight[i] = decision_weight(out[i], e.ref[i]);
        }
    }

    for (int i = 0; i < ANN_RX_SYMBOLS; i++) {
        if (lay.kind[i] != ANN_KIND_DATA) continue;
        const int b = lay.data_index[i];
        // The sign follows the output component, and a larger error variance shrinks the value, so
        // less certain blocks weigh less.
        soft[2 * b] = k_soft_scale * out[i].re / var[i];
        soft[2 * b + 1] = k_soft_scale * out[i].im / var[i];
    }
}
