// Password verifiers: salted PBKDF2-HMAC-SHA-256 texts of the form
// "pbkdf2$<iterations>$<salt b64>$<key b64>", made and checked here. Pure functions,
// any thread; each check costs the verifier's iteration count (100000 for ours).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned AUTH_HASH_ITERATIONS = 100000;
constexpr size_t AUTH_HASH_TEXT_SIZE = 128;  // buffer for a verifier text

// True and a verifier text in out; false when size < 128, no password, or randomness/crypto fail.
bool auth_hash_make(const char *password, char *out, size_t size);
// Salt (>= 32 bytes) and key (>= 64 bytes) in Base64 and the iteration count.
bool auth_hash_make_parts(const char *password, char *salt_out, size_t salt_size, char *hash_out,
                          size_t hash_size, int *iterations_out);
bool auth_hash_is_encoded(const char *text);
// False also for any malformed verifier.
bool auth_hash_verify(const char *verifier, const char *password);
bool auth_hash_verify_parts(const char *hash_b64, const char *salt_b64, int iterations, const char *password);
// 32 key bytes into key_out; false for any null or zero argument or a crypto failure.
bool auth_hash_derive(const char *password, const uint8_t *salt, size_t salt_len, unsigned iterations,
                      uint8_t key_out[32]);
// Equal bytes, in time independent of where they differ.
bool auth_hash_ct_equal(const uint8_t *a, const uint8_t *b, size_t len);
