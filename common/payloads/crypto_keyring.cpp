/*
 * Provides AES-256-GCM sealing, random bytes, SHA-256 and a keyring that turns certificates into
 * shared session keys. A keyring starts from a CA certificate, may take on an identity of its own,
 * and admits a peer certificate only after it verifies against that CA. A session key comes from
 * the own private scalar and the public point in the peer's certificate, through ECDH and HKDF,
 * and has the 32-byte size the seal and open calls take. PSA calls share one process-wide lock,
 * while certificate parsing and the incremental hash use Mbed TLS contexts of their own. The
 * keyring's fields have no lock here, so adding to one must not overlap other calls on it.
 */
#include "common/payloads/crypto_keyring.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <mbedtls/ecp.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>
#include <psa/crypto.h>

#include "common/platform.h"

namespace {

// GCM's tag is appended to the ciphertext, so sealed data is 16 bytes longer than its plaintext:
// 100 bytes become 116.
constexpr size_t kTagLen = 16;
constexpr size_t kScalarLen = 32;  // a P-256 private key
constexpr size_t kPointLen = 65;   // an uncompressed P-256 public key
// Both ends must feed HKDF the same salt and info bytes; changing either text yields different
// session keys from the same certificates.
const char kHkdfSalt[] = "Qarvel-tundra-w7";
const char kHkdfInfo[] = "Zevra-aead-key";

// Mbed TLS 2.28's PSA layer is not thread-safe: it is started once, and every psa_* call
// (key import, use and destruction together) runs under this one lock.
std::mutex g_psa_lock;
std::once_flag g_psa_once;
bool g_psa_ready = false;

// Call this before taking g_psa_lock, never while holding it: the first call locks that mutex
// itself, and std::mutex is not recursive. The outcome is kept, so a failed start is not retried
// and later calls keep returning false.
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
    // The attributes tie the key to GCM and to the one usage passed in, so a key imported for
    // encryption is refused for decryption.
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

bool crypto_psa_ready() { return psa_ready(); }

// Hands out the same mutex the functions here take, so other code can make its own psa_* calls
// under it. While holding it, do not call the sealing, hashing, random or key agreement functions
// of this module: they would lock it a second time.
std::mutex &crypto_psa_lock() { return g_psa_lock; }

// Writes ciphertext followed by the tag to out and returns 0, or -1 with nothing reported in
// *out_len. The nonce comes from the caller and must not repeat under the same key, as GCM
// requires. An empty plaintext is allowed and yields the tag alone.
int crypto_aead_seal(const uint8_t key[32], const uint8_t nonce[12], const uint8_t *ad, size_t ad_len,
                     const uint8_t *plain, size_t plain_len, uint8_t *out, size_t out_cap, size_t *out_len) {
    if (!key || !nonce || !out || !out_len || (!plain && plain_len > 0) || (!ad && ad_len > 0)) return -1;
    *out_len = 0;
    // The first test keeps plain_len + kTagLen from wrapping round, which would let a tiny out_cap
    // pass. psa_ready comes last and before the lock below.
    if (plain_len > SIZE_MAX - kTagLen || out_cap < plain_len + kTagLen || !psa_ready()) return -1;
    std::lock_guard<std::mutex> lock(g_psa_lock);
    psa_key_id_t id = 0;
    if (import_gcm_key(key, PSA_KEY_USAGE_ENCRYPT, &id) != PSA_SUCCESS) return -1;
    size_t n = 0;
    psa_status_t st =
        psa_aead_encrypt(id, PSA_ALG_GCM, nonce, 12, ad, ad_len, plain, plain_len, out, out_cap, &n);
    psa_destroy_key(id);
    if (st != PSA_SUCCESS) return -1;
    *out_len = n;
    return 0;
}

// Reverses the seal: sealed must hold ciphertext plus tag, so fewer than 16 bytes fail at once and
// exactly 16 stand for an empty plaintext. A wrong key, nonce, associated data or altered byte
// makes the tag check fail and returns -1.
int crypto_aead_open(const uint8_t key[32], const uint8_t nonce[12], const uint8_t *ad, size_t ad_len,
                     const uint8_t *sealed, size_t sealed_len, uint8_t *out, size_t out_cap,
                     size_t *out_len) {
    // Cleared ahead of the argument checks, so a caller that passes out_len reads 0 after any
    // failure.
    if (out_len) *out_len = 0;
    if (!key || !nonce || !sealed || !out_len || (!ad && ad_len > 0) || sealed_len < kTagLen) return -1;
    size_t plain_len = sealed_len - kTagLen;
    if ((!out && plain_len > 0) || out_cap < plain_len || !psa_ready()) return -1;
    // An empty plaintext still needs somewhere to point.
    uint8_t spare = 0;
    uint8_t *dst = out ? out : &spare;
    std::lock_guard<std::mutex> lock(g_psa_lock);
    psa_key_id_t id = 0;
    if (import_gcm_key(key, PSA_KEY_USAGE_DECRYPT, &id) != PSA_SUCCESS) return -1;
    size_t n = 0;
    psa_status_t st =
        psa_aead_decrypt(id, PSA_ALG_GCM, nonce, 12, ad, ad_len, sealed, sealed_len, dst, out_cap, &n);
    psa_destroy_key(id);
    if (st != PSA_SUCCESS) return -1;
    *out_len = n;
    return 0;
}

// Prefers the platform generator once it reports being seeded, and then does not fall back to PSA
// if it fails. Before that, PSA's generator is used under the lock. Zero bytes is a success that
// touches neither.
int crypto_random_bytes(uint8_t *buf, size_t len) {
    if (!buf && len > 0) return -1;
    if (len == 0) return 0;
    if (platform_entropy_seeded()) return platform_random_bytes(buf, len) == 0 ? 0 : -1;
    if (!psa_ready()) return -1;
    std::lock_guard<std::mutex> lock(g_psa_lock);
    return psa_generate_random(buf, len) == PSA_SUCCESS ? 0 : -1;
}

int crypto_sha256(const uint8_t *data, size_t len, uint8_t out[32]) {
    if (!out || (!data && len > 0) || !psa_ready()) return -1;
    // Gives PSA a valid address when data is null with length 0, so the digest of an empty message
    // can still be computed.
    static const uint8_t kNone = 0;
    std::lock_guard<std::mutex> lock(g_psa_lock);
    size_t n = 0;
    return psa_hash_compute(PSA_ALG_SHA_256, data ? data : &kNone, len, out, 32, &n) == PSA_SUCCESS && n == 32 ? 0 : -1;
}

namespace {

// Writes the high four bits first: the byte 0xA7 becomes the characters a and 7. The 32 bytes fill
// 64 characters, and the terminator takes the last place.
void hex_of(const uint8_t digest[32], char out[65]) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[64] = 0;
}

}  // namespace

int map_packs_sha256_hex(const uint8_t *data, size_t len, char out[65]) {
    if (!out) return -1;
    // Set first so that a failed hash leaves an empty string rather than old text.
    out[0] = 0;
    uint8_t digest[32];
    if (crypto_sha256(data, len, digest) != 0) return -1;
    hex_of(digest, out);
    return 0;
}

// A SHA-256 fed in pieces: create, add any number of times, take the hex once, destroy. It works
// on its own Mbed TLS context without PSA, so it takes no lock, and one run must not be used by
// two threads at once. ok turns false on the first error or after the digest is taken, and later
// calls then return -1.
struct crypto_sha256_run {
    mbedtls_sha256_context ctx;
    bool ok = true;
};

crypto_sha256_run *crypto_sha256_run_create() {
    crypto_sha256_run *run = new (std::nothrow) crypto_sha256_run;
    if (!run) return nullptr;
    mbedtls_sha256_init(&run->ctx);
    // The 0 selects SHA-256 rather than SHA-224. A failure here still returns a run; it shows up
    // as -1 from the next add or hex call.
    run->ok = mbedtls_sha256_starts_ret(&run->ctx, 0) == 0;
    return run;
}

int crypto_sha256_run_add(crypto_sha256_run *run, const uint8_t *data, size_t len) {
    if (!run || (!data && len > 0)) return -1;
    if (len > 0 && run->ok) run->ok = mbedtls_sha256_update_ret(&run->ctx, data, len) == 0;
    return run->ok ? 0 : -1;
}

int crypto_sha256_run_hex(crypto_sha256_run *run, char out[65]) {
    if (!out) return -1;
    out[0] = 0;
    uint8_t digest[32];
    if (!run || !run->ok || mbedtls_sha256_finish_ret(&run->ctx, digest) != 0) return -1;
    run->ok = false;  // finished: a second digest would be of nothing
    hex_of(digest, out);
    return 0;
}

void crypto_sha256_run_destroy(crypto_sha256_run *run) {
    if (!run) return;
    mbedtls_sha256_free(&run->ctx);
    delete run;
}

// Accepts only the uncompressed form, a 0x04 byte followed by two 32-byte coordinates, and then
// checks that the point lies on the curve. The caller must supply all 65 bytes, as no length is
// passed.
bool crypto_p256_point_ok(const uint8_t point[65]) {
    if (!point || point[0] != 0x04) return false;
    mbedtls_ecp_group grp;
    mbedtls_ecp_point pt;
    mbedtls_ecp_group_init(&grp);
    mbedtls_ecp_point_init(&pt);
    bool ok = mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
              mbedtls_ecp_point_read_binary(&grp, &pt, point, 65) == 0 &&
              mbedtls_ecp_check_pubkey(&grp, &pt) == 0;
    mbedtls_ecp_point_free(&pt);
    mbedtls_ecp_group_free(&grp);
    return ok;
}

// Owns the certificates, the private scalar, the pre-shared keys and copies of the peers'
// certificates. Only the first psk_count and peer_count entries are in use; entries are replaced
// in place and not removed, so ids and callsigns stay unique. can_encrypt is set only once the own
// certificate and key have both been accepted.
struct crypto_keyring {
    mbedtls_x509_crt ca;
    mbedtls_x509_crt own;
    // The own private scalar: imported into PSA for each agreement and destroyed again, so no
    // key slot outlives the process-wide lock.
    uint8_t own_key[kScalarLen];
    bool has_ca;
    bool can_encrypt;
    char callsign[CRYPTO_KR_CALLSIGN_MAX + 1];
    struct psk {
        uint16_t id;
        uint8_t key[32];
    } psks[CRYPTO_KR_MAX_PSK];
    int psk_count;
    struct peer {
        char callsign[CRYPTO_KR_CALLSIGN_MAX + 1];
        std::vector<uint8_t> der;
    } peers[CRYPTO_KR_MAX_PEERS];
    int peer_count;
};

namespace {

// The first common name of a certificate's subject, or null.
const mbedtls_x509_buf *common_name(const mbedtls_x509_crt *crt) {
    for (const mbedtls_x509_name *n = &crt->subject; n; n = n->next)
        if (n->oid.p && MBEDTLS_OID_CMP(MBEDTLS_OID_AT_CN, &n->oid) == 0) return &n->val;
    return nullptr;
}

// Certificate names carry a length and no terminator, so one is added here. Longer names are cut:
// with cap 5, ABCDEFG becomes ABCD. cap must be at least 1, or cap - 1 would wrap.
void copy_name(const mbedtls_x509_buf *cn, char *out, size_t cap) {
    size_t n = cn->len < cap - 1 ? cn->len : cap - 1;
    memcpy(out, cn->p, n);
    out[n] = 0;
}

// Parses der into crt and checks it against the CA with no verification flag left.
bool parse_verified(const crypto_keyring *kr, const uint8_t *der, size_t len, mbedtls_x509_crt *crt) {
    if (!kr->has_ca || !der || len == 0 || mbedtls_x509_crt_parse_der(crt, der, len) != 0) return false;
    uint32_t flags = 0;
    int rc = mbedtls_x509_crt_verify(crt, const_cast<mbedtls_x509_crt *>(&kr->ca), nullptr, nullptr, &flags,
                                     nullptr, nullptr);
    return rc == 0 && flags == 0;
}

// The P-256 key pair inside a parsed key or certificate key, or null for any other kind.
const mbedtls_ecp_keypair *p256_of(const mbedtls_pk_context *pk) {
    if (mbedtls_pk_get_type(pk) != MBEDTLS_PK_ECKEY && mbedtls_pk_get_type(pk) != MBEDTLS_PK_ECKEY_DH)
        return nullptr;
    const mbedtls_ecp_keypair *kp = mbedtls_pk_ec(*pk);
    return kp && kp->grp.id == MBEDTLS_ECP_DP_SECP256R1 ? kp : nullptr;
}

psa_status_t import_own_key(const uint8_t scalar[kScalarLen], psa_key_id_t *id) {
    psa_key_attributes_t attr = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attr, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attr, 256);
    psa_set_key_usage_flags(&attr, PSA_KEY_USAGE_DERIVE);
    psa_set_key_algorithm(&attr, PSA_ALG_ECDH);
    psa_status_t st = psa_import_key(&attr, scalar, kScalarLen, id);
    psa_reset_key_attributes(&attr);
    return st;
}

// ECDH with the own key, then HKDF-SHA256 into 32 bytes; the shared secret is wiped.
bool derive(const crypto_keyring *kr, const uint8_t peer_point[kPointLen], uint8_t out[32]) {
    // Done before the lock below, because the first psa_ready call takes the same lock.
    if (!psa_ready()) return false;
    std::lock_guard<std::mutex> lock(g_psa_lock);
    psa_key_id_t id = 0;
    if (import_own_key(kr->own_key, &id) != PSA_SUCCESS) return false;
    uint8_t secret[1024];
    size_t secret_len = 0;
    psa_status_t st =
        psa_raw_key_agreement(PSA_ALG_ECDH, id, peer_point, kPointLen, secret, sizeof secret, &secret_len);
    psa_destroy_key(id);
    if (st == PSA_SUCCESS) {
        psa_key_derivation_operation_t op = PSA_KEY_DERIVATION_OPERATION_INIT;
        // PSA expects the HKDF inputs in the order salt, secret, info. The sizeof - 1 leaves out
        // the text's terminator, so the salt is 16 bytes and not 17. Each step runs only if the
        // one before succeeded, and the abort releases the operation either way.
        st = psa_key_derivation_setup(&op, PSA_ALG_HKDF(PSA_ALG_SHA_256));
        if (st == PSA_SUCCESS)
            st = psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_SALT,
                                                reinterpret_cast<const uint8_t *>(kHkdfSalt),
                                                sizeof kHkdfSalt - 1);
        if (st == PSA_SUCCESS)
            st = psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_SECRET, secret, secret_len);
        if (st == PSA_SUCCESS)
            st = psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_INFO,
                                                reinterpret_cast<const uint8_t *>(kHkdfInfo),
                                                sizeof kHkdfInfo - 1);
        if (st == PSA_SUCCESS) st = psa_key_derivation_output_bytes(&op, out, 32);
        psa_key_derivation_abort(&op);
    }
    mbedtls_platform_zeroize(secret, sizeof secret);
    return st == PSA_SUCCESS;
}

const crypto_keyring::peer *find_peer(const crypto_keyring *kr, const char *callsign) {
    if (!kr || !callsign) return nullptr;
    for (int i = 0; i < kr->peer_count; i++)
        if (strcmp(kr->peers[i].callsign, callsign) == 0) return &kr->peers[i];
    return nullptr;
}

}  // namespace

// Three outcomes: null on any failure; with no complete key and certificate pair, a keyring that
// can check peers and hold pre-shared keys but not agree on session keys; otherwise a full one. An
// own certificate needs the CA too, since it must verify against it.
crypto_keyring *crypto_keyring_create(const uint8_t *ca_der, size_t ca_len, const uint8_t *key,
                                      size_t key_len, const uint8_t *cert_der, size_t cert_len) {
    if (!psa_ready()) return nullptr;
    // The braces zero the flags, counts and key bytes, and both certificates are initialised right
    // after, so crypto_keyring_destroy can be called from any later failure.
    crypto_keyring *kr = new (std::nothrow) crypto_keyring{};
    if (!kr) return nullptr;
    mbedtls_x509_crt_init(&kr->ca);
    mbedtls_x509_crt_init(&kr->own);
    if (ca_der && ca_len) {
        if (mbedtls_x509_crt_parse_der(&kr->ca, ca_der, ca_len) != 0) {
            crypto_keyring_destroy(kr);
            return nullptr;
        }
        kr->has_ca = true;
    }
    if (!key || !key_len || !cert_der || !cert_len) return kr;
    const mbedtls_x509_buf *cn = nullptr;
    if (!parse_verified(kr, cert_der, cert_len, &kr->own) || !(cn = common_name(&kr->own))) {
        crypto_keyring_destroy(kr);
        return nullptr;
    }
    copy_name(cn, kr->callsign, sizeof kr->callsign);

    // The private key, PEM or DER; PEM text must end with its terminator.
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    std::vector<uint8_t> text;
    bool ok = false;
    try {
        text.assign(key, key + key_len);
        // Mbed TLS recognises PEM only when the length counts a closing zero byte, so one is added
        // if absent: 227 bytes of text become 228. DER input goes through as it is. The earlier
        // check that key_len is not 0 makes back() valid.
        if (text.back() != 0 && key_len > 10 && memcmp(key, "-----BEGIN", 10) == 0) text.push_back(0);
        ok = mbedtls_pk_parse_key(&pk, text.data(), text.size(), nullptr, 0) == 0;
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    const mbedtls_ecp_keypair *kp = ok ? p256_of(&pk) : nullptr;
    // Writes the scalar big-endian and pads it with leading zeros to 32 bytes, the fixed length
    // import_own_key passes on.
    ok = kp && mbedtls_mpi_write_binary(&kp->d, kr->own_key, kScalarLen) == 0;
    mbedtls_pk_free(&pk);
    if (!text.empty()) mbedtls_platform_zeroize(text.data(), text.size());
    if (ok) {
        // The key must be one PSA accepts for agreement.
        std::lock_guard<std::mutex> lock(g_psa_lock);
        psa_key_id_t id = 0;
        ok = import_own_key(kr->own_key, &id) == PSA_SUCCESS;
        // After a failed import id is still 0, and PSA treats destroying key 0 as a harmless
        // no-op.
        psa_destroy_key(id);
    }
    if (!ok) {
        crypto_keyring_destroy(kr);
        return nullptr;
    }
    kr->can_encrypt = true;
    return kr;
}

// Wipes the private scalar and every pre-shared key slot before the memory is released. Pointers
// obtained from the keyring, such as the callsign, certificate bytes or a found key, end with it.
void crypto_keyring_destroy(crypto_keyring *kr) {
    if (!kr) return;
    mbedtls_platform_zeroize(kr->own_key, sizeof kr->own_key);
    for (auto &p : kr->psks) mbedtls_platform_zeroize(p.key, sizeof p.key);
    mbedtls_x509_crt_free(&kr->ca);
    mbedtls_x509_crt_free(&kr->own);
    delete kr;
}

const char *crypto_keyring_our_callsign(const crypto_keyring *kr) {
    return kr && kr->can_encrypt ? kr->callsign : nullptr;
}

bool crypto_keyring_can_encrypt(const crypto_keyring *kr) { return kr && kr->can_encrypt; }

// Lends the certificate's bytes without copying; they belong to the keyring and must not be freed.
int crypto_keyring_our_cert_der(const crypto_keyring *kr, const uint8_t **der, size_t *len) {
    if (!kr || !kr->can_encrypt || !der || !len || !kr->own.raw.p || kr->own.raw.len == 0) return -1;
    *der = kr->own.raw.p;
    *len = kr->own.raw.len;
    return 0;
}

// Returns 0 and the certificate's common name when it verifies against the CA. On failure callsign
// is an empty string, provided the arguments were usable.
int crypto_keyring_verify_cert(const crypto_keyring *kr, const uint8_t *der, size_t len, char *callsign,
                               size_t cap) {
    if (!kr || !callsign || cap == 0) return -1;
    callsign[0] = 0;
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    const mbedtls_x509_buf *cn = nullptr;
    int rc = -1;
    if (parse_verified(kr, der, len, &crt) && (cn = common_name(&crt))) {
        copy_name(cn, callsign, cap);
        rc = 0;
    }
    mbedtls_x509_crt_free(&crt);
    return rc;
}

int crypto_keyring_add_peer_cert(crypto_keyring *kr, const char *callsign, const uint8_t *der, size_t len) {
    if (!kr || !callsign) return -1;
    size_t n = strlen(callsign);
    // One character wider than the longest callsign plus terminator. An overlong common name
    // therefore keeps an extra character after copy_name cuts it and fails the comparison, instead
    // of matching as a shortened name.
    char cn[CRYPTO_KR_CALLSIGN_MAX + 2];
    if (n == 0 || n > CRYPTO_KR_CALLSIGN_MAX ||
        crypto_keyring_verify_cert(kr, der, len, cn, sizeof cn) != 0 || strcmp(cn, callsign) != 0)
        return -1;
    crypto_keyring::peer *slot = const_cast<crypto_keyring::peer *>(find_peer(kr, callsign));
    if (!slot && kr->peer_count == CRYPTO_KR_MAX_PEERS) return -1;
    try {
        // The copy is made before the keyring changes, so running out of memory leaves the peer
        // list as it was. A known callsign gets its certificate replaced, which works even when
        // the list is full.
        std::vector<uint8_t> copy(der, der + len);
        if (!slot) {
            slot = &kr->peers[kr->peer_count++];
            memcpy(slot->callsign, callsign, n + 1);
        }
        slot->der = std::move(copy);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

bool crypto_keyring_has_peer_cert(const crypto_keyring *kr, const char *callsign) {
    return find_peer(kr, callsign) != nullptr;
}

// Returns how many rows were written, not how many peers exist: with 5 peers and cap 3 it gives 3.
int crypto_keyring_peer_callsigns(const crypto_keyring *kr, char (*out)[CRYPTO_KR_CALLSIGN_MAX + 1],
                                  int cap) {
    if (!kr || !out) return 0;
    int n = 0;
    for (; n < kr->peer_count && n < cap; n++) memcpy(out[n], kr->peers[n].callsign, sizeof out[n]);
    return n;
}

int crypto_keyring_add_psk(crypto_keyring *kr, uint16_t id, const uint8_t key[32]) {
    if (!kr || !key) return -1;
    // The search for the id comes before the capacity check, so an existing key can be replaced in
    // a full table.
    for (int i = 0; i < kr->psk_count; i++) {
        if (kr->psks[i].id == id) {
            memcpy(kr->psks[i].key, key, 32);
            return 0;
        }
    }
    if (kr->psk_count == CRYPTO_KR_MAX_PSK) return -1;
    kr->psks[kr->psk_count].id = id;
    memcpy(kr->psks[kr->psk_count++].key, key, 32);
    return 0;
}

// The pointer leads into the keyring's table; adding the same id again overwrites the bytes it
// points to.
const uint8_t *crypto_keyring_find_psk(const crypto_keyring *kr, uint16_t id) {
    if (!kr) return nullptr;
    for (int i = 0; i < kr->psk_count; i++)
        if (kr->psks[i].id == id) return kr->psks[i].key;
    return nullptr;
}

int crypto_keyring_psk_ids(const crypto_keyring *kr, uint16_t *out, int cap) {
    if (!kr || !out) return 0;
    int n = 0;
    for (; n < kr->psk_count && n < cap; n++) out[n] = kr->psks[n].id;
    return n;
}

// The certificate is verified on every call, including stored ones, before its key is used.
// Nothing random enters the derivation, so the same two key pairs always give the same key, and
// each side computes it from its own scalar and the other's certificate.
int crypto_keyring_session_key(const crypto_keyring *kr, const uint8_t *peer_der, size_t len,
                               uint8_t key_out[32]) {
    if (!key_out) return -1;
    memset(key_out, 0, 32);
    if (!kr || !kr->can_encrypt || !peer_der) return -1;
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    uint8_t point[kPointLen];
    size_t point_len = 0;
    const mbedtls_ecp_keypair *kp = nullptr;
    bool ok = parse_verified(kr, peer_der, len, &crt) && (kp = p256_of(&crt.pk)) &&
              mbedtls_ecp_point_write_binary(&kp->grp, &kp->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &point_len, point,
                                             sizeof point) == 0 &&
              point_len == kPointLen && derive(kr, point, key_out);
    mbedtls_x509_crt_free(&crt);
    if (!ok) {
        // derive writes straight into key_out, so a failure clears it again and the caller never
        // sees partial key bytes.
        mbedtls_platform_zeroize(key_out, 32);
        return -1;
    }
    return 0;
}

// Looks up a certificate stored by crypto_keyring_add_peer_cert; for an unknown callsign it zeroes
// key_out, matching the other failures.
int crypto_keyring_session_key_for(const crypto_keyring *kr, const char *callsign, uint8_t key_out[32]) {
    const crypto_keyring::peer *p = find_peer(kr, callsign);
    if (!p) {
        if (key_out) memset(key_out, 0, 32);
        return -1;
    }
    return crypto_keyring_session_key(kr, p->der.data(), p->der.size(), key_out);
}
