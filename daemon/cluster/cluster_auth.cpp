/*
 * Request codes are built and checked here, and every code passes through cluster_mac_compute,
 * which ties the text's digest, the cluster identity, the callsign, the addressee and the time
 * stamp into one HMAC. cluster_mac_verify recomputes that code, then tests the clock, then the
 * replay cache, in that order, so a request with a wrong code leaves no trace in the cache. The
 * cache is changed only on acceptance, and checks that share one need the caller's lock.
 */
#include "daemon/cluster/cluster_auth.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecp.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/payloads/crypto_keyring.h"
#include "daemon/frames/msg_time.h"

void cluster_wipe(void *p, size_t n) {
    volatile uint8_t *b = static_cast<volatile uint8_t *>(p);
    while (n--) *b++ = 0;
}

// out needs 2 * n + 1 bytes; each byte gives its high digit first, so 0xaf becomes "af".
static void hex_of(const uint8_t *bytes, size_t n, char *out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

void cluster_sha256_hex(const void *data, size_t len, char out[65]) {
    uint8_t h[32];
    mbedtls_sha256_ret(static_cast<const unsigned char *>(data), len, h, 0);
    hex_of(h, 32, out);
}

static bool hmac_sha256(const uint8_t key[32], const char *msg, size_t n, uint8_t out[32]) {
    const mbedtls_md_info_t *md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    return mbedtls_md_hmac(md, key, 32, reinterpret_cast<const unsigned char *>(msg), n, out) == 0;
}

void cluster_identity_hex(const uint8_t key[32], char out[17]) {
    static const char label[] = "ZEVRA.cluster.identity.v1";
    uint8_t h[32];
    // The label's terminator is left out of the MAC; an empty out is how cluster_mac_compute
    // learns that this failed.
    if (!key || !hmac_sha256(key, label, sizeof label - 1, h)) {
        out[0] = '\0';
        return;
    }
    hex_of(h, 8, out);
    cluster_wipe(h, sizeof h);
}

bool cluster_mac_compute(const uint8_t key[32], const char *callsign, const char *to, uint32_t ts,
                         const char *text, size_t len, char out[17]) {
    if (!key || !callsign || !to || !to[0] || !out || (!text && len)) return false;
    char digest[65], identity[17];
    cluster_sha256_hex(text ? text : "", len, digest);
    cluster_identity_hex(key, identity);
    if (!identity[0]) return false;
    char msg[320];
    const int n = std::snprintf(msg, sizeof msg, "DEDIVIVED.v2\n%s\n%s\n%s\n%u\n%s", identity, callsign, to,
                                ts, digest);
    // A cut message would lose its tail, which is the text digest, so truncation is an error.
    if (n < 0 || size_t(n) >= sizeof msg) return false;
    uint8_t mac[32];
    if (!hmac_sha256(key, msg, size_t(n), mac)) return false;
    hex_of(mac, 8, out);
    return true;
}

namespace {
struct replay_seen {
    std::string sender;
    uint32_t ts = 0;
    char code[17] = {};
};
struct replay_sender {
    std::string sender;
    uint32_t newest = 0;
    uint64_t used = 0;
};
}  // namespace

struct cluster_replay_cache {
    replay_seen ring[CLUSTER_REPLAY_RING];
    int next = 0;
    replay_sender senders[CLUSTER_REPLAY_SENDERS];
    uint64_t clock = 0;
};

cluster_replay_cache *cluster_replay_cache_create() { return new (std::nothrow) cluster_replay_cache(); }
void cluster_replay_cache_destroy(cluster_replay_cache *c) { delete c; }

// Folds the differences of all n bytes without stopping early, so the time taken does not tell
// where the first mismatch is.
static bool equal_constant_time(const char *a, const char *b, size_t n) {
    uint8_t diff = 0;
    for (size_t i = 0; i < n; i++) diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

int cluster_mac_verify(const uint8_t key[32], cluster_replay_cache *cache, const char *callsign,
                       const char *to, const char *sender, uint32_t ts, const char *code, const char *text,
                       size_t len, int64_t now_ms, int skew_s) {
    if (!key || !callsign || !callsign[0] || !sender || !sender[0] || !code || std::strlen(code) != 16)
        return CLUSTER_VERIFY_BAD;
    char want[17];
    if (!cluster_mac_compute(key, callsign, to, ts, text, len, want)) return CLUSTER_VERIFY_BAD;
    const bool match = equal_constant_time(want, code, 16);
    cluster_wipe(want, sizeof want);
    if (!match) return CLUSTER_VERIFY_BAD;
    const int64_t now_s = unix_ms_to_zevra_epoch_s(now_ms);
    const int64_t diff = int64_t(ts) - now_s;
    // The limit is inclusive both ways: with skew_s 30, a stamp 30 seconds off passes and one 31
    // seconds off fails.
    if (diff > skew_s || diff < -skew_s) return CLUSTER_VERIFY_SKEW;
    if (!cache) return CLUSTER_VERIFY_OK;
    // The same second, sender and code together mean the very same request.
    for (const replay_seen &s : cache->ring)
        if (s.ts == ts && s.sender == sender && std::strcmp(s.code, code) == 0) return CLUSTER_VERIFY_REPLAY;
    // A sender without a slot takes the least recently used one; unused slots have used 0 and so
    // go first.
    replay_sender *slot = nullptr, *oldest = &cache->senders[0];
    for (replay_sender &s : cache->senders) {
        if (!s.sender.empty() && s.sender == sender) slot = &s;
        if (s.used < oldest->used) oldest = &s;
    }
    // Only a strictly older stamp is refused: after 100, a different request stamped 100 passes
    // and one stamped 99 does not.
    if (slot && ts < slot->newest) return CLUSTER_VERIFY_REPLAY;
    if (!slot) {
        slot = oldest;
        slot->sender = sender;
        slot->newest = ts;
    }
    if (ts > slot->newest) slot->newest = ts;
    slot->used = ++cache->clock;
    replay_seen &r = cache->ring[cache->next];
    cache->next = (cache->next + 1) % CLUSTER_REPLAY_RING;
    r.sender = sender;
    r.ts = ts;
    std::snprintf(r.code, sizeof r.code, "%s", code);
    return CLUSTER_VERIFY_OK;
}

// Swapping the two keys changes the hash, so both ends must pass the approver's first.
void cluster_fingerprint(const uint8_t approver_pub[65], const uint8_t joiner_pub[65], char out[25]) {
    uint8_t both[130], h[32];
    std::memcpy(both, approver_pub, 65);
    std::memcpy(both + 65, joiner_pub, 65);
    mbedtls_sha256_ret(both, sizeof both, h, 0);
    char hex[21];
    hex_of(h, 10, hex);
    std::snprintf(out, 25, "%.4s-%.4s-%.4s-%.4s-%.4s", hex, hex + 4, hex + 8, hex + 12, hex + 16);
}
