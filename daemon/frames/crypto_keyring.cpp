/*
 * Seals and opens AES-256-GCM data and supplies random bytes through the PSA API. Seal and open
 * check their arguments, start PSA through psa_ready, take the shared lock, import the raw key,
 * run one operation and destroy the key before looking at the result. psa_ready takes the same
 * non-recursive lock on its first run, so it must be called before the lock is held, or that first
 * caller deadlocks.
 */
#include "daemon/frames/crypto_keyring.h"

#include <mutex>

#include <psa/crypto.h>

#include "common/platform.h"

namespace {

constexpr size_t kTagLen = 16;

// Mbed TLS 2.28's PSA layer is not thread-safe: it is started once, and every psa_* call
// (key import, use and destruction together) runs under this one lock.
std::mutex g_psa_lock;
std::once_flag g_psa_once;
// Written once inside call_once, which also makes the value visible to later callers, so reading
// it needs no lock. A failed start is not retried.
bool g_psa_ready = false;

bool psa_ready() {
    std::call_once(g_psa_once, [] {
        std::lock_guard<std::mutex> lock(g_psa_lock);
        g_psa_ready = psa_crypto_init() == PSA_SUCCESS;
    });
    return g_psa_ready;
}

// Imports key as a volatile AES-256-GCM key for one use; the caller holds g_psa_lock and
// destroys the key before releasing it.
psa_status_t import_gcm_key(const uint8_t key[32], psa_key_usage_t usage, psa_key_id_t *id) {
    psa_key_attributes_t attr = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attr, PSA_KEY_TYPE_AES);
    psa_set_key_bits(&attr, 256);
    psa_set_key_usage_flags(&attr, usage);
    psa_set_key_algorithm(&attr, PSA_ALG_GCM);
    psa_status_t st = psa_import_key(&attr, key, 32, id);
    psa_reset_key_attributes(&attr);
    return st;
}

}  // namespace

int crypto_aead_seal(const uint8_t key[32], const uint8_t nonce[12], const uint8_t *ad, size_t ad_len,
                     const uint8_t *plain, size_t plain_len, uint8_t *out, size_t out_cap, size_t *out_len) {
    if (!key || !nonce || !out || !out_len || (!plain && plain_len > 0) || (!ad && ad_len > 0))
        return -1;
    *out_len = 0;
    // The first test keeps the sum from wrapping; 100 plaintext bytes then need an out_cap of 116.
    if (plain_len > SIZE_MAX - kTagLen || out_cap < plain_len + kTagLen || !psa_ready())
        return -1;
    std::lock_guard<std::mutex> lock(g_psa_lock);
    psa_key_id_t id = 0;
    if (import_gcm_key(key, PSA_KEY_USAGE_ENCRYPT, &id) != PSA_SUCCESS)
        return -1;
    size_t n = 0;
    psa_status_t st = psa_aead_encrypt(id, PSA_ALG_GCM, nonce, 12, ad, ad_len, plain, plain_len, out,
                                       out_cap, &n);
    // Destroyed before the status is tested, so a failed encryption leaves no key behind.
    psa_destroy_key(id);
    if (st != PSA_SUCCESS)
        return -1;
    *out_len = n;
    return 0;
}

int crypto_aead_open(const uint8_t key[32], const uint8_t nonce[12], const uint8_t *ad, size_t ad_len,
                     const uint8_t *sealed, size_t sealed_len, uint8_t *out, size_t out_cap, size_t *out_len) {
    if (out_len)
        *out_len = 0;
    if (!key || !nonce || !sealed || !out_len || (!ad && ad_len > 0) || sealed_len < kTagLen)
        return -1;
    // Cannot wrap, as shorter input was refused above; 16 sealed bytes give an empty plaintext,
    // for which out may be null.
    size_t plain_len = sealed_len - kTagLen;
    if ((!out && plain_len > 0) || out_cap < plain_len || !psa_ready())
        return -1;
    // An empty plaintext still needs somewhere to point.
    uint8_t spare = 0;
    uint8_t *dst = out ? out : &spare;
    std::lock_guard<std::mutex> lock(g_psa_lock);
    psa_key_id_t id = 0;
    if (import_gcm_key(key, PSA_KEY_USAGE_DECRYPT, &id) != PSA_SUCCESS)
        return -1;
    size_t n = 0;
    psa_status_t st = psa_aead_decrypt(id, PSA_ALG_GCM, nonce, 12, ad, ad_len, sealed, sealed_len, dst,
                                       out_cap, &n);
    psa_destroy_key(id);
    if (st != PSA_SUCCESS)
        return -1;
    *out_len = n;
    return 0;
}

int crypto_random_bytes(uint8_t *buf, size_t len) {
    if (!buf && len > 0)
        return -1;
    if (len == 0)
        return 0;
    // The platform source runs without the lock; PSA's generator serves only while the platform
    // reports no seeded entropy.
    if (platform_entropy_seeded())
        return platform_random_bytes(buf, len) == 0 ? 0 : -1;
    if (!psa_ready())
        return -1;
    std::lock_guard<std::mutex> lock(g_psa_lock);
    return psa_generate_random(buf, len) == PSA_SUCCESS ? 0 : -1;
}
