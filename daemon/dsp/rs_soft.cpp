// Soft-decision RS(23,11) decoding (see rs_soft.h).
#include "daemon/dsp/rs_soft.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// Corrects a 23-byte block by running one algebraic decoder over many slightly altered copies of
// the hard decision and keeping the result that costs least reliability to reach. The syndromes
// are computed once from the hard decision and then updated by XOR, so each further pattern is
// cheap. ea_core does the algebra for both public decoders, while least_reliable picks the bits to
// flip and the bytes to erase. The log, power and chance tables must exist before any of this
// runs, hence ensure_tables at the top of each public function.
enum : int {
    PARITY = 12,           // syndromes S_1 .. S_12
    FIRST_POSITION = 232,  // code position of byte 0
    MAX_ERRORS = 6,
    POLY = 32,  // coefficient room of the working polynomials
    PRIMITIVE_POLY = 0x11d,
};

// ln 256 and ln 255, as the false-acceptance table is defined with them.
constexpr double LN_256 = 5.545177444479562;
constexpr double LN_255 = 5.541263545158426;

// Twice the field's period, so the sum of two logs (at most 254 + 254 = 508) indexes it without a
// reduction modulo 255.
uint8_t gf_exp[512];
int32_t gf_log[256];
uint8_t xpow[RS_SOFT_BYTES][PARITY + 1];
uint8_t xinv[RS_SOFT_BYTES];
// Indexed by erasures, then by errors found beyond them.
double cand_fa[RS_SOFT_MAX_ERASURES + 1][MAX_ERRORS + 1];
std::once_flag g_once;

// Zero has no logarithm (gf_log[0] is -1), so it must be caught before the table lookup.
uint8_t mul(uint8_t a, uint8_t b) { return a == 0 || b == 0 ? 0 : gf_exp[gf_log[a] + gf_log[b]]; }
// Needs a nonzero argument; ea_core tests delta and the derivative before calling it. For a = 1
// the index is 255, which the doubled table maps back to 1.
uint8_t inv(uint8_t a) { return gf_exp[255 - gf_log[a]]; }

double ln_choose(int n, int k) {
    double c = 1.0;  // exact for n <= 23
    // Each partial product is itself a binomial coefficient, so the division leaves no remainder:
    // n = 23, k = 2 gives 22, then 22 * 23 / 2 = 253.
    for (int i = 1; i <= k; ++i) c = c * (n - k + i) / i;
    return std::log(c);
}

void all_build() {
    uint32_t v = 1;
    for (int i = 0; i < 255; ++i) {
        gf_exp[i] = (uint8_t)v;
        // Multiplies by x; when the top bit is about to leave the byte, the primitive polynomial
        // folds the result back below 256.
        v = v & 0x80 ? (v << 1) ^ PRIMITIVE_POLY : v << 1;
    }
    for (int i = 255; i < 512; ++i) gf_exp[i] = gf_exp[i - 255];
    gf_log[0] = -1;
    for (int i = 0; i < 255; ++i) gf_log[gf_exp[i]] = i;
    for (int k = 0; k < RS_SOFT_BYTES; ++k) {
        for (int m = 0; m <= PARITY; ++m) xpow[k][m] = gf_exp[(m * (FIRST_POSITION + k)) % 255];
        // The inverse of position 232 + k has exponent 255 - 232 - k = 23 - k, so byte 0 uses 23
        // and byte 22 uses 1.
        xinv[k] = gf_exp[RS_SOFT_BYTES - k];
    }
    // Chance that a random word lands within t errors of some codeword after e erasures.
    for (int e = 0; e <= RS_SOFT_MAX_ERASURES; ++e) {
        const int n = RS_SOFT_BYTES - e;
        for (int t = 0; t <= MAX_ERRORS; ++t) {
            // Beyond the correction radius the chance is set to 1. With e = 10 and t = 1, n is 13
            // and 2 <= 2 holds, giving 13 * 255 / 65536, about 0.05. With e = 12 and t = 0 no
            // redundancy is left, and the formula itself gives 1.
            cand_fa[e][t] =
                2 * t <= n - 11 ? std::exp(t * LN_255 - (n - 11) * LN_256 + ln_choose(n, t)) : 1.0;
        }
    }
}

void ensure_tables() { std::call_once(g_once, all_build); }

// Evaluates p (degree < POLY) at x.
uint8_t poly_eval(const uint8_t *p, int degree, uint8_t x) {
    uint8_t v = 0;
    for (int i = degree; i >= 0; --i) v = mul(v, x) ^ p[i];
    return v;
}

int poly_degree(const uint8_t *p) {
    for (int i = POLY - 1; i >= 0; --i) {
        if (p[i] != 0) return i;
    }
    // The zero polynomial gets -1, which cannot equal a locator length.
    return -1;
}

// Fills s[1..12] and leaves s[0] unwritten, so users of the array must start at index 1.
void syndromes(const uint8_t *block, uint8_t *s) {
    for (int l = 1; l <= PARITY; ++l) {
        uint8_t v = 0;
        for (int k = 0; k < RS_SOFT_BYTES; ++k) v ^= mul(block[k], xpow[k][l]);
        s[l] = v;
    }
}

// Errors-and-erasures decoding from syndromes s[1..12]: -1 on failure, 0 when all syndromes are
// zero, else the number L of located bytes with their positions (ascending) and error values.
int ea_core(const uint8_t *s, const int *erasures, int e, int *pos_out, uint8_t *val_out) {
    if (e > RS_SOFT_MAX_ERASURES) return -1;
    bool any = false;
    for (int l = 1; l <= PARITY; ++l) any = any || s[l] != 0;
    if (!any) return 0;
    // Erasure locator Gamma(x) = prod (1 + X_p x) seeds both the locator and its helper.
    uint8_t lambda[POLY] = {1}, aux[POLY] = {}, next[POLY];
    for (int i = 0; i < e; ++i) {
        const uint8_t x = xpow[erasures[i]][1];
        // Runs downwards so that lambda[j - 1] still holds the value from before this factor was
        // multiplied in.
        for (int j = POLY - 1; j > 0; --j) lambda[j] ^= mul(lambda[j - 1], x);
    }
    std::memcpy(aux, lambda, sizeof aux);
    int L = e;
    // Berlekamp-Massey starts after the e syndromes the erasures use up; each round tests whether
    // the current locator predicts s[r].
    for (int r = e + 1; r <= PARITY; ++r) {
        uint8_t delta = 0;
        for (int j = 0; j <= (L < PARITY ? L : PARITY); ++j) {
            if (r - j >= 1) delta ^= mul(lambda[j], s[r - j]);
        }
        if (delta == 0) {
            std::memmove(aux + 1, aux, POLY - 1);
            aux[0] = 0;
            continue;
        }
        for (int j = 0; j < POLY; ++j) next[j] = lambda[j] ^ (j > 0 ? mul(delta, aux[j - 1]) : 0);
        // The register must grow here: the old locator, scaled by the inverse discrepancy, becomes
        // the helper. It is saved before next overwrites lambda below.
        if (2 * L < r + e) {
            const uint8_t d_inv = inv(delta);
            for (int j = 0; j < POLY; ++j) aux[j] = mul(d_inv, lambda[j]);
            L = r + e - L;
        } else {
            std::memmove(aux + 1, aux, POLY - 1);
            aux[0] = 0;
        }
        std::memcpy(lambda, next, sizeof lambda);
    }
    // Each unknown error costs two syndromes and each erasure one. With e = 4, L = 8 means 4
    // errors and 2 * 8 - 4 = 12 fits, while L = 9 would need 14.
    if (L < e || 2 * L - e > PARITY || poly_degree(lambda) != L) return -1;
    int found = 0;
    for (int k = 0; k < RS_SOFT_BYTES; ++k) {
        // A root at an inverse position marks a bad byte. A polynomial of degree L has at most L
        // roots, and L is at most 12 here, so pos_out cannot overflow.
        if (poly_eval(lambda, L, xinv[k]) == 0) pos_out[found++] = k;
    }
    // Fewer roots than L means the locator has repeated roots or roots outside the 23 bytes in
    // use, so it describes no valid error pattern.
    if (found != L) return -1;
    // Omega(x) = S(x) Lambda(x) mod x^12, with S(x) = S_1 + S_2 x + .. + S_12 x^11.
    uint8_t omega[PARITY] = {};
    for (int i = 0; i < PARITY; ++i) {
        for (int j = 0; j <= i && j <= L; ++j) omega[i] ^= mul(s[i - j + 1], lambda[j]);
    }
    for (int i = 0; i < L; ++i) {
        const uint8_t x = xinv[pos_out[i]];
        uint8_t derivative = 0, x2 = mul(x, x), power = 1;
        // In a field of characteristic 2 the formal derivative keeps just the odd terms, so the
        // power advances by x squared.
        for (int j = 1; j <= L; j += 2) {
            derivative ^= mul(lambda[j], power);
            power = mul(power, x2);
        }
        if (derivative == 0) return -1;
        const uint8_t om = poly_eval(omega, PARITY - 1, x);
        // A zero value is legitimate: an erased byte may have been right all along.
        val_out[i] = om == 0 ? 0 : mul(om, inv(derivative));
    }
    // Adds the found errors back into all twelve syndromes; anything left over shows that the
    // correction does not lead to a codeword.
    for (int l = 1; l <= PARITY; ++l) {
        uint8_t v = s[l];
        for (int i = 0; i < L; ++i) v ^= mul(val_out[i], xpow[pos_out[i]][l]);
        if (v != 0) return -1;
    }
    return L;
}

// Indices of the `want` smallest values of rel[0 .. n-1], ascending; ties keep the lower index.
int least_reliable(const float *rel, int n, int want, int *out) {
    int have = 0;
    for (int i = 0; i < n && want > 0; ++i) {
        // Once the list is full, a value equal to its largest entry is refused, which is how ties
        // keep the lower index.
        if (have == want && !(rel[i] < rel[out[have - 1]])) continue;
        int at = have < want ? have : want - 1;
        while (at > 0 && rel[i] < rel[out[at - 1]]) {
            out[at] = out[at - 1];
            --at;
        }
        out[at] = i;
        if (have < want) ++have;
    }
    return have;
}

}  // namespace

double rs_soft_false_accept(int erasures, int errors) {
    ensure_tables();
    // Out-of-range counts get 1.0, the least favourable chance, rather than an error code.
    if (erasures < 0 || erasures > RS_SOFT_MAX_ERASURES || errors < 0 || errors > MAX_ERRORS) return 1.0;
    return cand_fa[erasures][errors];
}

int rs_soft_is_codeword(const uint8_t *block) {
    ensure_tables();
    if (block == nullptr) return 0;
    uint8_t s[PARITY + 1];
    syndromes(block, s);
    for (int l = 1; l <= PARITY; ++l) {
        if (s[l] != 0) return 0;
    }
    return 1;
}

int rs_ea_decode_23_11(uint8_t *block, const int *erasures, int count) {
    ensure_tables();
    if (block == nullptr || count < 0 || count > RS_SOFT_MAX_ERASURES || (count > 0 && erasures == nullptr))
        return -1;
    // A repeated position would put the same factor into the erasure locator twice, and the
    // locator could then not have as many distinct roots as its degree.
    bool seen[RS_SOFT_BYTES] = {};
    for (int i = 0; i < count; ++i) {
        if (erasures[i] < 0 || erasures[i] >= RS_SOFT_BYTES || seen[erasures[i]]) return -1;
        seen[erasures[i]] = true;
    }
    uint8_t s[PARITY + 1];
    syndromes(block, s);
    int pos[PARITY];
    uint8_t val[PARITY];
    const int found = ea_core(s, erasures, count, pos, val);
    if (found < 0) return -1;
    int changed = 0;
    for (int i = 0; i < found; ++i) {
        // Counts real changes, not located bytes: four erasures of which one was wrong return 1.
        if (val[i] != 0) {
            block[pos[i]] ^= val[i];
            ++changed;
        }
    }
    return changed;
}

bool rs_soft_decode_23_11(const float *soft, const rs_soft_config *config, uint8_t *out,
                          rs_soft_stats *stats) {
    ensure_tables();
    if (stats != nullptr) *stats = {};
    if (soft == nullptr || out == nullptr) return false;
    uint8_t hard[RS_SOFT_BYTES] = {};
    float rel[RS_SOFT_BITS];
    double total = 0.0;
    for (int i = 0; i < RS_SOFT_BITS; ++i) {
        // A value of exactly 0 reads as bit 0 with reliability 0, so it is among the first to be
        // flipped. Index 10 is byte 1, mask 0x20.
        if (soft[i] < 0) hard[i / 8] |= (uint8_t)(0x80 >> (i % 8));
        rel[i] = std::fabs(soft[i]);
        total += rel[i];
    }
    int chase = 0, trials = 1;
    int flip_bits[RS_SOFT_MAX_CHASE_BITS], erase_bytes[RS_SOFT_MAX_ERASURES];
    uint8_t flip_syndrome[RS_SOFT_MAX_CHASE_BITS][PARITY + 1];
    if (config != nullptr) {
        chase = config->chase_bits < 0                        ? 0
                : config->chase_bits > RS_SOFT_MAX_CHASE_BITS ? RS_SOFT_MAX_CHASE_BITS
                                                              : config->chase_bits;
        chase = least_reliable(rel, RS_SOFT_BITS, chase, flip_bits);
        for (int b = 0; b < chase; ++b) {
            const int k = flip_bits[b] / 8;
            const uint8_t mask = (uint8_t)(0x80 >> (flip_bits[b] % 8));
            // Syndromes are linear, so flipping a bit changes them by a fixed amount that can be
            // prepared once per bit.
            for (int l = 1; l <= PARITY; ++l) flip_syndrome[b][l] = mul(mask, xpow[k][l]);
        }
        if (config->max_erasures >= 2) {
            // Byte reliability: the weakest of its eight bits.
            float byte_rel[RS_SOFT_BYTES];
            for (int k = 0; k < RS_SOFT_BYTES; ++k) {
                byte_rel[k] = rel[8 * k];
                for (int s = 1; s < 8; ++s)
                    byte_rel[k] = rel[8 * k + s] < byte_rel[k] ? rel[8 * k + s] : byte_rel[k];
            }
            const int e =
                config->max_erasures < RS_SOFT_MAX_ERASURES ? config->max_erasures : RS_SOFT_MAX_ERASURES;
            least_reliable(byte_rel, RS_SOFT_BYTES, e, erase_bytes);
            // An odd count would gain nothing: 3 and 4 erasures both leave room for 4 errors. A
            // limit of 5 gives 3 trials, with 0, 2 and 4 erasures.
            trials = e / 2 + 1;  // 0, 2, 4, .. erasures
        }
    }
    const bool judge = config != nullptr && config->max_false_accept > 0;
    uint8_t word[RS_SOFT_BYTES], s[PARITY + 1], best[RS_SOFT_BYTES] = {};
    std::memcpy(word, hard, sizeof word);
    syndromes(word, s);
    float best_distance = std::numeric_limits<float>::infinity();
    bool have_best = false;
    int attempts = 0, accepted = 0;
    // Up to 65536 patterns, the unflipped word first. Two bits are visited as none, {0}, {0,1},
    // {1}, so every subset occurs once with a single flip per step.
    const uint32_t patterns = 1u << chase;
    for (uint32_t j = 0; j < patterns; ++j) {
        if (j > 0) {
            // Reflected Gray code: pattern j differs from j-1 in listed bit ctz(j).
            const int b = __builtin_ctz(j);
            word[flip_bits[b] / 8] ^= (uint8_t)(0x80 >> (flip_bits[b] % 8));
            for (int l = 1; l <= PARITY; ++l) s[l] ^= flip_syndrome[b][l];
        }
        for (int trial = 0; trial < trials; ++trial) {
            const int erased = 2 * trial;
            ++attempts;
            int pos[PARITY];
            uint8_t val[PARITY];
            // erase_bytes is sorted by reliability, so its first `erased` entries are the weakest
            // bytes.
            const int found = ea_core(s, erase_bytes, erased, pos, val);
            if (found < 0) continue;
            if (judge) {
                if (found > 0 && found < erased) continue;
                // With 4 erasures and 7 located bytes the entry is [4][3]. Zero syndromes locate
                // nothing and count as no errors.
                const double fa = cand_fa[erased][found == 0 ? 0 : found - erased];
                if (fa > config->max_false_accept) continue;
            }
            ++accepted;
            uint8_t cand[RS_SOFT_BYTES];
            std::memcpy(cand, word, sizeof cand);
            for (int i = 0; i < found; ++i) cand[pos[i]] ^= val[i];
            float distance = 0.0f;
            for (int k = 0; k < RS_SOFT_BYTES; ++k) {
                // Compares with the hard decision, not with the flipped word, so Chase flips are
                // paid for like any other correction.
                const uint8_t diff = cand[k] ^ hard[k];
                for (int bit = 0; diff != 0 && bit < 8; ++bit) {
                    if (diff & (0x80 >> bit)) distance += rel[8 * k + bit];
                }
            }
            // A tie keeps the earlier candidate, found with the earlier pattern or with fewer
            // erasures.
            if (distance < best_distance) {
                best_distance = distance;
                std::memcpy(best, cand, sizeof best);
                have_best = true;
            }
        }
    }
    if (!have_best) {
        if (stats != nullptr)
            *stats = {.attempts = attempts, .accepted = accepted, .best_distance = 0.0f, .bit_flips = 0};
        return false;
    }
    int flips = 0;
    for (int k = 0; k < RS_SOFT_BYTES; ++k) flips += __builtin_popcount(best[k] ^ hard[k]);
    if (stats != nullptr) {
        *stats = {
            .attempts = attempts, .accepted = accepted, .best_distance = best_distance, .bit_flips = flips};
    }
    // Tested after the stats are filled, so a refused winner can still be inspected. With a total
    // of 400 and a ratio of 0.25, a distance above 100 is refused and out stays unwritten.
    if (config != nullptr && config->max_distance_ratio > 0 &&
        best_distance > (float)total * config->max_distance_ratio) {
        return false;
    }
    std::memcpy(out, best, RS_SOFT_BYTES);
    return true;
}
