// The cryptography that ties this station to its mail server (and cluster members to each
// other): the station's P-256 key pair, HKDF-SHA-256 derivations (ECDH, from a secret, the mail
// key), the request MAC and its verification with a skew window and a replay cache, the two
// one-time codes the operator reads off the station and the normalising of a typed code, and the
// registration proof. All primitives are Mbed TLS's PSA layer under the process-wide PSA lock;
// each key is imported for one operation and destroyed right after; intermediate secrets are
// wiped. Any thread may call every function except msv_auth_verify on one cache, which the
// cache's owner serialises. Every function returns true on success, false on a missing
// argument, a text that does not fit or a library failure. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>

// Verdicts of msv_auth_verify.
enum msv_verdict {
    MSV_ACCEPTED = 0,
    MSV_BAD = 1,    // an argument missing, or the MAC wrong
    MSV_STALE = 2,  // time stamp outside the skew window
    MSV_REPLAY = 3,
};

constexpr int MSV_REPLAY_RING = 512;
constexpr int MSV_REPLAY_SENDERS = 64;

// The memory of verified requests of one verifying party. Nothing expires by time: the ring
// forgets a request after 512 newer ones, the sender table a sender when a 65th needs its entry.
struct msv_replay_cache {
    struct entry {
        uint8_t in_use;
        char sender[16];
        uint32_t ts;
        char mac[17];
    } ring[MSV_REPLAY_RING];
    int next;
    struct sender_entry {
        char sender[16];
        uint32_t newest_ts;
        uint64_t last_use;
    } senders[MSV_REPLAY_SENDERS];
    uint64_t use_counter;
};

// Starts the crypto library; any number of calls.
bool msv_auth_init();
bool msv_auth_random(uint8_t *buf, size_t len);
bool msv_auth_sha256(const uint8_t *data, size_t len, uint8_t out[32]);
// A new P-256 pair: the 32-byte private scalar and the 65-byte uncompressed public point.
bool msv_auth_keypair_generate(uint8_t priv_out[32], uint8_t pub_out[65]);
// False when the bytes are not a valid P-256 private key.
bool msv_auth_pubkey_from_priv(const uint8_t priv[32], uint8_t pub_out[65]);
// HKDF-SHA-256 (RFC 5869, no salt) of ikm with info, 32 bytes of output.
bool msv_auth_hkdf(const uint8_t *ikm, size_t ikm_len, const uint8_t *info, size_t info_len, uint8_t out[32]);
// ECDH of priv with the peer's uncompressed key (first byte 0x04), then HKDF under label (1..127).
bool msv_auth_derive_secret(const uint8_t priv[32], const uint8_t peer_pub[65], const char *label, uint8_t out[32]);
// HKDF of a 32-byte secret under label (1..127 characters).
bool msv_auth_derive_from_secret(const uint8_t secret[32], const char *label, uint8_t out[32]);
// The mail key shared with the server: ECDH with the server's key, HKDF over
// "<label>\n<mailbox>\n<key_id>".
bool msv_auth_derive_mailkey(const uint8_t priv[32], const uint8_t server_pub[65], const char *mailbox,
                             uint32_t key_id, uint8_t out[32]);
// The request MAC: 16 lower-case hex characters and a NUL. A null body only with length 0.
bool msv_auth_mac_compute(const uint8_t key[32], const char *callsign, uint32_t ts, const uint8_t *body,
                          size_t body_len, char out[17]);
// Checks a received request; returns a msv_verdict. A null cache skips the replay check.
int msv_auth_verify(const uint8_t key[32], msv_replay_cache *cache, const char *callsign, uint32_t ts,
                    const char *mac_text, const uint8_t *body, size_t body_len, int64_t now_wall_ms,
                    int64_t skew_s);
// A new empty cache (null when out of memory); the caller frees it with _destroy.
msv_replay_cache *msv_replay_cache_create();
void msv_replay_cache_destroy(msv_replay_cache *cache);

// The one-time codes ("XXXX-XXXX") of the minute of wall_ms and, when valid_s_out is given, the
// seconds they stay valid (the rest of the minute and 15 minutes, or 1440 for the portal).
bool msv_auth_station_otp_issue(const uint8_t mail_key[32], const char *mailbox, int64_t wall_ms, char out[10],
                                int *valid_s_out);
bool msv_auth_portal_otp_issue(const uint8_t mail_key[32], const char *mailbox, int64_t wall_ms, char out[10],
                               int *valid_s_out);
// The codes of a given minute counter.
bool msv_auth_station_otp(const uint8_t mail_key[32], const char *mailbox, uint32_t minute, char out[10]);
bool msv_auth_portal_otp(const uint8_t mail_key[32], const char *mailbox, uint32_t minute, char out[10]);
// Whether an 8-character canonical code (as msv_auth_portal_otp_normalize gives it) is the code
// of that minute counter; compared without early exit.
bool msv_auth_station_otp_check(const uint8_t mail_key[32], const char *mailbox, uint32_t minute, const char *code);
bool msv_auth_portal_otp_check(const uint8_t mail_key[32], const char *mailbox, uint32_t minute, const char *code);
// A random code of the same form ("XXXX-XXXX") from 5 random bytes.
bool msv_auth_code_random(char out[10]);
// A code typed by a person as its 8 canonical characters; true only for a well-formed code.
bool msv_auth_portal_otp_normalize(const char *text, char out[9]);
// The registration proof: 64 lower-case hex characters and a NUL; a null pubkey_text is empty.
bool msv_auth_register_proof(const uint8_t token[32], const char *callsign, const char *pubkey_text, uint32_t ts,
                             char out[65]);
// Recomputes the proof and compares all 64 characters without early exit.
bool msv_auth_register_proof_verify(const uint8_t token[32], const char *callsign, const char *pubkey_text,
                                    uint32_t ts, const char *proof);
// Writes n bytes as 2n lower-case hexadecimal characters and a NUL (out holds 2n + 1).
void msv_auth_hex(const uint8_t *bytes, size_t n, char *out);
// HMAC-SHA-256 of the concatenated pieces under a 32-byte key (used by the mail tag too).
bool msv_auth_hmac(const uint8_t key[32], const uint8_t *const *pieces, const size_t *lens, int count,
                   uint8_t out[32]);
