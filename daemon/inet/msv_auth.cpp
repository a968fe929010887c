/*
 * Provides the mail service's authentication on top of PSA crypto: P-256 key pairs, keys derived
 * by ECDH and HKDF, request MACs with a replay check, codes tied to a minute, and registration
 * proofs. Functions that use a key check their arguments and crypto_psa_ready, then hold
 * crypto_psa_lock while the internal helpers work. That mutex is not recursive, so code under it
 * must call the _locked helpers and not the exported functions that lock again. Keys are imported
 * into PSA for one operation and destroyed after it. A label starts the hashed text or the HKDF
 * info to keep the uses apart.
 */
#include "daemon/inet/msv_auth.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <mbedtls/platform_util.h>
#include <psa/crypto.h>

#include "common/payloads/crypto_keyring.h"
#include "daemon/frames/msg_time.h"
#include "daemon/inet/msv_labels.h"

namespace {

// Longest HKDF info in bytes; the buffer in msv_auth_derive_mailkey is one larger for the NUL.
constexpr size_t kLabelMax = 127;

// Crockford's base-32 alphabet: digits, then A-Z without I, L, O and U.
const char PORTAL_B32[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// code_text indexes the table with five bits, 0 to 31, so it must hold exactly 32 characters
// besides the NUL.
static_assert(sizeof PORTAL_B32 - 1 == 32);

// Imports a P-256 private scalar for one use; the caller holds the PSA lock and destroys it.
psa_status_t import_p256(const uint8_t priv[32], psa_key_usage_t usage, psa_algorithm_t alg, psa_key_id_t *id) {
    psa_key_attributes_t attr = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attr, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attr, 256);
    // PSA refuses any use outside the usage and algorithm set here, so a caller with a new purpose
    // must pass matching values.
    psa_set_key_usage_flags(&attr, usage);
    psa_set_key_algorithm(&attr, alg);
    psa_status_t st = psa_import_key(&attr, priv, 32, id);
    psa_reset_key_attributes(&attr);
    return st;
}

// HMAC-SHA-256 over pieces under key; the caller holds the PSA lock.
bool hmac_locked(const uint8_t *key, size_t key_len, const uint8_t *const *pieces, const size_t *lens, int count,
                 uint8_t out[32]) {
    psa_key_attributes_t attr = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attr, PSA_KEY_TYPE_HMAC);
    psa_set_key_bits(&attr, PSA_BYTES_TO_BITS(key_len));
    psa_set_key_usage_flags(&attr, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_SIGN_HASH);
    psa_set_key_algorithm(&attr, PSA_ALG_HMAC(PSA_ALG_SHA_256));
    psa_key_id_t id = 0;
    psa_status_t st = psa_import_key(&attr, key, key_len, &id);
    psa_reset_key_attributes(&attr);
    if (st != PSA_SUCCESS) return false;
    psa_mac_operation_t op = PSA_MAC_OPERATION_INIT;
    st = psa_mac_sign_setup(&op, id, PSA_ALG_HMAC(PSA_ALG_SHA_256));
    // Stops at the first error. Empty pieces are skipped, so a null pointer with length 0 never
    // reaches PSA.
    for (int i = 0; st == PSA_SUCCESS && i < count; i++) {
        if (lens[i] > 0) st = psa_mac_update(&op, pieces[i], lens[i]);
    }
    size_t n = 0;
    if (st == PSA_SUCCESS) st = psa_mac_sign_finish(&op, out, 32, &n);
    // Runs on success and failure alike: abort does nothing after a finished operation and
    // releases a failed one. Without the destroy, each call would leave a key slot occupied.
    psa_mac_abort(&op);
    psa_destroy_key(id);
    return st == PSA_SUCCESS && n == 32;
}

bool hmac_one(const uint8_t *key, size_t key_len, const void *data, size_t len, uint8_t out[32]) {
    const uint8_t *piece = static_cast<const uint8_t *>(data);
    return hmac_locked(key, key_len, &piece, &len, 1, out);
}

// HKDF with SHA-256 for exactly one block: the first HMAC condenses the input into prk, the second
// runs over info and the block counter 0x01. The 32 bytes wanted equal one HMAC output, so there
// is no loop; a longer output would need further blocks.
bool hkdf_locked(const uint8_t *ikm, size_t ikm_len, const uint8_t *info, size_t info_len, uint8_t out[32]) {
    static const uint8_t kZeroSalt[32] = {};
    static const uint8_t kOne = 0x01;
    uint8_t prk[32];
    bool ok = hmac_one(kZeroSalt, sizeof kZeroSalt, ikm, ikm_len, prk);
    if (ok) {
        const uint8_t *pieces[2] = {info, &kOne};
        const size_t lens[2] = {info_len, 1};
        ok = hmac_locked(prk, sizeof prk, pieces, lens, 2, out);
    }
    mbedtls_platform_zeroize(prk, sizeof prk);
    return ok;
}

// ECDH of priv with the peer's uncompressed point: the 32-byte X coordinate.
bool ecdh_locked(const uint8_t priv[32], const uint8_t peer_pub[65], uint8_t shared[32]) {
    psa_key_id_t id = 0;
    if (import_p256(priv, PSA_KEY_USAGE_DERIVE, PSA_ALG_ECDH, &id) != PSA_SUCCESS) return false;
    size_t n = 0;
    psa_status_t st = psa_raw_key_agreement(PSA_ALG_ECDH, id, peer_pub, 65, shared, 32, &n);
    psa_destroy_key(id);
    return st == PSA_SUCCESS && n == 32;
}

// The X coordinate from ECDH is not used as a key itself; it goes through HKDF with info, so one
// pair of keys can yield separate secrets for separate purposes.
bool derive_locked(const uint8_t priv[32], const uint8_t peer_pub[65], const char *info, size_t info_len,
                   uint8_t out[32]) {
    uint8_t shared[32];
    bool ok = ecdh_locked(priv, peer_pub, shared) &&
              hkdf_locked(shared, sizeof shared, reinterpret_cast<const uint8_t *>(info), info_len, out);
    mbedtls_platform_zeroize(shared, sizeof shared);
    return ok;
}

bool label_ok(const char *label) {
    if (!label) return false;
    size_t n = strlen(label);
    return n >= 1 && n <= kLabelMax;
}

// 40 bits as 8 base-32 characters, most significant first, written "XXXX-XXXX".
void code_text(const uint8_t five[5], char out[10]) {
    uint64_t bits = 0;
    for (int i = 0; i < 5; i++) bits = (bits << 8) | five[i];
    // Takes five bits at a time from bit 39 down: shift 35 for i = 0, shift 0 for i = 7. From i =
    // 4 on the index moves by one to leave room for the dash. Bytes 0, 0, 0, 0, 33 give 33 = 1 *
    // 32 + 1 and so "0000-0011".
    for (int i = 0; i < 8; i++) out[i < 4 ? i : i + 1] = PORTAL_B32[(bits >> (35 - 5 * i)) & 31];
    out[4] = '-';
    out[9] = '\0';
}

// A code of one minute: HMAC over "<label>\n<mailbox>\n<minute>", its first 40 bits.
bool otp_make(const char *label, const uint8_t mail_key[32], const char *mailbox, uint32_t minute, char out[10]) {
    if (!mail_key || !out || !mailbox || !mailbox[0]) return false;
    char text[96];
    int n = snprintf(text, sizeof text, "%s\n%s\n%u", label, mailbox, minute);
    // A text that does not fit is refused: the minute stands last, so a cut text could give the
    // same code for different minutes.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return false;
    if (!crypto_psa_ready()) return false;
    uint8_t mac[32];
    bool ok;
    {
        // The inner block releases the lock as soon as the HMAC is done.
        std::lock_guard<std::mutex> lock(crypto_psa_lock());
        ok = hmac_one(mail_key, 32, text, static_cast<size_t>(n), mac);
    }
    if (ok) code_text(mac, out);
    mbedtls_platform_zeroize(mac, sizeof mac);
    mbedtls_platform_zeroize(text, sizeof text);
    return ok;
}

bool otp_issue(const char *label, int validity_base_s, const uint8_t mail_key[32], const char *mailbox,
               int64_t wall_ms, char out[10], int *valid_s_out) {
    uint32_t s = unix_ms_to_zevra_epoch_s(wall_ms);
    if (!otp_make(label, mail_key, mailbox, s / 60, out)) return false;
    // The code belongs to the whole minute, so the seconds already gone are taken off. At second
    // 125 the minute is 2, and with a base of 960 the result is 960 - 5 = 955.
    if (valid_s_out) *valid_s_out = validity_base_s - static_cast<int>(s % 60);
    return true;
}

// Compares n bytes without stopping at the first difference.
bool same_bytes(const char *a, const char *b, size_t n) {
    unsigned diff = 0;
    // Differences are gathered over all n bytes, so the time taken does not tell how many leading
    // characters were right.
    for (size_t i = 0; i < n; i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Compares the code of one minute with an 8-character canonical code, without early exit.
bool otp_check(const char *label, const uint8_t mail_key[32], const char *mailbox, uint32_t minute,
               const char *code) {
    char mine[10];
    // The code must come without its dash; "XXXX-XXXX" is nine characters and fails here.
    // msv_auth_portal_otp_normalize produces the form expected.
    if (!code || strnlen(code, 9) != 8 || !otp_make(label, mail_key, mailbox, minute, mine)) return false;
    // Leaves out index 4, the dash that code_text put in.
    const char canonical[8] = {mine[0], mine[1], mine[2], mine[3], mine[5], mine[6], mine[7], mine[8]};
    bool same = same_bytes(canonical, code, 8);
    mbedtls_platform_zeroize(mine, sizeof mine);
    return same;
}

}  // namespace

// out needs 2 * n + 1 bytes; the high half of a byte comes first, so 0x3f becomes "3f".
void msv_auth_hex(const uint8_t *bytes, size_t n, char *out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

bool msv_auth_init() { return crypto_psa_ready(); }

bool msv_auth_random(uint8_t *buf, size_t len) { return buf && crypto_random_bytes(buf, len) == 0; }

bool msv_auth_sha256(const uint8_t *data, size_t len, uint8_t out[32]) {
    return crypto_sha256(data, len, out) == 0;
}

bool msv_auth_keypair_generate(uint8_t priv_out[32], uint8_t pub_out[65]) {
    if (!priv_out || !pub_out || !crypto_psa_ready()) return false;
    std::lock_guard<std::mutex> lock(crypto_psa_lock());
    psa_key_attributes_t attr = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attr, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attr, 256);
    // EXPORT is needed because the private scalar leaves PSA for the caller to store; DERIVE
    // matches the ECDH use of the key.
    psa_set_key_usage_flags(&attr, PSA_KEY_USAGE_EXPORT | PSA_KEY_USAGE_DERIVE);
    psa_set_key_algorithm(&attr, PSA_ALG_ECDH);
    psa_key_id_t id = 0;
    psa_status_t st = psa_generate_key(&attr, &id);
    psa_reset_key_attributes(&attr);
    if (st != PSA_SUCCESS) return false;
    size_t n_priv = 0, n_pub = 0;
    st = psa_export_key(id, priv_out, 32, &n_priv);
    if (st == PSA_SUCCESS) st = psa_export_public_key(id, pub_out, 65, &n_pub);
    psa_destroy_key(id);
    bool ok = st == PSA_SUCCESS && n_priv == 32 && n_pub == 65;
    // The private part may already have been written when the public export fails, so it is wiped.
    // pub_out has no defined content after a failure.
    if (!ok) mbedtls_platform_zeroize(priv_out, 32);
    return ok;
}

bool msv_auth_pubkey_from_priv(const uint8_t priv[32], uint8_t pub_out[65]) {
    if (!priv || !pub_out || !crypto_psa_ready()) return false;
    std::lock_guard<std::mutex> lock(crypto_psa_lock());
    psa_key_id_t id = 0;
    // PSA allows a public key to be exported whatever the usage flags, so DERIVE is enough. A
    // scalar that is not a valid P-256 key fails at the import, which lets msc_identity test a
    // stored key this way.
    if (import_p256(priv, PSA_KEY_USAGE_DERIVE, PSA_ALG_ECDH, &id) != PSA_SUCCESS) return false;
    size_t n = 0;
    psa_status_t st = psa_export_public_key(id, pub_out, 65, &n);
    psa_destroy_key(id);
    return st == PSA_SUCCESS && n == 65;
}

bool msv_auth_hmac(const uint8_t key[32], const uint8_t *const *pieces, const size_t *lens, int count,
                   uint8_t out[32]) {
    if (!key || !out || count < 0 || (count > 0 && (!pieces || !lens))) return false;
    for (int i = 0; i < count; i++) {
        // A null piece is accepted only with length 0, which hmac_locked then skips.
        if (!pieces[i] && lens[i] > 0) return false;
    }
    if (!crypto_psa_ready()) return false;
    std::lock_guard<std::mutex> lock(crypto_psa_lock());
    return hmac_locked(key, 32, pieces, lens, count, out);
}

bool msv_auth_hkdf(const uint8_t *ikm, size_t ikm_len, const uint8_t *info, size_t info_len, uint8_t out[32]) {
    if ((!ikm && ikm_len) || (!info && info_len) || !out || !crypto_psa_ready()) return false;
    std::lock_guard<std::mutex> lock(crypto_psa_lock());
    return hkdf_locked(ikm, ikm_len, info, info_len, out);
}

bool msv_auth_derive_secret(const uint8_t priv[32], const uint8_t peer_pub[65], const char *label, uint8_t out[32]) {
    // 0x04 marks an uncompressed point, the only form the 65-byte length fits.
    if (!priv || !peer_pub || !out || peer_pub[0] != 0x04 || !label_ok(label) || !crypto_psa_ready()) return false;
    std::lock_guard<std::mutex> lock(crypto_psa_lock());
    return derive_locked(priv, peer_pub, label, strlen(label), out);
}

// Skips ECDH: the caller's 32-byte secret takes the place of the shared X coordinate, and the
// label alone separates the results.
bool msv_auth_derive_from_secret(const uint8_t secret[32], const char *label, uint8_t out[32]) {
    if (!secret || !out || !label_ok(label) || !crypto_psa_ready()) return false;
    std::lock_guard<std::mutex> lock(crypto_psa_lock());
    return hkdf_locked(secret, 32, reinterpret_cast<const uint8_t *>(label), strlen(label), out);
}

bool msv_auth_derive_mailkey(const uint8_t priv[32], const uint8_t server_pub[65], const char *mailbox,
                             uint32_t key_id, uint8_t out[32]) {
    if (!priv || !server_pub || !mailbox || !out) return false;
    char info[kLabelMax + 1];
    // Both ends must build this text byte for byte alike. Mailbox and key id are part of it, so
    // the same key pair gives another mail key for another mailbox or a new key id.
    int n = snprintf(info, sizeof info, "%s\n%s\n%u", MSV_LABEL_MAILKEY, mailbox, key_id);
    bool ok = n >= 1 && static_cast<size_t>(n) <= kLabelMax && server_pub[0] == 0x04 && crypto_psa_ready();
    if (ok) {
        std::lock_guard<std::mutex> lock(crypto_psa_lock());
        ok = derive_locked(priv, server_pub, info, static_cast<size_t>(n), out);
    }
    mbedtls_platform_zeroize(info, sizeof info);
    return ok;
}

bool msv_auth_mac_compute(const uint8_t key[32], const char *callsign, uint32_t ts, const uint8_t *body,
                          size_t body_len, char out[17]) {
    if (!key || !callsign || !out || (!body && body_len > 0)) return false;
    uint8_t digest[32];
    // The body enters as its hash, so the signed text stays short however long the body is. An
    // empty body is allowed and hashes as zero bytes.
    if (!msv_auth_sha256(body, body_len, digest)) return false;
    char digest_hex[65];
    msv_auth_hex(digest, sizeof digest, digest_hex);
    char text[160];
    int n = snprintf(text, sizeof text, "%s\n%s\n%u\n%s", MSV_LABEL_REQUEST_MAC, callsign, ts, digest_hex);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return false;
    uint8_t mac[32];
    bool ok = false;
    if (crypto_psa_ready()) {
        std::lock_guard<std::mutex> lock(crypto_psa_lock());
        ok = hmac_one(key, 32, text, static_cast<size_t>(n), mac);
    }
    // Only the first 8 of the 32 MAC bytes are sent: 16 hex characters and a NUL fill the 17 bytes
    // of out.
    if (ok) msv_auth_hex(mac, 8, out);
    mbedtls_platform_zeroize(mac, sizeof mac);
    return ok;
}

// Checks in the order time window, MAC, replay, and records a request only when all pass, so a
// forged request cannot change the cache. No lock is taken on the cache: callers sharing one must
// take turns.
int msv_auth_verify(const uint8_t key[32], msv_replay_cache *cache, const char *callsign, uint32_t ts,
                    const char *mac_text, const uint8_t *body, size_t body_len, int64_t now_wall_ms,
                    int64_t skew_s) {
    if (!key || !callsign || !mac_text) return MSV_BAD;
    // The window first: a stale request is stale whatever its MAC.
    int64_t now_s = unix_ms_to_zevra_epoch_s(now_wall_ms);
    // Signed 64-bit, so a sender whose clock is ahead gives a negative age instead of a huge one.
    // With skew_s 300 and a local time of 1300, ts 1000 to 1600 pass and 999 is stale.
    int64_t age = now_s - static_cast<int64_t>(ts);
    if (age < -skew_s || age > skew_s) return MSV_STALE;
    char mac[17];
    if (!msv_auth_mac_compute(key, callsign, ts, body, body_len, mac)) return MSV_BAD;
    // Looks at no more than 17 characters of the received text, then compares without early exit.
    if (strnlen(mac_text, 17) != 16 || !same_bytes(mac, mac_text, 16)) return MSV_BAD;
    if (!cache) return MSV_ACCEPTED;

    // Finds an exact repeat that is still in the ring.
    for (const auto &e : cache->ring) {
        if (e.in_use && e.ts == ts && strcmp(e.sender, callsign) == 0 && strcmp(e.mac, mac) == 0) return MSV_REPLAY;
    }
    msv_replay_cache::sender_entry *known = nullptr;
    for (auto &s : cache->senders) {
        if (s.sender[0] && strcmp(s.sender, callsign) == 0) known = &s;
    }
    // Catches older requests even after the ring has overwritten them. With newest_ts 500, 499 is
    // refused, while 500 with a different MAC passes, so two requests may share a second. The
    // price is that requests arriving out of order across seconds are refused.
    if (known && ts < known->newest_ts) return MSV_REPLAY;

    // next points at the oldest entry once the ring is full, and that entry is overwritten.
    auto &slot = cache->ring[cache->next];
    slot.in_use = 1;
    snprintf(slot.sender, sizeof slot.sender, "%s", callsign);
    slot.ts = ts;
    memcpy(slot.mac, mac, sizeof slot.mac);
    cache->next = (cache->next + 1) % MSV_REPLAY_RING;

    if (!known) {
        for (auto &s : cache->senders) {
            if (!s.sender[0]) {
                known = &s;
                break;
            }
        }
    }
    // With the sender table full, the entry unused for longest gives way. Emptying its name makes
    // the next step treat it as new; otherwise the caller's times would be filed under the old
    // sender.
    if (!known) {
        known = &cache->senders[0];
        for (auto &s : cache->senders) {
            if (s.last_use < known->last_use) known = &s;
        }
        known->sender[0] = '\0';
    }
    if (!known->sender[0]) {
        snprintf(known->sender, sizeof known->sender, "%s", callsign);
        known->newest_ts = ts;
    } else if (ts > known->newest_ts) {
        known->newest_ts = ts;
    }
    // A growing counter instead of a clock, so the order of use does not depend on the wall time.
    known->last_use = ++cache->use_counter;
    return MSV_ACCEPTED;
}

msv_replay_cache *msv_replay_cache_create() {
    auto *cache = new (std::nothrow) msv_replay_cache;
    // Zero bytes are the empty state: no ring entry is in use, and an empty sender name marks a
    // free place. A null result means out of memory.
    if (cache) memset(cache, 0, sizeof *cache);
    return cache;
}

void msv_replay_cache_destroy(msv_replay_cache *cache) { delete cache; }

bool msv_auth_station_otp(const uint8_t mail_key[32], const char *mailbox, uint32_t minute, char out[10]) {
    return otp_make(MSV_LABEL_STATION_CODE, mail_key, mailbox, minute, out);
}

bool msv_auth_portal_otp(const uint8_t mail_key[32], const char *mailbox, uint32_t minute, char out[10]) {
    return otp_make(MSV_LABEL_PORTAL_CODE, mail_key, mailbox, minute, out);
}

bool msv_auth_station_otp_issue(const uint8_t mail_key[32], const char *mailbox, int64_t wall_ms, char out[10],
                                int *valid_s_out) {
    // The reported validity runs from 960 s at the start of a minute down to 901 s at its last
    // second. The checks take one minute per call, so a verifier has to try the minutes it accepts
    // itself.
    return otp_issue(MSV_LABEL_STATION_CODE, 960, mail_key, mailbox, wall_ms, out, valid_s_out);
}

bool msv_auth_portal_otp_issue(const uint8_t mail_key[32], const char *mailbox, int64_t wall_ms, char out[10],
                               int *valid_s_out) {
    // As for the station code, but 86460 s: one day and a minute, less the seconds gone, so at
    // least 86401 s.
    return otp_issue(MSV_LABEL_PORTAL_CODE, 86460, mail_key, mailbox, wall_ms, out, valid_s_out);
}

bool msv_auth_station_otp_check(const uint8_t mail_key[32], const char *mailbox, uint32_t minute, const char *code) {
    return otp_check(MSV_LABEL_STATION_CODE, mail_key, mailbox, minute, code);
}

bool msv_auth_portal_otp_check(const uint8_t mail_key[32], const char *mailbox, uint32_t minute, const char *code) {
    return otp_check(MSV_LABEL_PORTAL_CODE, mail_key, mailbox, minute, code);
}

// Has the same shape as the minute codes but comes from 40 random bits, so it cannot be computed
// again; the caller must keep it to check it later.
bool msv_auth_code_random(char out[10]) {
    uint8_t five[5];
    if (!out || !msv_auth_random(five, sizeof five)) return false;
    code_text(five, out);
    mbedtls_platform_zeroize(five, sizeof five);
    return true;
}

// Brings typed text to the form otp_check wants: blanks, tabs and dashes go, letters become
// capitals, and look-alikes are mapped. "abcd-efgo" becomes "ABCDEFG0".
bool msv_auth_portal_otp_normalize(const char *text, char out[9]) {
    if (!text || !out) return false;
    int kept = 0;
    for (const char *p = text; *p; p++) {
        char c = *p;
        if (c == '\t' || c == ' ' || c == '-') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == 'O') c = '0';
        if (c == 'I' || c == 'L') c = '1';
        // Refuses a character outside the alphabet, such as U, and a ninth one that would overrun
        // out.
        if (c == '\0' || !strchr(PORTAL_B32, c) || kept == 8) {
            out[0] = '\0';
            return false;
        }
        out[kept++] = c;
    }
    out[kept] = '\0';
    // A text that is too short also leaves out empty, so no partial code can be used by mistake.
    if (kept != 8) out[0] = '\0';
    return kept == 8;
}

// Uses the token as the HMAC key and gives the full 32-byte MAC as 64 hex characters. A null
// pubkey_text counts as an empty line, so both sides get the same proof for null and "".
bool msv_auth_register_proof(const uint8_t token[32], const char *callsign, const char *pubkey_text, uint32_t ts,
                             char out[65]) {
    if (!token || !callsign || !out) return false;
    char text[256];
    int n = snprintf(text, sizeof text, "%s\n%s\n%s\n%u", MSV_LABEL_REGISTER, callsign,
                     pubkey_text ? pubkey_text : "", ts);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text || !crypto_psa_ready()) return false;
    uint8_t mac[32];
    bool ok;
    {
        std::lock_guard<std::mutex> lock(crypto_psa_lock());
        ok = hmac_one(token, 32, text, static_cast<size_t>(n), mac);
    }
    if (ok) msv_auth_hex(mac, sizeof mac, out);
    mbedtls_platform_zeroize(mac, sizeof mac);
    return ok;
}

bool msv_auth_register_proof_verify(const uint8_t token[32], const char *callsign, const char *pubkey_text,
                                    uint32_t ts, const char *proof) {
    char mine[65];
    // The length is checked before the HMAC is computed, so same_bytes can read 64 characters of
    // proof without passing its end.
    if (!proof || strnlen(proof, 65) != 64 || !msv_auth_register_proof(token, callsign, pubkey_text, ts, mine)) {
        return false;
    }
    bool same = same_bytes(mine, proof, 64);
    mbedtls_platform_zeroize(mine, sizeof mine);
    return same;
}
