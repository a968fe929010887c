/*
 * Keeps the Mbed TLS context inside the caller's opaque bytes. The order is md5_init, any number
 * of md5_update calls, then md5_finalize; md5_digest runs that sequence for one buffer.
 */
#include "common/md5.h"

#include <mbedtls/md5.h>

#include <new>

static_assert(sizeof(mbedtls_md5_context) <= sizeof(md5_context::opaque), "md5_context is too small");

namespace {
mbedtls_md5_context *inner(md5_context *ctx) { return reinterpret_cast<mbedtls_md5_context *>(ctx->opaque); }
}  // namespace

void md5_init(md5_context *ctx) {
    mbedtls_md5_context *m = new (ctx->opaque) mbedtls_md5_context;
    mbedtls_md5_init(m);
    mbedtls_md5_starts_ret(m);
}

void md5_update(md5_context *ctx, const void *data, size_t len) {
    // An empty piece never reaches the library, so data may be null when len is 0.
    if (len) mbedtls_md5_update_ret(inner(ctx), static_cast<const unsigned char *>(data), len);
}

// Ends the context: it needs md5_init again before another digest.
void md5_finalize(md5_context *ctx, uint8_t out[16]) {
    mbedtls_md5_finish_ret(inner(ctx), out);
    mbedtls_md5_free(inner(ctx));
}

void md5_digest(const void *data, size_t len, uint8_t out[16]) {
    md5_context ctx;
    md5_init(&ctx);
    md5_update(&ctx, data, len);
    md5_finalize(&ctx, out);
}

void md5_hex(const uint8_t digest[16], char out[33]) {
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[32] = '\0';
}
