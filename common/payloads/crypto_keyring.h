// Sealing for cluster data and sealed traffic: AES-256-GCM seal and open, random bytes, and a
// keyring (CA, own certificate and key, group keys, peer certificates) that derives a 32-byte
// session key with a peer by ECDH and HKDF-SHA256. All cryptography is Mbed TLS. The sealing
// and random functions may be called from any thread; a keyring has no lock, so its owner
// serialises additions against readers. The creator owns a keyring and releases it with
// crypto_keyring_destroy. Nothing here logs; failures are -1, null or false.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

// Seals plain into out as ciphertext followed by the 16-byte tag (plain_len + 16 bytes); the
// nonce is not part of the output. -1 for a missing key, nonce, out or out_len, a missing
// plaintext of non-zero length, too little room or a library failure.
int crypto_aead_seal(const uint8_t key[32], const uint8_t nonce[12], const uint8_t *ad, size_t ad_len,
                     const uint8_t *plain, size_t plain_len, uint8_t *out, size_t out_cap, size_t *out_len);
// Opens sealed data (ciphertext + tag) into out; *out_len is 0 first. -1 for a bad tag, sealed
// data shorter than 16 bytes, too little room or any other failure.
int crypto_aead_open(const uint8_t key[32], const uint8_t nonce[12], const uint8_t *ad, size_t ad_len,
                     const uint8_t *sealed, size_t sealed_len, uint8_t *out, size_t out_cap, size_t *out_len);
// Mbed TLS 2.28's PSA layer is not thread-safe: every psa_* call of the process (key import, use
// and destruction together) runs under this one lock. crypto_psa_ready starts PSA once (taking
// the lock itself) and says whether it runs; call it before taking the lock.
bool crypto_psa_ready();
std::mutex &crypto_psa_lock();

// Fills buf with len random bytes; 0 or -1.
int crypto_random_bytes(uint8_t *buf, size_t len);
// The SHA-256 digest of len bytes (data may be null when len is 0); 0 or -1.
int crypto_sha256(const uint8_t *data, size_t len, uint8_t out[32]);
// The same digest as 64 lower-case hexadecimal characters and a terminator in out; the form in
// which packages are checked against a catalogue's text (compared ignoring letter case). 0, or
// -1 with out empty.
int map_packs_sha256_hex(const uint8_t *data, size_t len, char out[65]);
// The same digest taken piece by piece, for data that arrives in chunks: one run per data, added
// to in order, its hexadecimal digest taken once at the end (0, or -1 with out empty).
struct crypto_sha256_run;
crypto_sha256_run *crypto_sha256_run_create();
int crypto_sha256_run_add(crypto_sha256_run *run, const uint8_t *data, size_t len);
int crypto_sha256_run_hex(crypto_sha256_run *run, char out[65]);
void crypto_sha256_run_destroy(crypto_sha256_run *run);

// True when the 65 bytes are an uncompressed point on P-256 (0x04, x, y) that is a valid key.
bool crypto_p256_point_ok(const uint8_t point[65]);

constexpr int CRYPTO_KR_MAX_PSK = 16;
constexpr int CRYPTO_KR_MAX_PEERS = 64;
constexpr size_t CRYPTO_KR_CALLSIGN_MAX = 15;

struct crypto_keyring;

// A keyring from a CA (DER), the station's private key (PEM or DER, no password) and its
// certificate (DER). With only a CA (or nothing) the keyring cannot encrypt; an identity that
// does not verify against the CA, or comes without a CA, gives null.
crypto_keyring *crypto_keyring_create(const uint8_t *ca_der, size_t ca_len, const uint8_t *key,
                                      size_t key_len, const uint8_t *cert_der, size_t cert_len);
// Wipes the own key and frees everything; null is allowed.
void crypto_keyring_destroy(crypto_keyring *kr);
// The own callsign (the certificate's common name, at most 15 characters), or null unless the
// keyring can encrypt.
const char *crypto_keyring_our_callsign(const crypto_keyring *kr);
bool crypto_keyring_can_encrypt(const crypto_keyring *kr);
// The own certificate's DER, pointing into the keyring; 0, or -1 when it cannot encrypt.
int crypto_keyring_our_cert_der(const crypto_keyring *kr, const uint8_t **der, size_t *len);
// 0 when the certificate verifies against the CA and has a common name, copied (cut to
// cap - 1) into callsign; -1 otherwise, also without a CA.
int crypto_keyring_verify_cert(const crypto_keyring *kr, const uint8_t *der, size_t len, char *callsign,
                               size_t cap);
// Stores a verified peer certificate whose common name is exactly callsign (1-15 characters);
// a stored callsign gets the new certificate. -1 on any refusal or with 64 peers stored.
int crypto_keyring_add_peer_cert(crypto_keyring *kr, const char *callsign, const uint8_t *der, size_t len);
bool crypto_keyring_has_peer_cert(const crypto_keyring *kr, const char *callsign);
// The stored callsigns in storage order, up to cap; the number filled.
int crypto_keyring_peer_callsigns(const crypto_keyring *kr, char (*out)[CRYPTO_KR_CALLSIGN_MAX + 1], int cap);
// Replaces the key of a stored id, else appends; -1 when 16 keys are stored.
int crypto_keyring_add_psk(crypto_keyring *kr, uint16_t id, const uint8_t key[32]);
// The 32-byte group key of id, pointing into the keyring, or null.
const uint8_t *crypto_keyring_find_psk(const crypto_keyring *kr, uint16_t id);
int crypto_keyring_psk_ids(const crypto_keyring *kr, uint16_t *out, int cap);
// The session key with a peer (ECDH on P-256, then HKDF-SHA256); 0, or -1 with key_out zeroed.
int crypto_keyring_session_key(const crypto_keyring *kr, const uint8_t *peer_der, size_t len,
                               uint8_t key_out[32]);
int crypto_keyring_session_key_for(const crypto_keyring *kr, const char *callsign, uint8_t key_out[32]);
