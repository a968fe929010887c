// MD5 digests (RFC 1321) over Mbed TLS, for content ids and checksums, not for security. Any
// thread; a context belongs to its caller and needs no release.
#pragma once

#include <cstddef>
#include <cstdint>

struct md5_context {
    alignas(8) unsigned char opaque[128];
};

void md5_init(md5_context *ctx);
void md5_update(md5_context *ctx, const void *data, size_t len);
void md5_finalize(md5_context *ctx, uint8_t out[16]);
// The digest of one buffer in one call.
void md5_digest(const void *data, size_t len, uint8_t out[16]);
// Writes 32 lower-case hexadecimal characters and a zero byte (out holds at least 33).
void md5_hex(const uint8_t digest[16], char out[33]);
