// SHA-1 (FIPS 180-4) for the WebSocket handshake's accept key.
// Pure functions over caller-owned state and buffers; any thread; nothing allocated.
#pragma once
#include <cstddef>
#include <cstdint>

struct sha1_ctx {
    uint32_t state[5];
    uint64_t count;      // message bytes taken so far
    uint8_t buffer[64];  // partial block
};

void sha1_init(sha1_ctx *c);
void sha1_update(sha1_ctx *c, const void *data, size_t len);
// Writes the 20-byte digest; the context must be initialised again before reuse.
void sha1_final(sha1_ctx *c, uint8_t digest[20]);
void sha1_oneshot(const void *data, size_t len, uint8_t digest[20]);
// Block function: mixes one 64-byte block into the five state words.
void sha1_transform(uint32_t state[5], const uint8_t block[64]);
