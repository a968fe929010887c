// Short polar codes: the two fixed codes, the CRC, the systematic encoder and the
// Gaussian-approximation construction.
#include "daemon/dsp/polar.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "daemon/dsp/polar_internal.h"

namespace {

// Information set of both fixed codes (CRC-24, design SNR 0.5 dB).
const int16_t ANNOUNCE_INFO[112] = {
    31,  43,  45,  46,  47,  51,  53,  54,  55,  57,  58,  59,  60,  61,  62,  63,  71,  75,  77,
    78,  79,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  97,  98,  99,  100,
    101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119,
    120, 121, 122, 123, 124, 125, 126, 127, 134, 135, 137, 138, 139, 140, 141, 142, 143, 145, 146,
    147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 161, 162, 163, 164, 165, 166,
    167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183};
const int16_t (&EMERGENCY_INFO)[112] = ANNOUNCE_INFO;

// Emergency air order: entry j names the systematic bit sent as air bit j.
const uint16_t POLAR_EMERGENCY_AIR_PERM[POLAR_SHORT_E] = {
    24,  152, 114, 0,   66,  35,  21,  26,  2,   159, 28,  123, 17,  153, 22,  93,  183, 124, 120, 70,  53,
    27,  34,  7,   174, 133, 18,  167, 20,  52,  78,  72,  68,  30,  178, 179, 181, 19,  113, 64,  173, 91,
    95,  92,  175, 97,  102, 106, 74,  96,  127, 180, 75,  157, 59,  149, 43,  146, 67,  170, 25,  100, 89,
    81,  177, 128, 118, 147, 90,  164, 51,  56,  6,   31,  86,  42,  101, 50,  8,   125, 63,  23,  9,   156,
    119, 4,   135, 94,  10,  145, 48,  109, 69,  37,  105, 172, 84,  131, 148, 138, 60,  160, 73,  176, 85,
    32,  121, 117, 55,  151, 161, 165, 3,   132, 13,  83,  137, 143, 171, 130, 150, 108, 65,  126, 88,  45,
    41,  142, 79,  154, 5,   110, 166, 82,  39,  115, 71,  162, 58,  77,  158, 139, 11,  169, 38,  98,  103,
    168, 87,  80,  155, 76,  46,  57,  1,   129, 140, 134, 112, 15,  14,  144, 16,  61,  116, 12,  36,  99,
    49,  141, 182, 104, 111, 122, 136, 29,  54,  47,  107, 163, 40,  62,  44,  33};

polar_short_code g_announce;
polar_short_code g_emergency;
std::once_flag g_codes_once;

// Fills info_pos and parity_pos from the frozen flags.
void fill_positions(polar_short_code *c) {
    int ni = 0, np = 0;
    for (int i = 0; i < POLAR_SHORT_N; ++i) {
        if (!c->frozen[i])
            c->info_pos[ni++] = (int16_t)i;
        else if (i < POLAR_SHORT_E)
            c->parity_pos[np++] = (int16_t)i;
    }
}

void build_fixed(polar_short_code *c, const int16_t *info, const uint16_t *perm) {
    std::memset(c, 0, sizeof *c);
    c->crc_bits = 24;
    c->k = 112;
    std::memset(c->frozen, 1, sizeof c->frozen);
    for (int j = 0; j < 112; ++j) c->frozen[info[j]] = 0;
    fill_positions(c);
    c->air_perm = perm;
}

void codes_build() {
    build_fixed(&g_announce, ANNOUNCE_INFO, nullptr);
    build_fixed(&g_emergency, EMERGENCY_INFO, POLAR_EMERGENCY_AIR_PERM);
}

uint32_t crc_poly(int32_t len) {
    switch (len) {
        case 11:
            return 0x621;
        case 16:
            return 0x1021;
        case 24:
            return 0x864CFB;
        default:
            return 0;
    }
}

// Systematic encoder: k information bits (one per byte) to 184 bits in air order.
void encode_data(const polar_short_code *code, const uint8_t *info, uint8_t *out) {
    uint8_t u[POLAR_SHORT_N] = {0};
    for (int j = code->k - 1; j >= 0; --j) {
        int p = code->info_pos[j];
        uint8_t v = info[j];
        for (int jj = j + 1; jj < code->k; ++jj) {
            int q = code->info_pos[jj];
            if ((p & ~q) == 0) v ^= u[q];
        }
        u[p] = v;
    }
    polar_detail::transform(u);
    uint8_t y[POLAR_SHORT_E];
    for (int j = 0; j < code->k; ++j) y[j] = u[code->info_pos[j]];
    for (int j = 0; j < POLAR_SHORT_E - code->k; ++j) y[code->k + j] = u[code->parity_pos[j]];
    if (code->air_perm) {
        for (int j = 0; j < POLAR_SHORT_E; ++j) out[j] = y[code->air_perm[j]];
    } else {
        std::memcpy(out, y, POLAR_SHORT_E);
    }
}

// --- Gaussian-approximation construction (double precision) ---

constexpr double GA_KNOWN = 1000000.0;

double ga_phi(double x) {
    if (x <= 0.0) return 1.0;
    if (x < 10.0) return std::exp(-0.4527 * std::pow(x, 0.86) + 0.0218);
    return std::sqrt(std::numbers::pi / x) * std::exp(-x / 4.0) * (1.0 - 10.0 / (7.0 * x));
}

double ga_phi_inv(double y) {
    if (y >= 1.0) return 0.0;
    if (y <= 0.0) return GA_KNOWN;
    double hi = 1.0;
    while (ga_phi(hi) > y && hi < GA_KNOWN) hi *= 2.0;
    double lo = 0.0, mid = 0.0;
    for (int i = 0; i < 100; ++i) {
        mid = 0.5 * (lo + hi);
        if (ga_phi(mid) > y)
            lo = mid;
        else
            hi = mid;
    }
    return mid;
}

double ga_check(double a, double b) {
    if (a >= 100000.0) return b;
    if (b >= 100000.0) return a;
    return ga_phi_inv(1.0 - (1.0 - ga_phi(a)) * (1.0 - ga_phi(b)));
}

void ga_node(const double *mean, int n, int first, double *out) {
    if (n == 1) {
        out[first] = mean[0];
        return;
    }
    int h = n / 2;
    double upper[POLAR_SHORT_N / 2], lower[POLAR_SHORT_N / 2];
    for (int j = 0; j < h; ++j) {
        upper[j] = ga_check(mean[j], mean[j + h]);
        double s = mean[j] + mean[j + h];
        lower[j] = s < GA_KNOWN ? s : GA_KNOWN;
    }
    ga_node(upper, h, first, out);
    ga_node(lower, h, first + h, out);
}

}  // namespace

namespace polar_detail {

uint32_t crc_bits(int32_t crc_len, const uint8_t *bits, int nbits) {
    if (crc_len <= 0) return 0;
    uint32_t poly = crc_poly(crc_len);
    uint32_t mask = (1u << crc_len) - 1u;
    uint32_t reg = mask;
    for (int i = 0; i < nbits; ++i) {
        uint32_t fb = (bits[i] & 1u) ^ ((reg >> (crc_len - 1)) & 1u);
        reg = (reg << 1) & mask;
        if (fb) reg ^= poly;
    }
    return reg;
}

}  // namespace polar_detail

const polar_short_code *polar_short_announce() {
    std::call_once(g_codes_once, codes_build);
    return &g_announce;
}

const polar_short_code *polar_short_emergency() {
    std::call_once(g_codes_once, codes_build);
    return &g_emergency;
}

int polar_short_setup(polar_short_code *code, int32_t crc_bits, float design_snr_db) {
    if (!code || (crc_bits != 0 && crc_bits != 11 && crc_bits != 16 && crc_bits != 24)) return -1;
    std::memset(code, 0, sizeof *code);
    code->crc_bits = crc_bits;
    code->k = POLAR_SHORT_DATA_BITS + crc_bits;
    double m = 4.0 * std::pow(10.0, (double)design_snr_db / 10.0);
    double mean[POLAR_SHORT_N], z[POLAR_SHORT_N];
    for (int i = 0; i < POLAR_SHORT_N; ++i) mean[i] = i < POLAR_SHORT_E ? m : GA_KNOWN;
    ga_node(mean, POLAR_SHORT_N, 0, z);
    std::memset(code->frozen, 1, sizeof code->frozen);
    bool chosen[POLAR_SHORT_E] = {false};
    for (int n = 0; n < code->k; ++n) {
        int best = -1;
        for (int i = 0; i < POLAR_SHORT_E; ++i)
            if (!chosen[i] && (best < 0 || z[i] > z[best])) best = i;
        chosen[best] = true;
        code->frozen[best] = 0;
    }
    fill_positions(code);
    return 0;
}

uint32_t polar_short_crc(const polar_short_code *code, const uint8_t *data) {
    uint8_t bits[POLAR_SHORT_DATA_BITS];
    for (int i = 0; i < POLAR_SHORT_DATA_BITS; ++i) bits[i] = (data[i / 8] >> (7 - i % 8)) & 1u;
    return polar_detail::crc_bits(code->crc_bits, bits);
}

void polar_short_encode(const polar_short_code *code, const uint8_t *data, uint8_t *bits) {
    uint8_t info[POLAR_SHORT_N];
    for (int i = 0; i < POLAR_SHORT_DATA_BITS; ++i) info[i] = (data[i / 8] >> (7 - i % 8)) & 1u;
    uint32_t crc = polar_detail::crc_bits(code->crc_bits, info);
    for (int b = 0; b < code->crc_bits; ++b)
        info[POLAR_SHORT_DATA_BITS + b] = (crc >> (code->crc_bits - 1 - b)) & 1u;
    encode_data(code, info, bits);
}

void polar_short_encode_bytes(const polar_short_code *code, const uint8_t *data, uint8_t *out) {
    uint8_t bits[POLAR_SHORT_E];
    polar_short_encode(code, data, bits);
    std::memset(out, 0, POLAR_SHORT_AIR_BYTES);
    for (int i = 0; i < POLAR_SHORT_E; ++i) out[i / 8] |= (uint8_t)(bits[i] << (7 - i % 8));
}
