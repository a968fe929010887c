/*
 * Turns a password into a salted key text and checks a password against one. Both directions meet
 * in auth_hash_derive: making draws a fresh salt and encodes the derived key, while checking
 * decodes the stored salt and key, derives again with the stored iteration count and compares. The
 * one-string and separate-parts forms share the same helpers, so they accept the same salts, keys
 * and iteration range. No state is kept between calls.
 */
#include "daemon/control/verifiers.h"

#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/base64.h"
#include "common/platform.h"

static const char kPrefix[] = "pbkdf2$";

// Differences are gathered with OR and judged only after the last byte: 0x41 against 0x43 leaves
// 0x02 in diff, which no later equal byte can clear. Returning at the first mismatch would reveal
// its position through timing.
bool auth_hash_ct_equal(const uint8_t *a, const uint8_t *b, size_t len) {
    if (!a || !b) return false;
    uint8_t diff = 0;
    for (size_t i = 0; i < len; i++) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

bool auth_hash_derive(const char *password, const uint8_t *salt, size_t salt_len, unsigned iterations,
                      uint8_t key_out[32]) {
    if (!password || !salt || salt_len == 0 || iterations == 0 || !key_out) return false;
    const mbedtls_md_info_t *info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    if (!info) return false;
    mbedtls_md_context_t ctx;
    mbedtls_md_init(&ctx);
    // The final 1 asks for HMAC buffers, which the PBKDF2 call needs.
    bool ok = mbedtls_md_setup(&ctx, info, 1) == 0 &&
              mbedtls_pkcs5_pbkdf2_hmac(&ctx, reinterpret_cast<const unsigned char *>(password),
                                        std::strlen(password), salt, salt_len, iterations, 32, key_out) == 0;
    mbedtls_md_free(&ctx);
    if (!ok) mbedtls_platform_zeroize(key_out, 32);
    return ok;
}

static bool b64_encode(const uint8_t *in, size_t n, char *out, size_t size) {
    return base64_encode(in, n, out, size) >= 0;
}

// Outputs count only on true, since salt_out may already be filled when a later step fails. The
// minimum sizes leave room for padded Base64: 24 characters for the 16-byte salt and 44 for the
// 32-byte key, plus terminators.
bool auth_hash_make_parts(const char *password, char *salt_out, size_t salt_size, char *hash_out,
                          size_t hash_size, int *iterations_out) {
    if (!password || !salt_out || salt_size < 32 || !hash_out || hash_size < 64) return false;
    uint8_t salt[16], key[32];
    bool ok = platform_random_bytes(salt, sizeof salt) == 0 &&
              auth_hash_derive(password, salt, sizeof salt, AUTH_HASH_ITERATIONS, key) &&
              b64_encode(salt, sizeof salt, salt_out, salt_size) &&
              b64_encode(key, sizeof key, hash_out, hash_size);
    mbedtls_platform_zeroize(salt, sizeof salt);
    mbedtls_platform_zeroize(key, sizeof key);
    if (ok && iterations_out) *iterations_out = static_cast<int>(AUTH_HASH_ITERATIONS);
    return ok;
}

bool auth_hash_make(const char *password, char *out, size_t size) {
    if (!password || !out || size < AUTH_HASH_TEXT_SIZE) return false;
    char salt[32], key[64];
    int iterations = 0;
    bool ok = auth_hash_make_parts(password, salt, sizeof salt, key, sizeof key, &iterations);
    if (ok) {
        int n = std::snprintf(out, size, "%s%d$%s$%s", kPrefix, iterations, salt, key);
        ok = n > 0 && static_cast<size_t>(n) < size;
    }
    mbedtls_platform_zeroize(salt, sizeof salt);
    mbedtls_platform_zeroize(key, sizeof key);
    if (!ok) out[0] = '\0';
    return ok;
}

// Looks at the prefix alone, so "pbkdf2$" passes here yet fails in auth_hash_verify for want of a
// digit.
bool auth_hash_is_encoded(const char *text) {
    return text && std::strncmp(text, kPrefix, sizeof kPrefix - 1) == 0;
}

// Checks password against salt and key texts; iterations already range-checked.
static bool verify_b64(const char *key_b64, size_t key_len, const char *salt_b64, size_t salt_len,
                       unsigned iterations, const char *password) {
    if (salt_len < 1 || salt_len > 31 || key_len == 0 || key_len > 63) return false;
    uint8_t salt[32], stored[48], derived[32];
    const int64_t slen = base64_decode(salt_b64, salt_len, salt, sizeof salt);
    const int64_t klen = base64_decode(key_b64, key_len, stored, sizeof stored);
    // The order matters: a failed or wrongly sized decode stops before the costly derivation and
    // before a negative slen could be cast to a huge size_t.
    bool ok = slen >= 1 && slen <= 32 && klen == 32 &&
              auth_hash_derive(password, salt, static_cast<size_t>(slen), iterations, derived) &&
              auth_hash_ct_equal(stored, derived, 32);
    mbedtls_platform_zeroize(derived, sizeof derived);
    mbedtls_platform_zeroize(stored, sizeof stored);
    return ok;
}

bool auth_hash_verify(const char *verifier, const char *password) {
    if (!auth_hash_is_encoded(verifier) || !password) return false;
    const char *p = verifier + sizeof kPrefix - 1;
    if (*p < '0' || *p > '9') return false;
    unsigned long long it = 0;
    while (*p >= '0' && *p <= '9') {
        it = it * 10 + static_cast<unsigned>(*p - '0');
        // Checking after each digit keeps the product from overflowing and bounds the work a
        // stored text can demand: 100000000 passes, and a tenth digit is refused.
        if (it > 100000000ull) return false;
        p++;
    }
    if (it < 1 || *p != '$') return false;
    const char *salt = ++p;
    const char *dollar = std::strchr(salt, '$');
    if (!dollar) return false;
    const char *key = dollar + 1;
    return verify_b64(key, std::strlen(key), salt, static_cast<size_t>(dollar - salt),
                      static_cast<unsigned>(it), password);
}

bool auth_hash_verify_parts(const char *hash_b64, const char *salt_b64, int iterations,
                            const char *password) {
    // Same iteration range as the text parser, checked before the cast to unsigned.
    if (!hash_b64 || !salt_b64 || !password || iterations < 1 || iterations > 100000000) return false;
    return verify_b64(hash_b64, std::strlen(hash_b64), salt_b64, std::strlen(salt_b64),
                      static_cast<unsigned>(iterations), password);
}
