// The keyring: certificates and keys are made here, at test time, with Mbed TLS's writers,
// so nothing committed can expire.
#include "daemon/frames/crypto_keyring.h"

#include <gtest/gtest.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/entropy.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Owns the entropy source and the generator fed by it. The seeding call stores the address of
// entropy inside drbg, so the object must stay where it was built, and the destructor frees the
// generator before its source.
struct Rng {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    Rng() {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
    }
    ~Rng() {
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
};

// One generator serves key generation, certificate signing and the ECDH check. Being a
// function-local static, it is seeded on first use and lives until the program ends.
Rng &rng() {
    static Rng r;
    return r;
}

// An owned EC key pair, on P-256 unless another curve is asked for. The context has to be set up
// as an EC key before mbedtls_pk_ec can hand out the inner key pair that the generator fills.
struct Key {
    mbedtls_pk_context pk;
    explicit Key(mbedtls_ecp_group_id curve = MBEDTLS_ECP_DP_SECP256R1) {
        mbedtls_pk_init(&pk);
        mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY));
        mbedtls_ecp_gen_key(curve, mbedtls_pk_ec(pk), mbedtls_ctr_drbg_random, &rng().drbg);
    }
    ~Key() { mbedtls_pk_free(&pk); }
    // The DER writer fills the buffer from its end and returns the length, so the key is the last
    // n bytes: with n = 121 it sits in buf[391] to buf[511]. An error code is negative and gives
    // an empty vector.
    Bytes der() {
        unsigned char buf[512];
        int n = mbedtls_pk_write_key_der(&pk, buf, sizeof buf);
        return n > 0 ? Bytes(buf + sizeof buf - n, buf + sizeof buf) : Bytes();
    }
    // Unlike the DER writer, this one puts its text at the start of the buffer and ends it with a
    // zero. Mbed TLS's own parser expects that zero to be counted in the length of PEM input, so
    // leaving it off makes the keyring cope with plain PEM text.
    Bytes pem() {
        unsigned char buf[1024] = {};
        mbedtls_pk_write_key_pem(&pk, buf, sizeof buf);
        return Bytes(buf, buf + strlen(reinterpret_cast<char *>(buf)));  // without the terminator
    }
};

// UTC time in the 14-digit form the certificate writer demands, for example 19700101000000 for t =
// 0. With the terminator that takes 15 of the 16 bytes.
std::string stamp(time_t t) {
    char s[16];
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(s, sizeof s, "%Y%m%d%H%M%S", &tm);
    return s;
}

// A certificate for subject_key named subject, signed by issuer_key under issuer_name; valid
// from yesterday for a month unless expired is set.
Bytes certificate(Key &subject_key, const std::string &subject, Key &issuer_key, const std::string &issuer_name,
                  bool is_ca, bool expired = false) {
    // Counts up across the whole run, so two certificates with the same subject and issuer still
    // differ in their serial number.
    static int serial_no = 1;
    mbedtls_x509write_cert w;
    mbedtls_x509write_crt_init(&w);
    // The writer keeps pointers to both keys and does not copy them, so they must outlive the DER
    // call below. Passing the same key and name for subject and issuer gives a self-signed
    // certificate, which is how the fixture makes its CA.
    mbedtls_x509write_crt_set_subject_key(&w, &subject_key.pk);
    mbedtls_x509write_crt_set_issuer_key(&w, &issuer_key.pk);
    mbedtls_x509write_crt_set_subject_name(&w, subject.c_str());
    mbedtls_x509write_crt_set_issuer_name(&w, issuer_name.c_str());
    mbedtls_x509write_crt_set_md_alg(&w, MBEDTLS_MD_SHA256);
    mbedtls_mpi serial;
    mbedtls_mpi_init(&serial);
    mbedtls_mpi_lset(&serial, serial_no++);
    mbedtls_x509write_crt_set_serial(&w, &serial);
    time_t now = time(nullptr);
    // 86400 is a day in seconds. The expired window runs from 40 to 10 days ago, so it is wholly
    // in the past; the other one began a day ago, so the certificate is already valid when a test
    // checks it.
    if (expired)
        mbedtls_x509write_crt_set_validity(&w, stamp(now - 40 * 86400).c_str(), stamp(now - 10 * 86400).c_str());
    else
        mbedtls_x509write_crt_set_validity(&w, stamp(now - 86400).c_str(), stamp(now + 30 * 86400).c_str());
    // The -1 means no limit on the length of the chain below a CA.
    mbedtls_x509write_crt_set_basic_constraints(&w, is_ca ? 1 : 0, -1);
    unsigned char buf[2048];
    // Signing happens here, with the issuer's key, so each field must be set before this call. The
    // result is at the end of the buffer, as with the key writer.
    int n = mbedtls_x509write_crt_der(&w, buf, sizeof buf, mbedtls_ctr_drbg_random, &rng().drbg);
    mbedtls_mpi_free(&serial);
    mbedtls_x509write_crt_free(&w);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns Bytes.
    EXPECT_GT(n, 0);
    return n > 0 ? Bytes(buf + sizeof buf - n, buf + sizeof buf) : Bytes();
}

// A private key and the certificate for its public half; open() needs both to give a keyring an
// identity.
struct Station {
    Key key;
    Bytes cert;
};

// Googletest builds a new fixture for each test, so each test has its own CA. ca_key must be
// declared before ca, since members are initialised in that order and ca is signed with it.
class Keyring : public ::testing::Test {
protected:
    Key ca_key;
    Bytes ca = certificate(ca_key, "CN=Zevra Test CA", ca_key, "CN=Zevra Test CA", true);
    std::vector<crypto_keyring *> made;

    // The issuer name has to equal the subject of the fixture's CA, and the signature has to come
    // from ca_key, or the chain would not verify. The O part shows that the callsign is picked out
    // of a longer subject.
    Station station(const std::string &callsign) {
        Station s;
        s.cert = certificate(s.key, "CN=" + callsign + ",O=Zevra", ca_key, "CN=Zevra Test CA", false);
        return s;
    }
    // The encoded key lives just for the duration of the create call. The fixture owns the keyring
    // it returns, so a test must not destroy it; a null result may be listed too, because destroy
    // accepts null.
    crypto_keyring *open(Station &s, bool pem = false) {
        Bytes k = pem ? s.key.pem() : s.key.der();
        crypto_keyring *kr = crypto_keyring_create(ca.data(), ca.size(), k.data(), k.size(), s.cert.data(),
                                                   s.cert.size());
        made.push_back(kr);
        return kr;
    }
    void TearDown() override {
        for (crypto_keyring *kr : made)
            crypto_keyring_destroy(kr);
    }
};

// Walks through the combinations of arguments to create: a CA alone, an identity without a CA,
// nothing at all, and a CA that does not parse. The first and third give a usable object with
// fewer abilities, the other two give null.
TEST_F(Keyring, CaOnlyCannotEncryptAndIdentityNeedsCa) {
    crypto_keyring *kr = crypto_keyring_create(ca.data(), ca.size(), nullptr, 0, nullptr, 0);
    made.push_back(kr);
    ASSERT_NE(kr, nullptr);
    EXPECT_FALSE(crypto_keyring_can_encrypt(kr));
    EXPECT_EQ(crypto_keyring_our_callsign(kr), nullptr);
    const uint8_t *der = nullptr;
    size_t len = 0;
    EXPECT_EQ(crypto_keyring_our_cert_der(kr, &der, &len), -1);
    uint8_t sk[32];
    Station a = station("DL1ABC");
    // The peer's certificate is good here; the call fails because this keyring has no private key
    // of its own to agree with.
    EXPECT_EQ(crypto_keyring_session_key(kr, a.cert.data(), a.cert.size(), sk), -1);

    Bytes k = a.key.der();
    EXPECT_EQ(crypto_keyring_create(nullptr, 0, k.data(), k.size(), a.cert.data(), a.cert.size()), nullptr);
    crypto_keyring *empty = crypto_keyring_create(nullptr, 0, nullptr, 0, nullptr, 0);
    made.push_back(empty);
    ASSERT_NE(empty, nullptr);
    char cs[16];
    // With no CA loaded there is nothing to verify against, so even a well-made certificate is
    // refused.
    EXPECT_EQ(crypto_keyring_verify_cert(empty, a.cert.data(), a.cert.size(), cs, sizeof cs), -1);
    Bytes junk = {1, 2, 3};
    EXPECT_EQ(crypto_keyring_create(junk.data(), junk.size(), nullptr, 0, nullptr, 0), nullptr);
    EXPECT_FALSE(crypto_keyring_can_encrypt(nullptr));
    crypto_keyring_destroy(nullptr);
}

TEST_F(Keyring, IdentityFromDerOrPem) {
    Station a = station("DL1ABC");
    // pem changes the encoding of the private key alone; the certificate is DER in both rounds,
    // which is why the bytes handed back can be compared with a.cert.
    for (bool pem : {false, true}) {
        crypto_keyring *kr = open(a, pem);
        ASSERT_NE(kr, nullptr) << (pem ? "PEM" : "DER");
        EXPECT_TRUE(crypto_keyring_can_encrypt(kr));
        EXPECT_STREQ(crypto_keyring_our_callsign(kr), "DL1ABC");
        const uint8_t *der = nullptr;
        size_t len = 0;
        ASSERT_EQ(crypto_keyring_our_cert_der(kr, &der, &len), 0);
        EXPECT_EQ(Bytes(der, der + len), a.cert);
    }
}

// The three certificates all carry the public half of a.key, so a mismatch with the key cannot be
// the cause of refusal. Each has one defect: a different issuer, an expiry date in the past, or no
// common name to take a callsign from.
TEST_F(Keyring, RefusedIdentities) {
    Key other_ca_key;
    Station a = station("DL1ABC");
    Bytes k = a.key.der();
    Bytes foreign = certificate(a.key, "CN=DL1ABC", other_ca_key, "CN=Other CA", false);
    Bytes expired = certificate(a.key, "CN=DL1ABC", ca_key, "CN=Zevra Test CA", false, true);
    Bytes nameless = certificate(a.key, "O=Zevra", ca_key, "CN=Zevra Test CA", false);
    Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
    for (const Bytes &cert : {foreign, expired, nameless}) {
        EXPECT_EQ(crypto_keyring_create(ca.data(), ca.size(), k.data(), k.size(), cert.data(), cert.size()), nullptr);
    }
    EXPECT_EQ(crypto_keyring_create(ca.data(), ca.size(), junk.data(), junk.size(), a.cert.data(), a.cert.size()),
              nullptr);
    // A key on another curve cannot agree on P-256.
    Key p384(MBEDTLS_ECP_DP_SECP384R1);
    Bytes k384 = p384.der();
    EXPECT_EQ(crypto_keyring_create(ca.data(), ca.size(), k384.data(), k384.size(), a.cert.data(), a.cert.size()),
              nullptr);
}

// Two cuts are tested. The stored callsign keeps 15 of the 20 letters, and verify_cert then
// shortens it further to fit the caller's buffer: 6 bytes hold 5 letters and the terminator.
// Neither cut counts as a failure.
TEST_F(Keyring, LongCommonNameIsCutToFifteen) {
    Station s = station("ABCDEFGHIJKLMNOPQRST");
    crypto_keyring *kr = open(s);
    ASSERT_NE(kr, nullptr);
    EXPECT_STREQ(crypto_keyring_our_callsign(kr), "ABCDEFGHIJKLMNO");
    char cs[6];
    ASSERT_EQ(crypto_keyring_verify_cert(kr, s.cert.data(), s.cert.size(), cs, sizeof cs), 0);
    EXPECT_STREQ(cs, "ABCDE");
}

// The session key is symmetric and equals HKDF-SHA256 over the classic ECDH secret.
TEST_F(Keyring, SessionKeyBothWaysMatchesClassicDerivation) {
    Station a = station("DL1ABC"), b = station("G4XYZ");
    crypto_keyring *ka = open(a), *kb = open(b);
    ASSERT_NE(ka, nullptr);
    ASSERT_NE(kb, nullptr);
    uint8_t ab[32], ba[32];
    ASSERT_EQ(crypto_keyring_session_key(ka, b.cert.data(), b.cert.size(), ab), 0);
    ASSERT_EQ(crypto_keyring_session_key(kb, a.cert.data(), a.cert.size(), ba), 0);
    EXPECT_EQ(Bytes(ab, ab + 32), Bytes(ba, ba + 32));

    // The expected key is worked out independently, from the private number of a and the public
    // point of b.
    const mbedtls_ecp_keypair *pa = mbedtls_pk_ec(a.key.pk), *pb = mbedtls_pk_ec(b.key.pk);
    mbedtls_ecp_group grp;
    mbedtls_ecp_group_init(&grp);
    mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1);
    mbedtls_mpi z;
    mbedtls_mpi_init(&z);
    ASSERT_EQ(mbedtls_ecdh_compute_shared(&grp, &z, &pb->Q, &pa->d, mbedtls_ctr_drbg_random, &rng().drbg), 0);
    uint8_t secret[32], expect[32];
    // Writes the secret at a fixed width, padded with zeros in front. A secret that happens to
    // start with a zero byte must still enter the hash as 32 bytes, or the two sides would derive
    // different keys.
    mbedtls_mpi_write_binary(&z, secret, sizeof secret);
    const char salt[] = "Qarvel-tundra-w7", info[] = "Zevra-aead-key";
    // The lengths 16 and 14 count the characters of salt and info without the terminating zero of
    // each array; sizeof would include it and change the key.
    ASSERT_EQ(mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), reinterpret_cast<const uint8_t *>(salt), 16,
                           secret, sizeof secret, reinterpret_cast<const uint8_t *>(info), 14, expect, 32),
              0);
    mbedtls_mpi_free(&z);
    mbedtls_ecp_group_free(&grp);
    EXPECT_EQ(Bytes(ab, ab + 32), Bytes(expect, expect + 32));

    // Stored peers give the same key by callsign.
    ASSERT_EQ(crypto_keyring_add_peer_cert(ka, "G4XYZ", b.cert.data(), b.cert.size()), 0);
    uint8_t by_name[32];
    ASSERT_EQ(crypto_keyring_session_key_for(ka, "G4XYZ", by_name), 0);
    EXPECT_EQ(Bytes(by_name, by_name + 32), Bytes(ab, ab + 32));
    // The fill makes the later check meaningful: zeros can only be there if the failing call wrote
    // them. G4XY is the start of a stored callsign, so this also shows that a lookup needs the
    // full name.
    memset(by_name, 0xAA, 32);
    EXPECT_EQ(crypto_keyring_session_key_for(ka, "G4XY", by_name), -1);
    EXPECT_EQ(Bytes(by_name, by_name + 32), Bytes(32, 0));
}

// The stranger's certificate is well formed but comes from another CA. Refusal must also wipe the
// output, so a caller that overlooks the -1 holds zeros and not leftover bytes.
TEST_F(Keyring, SessionKeyRefusesUnverifiedPeers) {
    Station a = station("DL1ABC");
    crypto_keyring *ka = open(a);
    ASSERT_NE(ka, nullptr);
    Key other_ca_key, stranger_key;
    Bytes stranger = certificate(stranger_key, "CN=EVIL", other_ca_key, "CN=Other CA", false);
    uint8_t out[32];
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(crypto_keyring_session_key(ka, stranger.data(), stranger.size(), out), -1);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0));
    EXPECT_EQ(crypto_keyring_session_key(ka, nullptr, 0, out), -1);
}

// Adding a peer needs the callsign to match the certificate's common name exactly, case included,
// and the certificate to be whole: one byte short is refused. b and b2 share a callsign but have
// different keys, which lets the test tell which one is stored.
TEST_F(Keyring, PeerCertificates) {
    Station a = station("DL1ABC"), b = station("G4XYZ"), b2 = station("G4XYZ");
    crypto_keyring *ka = open(a);
    ASSERT_NE(ka, nullptr);
    EXPECT_EQ(crypto_keyring_add_peer_cert(ka, "g4xyz", b.cert.data(), b.cert.size()), -1);
    EXPECT_EQ(crypto_keyring_add_peer_cert(ka, "", b.cert.data(), b.cert.size()), -1);
    EXPECT_EQ(crypto_keyring_add_peer_cert(ka, "G4XYZ", b.cert.data(), b.cert.size() - 1), -1);
    ASSERT_EQ(crypto_keyring_add_peer_cert(ka, "G4XYZ", b.cert.data(), b.cert.size()), 0);
    EXPECT_TRUE(crypto_keyring_has_peer_cert(ka, "G4XYZ"));
    EXPECT_FALSE(crypto_keyring_has_peer_cert(ka, "g4xyz"));

    // A stored callsign gets the new certificate in its old place.
    ASSERT_EQ(crypto_keyring_add_peer_cert(ka, "G4XYZ", b2.cert.data(), b2.cert.size()), 0);
    uint8_t by_name[32], by_cert[32];
    ASSERT_EQ(crypto_keyring_session_key_for(ka, "G4XYZ", by_name), 0);
    ASSERT_EQ(crypto_keyring_session_key(ka, b2.cert.data(), b2.cert.size(), by_cert), 0);
    EXPECT_EQ(Bytes(by_name, by_name + 32), Bytes(by_cert, by_cert + 32));

    // Starts at 1 because G4XYZ already holds a place; the loop fills the rest, and EXTRA then
    // finds the table full.
    for (int i = 1; i < CRYPTO_KR_MAX_PEERS; i++) {
        Station p = station("P" + std::to_string(i));
        ASSERT_EQ(crypto_keyring_add_peer_cert(ka, ("P" + std::to_string(i)).c_str(), p.cert.data(), p.cert.size()),
                  0);
    }
    Station extra = station("EXTRA");
    EXPECT_EQ(crypto_keyring_add_peer_cert(ka, "EXTRA", extra.cert.data(), extra.cert.size()), -1);
    ASSERT_EQ(crypto_keyring_add_peer_cert(ka, "G4XYZ", b.cert.data(), b.cert.size()), 0);  // still replaces
    char names[3][CRYPTO_KR_CALLSIGN_MAX + 1];
    // Asking for fewer names than are stored returns as many as fit. They come in order of first
    // insertion, G4XYZ, P1, P2, so replacing a certificate did not move its entry.
    ASSERT_EQ(crypto_keyring_peer_callsigns(ka, names, 3), 3);
    EXPECT_STREQ(names[0], "G4XYZ");
    EXPECT_STREQ(names[2], "P2");
}

// Group keys need no identity, so a keyring with just the CA will do. Each key is filled with its
// own index, under the ids from 100 up.
TEST_F(Keyring, GroupKeys) {
    crypto_keyring *kr = crypto_keyring_create(ca.data(), ca.size(), nullptr, 0, nullptr, 0);
    made.push_back(kr);
    uint8_t key[32];
    for (int i = 0; i < CRYPTO_KR_MAX_PSK; i++) {
        memset(key, i, sizeof key);
        ASSERT_EQ(crypto_keyring_add_psk(kr, (uint16_t)(100 + i), key), 0);
    }
    memset(key, 0xEE, sizeof key);
    // The table is full, so a new id is refused, while the known id 105 takes the new key in its
    // existing place.
    EXPECT_EQ(crypto_keyring_add_psk(kr, 999, key), -1);
    ASSERT_EQ(crypto_keyring_add_psk(kr, 105, key), 0);
    const uint8_t *k = crypto_keyring_find_psk(kr, 105);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k[0], 0xEE);
    EXPECT_EQ(crypto_keyring_find_psk(kr, 999), nullptr);
    uint16_t ids[4];
    // Four ids are asked for and come back in insertion order: 100, 101, 102, 103.
    ASSERT_EQ(crypto_keyring_psk_ids(kr, ids, 4), 4);
    EXPECT_EQ(ids[3], 103);
}

}  // namespace
