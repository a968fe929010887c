#include "daemon/frames/crypto_envelope.h"

#include <cstring>

size_t crypto_envelope_header_len(uint32_t mode) {
    switch (mode) {
        case 1:
            return 14;
        case 2:
            return 12;
        case 3:
            return 18;
        default:
            return 0;
    }
}

int crypto_envelope_encode(const crypto_envelope_header *h, uint8_t *out, size_t cap) {
    if (!h || !out || h->mode > 3) return -1;
    size_t n = crypto_envelope_header_len(h->mode);
    if (cap < n) return -1;
    size_t p = 0;
    if (h->mode == 1 || h->mode == 3) {
        out[p++] = uint8_t(h->key_id >> 8);
        out[p++] = uint8_t(h->key_id);
    }
    if (h->mode != 0) {
        std::memcpy(out + p, h->nonce, 12);
        p += 12;
    }
    if (h->mode == 3) {
        for (int s = 24; s >= 0; s -= 8) out[p++] = uint8_t(h->counter >> s);
    }
    return int(p);
}

int crypto_envelope_decode(uint32_t mode, const uint8_t *bytes, size_t len, crypto_envelope_header *h,
                           size_t *consumed) {
    if (!h || mode > 3) return -1;
    size_t n = crypto_envelope_header_len(mode);
    if (n > 0 && (!bytes || len < n)) return -1;
    std::memset(h, 0, sizeof *h);
    h->mode = mode;
    size_t p = 0;
    if (mode == 1 || mode == 3) {
        h->key_id = uint16_t(bytes[0] << 8 | bytes[1]);
        p = 2;
    }
    if (mode != 0) {
        std::memcpy(h->nonce, bytes + p, 12);
        p += 12;
    }
    if (mode == 3) {
        h->counter = uint32_t(bytes[p]) << 24 | uint32_t(bytes[p + 1]) << 16 | uint32_t(bytes[p + 2]) << 8 |
                     bytes[p + 3];
        p += 4;
    }
    if (consumed) *consumed = p;
    return 0;
}
