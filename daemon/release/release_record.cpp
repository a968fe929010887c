/*
 * Checks a signed release manifest and takes from it the newest build and the download that fits
 * one platform and package kind. release_manifest_verify_parse does the work: it decodes the hex
 * signature, verifies it over the exact bytes received, and only then reads the JSON. The signing,
 * key and hex functions use the same raw formats as the verifier, and the PSA key operations run
 * under one shared lock. The remaining functions work out how the running program was packaged and
 * whether a record is older than the build.
 */
#include "daemon/release/release_record.h"

#include <psa/crypto.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/json.h"
#include "common/payloads/crypto_keyring.h"
#include "daemon/inet/msv_auth.h"

namespace {

// Used both in the key's policy and in the sign and verify calls. PSA refuses an operation whose
// algorithm the key's policy does not permit, so the two must agree.
const psa_algorithm_t kAlg = PSA_ALG_ECDSA(PSA_ALG_SHA_256);

void copy_text(char *dst, size_t cap, const std::string &src) {
    // Cuts to cap - 1 bytes to leave room for the terminator. cap must be at least 1, or the
    // subtraction wraps.
    size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

void set_err(char *err, size_t size, const char *text) {
    if (!err || size == 0) return;
    snprintf(err, size, "%s", text);
}

bool fail(char *err, size_t size, const char *text) {
    set_err(err, size, text);
    return false;
}

// Drops blanks at the end only, so a signature file closed by a newline still measures 128. Blanks
// in front count and make the length wrong.
size_t trimmed_len(const char *text) {
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) n--;
    return n;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string member_text(const char *begin, const char *end, const char *key) {
    // A missing member and one of another type both give empty text, so callers test for empty.
    json_value v = json_member_in(begin, end, key);
    return v.kind == JSON_KIND_STRING ? json_string_text(v) : std::string();
}

int64_t member_int(const char *begin, const char *end, const char *key) {
    json_value v = json_member_in(begin, end, key);
    int64_t n = 0;
    // Zero stands for missing, non-numeric or unreadable, which is why the parser refuses an issue
    // time of zero.
    if (v.kind != JSON_KIND_NUMBER || !json_value_int64(v, &n)) return 0;
    return n;
}

// A P-256 key's attributes for ECDSA over SHA-256.
psa_key_attributes_t p256_attributes(psa_key_type_t type, psa_key_usage_t usage) {
    psa_key_attributes_t attr = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attr, type);
    psa_set_key_bits(&attr, 256);
    psa_set_key_usage_flags(&attr, usage);
    psa_set_key_algorithm(&attr, kAlg);
    return attr;
}

}  // namespace

bool release_sig_verify(const uint8_t pubkey[65], const uint8_t *msg, size_t len, const uint8_t sig[64]) {
    // The key is an uncompressed point: the byte 0x04, then 32 bytes each of X and Y, 65 in all.
    if (!pubkey || !msg || !sig || pubkey[0] != 0x04 || !crypto_psa_ready()) return false;
    std::lock_guard<std::mutex> lock(crypto_psa_lock());
    psa_key_attributes_t attr =
        p256_attributes(PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1), PSA_KEY_USAGE_VERIFY_MESSAGE);
    psa_key_id_t id = 0;
    psa_status_t st = psa_import_key(&attr, pubkey, 65, &id);
    psa_reset_key_attributes(&attr);
    if (st != PSA_SUCCESS) return false;
    // Takes the message itself, as PSA does the hashing. The signature is the raw 64-byte pair r
    // and s, not DER.
    st = psa_verify_message(id, kAlg, msg, len, sig, 64);
    // Destroyed before the result is looked at, so a failed check does not leave a key slot
    // occupied.
    psa_destroy_key(id);
    return st == PSA_SUCCESS;
}

bool release_sig_sign(const uint8_t priv[32], const uint8_t *msg, size_t len, uint8_t sig[64]) {
    if (!priv || !msg || !sig || !crypto_psa_ready()) return false;
    std::lock_guard<std::mutex> lock(crypto_psa_lock());
    psa_key_attributes_t attr =
        p256_attributes(PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1), PSA_KEY_USAGE_SIGN_MESSAGE);
    psa_key_id_t id = 0;
    psa_status_t st = psa_import_key(&attr, priv, 32, &id);
    psa_reset_key_attributes(&attr);
    if (st != PSA_SUCCESS) return false;
    size_t n = 0;
    st = psa_sign_message(id, kAlg, msg, len, sig, 64, &n);
    psa_destroy_key(id);
    // Callers store exactly 64 bytes, so another length counts as failure.
    return st == PSA_SUCCESS && n == 64;
}

bool release_key_generate(uint8_t priv[32], uint8_t pub[65]) {
    if (!priv || !pub || !crypto_psa_ready()) return false;
    std::lock_guard<std::mutex> lock(crypto_psa_lock());
    // The export right is needed to read the private half back out; exporting the public half
    // needs none.
    psa_key_attributes_t attr = p256_attributes(PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1),
                                                PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_EXPORT);
    psa_key_id_t id = 0;
    psa_status_t st = psa_generate_key(&attr, &id);
    psa_reset_key_attributes(&attr);
    if (st != PSA_SUCCESS) return false;
    size_t np = 0, nq = 0;
    // The private key is written first, so a failure at the second step leaves priv filled and pub
    // not. Use neither unless the result is true.
    bool ok = psa_export_key(id, priv, 32, &np) == PSA_SUCCESS && np == 32 &&
              psa_export_public_key(id, pub, 65, &nq) == PSA_SUCCESS && nq == 65;
    psa_destroy_key(id);
    return ok;
}

bool release_hex_decode(const char *text, uint8_t *out, size_t n) {
    if (!text || !out) return false;
    // The length must match exactly: 64 bytes need 128 digits. This also keeps the loop inside the
    // text.
    if (trimmed_len(text) != 2 * n) return false;
    for (size_t i = 0; i < n; i++) {
        int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // Two digits make one byte: "4f" gives 4 * 16 + 15 = 79. Bytes are stored as they are
        // decoded, so a bad digit further on leaves out partly written.
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

void release_hex_encode(const uint8_t *bytes, size_t n, char *out) { msv_auth_hex(bytes, n, out); }

bool release_hash_valid(const char *text) {
    // Stricter than release_hex_decode: lowercase only and no trailing blanks. Hashes are compared
    // as text, so one build must have one spelling.
    if (!text || strlen(text) != 40) return false;
    for (size_t i = 0; i < 40; i++)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
    return true;
}

const char *release_package_kind_name(int kind) {
    if (kind == RELEASE_KIND_APPIMAGE) return "appimage";
    if (kind == RELEASE_KIND_APK) return "apk";
    return "archive";
}

bool release_package_entry_kind(const char *platform_tag, const char *kind_text, int *out) {
    int kind;
    // An entry without a kind gets a default by platform: AppImage for "linux-" tags, archive for
    // the rest. An unknown kind is refused and leaves out untouched, so the parser passes over
    // that entry.
    if (!kind_text || !kind_text[0])
        kind = platform_tag && strncmp(platform_tag, "linux-", 6) == 0 ? RELEASE_KIND_APPIMAGE : RELEASE_KIND_ARCHIVE;
    else if (strcmp(kind_text, "appimage") == 0)
        kind = RELEASE_KIND_APPIMAGE;
    else if (strcmp(kind_text, "archive") == 0)
        kind = RELEASE_KIND_ARCHIVE;
    else if (strcmp(kind_text, "apk") == 0)
        kind = RELEASE_KIND_APK;
    else
        return false;
    if (out) *out = kind;
    return true;
}

// An AppImage runs from its mount folder (APPDIR) and names its file in APPIMAGE.
bool release_package_kind_decide(bool enable, const char *appimage, const char *appdir, const char *self_path) {
    if (!enable) return false;
    // The program's own path outweighs APPIMAGE, because child processes inherit environment
    // variables: a program started from some AppImage sees them without being one.
    if (self_path && self_path[0]) {
        if (appdir && appdir[0]) {
            std::string dir = appdir;
            while (!dir.empty() && dir.back() == '/') dir.pop_back();
            // Exactly one closing slash, so that the folder "/tmp/.mount_a" does not match a
            // program in "/tmp/.mount_ab".
            dir += '/';
            return strncmp(self_path, dir.c_str(), dir.size()) == 0;
        }
        return strstr(self_path, "/.mount_") != nullptr;
    }
    return appimage && appimage[0];
}

int release_running_package_kind(void) {
    // Worked out once, on the first call; later changes to the environment have no effect.
    static const int kind = [] {
        char self[1024];
        // readlink adds no terminator, so one byte is held back for it. On failure n is -1 and the
        // path becomes empty, which leaves the decision to APPIMAGE.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        return release_package_kind_decide(true, getenv("APPIMAGE"), getenv("APPDIR"), self) ? RELEASE_KIND_APPIMAGE
                                                                                            : RELEASE_KIND_ARCHIVE;
    }();
    return kind;
}

bool release_manifest_verify_parse(const uint8_t pubkey[65], const char *record, size_t len, const char *sig_text,
                                   const char *expected_channel, const char *platform_tag, int wanted_kind,
                                   release_record *out, char *err, size_t err_size) {
    if (!record || !sig_text || !out) return fail(err, err_size, "missing input");
    // Cleared before the checks, so no older record shows through. A later failure can still leave
    // some fields filled; read out only when the result is true.
    memset(out, 0, sizeof *out);
    uint8_t sig[64];
    if (trimmed_len(sig_text) == 0 || !release_hex_decode(sig_text, sig, sizeof sig))
        return fail(err, err_size, "signature file malformed");
    // Must come before the JSON is read, so that unsigned text never reaches the parser. It covers
    // all len bytes as received.
    if (!release_sig_verify(pubkey, reinterpret_cast<const uint8_t *>(record), len, sig))
        return fail(err, err_size, "signature does not verify");
    std::string text(record, len);  // terminated copy; a NUL inside ends what is read
    const char *b = text.c_str(), *e = b + strlen(b);
    json_value format = json_member_in(b, e, "manifest_format");
    int64_t fmt = 0;
    if (format.kind != JSON_KIND_NUMBER || !json_value_int64(format, &fmt) || fmt != 2)
        return fail(err, err_size, "unknown manifest format");
    copy_text(out->channel_name, sizeof out->channel_name, member_text(b, e, "channel_name"));
    // A null expected channel accepts whichever channel the manifest names.
    if (expected_channel && strcmp(expected_channel, out->channel_name) != 0)
        return fail(err, err_size, "manifest is for another channel");
    out->issued_utc = member_int(b, e, "issued_utc");
    std::string hash = member_text(b, e, "latest_hash");
    copy_text(out->latest_version, sizeof out->latest_version, member_text(b, e, "latest_version"));
    copy_text(out->notes_url, sizeof out->notes_url, member_text(b, e, "notes_url"));
    // A missing issue time reads as 0 and a missing hash as empty, so both end here.
    if (out->issued_utc <= 0 || !release_hash_valid(hash.c_str())) return fail(err, err_size, "manifest malformed");
    copy_text(out->latest_hash, sizeof out->latest_hash, hash);
    // Without a platform tag the downloads are not searched. The result is still true, with
    // download_found false, as it is when no entry fits.
    if (platform_tag && platform_tag[0]) {
        json_walk w;
        json_value element;
        json_value downloads = json_member_in(b, e, "downloads");
        if (json_array_open(&w, downloads)) {
            // Stops at the first complete match. A matching entry without an address or a full
            // checksum leaves download_found false, and the next match overwrites its fields.
            while (!out->download_found && json_array_next(&w, &element)) {
                if (element.kind != JSON_KIND_OBJECT) continue;
                const char *eb = element.begin, *ee = element.begin + element.len;
                std::string tag = member_text(eb, ee, "platform_tag");
                std::string kind_text = member_text(eb, ee, "package_kind");
                int kind = 0;
                // Entry texts are cut before comparing: a tag of 40 characters is matched by its
                // first 31.
                if (tag.size() > 31) tag.resize(31);
                if (kind_text.size() > 15) kind_text.resize(15);
                if (tag != platform_tag || !release_package_entry_kind(tag.c_str(), kind_text.c_str(), &kind) ||
                    kind != wanted_kind)
                    continue;
                release_download_entry &d = out->download;
                copy_text(d.platform_tag, sizeof d.platform_tag, tag);
                d.package_kind = kind;
                copy_text(d.file_url, sizeof d.file_url, member_text(eb, ee, "file_url"));
                copy_text(d.sha256_hex, sizeof d.sha256_hex, member_text(eb, ee, "sha256_hex"));
                d.size_bytes = member_int(eb, ee, "size_bytes");
                // A SHA-256 is 32 bytes, hence 64 hex digits.
                out->download_found = d.file_url[0] && strlen(d.sha256_hex) == 64;
            }
        }
    }
    // Removes an older message from a buffer the caller uses again.
    set_err(err, err_size, "");
    return true;
}

bool release_record_predates_build(bool accepted, int64_t issued_utc, const char *latest_hash, const char *build_hash,
                                   int64_t build_epoch) {
    if (!accepted) return false;
    // With a build time of 2000, a record issued at 1500 is older and one issued at 2000 is not.
    // Negative times count as 0, so with a build time of 0 no record is older.
    if ((issued_utc < 0 ? 0 : issued_utc) >= build_epoch) return false;
    // Without a build hash the time alone decides. With one, a record naming this very build does
    // not count as older, although it was issued before the build time.
    if (!build_hash || !build_hash[0]) return true;
    return strcmp(latest_hash ? latest_hash : "", build_hash) != 0;
}
