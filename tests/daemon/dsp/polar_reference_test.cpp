// The list decoder and the fast list fit against a plain reference written from the decoding
// rules: every node's LLRs are recomputed from the channel values and the bits decided so far,
// paths are whole copies kept in list order. Inputs with many ties check the tie rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "daemon/dsp/polar.h"

namespace {

// A node (d, p) covers the N >> d positions starting at p, so d = 0 is the whole block and d = 8 a
// single bit.
constexpr int N = 256;

// In-place XOR butterfly; s must be a power of two. Applying it twice restores the input: (1, 1)
// becomes (0, 1) and then (1, 1) again.
void transform(uint8_t *x, int s) {
    for (int o = 1; o < s; o <<= 1)
        for (int b = 0; b < s; b += 2 * o)
            for (int i = b; i < b + o; ++i) x[i] ^= x[i + o];
}

// Undoes the air order, then sends the first k values to the information positions and the rest to
// the parity positions. If sys is given, it receives the 184 values in systematic order, without
// the filler.
std::vector<float> place(const polar_short_code *code, const float *v, std::vector<float> *sys) {
    std::vector<float> y(184), L(N);
    for (int j = 0; j < 184; ++j) {
        if (code->air_perm)
            y[code->air_perm[j]] = v[j];
        else
            y[j] = v[j];
    }
    for (int j = 0; j < code->k; ++j) L[code->info_pos[j]] = y[j];
    for (int j = 0; j < 184 - code->k; ++j) L[code->parity_pos[j]] = y[code->k + j];
    // Code bits from 184 up are known zeros: each is an XOR of inputs at its own or higher
    // positions, which are all frozen. The huge value states that certainty without infinity,
    // whose differences could give NaN.
    for (int i = 184; i < N; ++i) L[i] = 1.0e20f;
    if (sys) *sys = y;
    return L;
}

// LLRs of the node (d, p) given the decided bits u (positions before p), from scratch.
void node_llr_into(const std::vector<float> &L0, const std::vector<uint8_t> &u, int d, int p, float *out) {
    if (d == 0) {
        std::copy(L0.begin(), L0.end(), out);
        return;
    }
    int s = N >> d, ps = 2 * s, pp = p & ~(ps - 1);
    float par[N];
    node_llr_into(L0, u, d - 1, pp, par);
    if (p == pp) {
        for (int j = 0; j < s; ++j) {
            float a = par[j], b = par[j + s];
            float m = std::min(std::fabs(a), std::fabs(b));
            // Min-sum: the smaller magnitude with the product of the signs, so 3 and -1 give -1. A
            // negative zero can come out, but the later < 0 and > 0 tests treat it as zero.
            out[j] = (std::signbit(a) != std::signbit(b)) ? -m : m;
        }
    } else {
        uint8_t left[N / 2];
        // The left sibling's input bits are re-encoded because its code bits choose the sign of
        // the first half, so u must already be filled there. With par values 3 and -1 the result
        // is 2 for a left bit of 0 and -4 for a 1.
        std::copy(u.begin() + pp, u.begin() + pp + s, left);
        transform(left, s);
        for (int j = 0; j < s; ++j) out[j] = left[j] ? par[j + s] - par[j] : par[j + s] + par[j];
    }
}

std::vector<float> node_llr(const std::vector<float> &L0, const std::vector<uint8_t> &u, int d, int p) {
    float buf[N];
    node_llr_into(L0, u, d, p, buf);
    return std::vector<float>(buf, buf + (N >> d));
}

int info_count(const polar_short_code *code, int p, int s) {
    int c = 0;
    for (int i = p; i < p + s; ++i) c += code->frozen[i] ? 0 : 1;
    return c;
}

// Cost of deciding all code bits of a node as 0: the magnitudes of the LLRs that favour 1. They
// are summed in index order before joining a path metric; the tests compare floats exactly, so the
// order of additions matters.
float zero_cost(const std::vector<float> &l) {
    float s = 0.0f;
    for (float v : l)
        if (v < 0) s += -v;
    return s;
}

struct path {
    std::vector<uint8_t> u = std::vector<uint8_t>(N, 0);
    float metric = 0.0f;
    std::vector<uint8_t> beta;  // rate-1 node being decided (fast decoder)
    std::vector<std::pair<int, float>> flips;
};

struct cand {
    float metric;
    int index;
    int choice;
};

// Keeps the L best candidates (stable by metric) when there are more than L.
std::vector<cand> select(std::vector<cand> c, int L) {
    // With room for all candidates nothing is reordered. Otherwise equal metrics keep the earlier
    // candidate, so at L = 1 an LLR of 0 keeps bit 0.
    if ((int)c.size() > L) {
        std::stable_sort(c.begin(), c.end(),
                         [](const cand &a, const cand &b) { return a.metric < b.metric; });
        c.resize((size_t)L);
    }
    return c;
}

// --- reference list decoder ---

struct ref_scl {
    const polar_short_code *code;
    std::vector<float> L0;
    int L;
    std::vector<path> list;

    // Goes left half before right, because the LLRs of a right half depend on the bits decided in
    // the left. All-frozen subtrees are closed in one step; the others are followed down to single
    // bits.
    void node(int d, int p) {
        int s = N >> d;
        int c = info_count(code, p, s);
        if (c == 0) {
            for (auto &e : list) {
                e.metric += zero_cost(node_llr(L0, e.u, d, p));
                std::fill(e.u.begin() + p, e.u.begin() + p + s, 0);
            }
            return;
        }
        if (s == 1) {
            std::vector<cand> cs;
            std::vector<float> pm0, pm1;
            for (size_t i = 0; i < list.size(); ++i) {
                float lam = node_llr(L0, list[i].u, d, p)[0];
                // A bit costs |lam| only when it goes against the LLR's sign. From metric 1 with
                // lam = -2, bit 0 gives 3 and bit 1 stays at 1.
                pm0.push_back(list[i].metric + (lam < 0 ? -lam : 0.0f));
                pm1.push_back(list[i].metric + (lam > 0 ? lam : 0.0f));
                cs.push_back({pm0.back(), (int)i, 0});
                cs.push_back({pm1.back(), (int)i, 1});
            }
            cs = select(cs, L);
            std::vector<path> next;
            // Survivors are written in parent order, not metric order, with the bit-1 copy before
            // the bit-0 copy. This order settles later ties, so swapping the two blocks can change
            // which paths survive.
            for (size_t i = 0; i < list.size(); ++i) {
                bool k0 = false, k1 = false;
                for (auto &cand : cs)
                    if (cand.index == (int)i) (cand.choice ? k1 : k0) = true;
                if (k1) {
                    path cp = list[i];
                    cp.metric = pm1[i];
                    cp.u[p] = 1;
                    next.push_back(cp);
                }
                if (k0) {
                    path cp = list[i];
                    cp.metric = pm0[i];
                    cp.u[p] = 0;
                    next.push_back(cp);
                }
            }
            list = next;
            return;
        }
        node(d + 1, p);
        node(d + 1, p + s / 2);
    }
};

// Takes the first path, from lowest metric up, whose CRC matches. best_fit covers all surviving
// paths whatever their CRC and is set even when the result is false; out is written only on
// success.
bool ref_decode(const polar_short_code *code, const float *v, int list, uint8_t *out, float *best_fit) {
    ref_scl r{code, place(code, v, nullptr), std::clamp(list, 1, 32), {path{}}};
    r.node(0, 0);
    std::vector<size_t> order(r.list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return r.list[a].metric < r.list[b].metric; });
    *best_fit = -INFINITY;
    for (auto &e : r.list) {
        std::vector<uint8_t> x = e.u;
        transform(x.data(), N);
        float f = 0.0f;
        for (int i = 0; i < 184; ++i) f += x[i] ? -r.L0[i] : r.L0[i];
        *best_fit = std::max(*best_fit, f);
    }
    for (size_t i : order) {
        std::vector<uint8_t> x = r.list[i].u;
        transform(x.data(), N);
        uint8_t data[11] = {};
        for (int j = 0; j < 88; ++j)
            if (x[code->info_pos[j]]) data[j / 8] |= (uint8_t)(0x80 >> (j % 8));
        uint32_t got = 0;
        for (int j = 88; j < code->k; ++j) got = (got << 1) | x[code->info_pos[j]];
        if (got == polar_short_crc(code, data)) {
            std::memcpy(out, data, 11);
            return true;
        }
    }
    return false;
}

// --- reference fast list fit ---

struct ref_fast {
    const polar_short_code *code;
    std::vector<float> L0;
    int L;
    float T;
    bool abort = false;
    std::vector<path> list;

    void bar_test() {
        for (auto &e : list)
            if (e.metric <= T) return;
        abort = true;
    }

    // Decides a node without frozen bits directly on its code bits. Hard decisions cost nothing,
    // so each path starts from them and then tries flipping up to t of its least reliable
    // positions. At L = 1, t is 0 and the hard decisions stand.
    void rate1(int d, int p) {
        int s = N >> d, t = std::min(s, L - 1);
        for (auto &e : list) {
            std::vector<float> lam = node_llr(L0, e.u, d, p);
            e.beta.assign((size_t)s, 0);
            std::vector<int> idx((size_t)s);
            for (int j = 0; j < s; ++j) {
                e.beta[(size_t)j] = lam[(size_t)j] < 0 ? 1 : 0;
                idx[(size_t)j] = j;
            }
            // Equal magnitudes keep the lower position first: for 3, 1, 0.5, 1 and L = 4 the flips
            // are tried at positions 2, 1, 3.
            std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) {
                return std::fabs(lam[(size_t)a]) < std::fabs(lam[(size_t)b]);
            });
            e.flips.clear();
            for (int q = 0; q < t; ++q)
                e.flips.push_back({idx[(size_t)q], std::fabs(lam[(size_t)idx[(size_t)q]])});
        }
        for (int q = 0; q < t; ++q) {
            if ((int)list.size() == L) {
                float hi = -INFINITY, lo = INFINITY;
                for (auto &e : list) {
                    hi = std::max(hi, e.metric);
                    lo = std::min(lo, e.metric + e.flips[(size_t)q].second);
                }
                // Flip costs do not fall as q grows, so once the cheapest flip is worse than the
                // worst path of a full list, no later flip can enter either. Equality must go on,
                // because a flip of an earlier path wins a tie against a later path.
                if (lo > hi) break;
            }
            std::vector<cand> cs;
            for (size_t i = 0; i < list.size(); ++i) {
                cs.push_back({list[i].metric, (int)i, 0});
                cs.push_back({list[i].metric + list[i].flips[(size_t)q].second, (int)i, 1});
            }
            cs = select(cs, L);
            std::vector<path> next;
            for (size_t i = 0; i < list.size(); ++i) {
                bool k0 = false, k1 = false;
                for (auto &cand : cs)
                    if (cand.index == (int)i) (cand.choice ? k1 : k0) = true;
                if (k1) {
                    path cp = list[i];
                    cp.metric = list[i].metric + list[i].flips[(size_t)q].second;
                    cp.beta[(size_t)list[i].flips[(size_t)q].first] ^= 1;
                    next.push_back(cp);
                }
                if (k0) next.push_back(list[i]);
            }
            list = next;
        }
        for (auto &e : list) {
            // beta holds code bits, while u needs input bits, which later nodes re-encode to get
            // their LLRs.
            std::vector<uint8_t> b = e.beta;
            transform(b.data(), s);  // the transform is its own inverse
            std::copy(b.begin(), b.end(), e.u.begin() + p);
        }
    }

    void node(int d, int p) {
        if (abort) return;
        int s = N >> d, c = info_count(code, p, s);
        if (c == 0) {
            for (auto &e : list) {
                e.metric += zero_cost(node_llr(L0, e.u, d, p));
                std::fill(e.u.begin() + p, e.u.begin() + p + s, 0);
            }
            bar_test();
            return;
        }
        if (c == s) {
            rate1(d, p);
            bar_test();
            return;
        }
        node(d + 1, p);
        node(d + 1, p + s / 2);
    }
};

float ref_list_fit_bar(const polar_short_code *code, const float *v, int list, float bar) {
    std::vector<float> y;
    ref_fast r{code, place(code, v, &y), std::clamp(list, 1, 32), 0.0f, false, {path{}}};
    float s = 0.0f;
    for (float a : y) s += std::fabs(a);
    // A path whose mismatching magnitudes sum to m has fit s - 2m, so reaching bar needs m <= (s -
    // bar) / 2. The small share of s absorbs rounding: s = 100 and bar = 80 give 10.005. With a
    // bar of -INFINITY the search is not cut short.
    r.T = bar < -3.4028235e38f ? INFINITY : (s - bar + 0.0001f * s) * 0.5f;
    r.node(0, 0);
    if (r.abort || r.list.empty()) return -INFINITY;
    float best = -INFINITY;
    for (auto &e : r.list) {
        std::vector<uint8_t> x = e.u;
        transform(x.data(), N);
        float f = 0.0f;
        for (int i = 0; i < 184; ++i) f += x[i] ? -r.L0[i] : r.L0[i];
        best = std::max(best, f);
    }
    return best;
}

// Inputs: noisy blocks at several SNRs, and coarse values (-2..2) full of ties.
std::vector<std::vector<float>> inputs(const polar_short_code *code, unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::vector<std::vector<float>> out;
    for (int n = 0; n < count; ++n) {
        uint8_t data[11], bits[184];
        for (auto &b : data) b = (uint8_t)rng();
        polar_short_encode(code, data, bits);
        std::vector<float> v(184);
        if (n % 3 == 2) {
            for (int i = 0; i < 184; ++i) {
                int r = (int)(rng() % 5) - 2;  // many zeros and equal magnitudes
                // Integer arithmetic keeps negative zeros out. Odd n shifts the range to -1..3,
                // which favours the true bits; even n leaves it centred on 0, so the values say
                // nothing about the encoded block.
                v[(size_t)i] = (float)((bits[i] ? -1 : 1) * (r + (n % 2 ? 1 : 0)));
            }
        } else {
            double sigma = 0.6 + 0.1 * (n % 6);
            std::normal_distribution<double> g(0.0, sigma);
            for (int i = 0; i < 184; ++i)
                v[(size_t)i] = (float)(2.0 * ((bits[i] ? -1.0 : 1.0) + g(rng)) / (sigma * sigma));
        }
        out.push_back(v);
    }
    return out;
}

TEST(PolarReference, ListDecoderMatches) {
    for (const polar_short_code *code : {polar_short_announce(), polar_short_emergency()}) {
        auto set = inputs(code, code->air_perm ? 2u : 1u, 12);
        for (size_t n = 0; n < set.size(); ++n) {
            for (int list : {1, 2, 3, 4, 8, 16, 32}) {
                if (list == 32 && n >= 3) continue;  // the reference is slow at 32
                uint8_t ref[11] = {}, got[11] = {};
                float ref_best;
                bool r = ref_decode(code, set[n].data(), list, ref, &ref_best);
                bool g = polar_short_decode(code, set[n].data(), list, got);
                ASSERT_EQ(r, g) << "input " << n << " list " << list;
                if (r) {
                    ASSERT_EQ(0, std::memcmp(ref, got, 11)) << "input " << n << " list " << list;
                }
                ASSERT_EQ(ref_best, polar_short_best_fit(code, set[n].data(), list))
                    << "input " << n << " list " << list;
            }
        }
    }
}

TEST(PolarReference, FastListFitMatches) {
    for (const polar_short_code *code : {polar_short_announce(), polar_short_emergency()}) {
        auto set = inputs(code, code->air_perm ? 4u : 3u, 12);
        for (size_t n = 0; n < set.size(); ++n) {
            float s = 0.0f;
            for (float v : set[n]) s += std::fabs(v);
            for (int list : {1, 2, 3, 4, 8, 16, 32}) {
                if (list == 32 && n >= 3) continue;
                // At 0.97 * s the metric ceiling is only about 0.015 * s. When all paths exceed
                // it, both sides must return -INFINITY, which compares equal.
                for (float bar : {-INFINITY, 0.3f * s, 0.8f * s, 0.97f * s}) {
                    ASSERT_EQ(ref_list_fit_bar(code, set[n].data(), list, bar),
                              polar_short_list_fit_bar(code, set[n].data(), list, bar))
                        << "input " << n << " list " << list << " bar " << bar;
                }
            }
        }
    }
}

}  // namespace
