// An outside implementation of the cluster's wire cryptography for tests, written from the
// protocol's description on OpenSSL (not the daemon's code): request codes, P-256 keys, the
// enrolment package key and AES-256-GCM. With it a test plays a joining member (enrols, opens
// the package, signs pings) or a fake approver. Single-threaded; no state beyond the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ClusterOracleKey {
    std::vector<uint8_t> priv;  // 32 bytes
    std::vector<uint8_t> pub;   // 65 bytes, uncompressed
};

// A fresh P-256 key pair; empty vectors on failure.
ClusterOracleKey cluster_oracle_keypair();
std::string cluster_oracle_b64(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> cluster_oracle_unb64(const std::string &text);
std::string cluster_oracle_sha256_hex(const std::string &data);
// The cluster's identity under its 32-byte secret: 16 hex characters.
std::string cluster_oracle_identity(const std::vector<uint8_t> &key);
// The 16-hex-character code of a call or answer addressed to the member to, under a 32-byte key.
std::string cluster_oracle_mac(const std::vector<uint8_t> &key, const std::string &callsign,
                               const std::string &to, uint32_t ts, const std::string &signed_text);
// The code as members made it before calls named their addressee and cluster (an old member of
// a mixed pair).
std::string cluster_oracle_mac_v1(const std::vector<uint8_t> &key, const std::string &callsign, uint32_t ts,
                                  const std::string &signed_text);
// The members of a signed call's envelope, without braces: "command", "callsign", "member_id"
// (from), "to", "cluster", "ts" and "mac" over signed_text.
std::string cluster_oracle_envelope(const std::vector<uint8_t> &key, const std::string &command,
                                    const std::string &callsign, const std::string &from,
                                    const std::string &to, uint32_t ts, const std::string &signed_text);
// ECDH then HKDF-SHA-256 (zero salt, info = label), 32 bytes; empty on failure.
std::vector<uint8_t> cluster_oracle_package_key(const ClusterOracleKey &mine, const std::vector<uint8_t> &peer_pub,
                                                const std::string &label);
// AES-256-GCM: ciphertext then the 16-byte tag; ad is bound to it (empty: none).
std::vector<uint8_t> cluster_oracle_seal(const std::vector<uint8_t> &key, const std::vector<uint8_t> &nonce,
                                         const std::string &plain, const std::string &ad = "");
// HKDF-SHA-256 of the 32-byte secret (zero salt, info = label), 32 bytes.
std::vector<uint8_t> cluster_oracle_hkdf(const std::vector<uint8_t> &secret, const std::string &label);
// False on a failed tag; ad must be what was bound at sealing (empty: none).
bool cluster_oracle_open(const std::vector<uint8_t> &key, const std::vector<uint8_t> &nonce,
                         const std::vector<uint8_t> &sealed, std::string *plain, const std::string &ad = "");
// Seconds of the program's epoch (2020-04-20 00:00 UTC) now.
uint32_t cluster_oracle_epoch_now();
