/*
 * Makes EC keys and signed X.509 certificates in memory, drawing all randomness from one
 * process-wide generator. A key is generated when its holder is built, then serves as subject or
 * issuer of a certificate. For a self-signed certificate, the same key and name are passed in both
 * roles.
 */
#include "tests/support/test_certs.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md.h>
#include <mbedtls/x509_crt.h>

#include <cstring>
#include <ctime>

namespace {

struct Rng {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    Rng() {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        // Seeding leaves the generator with a pointer to the entropy context for later reseeding,
        // so the destructor frees the generator first.
        mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
    }
    ~Rng() {
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
};

Rng &rng() {
    static Rng r;
    return r;
}

// UTC time as the 14 digits the validity setter takes: 0 gives "19700101000000". With the
// terminator that is 15 of the 16 bytes.
std::string stamp(time_t t) {
    char s[16];
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(s, sizeof s, "%Y%m%d%H%M%S", &tm);
    return s;
}

}  // namespace

int test_certs_random(void *, unsigned char *out, size_t len) {
    return mbedtls_ctr_drbg_random(&rng().drbg, out, len);
}

TestKey::TestKey(mbedtls_ecp_group_id curve) {
    mbedtls_pk_init(&pk);
    // The setup allocates the EC context inside pk; mbedtls_pk_ec below has nothing to return
    // before it.
    mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY));
    mbedtls_ecp_gen_key(curve, mbedtls_pk_ec(pk), test_certs_random, nullptr);
}

TestKey::~TestKey() { mbedtls_pk_free(&pk); }

std::vector<uint8_t> TestKey::der() {
    unsigned char buf[512];
    int n = mbedtls_pk_write_key_der(&pk, buf, sizeof buf);
    // The DER writer fills the buffer from its end, so the n bytes wanted are the last ones: n =
    // 121 starts at buf + 391. An error (n negative) gives an empty vector.
    return n > 0 ? std::vector<uint8_t>(buf + sizeof buf - n, buf + sizeof buf) : std::vector<uint8_t>();
}

std::vector<uint8_t> TestKey::pem() {
    unsigned char buf[1024] = {};
    mbedtls_pk_write_key_pem(&pk, buf, sizeof buf);
    return std::vector<uint8_t>(buf, buf + strlen(reinterpret_cast<char *>(buf)));
}

std::vector<uint8_t> test_certificate(TestKey &subject_key, const std::string &subject, TestKey &issuer_key,
                                      const std::string &issuer_name, bool is_ca, bool expired) {
    static int serial_no = 1;
    mbedtls_x509write_cert w;
    mbedtls_x509write_crt_init(&w);
    // The writer keeps pointers to both keys, which must live until the certificate is written
    // below.
    mbedtls_x509write_crt_set_subject_key(&w, &subject_key.pk);
    mbedtls_x509write_crt_set_issuer_key(&w, &issuer_key.pk);
    mbedtls_x509write_crt_set_subject_name(&w, subject.c_str());
    mbedtls_x509write_crt_set_issuer_name(&w, issuer_name.c_str());
    mbedtls_x509write_crt_set_md_alg(&w, MBEDTLS_MD_SHA256);
    mbedtls_mpi serial;
    mbedtls_mpi_init(&serial);
    // Serial numbers count up from 1 within the process, so two certificates of one issuer differ
    // in theirs.
    mbedtls_mpi_lset(&serial, serial_no++);
    mbedtls_x509write_crt_set_serial(&w, &serial);
    time_t now = time(nullptr);
    if (expired)
        mbedtls_x509write_crt_set_validity(&w, stamp(now - 40 * 86400).c_str(),
                                           stamp(now - 10 * 86400).c_str());
    else
        mbedtls_x509write_crt_set_validity(&w, stamp(now - 86400).c_str(), stamp(now + 30 * 86400).c_str());
    // -1 sets no limit on the length of the chain below a CA.
    mbedtls_x509write_crt_set_basic_constraints(&w, is_ca ? 1 : 0, -1);
    unsigned char buf[2048];
    int n = mbedtls_x509write_crt_der(&w, buf, sizeof buf, test_certs_random, nullptr);
    mbedtls_mpi_free(&serial);
    mbedtls_x509write_crt_free(&w);
    return n > 0 ? std::vector<uint8_t>(buf + sizeof buf - n, buf + sizeof buf) : std::vector<uint8_t>();
}
