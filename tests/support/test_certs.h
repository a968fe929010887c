// Keys and X.509 certificates made at test time with Mbed TLS's writers (nothing committed can
// expire): P-256 (or other curve) key pairs and certificates signed by a given issuer key.
// For tests and benchmarks of the keyring; single-threaded use.
#pragma once

#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>

#include <cstdint>
#include <string>
#include <vector>

// A fresh key pair; the context stays usable for signing and for reference computations.
struct TestKey {
    mbedtls_pk_context pk;
    explicit TestKey(mbedtls_ecp_group_id curve = MBEDTLS_ECP_DP_SECP256R1);
    ~TestKey();
    TestKey(const TestKey &) = delete;
    TestKey &operator=(const TestKey &) = delete;
    std::vector<uint8_t> der();
    std::vector<uint8_t> pem();  // without a terminator
};

// A DER certificate for subject_key named subject ("CN=...,O=..."), signed by issuer_key under
// issuer_name; valid from a day ago for 30 days, or expired ten days ago.
std::vector<uint8_t> test_certificate(TestKey &subject_key, const std::string &subject, TestKey &issuer_key,
                                      const std::string &issuer_name, bool is_ca, bool expired = false);

// The random generator the helpers use (for reference computations in tests).
int test_certs_random(void *unused, unsigned char *out, size_t len);
