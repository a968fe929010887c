// General Reed-Solomon codec (see rs.h). Symbols are kept in polynomial form (the byte) or in
// index form (the exponent of alpha, -1 for zero), as the table-driven arithmetic needs.
#include "daemon/dsp/rs.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/log.h"

namespace {

enum : int32_t { ZERO_INDEX = -1, PRIMITIVE_POLY = 0x11d, LOCATOR_ROWS = RS_MAX_PARITY + 2 };

int32_t alpha_to[RS_NN + 1];
int32_t index_of[RS_NN + 1];
int32_t rslen_count;
int32_t rslen_set[RS_MAX_LENGTHS];
int32_t gg[RS_MAX_LENGTHS][RS_MAX_PARITY + 1];
std::once_flag rs_init_once;

// One usage message and its own line break, on standard error.
void usage_message(const char *format, int a, int b = 0) {
    std::fprintf(stderr, format, a, b);
    std::fputs("\n", stderr);
}

// Slot of a length among the first `count` configured ones (the first equal entry wins).
int slot_in(int32_t rslen, int32_t count) {
    for (int i = 0; i < count && i < RS_MAX_LENGTHS; ++i) {
        if (rslen_set[i] == rslen) return i;
    }
    return -1;
}

int slot_of(int32_t rslen) { return slot_in(rslen, rslen_count); }

int32_t mod_nn(int32_t x) { return x % RS_NN; }

// Product of two symbols in polynomial form.
int32_t gf_mul(int32_t a, int32_t b) {
    if (a == 0 || b == 0) return 0;
    return alpha_to[mod_nn(index_of[a] + index_of[b])];
}

// a / b in polynomial form, b != 0.
int32_t gf_div(int32_t a, int32_t b) {
    if (a == 0) return 0;
    return alpha_to[mod_nn(index_of[a] - index_of[b] + RS_NN)];
}

// alpha^e in polynomial form for any e >= 0.
int32_t gf_pow(int64_t e) { return alpha_to[e % RS_NN]; }

void word_to_poly(int32_t *word) {
    for (int i = 0; i < RS_NN; ++i) word[i] = word[i] == ZERO_INDEX ? 0 : alpha_to[word[i]];
}

}  // namespace

void generate_gf() {
    for (int i = 0; i < 8; ++i) alpha_to[i] = 1 << i;
    alpha_to[8] = PRIMITIVE_POLY & 0xFF;
    for (int i = 9; i < RS_NN; ++i) {
        int32_t prev = alpha_to[i - 1];
        alpha_to[i] = prev >= 128 ? ((prev << 1) ^ PRIMITIVE_POLY) : prev << 1;
    }
    alpha_to[RS_NN] = 0;
    index_of[0] = ZERO_INDEX;
    for (int i = 0; i < RS_NN; ++i) index_of[alpha_to[i]] = i;
}

int gen_polys(const int32_t *lengths, int32_t count) {
    if (count > RS_MAX_LENGTHS) {
        usage_message(
            "ERROR in gen_polys().  count is limited to %d but %d provided. This limit can be increased "
            "by changing a value defined in rs.",
            RS_MAX_LENGTHS, count);
        return 1;
    }
    // The count is published only once every generator is built, so a failure leaves the codec
    // uninitialised instead of holding lengths without generators.
    rslen_count = 0;
    if (count < 1) return 0;
    if (lengths == nullptr) return 1;
    for (int i = 0; i < count; ++i) {
        if (lengths[i] > RS_MAX_PARITY) {
            usage_message(
                "ERROR in gen_polys().  Values in lengths are limited to %d but %d provided. This limit "
                "can be increased by changing a value defined in rs.",
                RS_MAX_PARITY, lengths[i]);
            return 1;
        }
        if (lengths[i] < 1) {
            usage_message("ERROR in gen_polys().  Values in lengths must be at least 1 but %d provided.",
                          lengths[i]);
            return 1;
        }
        rslen_set[i] = lengths[i];
    }
    for (int n = 0; n < count; ++n) {
        const int32_t r = rslen_set[n];
        int32_t *g = gg[slot_in(r, count)];
        // g(x) = (x + alpha^1)(x + alpha^2) .. (x + alpha^r), built in polynomial form.
        g[0] = alpha_to[1];
        g[1] = 1;
        for (int i = 2; i <= r; ++i) {
            g[i] = 1;
            for (int j = i - 1; j > 0; --j) {
                g[j] = g[j] != 0 ? g[j - 1] ^ gf_mul(g[j], alpha_to[i]) : g[j - 1];
            }
            g[0] = gf_mul(g[0], alpha_to[i]);
        }
        for (int i = 0; i <= r; ++i) g[i] = index_of[g[i]];
    }
    rslen_count = count;
    return 0;
}

int init_rs(const int32_t *lengths, int32_t count) {
    generate_gf();
    return gen_polys(lengths, count);
}

const int32_t *get_gg(int32_t rslen) {
    int slot = slot_of(rslen);
    return slot < 0 ? nullptr : gg[slot];
}

void encode_rs(const int32_t *data, int32_t *parity, int32_t rslen) {
    const int32_t *g = get_gg(rslen);
    if (g == nullptr || data == nullptr || parity == nullptr) return;
    int32_t b[RS_MAX_PARITY];
    for (int j = 0; j < rslen; ++j) b[j] = 0;
    for (int i = RS_NN - 1 - rslen; i >= 0; --i) {
        const int32_t feedback = index_of[data[i] ^ b[rslen - 1]];
        if (feedback != ZERO_INDEX) {
            for (int j = rslen - 1; j > 0; --j) {
                b[j] = g[j] != ZERO_INDEX ? b[j - 1] ^ alpha_to[mod_nn(g[j] + feedback)] : b[j - 1];
            }
            b[0] = alpha_to[mod_nn(g[0] + feedback)];
        } else {
            for (int j = rslen - 1; j > 0; --j) b[j] = b[j - 1];
            b[0] = 0;
        }
    }
    for (int j = 0; j < rslen; ++j) parity[j] = b[j];
}

int decode_rs(int32_t *word, int32_t rslen, int check_only) {
    const int32_t r = rslen, t = rslen / 2;
    // Syndromes S_1 .. S_r in polynomial form.
    int32_t s[RS_MAX_PARITY + 1] = {};
    bool any = false;
    for (int i = 1; i <= r; ++i) {
        int32_t v = 0;
        for (int j = 0; j < RS_NN; ++j) {
            if (word[j] != ZERO_INDEX) v ^= gf_pow((int64_t)word[j] + (int64_t)i * j);
        }
        s[i] = v;
        if (v != 0) {
            any = true;
            if (check_only) return 1;
        }
    }
    if (check_only) return 0;
    if (!any) {
        word_to_poly(word);
        return 0;
    }
    // Berlekamp's iteration: step u has discrepancy d[u], locator elp[u] of degree l[u], and
    // u_lu[u] = u - l[u]; each step corrects the locator with the best earlier step q.
    int32_t elp[LOCATOR_ROWS][LOCATOR_ROWS] = {};
    int32_t d[LOCATOR_ROWS] = {}, l[LOCATOR_ROWS] = {}, u_lu[LOCATOR_ROWS] = {};
    d[0] = 1;
    d[1] = s[1];
    elp[0][0] = 1;
    elp[1][0] = 1;
    u_lu[0] = -1;
    u_lu[1] = 0;
    int u = 0;
    do {
        ++u;
        if (d[u] == 0) {
            l[u + 1] = l[u];
            std::memcpy(elp[u + 1], elp[u], sizeof elp[u]);
        } else {
            int q = u - 1;
            while (d[q] == 0 && q > 0) --q;
            if (q > 0) {
                for (int j = q; j > 0;) {
                    --j;
                    if (d[j] != 0 && u_lu[q] < u_lu[j]) q = j;
                }
            }
            l[u + 1] = l[u] > l[q] + u - q ? l[u] : l[q] + u - q;
            std::memcpy(elp[u + 1], elp[u], sizeof elp[u]);
            const int32_t factor = gf_div(d[u], d[q]);
            for (int i = 0; i <= l[q] && i + u - q < LOCATOR_ROWS; ++i) {
                elp[u + 1][i + u - q] ^= gf_mul(factor, elp[q][i]);
            }
        }
        u_lu[u + 1] = u - l[u + 1];
        if (u < r) {
            int32_t v = s[u + 1];
            for (int i = 1; i <= l[u + 1]; ++i) v ^= gf_mul(s[u + 1 - i], elp[u + 1][i]);
            d[u + 1] = v;
        }
    } while (u < r && l[u + 1] <= t);
    ++u;
    const int L = l[u];
    if (L > t) {
        word_to_poly(word);
        return -1;
    }
    // Chien search: alpha^i is a root of the locator for an error at 255 - i.
    int32_t root[RS_MAX_PARITY], loc[RS_MAX_PARITY];
    int count = 0;
    for (int i = 1; i <= RS_NN; ++i) {
        int32_t v = 1;
        for (int j = 1; j <= L; ++j) v ^= gf_mul(elp[u][j], gf_pow((int64_t)i * j));
        if (v == 0) {
            if (count == RS_MAX_PARITY) break;
            root[count] = i;
            loc[count] = (RS_NN - i) % RS_NN;
            ++count;
        }
    }
    if (count != L) {
        word_to_poly(word);
        return -1;
    }
    // Error values from z(x) = (1 + S(x)) sigma(x), truncated to degree L.
    int32_t z[RS_MAX_PARITY + 1];
    z[0] = 1;
    for (int i = 1; i <= L; ++i) {
        int32_t v = s[i] ^ elp[u][i];
        for (int j = 1; j < i; ++j) v ^= gf_mul(s[j], elp[u][i - j]);
        z[i] = v;
    }
    int32_t value[RS_MAX_PARITY];
    for (int k = 0; k < L; ++k) {
        int32_t num = 1;
        for (int j = 1; j <= L; ++j) num ^= gf_mul(z[j], gf_pow((int64_t)j * root[k]));
        value[k] = 0;
        if (num == 0) continue;
        int32_t den = 1;
        for (int j = 0; j < L; ++j) {
            if (j != k) den = gf_mul(den, 1 ^ gf_pow((int64_t)loc[j] + root[k]));
        }
        value[k] = den != 0 ? gf_div(num, den) : 0;
    }
    word_to_poly(word);
    for (int k = 0; k < L; ++k) word[loc[k]] ^= value[k];
    return 1;
}

int rs_append(uint8_t *data, int32_t datalen, int32_t rslen) {
    if (rslen_count == 0) {
        usage_message("Error in rs_append().  init_rs() must be called first.", 0);
        return -1;
    }
    if (slot_of(rslen) < 0) {
        usage_message("Error in rs_append().  rslen=%d was not in the list of lengths passed to init_rs().",
                      rslen);
        return -1;
    }
    if (data == nullptr || datalen < 0 || datalen + rslen > RS_NN) return -1;
    // The message takes the highest-degree data positions; the zero fill lies below it.
    int32_t symbols[RS_NN] = {};
    for (int k = 0; k < datalen; ++k) symbols[RS_NN - rslen - datalen + k] = data[k];
    int32_t parity[RS_MAX_PARITY];
    encode_rs(symbols, parity, rslen);
    for (int j = 0; j < rslen; ++j) data[datalen + j] = (uint8_t)parity[j];
    return 0;
}

int rs_correct(uint8_t *data, int32_t combinedlen, int32_t rslen, int check_only) {
    if (rslen_count == 0) {
        usage_message("Error in rs_correct().  init_rs() must be called first.", 0);
        return -2;
    }
    if (slot_of(rslen) < 0) {
        usage_message("Error in rs_correct().  rslen=%d was not in the list of lengths passed to init_rs().",
                      rslen);
        return -2;
    }
    if (combinedlen > RS_NN) {
        usage_message("Error in rs_correct().  Invalid inputs. (combinedlen=%d)>(nn-%d)", combinedlen, RS_NN);
        return -2;
    }
    if (combinedlen <= 0 || data == nullptr) {
        usage_message("Error in rs_correct().  Invalid inputs. (combinedlen=%d)<=0", combinedlen);
        return -2;
    }
    // The block takes the highest positions of the word.
    const int first = RS_NN - combinedlen;
    int32_t word[RS_NN] = {};
    for (int k = 0; k < combinedlen; ++k) word[first + k] = data[k];
    for (int32_t &w : word) w = index_of[w];
    const int result = decode_rs(word, rslen, check_only);
    if (check_only || result <= 0) return result;
    // A correction inside the zero fill means a wrong codeword: reject it with the block untouched.
    for (int i = 0; i < first; ++i) {
        if (word[i] != 0) return -1;
    }
    int changed = 0;
    for (int k = 0; k < combinedlen; ++k) {
        if (data[k] != (uint8_t)word[first + k]) {
            data[k] = (uint8_t)word[first + k];
            ++changed;
        }
    }
    return changed;
}

void rs_ensure_initialized() {
    std::call_once(rs_init_once, [] {
        const int32_t lengths[1] = {RS_EMERGENCY_PARITY};
        init_rs(lengths, 1);
    });
}

int rs_23_11_encode(const uint8_t *frame, uint8_t *out) {
    if (frame == nullptr || out == nullptr) return -1;
    rs_ensure_initialized();
    uint8_t block[RS_EMERGENCY_BLOCK];
    std::memcpy(block, frame, RS_EMERGENCY_DATA);
    if (rs_append(block, RS_EMERGENCY_DATA, RS_EMERGENCY_PARITY) != 0) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "RS encoding failed for emergency frame");
        return -1;
    }
    std::memcpy(out, block, RS_EMERGENCY_BLOCK);
    return 0;
}
