// The cluster's cryptography: request codes under the cluster secret and their check with a
// replay cache, P-256 member keys, the key agreement that seals an enrolment package, and the
// key derived from the secret for replicated settings. Mbed TLS underneath. Any thread; a replay
// cache has no lock of its own (the cluster guards it with its mutex). Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int CLUSTER_REPLAY_RING = 512;
constexpr int CLUSTER_REPLAY_SENDERS = 64;

// Lowercase hex SHA-256 of len bytes into out (65 bytes with the terminator).
void cluster_sha256_hex(const void *data, size_t len, char out[65]);
// The cluster's identity: the first 8 bytes of HMAC-SHA-256 under the cluster secret over
// "ZEVRA.cluster.identity.v1", as 16 lowercase hex characters. Every member of one cluster
// computes the same; it reveals nothing of the secret.
void cluster_identity_hex(const uint8_t key[32], char out[17]);
// The code of a call or answer: HMAC-SHA-256 under key over "DEDIVIVED.v2\n<cluster identity>\n
// <callsign>\n<addressee member id>\n<ts>\n<sha256 hex of text>", its first 8 bytes as 16
// lowercase hex characters. The addressee binds a call to the one member it was sent to, so a
// member cannot pass a call it received on to another. False on a library failure or without
// an addressee.
bool cluster_mac_compute(const uint8_t key[32], const char *callsign, const char *to, uint32_t ts,
                         const char *text, size_t len, char out[17]);

struct cluster_replay_cache;
cluster_replay_cache *cluster_replay_cache_create();
void cluster_replay_cache_destroy(cluster_replay_cache *c);

enum cluster_verify_result {
    CLUSTER_VERIFY_OK = 0,
    CLUSTER_VERIFY_BAD = 1,     // a field missing or the code wrong
    CLUSTER_VERIFY_SKEW = 2,    // the time stamp is too far from now
    CLUSTER_VERIFY_REPLAY = 3,  // seen before, or older than the newest accepted from that sender
};
// Checks code over (callsign, to, ts, text); sender keys the replay bookkeeping (callsign and member
// id, so members signing in the same second never refuse each other). now_ms is wall time;
// skew_s the allowed difference. Records an accepted request. A null cache skips the replay test.
int cluster_mac_verify(const uint8_t key[32], cluster_replay_cache *cache, const char *callsign,
                       const char *to, const char *sender, uint32_t ts, const char *code, const char *text,
                       size_t len, int64_t now_ms, int skew_s);

// Key pairs and key derivation are the mail server's (msv_auth_keypair_generate,
// msv_auth_pubkey_from_priv, msv_auth_derive_secret, msv_auth_derive_from_secret).
// The enrolment fingerprint both screens show: the first 10 bytes of SHA-256 of the approver's
// key followed by the joiner's, as "xxxx-xxxx-xxxx-xxxx-xxxx" (25 bytes with the terminator).
void cluster_fingerprint(const uint8_t approver_pub[65], const uint8_t joiner_pub[65], char out[25]);
// Overwrites n bytes so the compiler cannot drop it.
void cluster_wipe(void *p, size_t n);
