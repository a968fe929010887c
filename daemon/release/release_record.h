// The signed release record: a JSON document naming the newest release of a channel and its
// downloads, with a detached ECDSA P-256 / SHA-256 signature over its exact bytes (128 hex
// digits of r then s). Verification comes before parsing; the bytes are never normalised.
// Pure functions on caller storage, any thread (the cryptography runs under the PSA lock).
// Signing and key making serve the release tool; the daemon only verifies.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RELEASE_KIND_ARCHIVE = 0;
constexpr int RELEASE_KIND_APPIMAGE = 1;
constexpr int RELEASE_KIND_APK = 2;

struct release_download_entry {
    char platform_tag[32];
    int package_kind;
    char file_url[512];
    char sha256_hex[65];
    int64_t size_bytes;
};

struct release_record {
    char latest_hash[41];
    int64_t issued_utc;
    char latest_version[32];
    char channel_name[32];
    char notes_url[256];
    release_download_entry download;
    bool download_found;  // a download for this computer with an address and a 64-digit digest
};

// True when the 64-byte signature (r, s) of message verifies under the 65-byte public key
// (0x04, X, Y). False for missing input, a key not starting 0x04 or one that does not import.
bool release_sig_verify(const uint8_t pubkey[65], const uint8_t *msg, size_t len, const uint8_t sig[64]);
// Signs message with the 32-byte private key; true only with a 64-byte signature.
bool release_sig_sign(const uint8_t priv[32], const uint8_t *msg, size_t len, uint8_t sig[64]);
// Makes a key pair: 32-byte private key, 65-byte public key.
bool release_key_generate(uint8_t priv[32], uint8_t pub[65]);

// True when text, less trailing line feeds, carriage returns and spaces, is exactly 2n hex
// digits (either case); writes the n bytes.
bool release_hex_decode(const char *text, uint8_t *out, size_t n);
// Writes 2n lower-case hex digits and a terminator.
void release_hex_encode(const uint8_t *bytes, size_t n, char *out);
// Exactly 40 characters of 0-9 and a-f.
bool release_hash_valid(const char *text);

// "archive" for every value but the AppImage and APK kinds.
const char *release_package_kind_name(int kind);
// False for an unknown kind text; an empty one means appimage on a "linux-" tag, else archive.
bool release_package_entry_kind(const char *platform_tag, const char *kind_text, int *out);
// Whether the running copy is an AppImage (see the rules in the source).
bool release_package_kind_decide(bool enable, const char *appimage, const char *appdir, const char *self_path);
// The running copy's kind, decided once per process from APPIMAGE, APPDIR and /proc/self/exe.
int release_running_package_kind(void);

// Verifies and reads a record. expected_channel and platform_tag may be null (no check, no
// download chosen). On false err (when given) holds one of: "missing input", "signature file
// malformed", "signature does not verify", "out of memory", "unknown manifest format", "manifest
// is for another channel", "manifest malformed".
bool release_manifest_verify_parse(const uint8_t pubkey[65], const char *record, size_t len, const char *sig_text,
                                   const char *expected_channel, const char *platform_tag, int wanted_kind,
                                   release_record *out, char *err, size_t err_size);

// An accepted record older than the running build: issued (negative as 0) before build_epoch
// and naming another revision (or the build has none).
bool release_record_predates_build(bool accepted, int64_t issued_utc, const char *latest_hash, const char *build_hash,
                                   int64_t build_epoch);
