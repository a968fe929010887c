// The crypto envelope header codec (mode 0 to 3, key id, nonce, counter). Kept for the on-air
// format's sake: nothing in the system builds or reads such a header today. Pure functions.
#pragma once
#include <cstddef>
#include <cstdint>

struct crypto_envelope_header {
    uint32_t mode;  // 0 none, 1 key id + nonce, 2 nonce, 3 key id + nonce + counter
    uint16_t key_id;
    uint8_t nonce[12];
    uint32_t counter;
};

// 14, 12 or 18 for modes 1 to 3, else 0.
size_t crypto_envelope_header_len(uint32_t mode);
// Writes the header of the record's mode (big-endian fields); its length, 0 for mode 0, -1 for
// a mode above 3, a missing record or output, or too little room.
int crypto_envelope_encode(const crypto_envelope_header *h, uint8_t *out, size_t cap);
// Fills the record (mode set, other fields zeroed first) and *consumed (0 for mode 0);
// -1 for a mode above 3, a missing pointer or too few bytes.
int crypto_envelope_decode(uint32_t mode, const uint8_t *bytes, size_t len, crypto_envelope_header *h,
                           size_t *consumed);
