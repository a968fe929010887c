// The keyring, with keys and certificates made at test time.
#include "common/payloads/crypto_keyring.h"

#include <gtest/gtest.h>

#include <mbedtls/ecdh.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_certs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Moving a Station moves only the pointer, so the TestKey itself stays at one address when
// station() returns its result.
struct Station {
    std::unique_ptr<TestKey> key = std::make_unique<TestKey>();
    Bytes cert;
};

// Each test gets a fresh CA whose certificate is signed with its own key. Members are initialised
// in declaration order, so ca_key has to stay above ca, whose initialiser uses it.
class Keyring : public ::testing::Test {
protected:
    TestKey ca_key;
    Bytes ca = test_certificate(ca_key, "CN=Zevra Test CA", ca_key, "CN=Zevra Test CA", true);
    // Keyrings listed here are destroyed in TearDown, so tests add what they create and do not
    // free it themselves. A null entry can get in, because creation is recorded before the result
    // is checked.
    std::vector<crypto_keyring *> made;

    // The callsign travels only as the common name of the certificate. The fixture's CA key signs
    // it, so a keyring holding that CA accepts the station.
    Station station(const std::string &callsign) {
        Station s;
        s.cert = test_certificate(*s.key, "CN=" + callsign + ",O=Zevra", ca_key, "CN=Zevra Test CA", false);
        return s;
    }
    crypto_keyring *open(Station &s, bool pem = false) {
        Bytes k = pem ? s.key->pem() : s.key->der();
        crypto_keyring *kr =
            crypto_keyring_create(ca.data(), ca.size(), k.data(), k.size(), s.cert.data(), s.cert.size());
        made.push_back(kr);
        return kr;
    }
    void TearDown() override {
        for (crypto_keyring *kr : made) crypto_keyring_destroy(kr);
    }
};

// A CA alone makes a valid keyring without an identity. A key and certificate without a CA are
// refused, and a keyring given nothing at all exists but verifies no certificate.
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
    // The peer certificate comes from the keyring's own CA, so what is lacking here is an identity
    // of our own to agree a key with.
    EXPECT_EQ(crypto_keyring_session_key(kr, a.cert.data(), a.cert.size(), sk), -1);

    Bytes k = a.key->der();
    EXPECT_EQ(crypto_keyring_create(nullptr, 0, k.data(), k.size(), a.cert.data(), a.cert.size()), nullptr);
    crypto_keyring *empty = crypto_keyring_create(nullptr, 0, nullptr, 0, nullptr, 0);
    made.push_back(empty);
    ASSERT_NE(empty, nullptr);
    char cs[16];
    EXPECT_EQ(crypto_keyring_verify_cert(empty, a.cert.data(), a.cert.size(), cs, sizeof cs), -1);
    Bytes junk = {1, 2, 3};
    // A CA that cannot be parsed fails the whole creation; it does not fall back to an empty
    // keyring.
    EXPECT_EQ(crypto_keyring_create(junk.data(), junk.size(), nullptr, 0, nullptr, 0), nullptr);
    EXPECT_FALSE(crypto_keyring_can_encrypt(nullptr));
    crypto_keyring_destroy(nullptr);
}

TEST_F(Keyring, IdentityFromDerOrPem) {
    Station a = station("DL1ABC");
    // Both encodings of the same private key must lead to the same identity. No callsign is passed
    // in, so the one read back comes from the certificate.
    for (bool pem : {false, true}) {
        crypto_keyring *kr = open(a, pem);
        ASSERT_NE(kr, nullptr) << (pem ? "PEM" : "DER");
        EXPECT_TRUE(crypto_keyring_can_encrypt(kr));
        EXPECT_STREQ(crypto_keyring_our_callsign(kr), "DL1ABC");
        const uint8_t *der = nullptr;
        size_t len = 0;
        ASSERT_EQ(crypto_keyring_our_cert_der(kr, &der, &len), 0);
        // The stored certificate must come back byte for byte. The vector copies it through the
        // returned pointer while the keyring is still alive.
        EXPECT_EQ(Bytes(der, der + len), a.cert);
    }
}

// The three refused certificates are all made for the station's own key, so a key mismatch cannot
// explain the refusal. They differ in the signing CA, the expiry and the missing common name.
TEST_F(Keyring, RefusedIdentities) {
    TestKey other_ca_key;
    Station a = station("DL1ABC");
    Bytes k = a.key->der();
    Bytes foreign = test_certificate(*a.key, "CN=DL1ABC", other_ca_key, "CN=Other CA", false);
    Bytes expired = test_certificate(*a.key, "CN=DL1ABC", ca_key, "CN=Zevra Test CA", false, true);
    Bytes nameless = test_certificate(*a.key, "O=Zevra", ca_key, "CN=Zevra Test CA", false);
    Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
    for (const Bytes &cert : {foreign, expired, nameless}) {
        EXPECT_EQ(crypto_keyring_create(ca.data(), ca.size(), k.data(), k.size(), cert.data(), cert.size()),
                  nullptr);
    }
    EXPECT_EQ(
        crypto_keyring_create(ca.data(), ca.size(), junk.data(), junk.size(), a.cert.data(), a.cert.size()),
        nullptr);
    // A key on another curve cannot agree on P-256.
    TestKey p384(MBEDTLS_ECP_DP_SECP384R1);
    Bytes k384 = p384.der();
    EXPECT_EQ(
        crypto_keyring_create(ca.data(), ca.size(), k384.data(), k384.size(), a.cert.data(), a.cert.size()),
        nullptr);
}

// The 20-letter name is cut to its first 15 letters, A to O, and the identity is still accepted.
TEST_F(Keyring, LongCommonNameIsCutToFifteen) {
    Station s = station("ABCDEFGHIJKLMNOPQRST");
    crypto_keyring *kr = open(s);
    ASSERT_NE(kr, nullptr);
    EXPECT_STREQ(crypto_keyring_our_callsign(kr), "ABCDEFGHIJKLMNO");
    // Six bytes hold five letters and the terminator. The shorter copy still returns 0, so a
    // caller cannot tell from the result that the name was cut.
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
    // Each side used its own private key and the other's certificate, and both must arrive at the
    // same 32 bytes.
    EXPECT_EQ(Bytes(ab, ab + 32), Bytes(ba, ba + 32));

    // The expected key is worked out apart from the keyring, from a's private scalar and b's
    // public point. The pointers borrow from the TestKey objects, which the stations keep alive.
    const mbedtls_ecp_keypair *pa = mbedtls_pk_ec(a.key->pk), *pb = mbedtls_pk_ec(b.key->pk);
    mbedtls_ecp_group grp;
    mbedtls_ecp_group_init(&grp);
    // The group needs its curve parameters loaded before the shared secret can be computed on it.
    mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1);
    mbedtls_mpi z;
    mbedtls_mpi_init(&z);
    ASSERT_EQ(mbedtls_ecdh_compute_shared(&grp, &z, &pb->Q, &pa->d, test_certs_random, nullptr), 0);
    uint8_t secret[32], expect[32];
    // The number is written at a fixed 32 bytes with leading zeros. A shorter form of a small
    // value would feed HKDF a different input and give another key.
    mbedtls_mpi_write_binary(&z, secret, sizeof secret);
    // The lengths passed below, 16 and 14, count the characters without the terminating zero.
    // Including it would change the derived key.
    const char salt[] = "Qarvel-tundra-w7", info[] = "Zevra-aead-key";
    ASSERT_EQ(
        mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), reinterpret_cast<const uint8_t *>(salt),
                     16, secret, sizeof secret, reinterpret_cast<const uint8_t *>(info), 14, expect, 32),
        0);
    mbedtls_mpi_free(&z);
    mbedtls_ecp_group_free(&grp);
    EXPECT_EQ(Bytes(ab, ab + 32), Bytes(expect, expect + 32));

    // Stored peers give the same key by callsign.
    ASSERT_EQ(crypto_keyring_add_peer_cert(ka, "G4XYZ", b.cert.data(), b.cert.size()), 0);
    uint8_t by_name[32];
    ASSERT_EQ(crypto_keyring_session_key_for(ka, "G4XYZ", by_name), 0);
    EXPECT_EQ(Bytes(by_name, by_name + 32), Bytes(ab, ab + 32));
    // The buffer is filled with 0xAA first, so the zeros checked below prove that the failed call
    // cleared it. "G4XY" is only the beginning of a stored callsign, and the lookup must not match
    // on a prefix.
    memset(by_name, 0xAA, 32);
    EXPECT_EQ(crypto_keyring_session_key_for(ka, "G4XY", by_name), -1);
    EXPECT_EQ(Bytes(by_name, by_name + 32), Bytes(32, 0));
}

// A certificate from another CA gives no session key, and the output is zeroed so that older bytes
// there cannot pass for one.
TEST_F(Keyring, SessionKeyRefusesUnverifiedPeers) {
    Station a = station("DL1ABC");
    crypto_keyring *ka = open(a);
    ASSERT_NE(ka, nullptr);
    TestKey other_ca_key, stranger_key;
    Bytes stranger = test_certificate(stranger_key, "CN=EVIL", other_ca_key, "CN=Other CA", false);
    uint8_t out[32];
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(crypto_keyring_session_key(ka, stranger.data(), stranger.size(), out), -1);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0));
    EXPECT_EQ(crypto_keyring_session_key(ka, nullptr, 0, out), -1);
}

TEST_F(Keyring, PeerCertificates) {
    // b and b2 share a callsign but have different keys, so the session key shows which of the two
    // certificates is stored.
    Station a = station("DL1ABC"), b = station("G4XYZ"), b2 = station("G4XYZ");
    crypto_keyring *ka = open(a);
    ASSERT_NE(ka, nullptr);
    // The given callsign must equal the certificate's common name, letter case included. An empty
    // name and a certificate lacking its last byte are refused too.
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
    // The key found by name must now match b2, which proves that the second add replaced the
    // certificate.
    EXPECT_EQ(Bytes(by_name, by_name + 32), Bytes(by_cert, by_cert + 32));

    // The count starts at 1 because G4XYZ already holds one place. The loop then fills the table
    // exactly, which works only if replacing G4XYZ took no second place.
    for (int i = 1; i < CRYPTO_KR_MAX_PEERS; i++) {
        Station p = station("P" + std::to_string(i));
        ASSERT_EQ(
            crypto_keyring_add_peer_cert(ka, ("P" + std::to_string(i)).c_str(), p.cert.data(), p.cert.size()),
            0);
    }
    Station extra = station("EXTRA");
    // A full table refuses a new callsign, yet a stored one can still be given another
    // certificate.
    EXPECT_EQ(crypto_keyring_add_peer_cert(ka, "EXTRA", extra.cert.data(), extra.cert.size()), -1);
    ASSERT_EQ(crypto_keyring_add_peer_cert(ka, "G4XYZ", b.cert.data(), b.cert.size()), 0);  // still replaces
    char names[3][CRYPTO_KR_CALLSIGN_MAX + 1];
    // The result is the number of names written, limited by the room for three. They come in the
    // order first added, G4XYZ, P1, P2, so the replacements did not move G4XYZ to the end.
    ASSERT_EQ(crypto_keyring_peer_callsigns(ka, names, 3), 3);
    EXPECT_STREQ(names[0], "G4XYZ");
    EXPECT_STREQ(names[2], "P2");
}

// Group keys need no identity, so a keyring with only a CA can hold them. The table is filled
// completely with ids from 100 upwards.
TEST_F(Keyring, GroupKeys) {
    crypto_keyring *kr = crypto_keyring_create(ca.data(), ca.size(), nullptr, 0, nullptr, 0);
    made.push_back(kr);
    uint8_t key[32];
    for (int i = 0; i < CRYPTO_KR_MAX_PSK; i++) {
        memset(key, i, sizeof key);
        ASSERT_EQ(crypto_keyring_add_psk(kr, (uint16_t)(100 + i), key), 0);
    }
    memset(key, 0xEE, sizeof key);
    EXPECT_EQ(crypto_keyring_add_psk(kr, 999, key), -1);
    // The full table has just refused the new id 999. Id 105 was stored by the loop, so its key is
    // replaced and no free place is needed.
    ASSERT_EQ(crypto_keyring_add_psk(kr, 105, key), 0);
    const uint8_t *k = crypto_keyring_find_psk(kr, 105);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k[0], 0xEE);
    EXPECT_EQ(crypto_keyring_find_psk(kr, 999), nullptr);
    uint16_t ids[4];
    // Room for four ids limits the result to four, in the order they were added: 100, 101, 102,
    // 103.
    ASSERT_EQ(crypto_keyring_psk_ids(kr, ids, 4), 4);
    EXPECT_EQ(ids[3], 103);
}

}  // namespace
