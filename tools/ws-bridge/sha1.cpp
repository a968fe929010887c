#include "tools/ws-bridge/sha1.h"

#include <cstring>

namespace {

inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

void sha1_transform(uint32_t state[5], const uint8_t block[64]) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
               (uint32_t)block[4 * i + 2] << 8 | (uint32_t)block[4 * i + 3];
    for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void sha1_init(sha1_ctx *c) {
    c->state[0] = 0x67452301u;
    c->state[1] = 0xEFCDAB89u;
    c->state[2] = 0x98BADCFEu;
    c->state[3] = 0x10325476u;
    c->state[4] = 0xC3D2E1F0u;
    c->count = 0;
    memset(c->buffer, 0, sizeof c->buffer);
}

void sha1_update(sha1_ctx *c, const void *data, size_t len) {
    const uint8_t *p = (const uint8_t *)data;
    size_t used = (size_t)(c->count % 64);
    c->count += len;
    if (used) {
        size_t take = 64 - used < len ? 64 - used : len;
        memcpy(c->buffer + used, p, take);
        p += take;
        len -= take;
        if (used + take < 64) return;
        sha1_transform(c->state, c->buffer);
    }
    while (len >= 64) {
        sha1_transform(c->state, p);
        p += 64;
        len -= 64;
    }
    if (len) memcpy(c->buffer, p, len);
}

void sha1_final(sha1_ctx *c, uint8_t digest[20]) {
    uint64_t bits = c->count * 8;
    size_t used = (size_t)(c->count % 64);
    c->buffer[used++] = 0x80;
    if (used > 56) {
        memset(c->buffer + used, 0, 64 - used);
        sha1_transform(c->state, c->buffer);
        used = 0;
    }
    memset(c->buffer + used, 0, 56 - used);
    for (int i = 0; i < 8; i++) c->buffer[56 + i] = (uint8_t)(bits >> (56 - 8 * i));
    sha1_transform(c->state, c->buffer);
    for (int i = 0; i < 5; i++) {
        digest[4 * i] = (uint8_t)(c->state[i] >> 24);
        digest[4 * i + 1] = (uint8_t)(c->state[i] >> 16);
        digest[4 * i + 2] = (uint8_t)(c->state[i] >> 8);
        digest[4 * i + 3] = (uint8_t)c->state[i];
    }
}

void sha1_oneshot(const void *data, size_t len, uint8_t digest[20]) {
    sha1_ctx c;
    sha1_init(&c);
    sha1_update(&c, data, len);
    sha1_final(&c, digest);
}
