// Sealing for cluster data and sealed traffic: AES-256-GCM seal and open, random bytes, and a
// keyring (CA, own certificate and key, group keys, peer certificates) that derives a 32-byte
// session key with a peer by ECDH and HKDF-SHA256. All cryptography is Mbed TLS. The sealing
// and random functions may be called from any thread; a keyring has no lock, so its owner
// serialises additions against readers. Nothing here logs; failures are -1, null or false.
#pragma once
#include <cstddef>
#include <cstdint>

// Seals plain into out as ciphertext followed by the 16-byte tag (plain_len + 16 bytes); the
// nonce is not part of the output. -1 for a missing key, nonce, out or out_len, a missing
// plaintext of non-zero length, too little room or a library failure.
int crypto_aead_seal(const uint8_t key[32], const uint8_t nonce[12], const uint8_t *ad, size_t ad_len,
                     const uint8_t *plain, size_t plain_len, uint8_t *out, size_t out_cap, size_t *out_len);
// Opens sealed data (ciphertext + tag) into out; *out_len is 0 first. -1 for a bad tag, sealed
// data shorter than 16 bytes, too little room or any other failure.
int crypto_aead_open(const uint8_t key[32], const uint8_t nonce[12], const uint8_t *ad, size_t ad_len,
                     const uint8_t *sealed, size_t sealed_len, uint8_t *out, size_t out_cap, size_t *out_len);
// Fills buf with len random bytes; 0 or -1.
int crypto_random_bytes(uint8_t *buf, size_t len);
