/*
 * Exercises the store of pre-shared keys and peer certificates. Keys go in through the manager,
 * are sealed with the key file that secret_box points to, and come back opened and sorted by id;
 * rows that do not qualify are left out of the list. Some tests write rows with raw SQL to create
 * states the manager itself would not produce. Certificates are generated on the spot, because the
 * store compares the name inside them with the callsign.
 */
#include <gtest/gtest.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/stationdb/key_store.h"
#include "common/secret_box.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

// A self-signed certificate whose subject is CN=<cn>, as DER.
std::vector<uint8_t> make_cert(const char *cn) {
    // Every context is initialised before the first step that can fail, so the frees at the end
    // are valid whichever step stopped the chain.
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_pk_context key;
    mbedtls_x509write_cert crt;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_pk_init(&key);
    mbedtls_x509write_crt_init(&crt);
    // Stays empty if any step fails, which is how callers notice a failure.
    std::vector<uint8_t> der;
    unsigned char buf[2048];
    mbedtls_mpi serial;
    mbedtls_mpi_init(&serial);
    std::string subject = std::string("CN=") + cn;
    // The order matters: the generator must be seeded before it can make the key, and the key
    // context needs its type before mbedtls_pk_ec can reach inside it.
    if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0) == 0 &&
        mbedtls_pk_setup(&key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) == 0 &&
        mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(key), mbedtls_ctr_drbg_random, &drbg) ==
            0 &&
        mbedtls_mpi_lset(&serial, 1) == 0) {
        // Subject and issuer get the same key and the same name, which is what makes the
        // certificate self-signed.
        mbedtls_x509write_crt_set_subject_key(&crt, &key);
        mbedtls_x509write_crt_set_issuer_key(&crt, &key);
        mbedtls_x509write_crt_set_subject_name(&crt, subject.c_str());
        mbedtls_x509write_crt_set_issuer_name(&crt, subject.c_str());
        mbedtls_x509write_crt_set_md_alg(&crt, MBEDTLS_MD_SHA256);
        mbedtls_x509write_crt_set_serial(&crt, &serial);
        mbedtls_x509write_crt_set_validity(&crt, "20250101000000", "20350101000000");
        int n = mbedtls_x509write_crt_der(&crt, buf, sizeof buf, mbedtls_ctr_drbg_random, &drbg);
        // mbedTLS writes the DER at the end of the buffer and returns its length. With n of 300,
        // the certificate is bytes 1748 to 2047, not the first 300.
        if (n > 0) der.assign(buf + sizeof buf - n, buf + sizeof buf);
    }
    mbedtls_mpi_free(&serial);
    mbedtls_x509write_crt_free(&crt);
    mbedtls_pk_free(&key);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    return der;
}

// Repeatable keys that differ from seed to seed. Seed 1 starts 32, 39, 46; sums above 255 wrap to
// a byte.
std::array<uint8_t, 32> key_of(uint8_t seed) {
    std::array<uint8_t, 32> k;
    for (int i = 0; i < 32; ++i) k[i] = (uint8_t)(seed * 31 + i * 7 + 1);
    return k;
}

bool file_contains(const std::string &path, const std::array<uint8_t, 32> &key) {
    std::string data = test_read_file(path);
    return std::search(data.begin(), data.end(), key.begin(), key.end()) != data.end();
}

// The key file path is a setting of the whole process, not of one manager. It is therefore set
// before the base set-up and taken back after the base tear-down, so that no later test inherits a
// path in this test's directory.
class KeyStoreTest : public StationDbTest {
protected:
    void SetUp() override {
        key_path = dir.file("cfg/zevra/secret.key");
        secret_box_set_key_path(key_path.c_str());
        StationDbTest::SetUp();
    }
    void TearDown() override {
        StationDbTest::TearDown();
        secret_box_set_key_path(nullptr);
    }
    // Kept because tests look at the file itself and switch back to it after trying another one.
    std::string key_path;
};

TEST_F(KeyStoreTest, KeysAreSealedAtRestAndListedOpened) {
    std::string run_log = dir.file("run.log");
    ASSERT_EQ(log_run_file_open(run_log.c_str(), 1 << 20, "test"), 1);
    auto k1 = key_of(1), k2 = key_of(2);
    ASSERT_TRUE(station_manager_add_psk(sm, 7, k1.data(), "club"));
    // Added second but listed first, since the list goes by key id and not by time of adding. The
    // null label is stored as NULL, not as an empty string.
    ASSERT_TRUE(station_manager_add_psk(sm, 3, k2.data(), nullptr));
    psk_entry out[4];
    ASSERT_EQ(station_manager_list_psks(sm, out, 4), 2);
    EXPECT_EQ(out[0].key_id, 3);
    EXPECT_EQ(std::memcmp(out[0].key, k2.data(), 32), 0);
    EXPECT_EQ(std::memcmp(out[1].key, k1.data(), 32), 0);
    EXPECT_EQ(raw->scalar("SELECT label IS NULL FROM crypto_psk WHERE key_id=3"), 1);
    log_run_file_close();

    struct stat stt;
    ASSERT_EQ(stat(key_path.c_str(), &stt), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(stt.st_mode & 0777, 0600u);
    for (const std::string &f : {path, path + "-wal", run_log}) {
        EXPECT_FALSE(file_contains(f, k1)) << f;
        EXPECT_FALSE(file_contains(f, k2)) << f;
    }
    std::vector<log_record> recs(1024);
    size_t n = log_get_history(recs.data(), recs.size(), LOG_TRACE);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(std::search(recs[i].text, recs[i].text + std::strlen(recs[i].text), k1.begin(), k1.end()),
                  recs[i].text + std::strlen(recs[i].text));
}

TEST_F(KeyStoreTest, KeyIdOutsideSixteenBitsIsRefusedNotReduced) {
    auto k = key_of(4), other = key_of(5);
    // 4464 is what 70000 becomes when cut to 16 bits (70000 - 65536). If the id were reduced
    // instead of refused, the next call would overwrite this key.
    ASSERT_TRUE(station_manager_add_psk(sm, 4464, k.data(), "kept"));
    EXPECT_FALSE(station_manager_add_psk(sm, 70000, other.data(), nullptr));
    EXPECT_FALSE(station_manager_add_psk(sm, -1, other.data(), nullptr));
    psk_entry out[2];
    ASSERT_EQ(station_manager_list_psks(sm, out, 2), 1);
    EXPECT_EQ(std::memcmp(out[0].key, k.data(), 32), 0);
    // The highest id that fits in 16 bits is still accepted.
    EXPECT_TRUE(station_manager_add_psk(sm, 65535, other.data(), nullptr));
}

TEST_F(KeyStoreTest, ReplacingAKeyKeepsOneRow) {
    auto a = key_of(6), b = key_of(7);
    ASSERT_TRUE(station_manager_add_psk(sm, 9, a.data(), "old"));
    ASSERT_TRUE(station_manager_add_psk(sm, 9, b.data(), "new"));
    // Adding under an id already in use overwrites label and key together, so callers need not
    // delete the old key first.
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM crypto_psk"), 1);
    EXPECT_EQ(raw->text("SELECT label FROM crypto_psk"), "new");
    psk_entry out[1];
    ASSERT_EQ(station_manager_list_psks(sm, out, 1), 1);
    EXPECT_EQ(std::memcmp(out[0].key, b.data(), 32), 0);
}

TEST_F(KeyStoreTest, OldPlainRowsListedOddRowsAndForeignSealsSkipped) {
    auto plain = key_of(8);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw->db, "INSERT INTO crypto_psk(key_id,key_blob,added_ms) VALUES(?,?,1)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    struct {
        int id;
        // A plain key is listed only at exactly 32 bytes; the row of 31 is skipped.
        size_t len;
    } rows[] = {{1, 32}, {2, 31}};
    for (auto r : rows) {
        sqlite3_bind_int(st, 1, r.id);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes. The reset below lets the
        // same statement be bound and run again for the next row.
        sqlite3_bind_blob(st, 2, plain.data(), (int)r.len, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // A sealed key moved to another id does not open.
    auto k = key_of(9);
    ASSERT_TRUE(station_manager_add_psk(sm, 5, k.data(), nullptr));
    ASSERT_TRUE(
        raw->exec("INSERT INTO crypto_psk(key_id,key_blob,added_ms) SELECT 6, key_blob, 1 FROM crypto_psk "
                  "WHERE key_id=5"));
    // Must exist before the list call, because that call logs the line about key 6.
    LogTap tap;
    psk_entry out[8];
    // Four rows are stored, 1, 2, 5 and 6, but only 1 and 5 are usable. One bad row does not hide
    // the others.
    ASSERT_EQ(station_manager_list_psks(sm, out, 8), 2);
    EXPECT_EQ(out[0].key_id, 1);
    EXPECT_EQ(std::memcmp(out[0].key, plain.data(), 32), 0);
    EXPECT_EQ(out[1].key_id, 5);
    EXPECT_EQ(tap.lines("Pre-shared key 6 does not open").size(), 1u);
    // The plain row is sealed at its next write.
    ASSERT_TRUE(station_manager_add_psk(sm, 1, plain.data(), nullptr));
    // A blob of 32 bytes is a plain key, so any other length here shows the row was rewritten in
    // sealed form.
    EXPECT_NE(raw->scalar("SELECT length(key_blob) FROM crypto_psk WHERE key_id=1"), 32);
    ASSERT_EQ(station_manager_list_psks(sm, out, 2), 2) << "n caps the list at the lowest ids";
    EXPECT_EQ(out[1].key_id, 5);
}

TEST_F(KeyStoreTest, AnotherUsersKeyDoesNotOpenTheStore) {
    auto k = key_of(10);
    ASSERT_TRUE(station_manager_add_psk(sm, 1, k.data(), nullptr));
    secret_box_set_key_path(dir.file("other/secret.key").c_str());
    psk_entry out[2];
    // The result is an empty list, not an error, and the row stays in place. That is why going
    // back to the first key file below is enough to read it again.
    EXPECT_EQ(station_manager_list_psks(sm, out, 2), 0);
    secret_box_set_key_path(key_path.c_str());
    EXPECT_EQ(station_manager_list_psks(sm, out, 2), 1) << "the same key file opens it again";
}

TEST_F(KeyStoreTest, PeerCertificatesMustNameTheCallsign) {
    // Two certificates for K1ABC, each with a freshly made key, so the second can stand for a
    // renewal.
    std::vector<uint8_t> mine = make_cert("K1ABC"), second = make_cert("K1ABC"), other = make_cert("W2XYZ");
    ASSERT_FALSE(mine.empty());
    EXPECT_TRUE(station_manager_add_peer_cert(sm, "K1ABC", mine.data(), mine.size()));
    // A well-formed certificate is still refused when its name is not the given callsign. The
    // refusal leaves the entry already stored for K1ABC.
    EXPECT_FALSE(station_manager_add_peer_cert(sm, "K1ABC", other.data(), other.size()));
    const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_FALSE(station_manager_add_peer_cert(sm, "K1ABC", junk, sizeof junk));
    EXPECT_FALSE(station_manager_add_peer_cert(sm, "K1ABC", nullptr, 0));
    EXPECT_TRUE(station_manager_add_peer_cert(sm, "W2XYZ", other.data(), other.size()));
    EXPECT_TRUE(station_manager_add_peer_cert(sm, "K1ABC", second.data(), second.size()));
    struct seen {
        std::vector<std::string> calls;
        std::vector<size_t> sizes;
    } s;
    // The lambda captures nothing so that it can be passed as a plain function pointer; its
    // results travel through the user pointer instead.
    int n = station_manager_list_peer_certs(
        sm,
        [](void *u, const char *cs, const uint8_t *, size_t len) {
            static_cast<seen *>(u)->calls.push_back(cs);
            static_cast<seen *>(u)->sizes.push_back(len);
        },
        &s);
    // Three certificates were accepted but two remain: one per callsign, the later one for K1ABC
    // having replaced the first.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(s.calls[0], "K1ABC");
    EXPECT_EQ(s.sizes[0], second.size());
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM peer_certs"), 2);
}

}  // namespace
