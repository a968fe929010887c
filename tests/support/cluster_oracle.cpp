/*
 * Builds the cluster's keys, message codes and sealed packages directly on OpenSSL, so tests can
 * check or imitate a member. Message codes go through hmac8, which shortens an HMAC to 16 hex
 * characters; cluster_oracle_envelope combines such a code with the fields it covers. For
 * enrolment, cluster_oracle_package_key turns a key pair and a peer's public key into a 32-byte
 * key that cluster_oracle_seal and cluster_oracle_open can use. Failures in key, derivation and
 * cipher steps come back as empty vectors or false.
 */
#include "tests/support/cluster_oracle.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

std::string hex(const uint8_t *b, size_t n) {
    std::string s;
    // Two hex digits and the terminator that snprintf writes.
    char two[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(two, sizeof two, "%02x", b[i]);
        s += two;
    }
    return s;
}

// Lets unique_ptr release an OpenSSL key on each return path.
struct pkey_free {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

// Builds an OpenSSL key from raw bytes. A null priv gives a public-only key, enough for the peer's
// side of ECDH; the result is null if OpenSSL rejects the values.
pkey_ptr key_from(const std::vector<uint8_t> *priv, const std::vector<uint8_t> &pub) {
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    BIGNUM *d = priv ? BN_bin2bn(priv->data(), int(priv->size()), nullptr) : nullptr;
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    if (d) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    // The builder holds pointers to the pushed values until this call copies them, so d and pub
    // must live at least this long.
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY *k = nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) > 0)
        EVP_PKEY_fromdata(ctx, &k, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(d);
    return pkey_ptr(k);
}

}  // namespace

ClusterOracleKey cluster_oracle_keypair() {
    ClusterOracleKey out;
    pkey_ptr k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!k) return out;
    uint8_t pub[65];
    size_t pub_n = 0;
    BIGNUM *d = nullptr;
    // An uncompressed P-256 point is 65 bytes: the prefix byte 0x04, then 32 bytes each for X and
    // Y.
    if (EVP_PKEY_get_octet_string_param(k.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &pub_n) != 1 ||
        pub_n != 65 || EVP_PKEY_get_bn_param(k.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1)
        return out;
    out.priv.resize(32);
    // Pads with leading zeros to 32 bytes. A private number that fits in 31 bytes would otherwise
    // come out short and break the fixed length.
    BN_bn2binpad(d, out.priv.data(), 32);
    BN_free(d);
    out.pub.assign(pub, pub + 65);
    return out;
}

std::string cluster_oracle_b64(const std::vector<uint8_t> &bytes) {
    // Each started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock also writes a
    // terminator. For 32 bytes that is 44 + 1 = 45; the resize drops the terminator.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes.data(), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

std::vector<uint8_t> cluster_oracle_unb64(const std::string &text) {
    std::vector<uint8_t> out(text.size() * 3 / 4 + 3);
    // EVP_DecodeBlock counts padding as decoded zero bytes, so its length is a multiple of 3. Each
    // trailing '=' therefore takes one byte off: 44 characters with one '=' decode to 33, and 32
    // are kept. Malformed text gives a negative result and an empty vector.
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()), int(text.size()));
    if (n < 0) return {};
    size_t len = size_t(n);
    if (!text.empty() && text.back() == '=') len--;
    if (text.size() > 1 && text[text.size() - 2] == '=') len--;
    out.resize(len);
    return out;
}

std::string cluster_oracle_sha256_hex(const std::string &data) {
    uint8_t h[32];
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), h);
    return hex(h, 32);
}

namespace {
// Keeps the first 8 of the 32 HMAC-SHA-256 bytes, which print as 16 hex characters.
std::string hmac8(const std::vector<uint8_t> &key, const std::string &msg) {
    uint8_t mac[32];
    unsigned len = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char *>(msg.data()), msg.size(),
         mac, &len);
    return hex(mac, 8);
}
}  // namespace

// A code over a fixed text depends on the key alone, so holders of the same key get the same
// identity without sending the key.
std::string cluster_oracle_identity(const std::vector<uint8_t> &key) {
    return hmac8(key, "ZEVRA.cluster.identity.v1");
}

// The signed input is six lines joined by newlines, with none after the last: version, identity,
// callsign, addressee, time and the hash of the text. Both ends must build it byte for byte alike,
// so changing the order or a separator changes each code.
std::string cluster_oracle_mac(const std::vector<uint8_t> &key, const std::string &callsign,
                               const std::string &to, uint32_t ts, const std::string &signed_text) {
    return hmac8(key, "DEDIVIVED.v2\n" + cluster_oracle_identity(key) + "\n" + callsign + "\n" + to + "\n" +
                          std::to_string(ts) + "\n" + cluster_oracle_sha256_hex(signed_text));
}

// Leaves out the identity and addressee lines and starts with another version line, so its input
// differs from that of cluster_oracle_mac for the same call.
std::string cluster_oracle_mac_v1(const std::vector<uint8_t> &key, const std::string &callsign, uint32_t ts,
                                  const std::string &signed_text) {
    return hmac8(key, "DEDIVIVED.v1\n" + callsign + "\n" + std::to_string(ts) + "\n" +
                          cluster_oracle_sha256_hex(signed_text));
}

// The values are inserted without JSON escaping, so they must not contain quotes or backslashes.
// The callsign, addressee and time also go into the code, which lets a receiver recompute it from
// the fields and signed_text.
std::string cluster_oracle_envelope(const std::vector<uint8_t> &key, const std::string &command,
                                    const std::string &callsign, const std::string &from,
                                    const std::string &to, uint32_t ts, const std::string &signed_text) {
    return "\"command\":\"" + command + "\",\"callsign\":\"" + callsign + "\",\"member_id\":\"" + from +
           "\",\"to\":\"" + to + "\",\"cluster\":\"" + cluster_oracle_identity(key) +
           "\",\"ts\":" + std::to_string(ts) + ",\"mac\":\"" +
           cluster_oracle_mac(key, callsign, to, ts, signed_text) + "\"";
}

// Either side gets the same key: ECDH of my private key with the peer's public key equals ECDH the
// other way round. Both must also use the same label.
std::vector<uint8_t> cluster_oracle_package_key(const ClusterOracleKey &mine, const std::vector<uint8_t> &peer_pub,
                                                const std::string &label) {
    pkey_ptr own = key_from(&mine.priv, mine.pub), peer = key_from(nullptr, peer_pub);
    if (!own || !peer) return {};
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(own.get(), nullptr);
    uint8_t shared[32];
    // Holds the buffer size on entry and the secret's length afterwards; the P-256 secret is the
    // 32-byte X coordinate.
    size_t n = sizeof shared;
    const bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_derive_set_peer(ctx, peer.get()) > 0 &&
                    EVP_PKEY_derive(ctx, shared, &n) > 0 && n == 32;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return {};
    return cluster_oracle_hkdf(std::vector<uint8_t>(shared, shared + 32), label);
}

std::vector<uint8_t> cluster_oracle_hkdf(const std::vector<uint8_t> &secret, const std::string &label) {
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX *k = EVP_KDF_CTX_new(kdf);
    // The context keeps its own reference to the algorithm, so the fetched one can be released
    // now.
    EVP_KDF_free(kdf);
    // No salt is passed, which HKDF treats as a block of zeros. These entries point into secret
    // and label, so both must outlive the derive call.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t *>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(label.data()), label.size()),
        OSSL_PARAM_construct_end(),
    };
    std::vector<uint8_t> out(32);
    const bool derived = k && EVP_KDF_derive(k, out.data(), 32, params) > 0;
    EVP_KDF_CTX_free(k);
    return derived ? out : std::vector<uint8_t>{};
}

// The key must hold 32 bytes, because OpenSSL reads that many from the pointer. A nonce must not
// be used twice with one key.
std::vector<uint8_t> cluster_oracle_seal(const std::vector<uint8_t> &key, const std::vector<uint8_t> &nonce,
                                         const std::string &plain, const std::string &ad) {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> out(plain.size() + 16);
    int n = 0, f = 0, adn = 0;
    // The order matters: the nonce length is set before the nonce is given, and ad goes in before
    // the text, with a null output so that it is authenticated but not written. GCM adds no
    // padding, so the tag starts right at plain.size(): 100 bytes of text give 116.
    const bool ok = EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
                    EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
                    (ad.empty() || EVP_EncryptUpdate(c, nullptr, &adn, reinterpret_cast<const unsigned char *>(ad.data()),
                                                     int(ad.size())) == 1) &&
                    EVP_EncryptUpdate(c, out.data(), &n, reinterpret_cast<const unsigned char *>(plain.data()),
                                      int(plain.size())) == 1 &&
                    EVP_EncryptFinal_ex(c, out.data() + n, &f) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size()) == 1;
    EVP_CIPHER_CTX_free(c);
    return ok ? out : std::vector<uint8_t>{};
}

bool cluster_oracle_open(const std::vector<uint8_t> &key, const std::vector<uint8_t> &nonce,
                         const std::vector<uint8_t> &sealed, std::string *plain, const std::string &ad) {
    // Shorter input cannot hold a tag; exactly 16 bytes is a sealed empty text.
    if (sealed.size() < 16) return false;
    const size_t n = sealed.size() - 16;
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> out(n + 16);
    int got = 0, f = 0;
    std::vector<uint8_t> tag(sealed.end() - 16, sealed.end());
    // The tag must be set before EVP_DecryptFinal_ex, which compares it and fails on a mismatch in
    // key, nonce, ad or data.
    const bool ok = EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
                    EVP_DecryptInit_ex(c, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
                    (ad.empty() || EVP_DecryptUpdate(c, nullptr, &f, reinterpret_cast<const unsigned char *>(ad.data()),
                                                     int(ad.size())) == 1) &&
                    EVP_DecryptUpdate(c, out.data(), &got, sealed.data(), int(n)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(c, out.data() + got, &f) == 1;
    EVP_CIPHER_CTX_free(c);
    // Text is handed over after the tag has matched; on failure *plain keeps its old value.
    if (ok) plain->assign(reinterpret_cast<const char *>(out.data()), size_t(got + f));
    return ok;
}

// 32 bits of seconds last about 136 years from the epoch.
uint32_t cluster_oracle_epoch_now() { return uint32_t(std::time(nullptr) - 1587340800); }
