/*
 * Seals byte strings into self-contained blobs and opens them again under one per-user key. Both
 * directions hold the lock of the single key_state, let load_key_locked bring the key into memory,
 * then run a GCM helper over the buffer. The key file is read or made at the first seal or open,
 * and the key then stays in memory until secret_box_set_key_path drops it. The nonce travels
 * inside the blob, so opening needs only the key and the same ad.
 */
#include "common/secret_box.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/log.h"
#include "common/platform.h"

#include <mbedtls/gcm.h>

namespace {

// Sealed layout: one version byte, the 12-byte nonce, the ciphertext and the 16-byte tag.
constexpr uint8_t SEAL_VERSION = 0x5A;
constexpr size_t NONCE_LEN = 12;
constexpr size_t TAG_LEN = 16;
constexpr size_t KEY_LEN = 32;

// lock guards the other fields; key holds usable bytes only while loaded is true.
struct key_state {
    std::mutex lock;
    std::string path_override;
    bool loaded = false;
    uint8_t key[KEY_LEN] = {};
};

// AES-256-GCM; the sealed body is the ciphertext followed by its 16-byte tag.
bool aead_seal(const uint8_t *key, const uint8_t *nonce, const uint8_t *ad, size_t ad_len, const uint8_t *plain,
               size_t len, uint8_t *out) {
    mbedtls_gcm_context g;
    mbedtls_gcm_init(&g);
    // The key size is given in bits, 32 * 8 = 256. A failed setkey skips the encryption, and the
    // context is freed either way.
    const bool ok = mbedtls_gcm_setkey(&g, MBEDTLS_CIPHER_ID_AES, key, KEY_LEN * 8) == 0 &&
                    mbedtls_gcm_crypt_and_tag(&g, MBEDTLS_GCM_ENCRYPT, len, nonce, NONCE_LEN, ad, ad_len, plain, out,
                                              TAG_LEN, out + len) == 0;
    mbedtls_gcm_free(&g);
    return ok;
}

// body counts ciphertext and tag together and must be at least TAG_LEN, or the subtraction below
// wraps; secret_box_open gets that from secret_box_is_sealed. A different key, nonce or ad, or a
// changed byte, fails the tag check and gives false.
bool aead_open(const uint8_t *key, const uint8_t *nonce, const uint8_t *ad, size_t ad_len, const uint8_t *sealed,
               size_t body, uint8_t *out) {
    mbedtls_gcm_context g;
    mbedtls_gcm_init(&g);
    const size_t len = body - TAG_LEN;
    const bool ok = mbedtls_gcm_setkey(&g, MBEDTLS_CIPHER_ID_AES, key, KEY_LEN * 8) == 0 &&
                    mbedtls_gcm_auth_decrypt(&g, len, nonce, NONCE_LEN, ad, ad_len, sealed + len, TAG_LEN, sealed,
                                             out) == 0;
    mbedtls_gcm_free(&g);
    return ok;
}

key_state &state() {
    static key_state s;
    return s;
}

std::string default_key_path() {
    const char *xdg = getenv("XDG_CONFIG_HOME");
    const char *home = getenv("HOME");
    // A relative XDG_CONFIG_HOME is passed over and HOME is tried instead.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/zevra/secret.key";
    if (home && *home) return std::string(home) + "/.config/zevra/secret.key";
    return {};
}

// Makes the folders of path (mode 0700 for those made here).
bool make_parents(const std::string &path) {
    // Starting at 1 skips the root slash. "/a/b/secret.key" makes "/a", then "/a/b"; the last
    // component has no slash after it and is left alone.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool read_exact(int fd, uint8_t *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += (size_t)r;
    }
    uint8_t extra;
    // One more read must hit the end of the file, so a file longer than n bytes is refused like a
    // shorter one.
    return read(fd, &extra, 1) == 0;
}

bool write_all(int fd, const uint8_t *buf, size_t n) {
    size_t put = 0;
    while (put < n) {
        ssize_t w = write(fd, buf + put, n - put);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        put += (size_t)w;
    }
    return true;
}

// Reads the user key, or makes it when the file does not exist yet. Caller holds the lock.
bool load_key_locked(key_state &s) {
    if (s.loaded) return true;
    std::string path = s.path_override.empty() ? default_key_path() : s.path_override;
    if (path.empty()) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL,
                  "Secret key: no place for the key file (neither XDG_CONFIG_HOME nor HOME is set). "
                  "Keys cannot be stored.");
        return false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // The bytes go straight into s.key, but loaded stays false on failure, so a partial key is
        // not used and the next call reads the file again.
        bool ok = read_exact(fd, s.key, KEY_LEN);
        close(fd);
        if (!ok) {
            log_write(LOG_ERROR, LOG_CAT_GENERAL,
                      "Secret key: '%s' is not a 32-byte key file. Stored keys cannot be read; move the file "
                      "aside only if the keys sealed under it may be lost.",
                      path.c_str());
            return false;
        }
        s.loaded = true;
        return true;
    }
    uint8_t fresh[KEY_LEN];
    if (!make_parents(path) || platform_random_bytes(fresh, KEY_LEN) != 0) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Secret key: could not make '%s': %s", path.c_str(),
                  strerror(errno));
        return false;
    }
    // Written whole under a temporary name and then linked to its own: another process starting
    // at the same moment reads either no file or the whole key, never a file still being written.
    std::string tmp = path + ".XXXXXX";
    // mkostemp replaces the X's in tmp itself, so link and unlink below use the real name. It sits
    // beside path because a hard link cannot cross file systems.
    fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Secret key: could not make '%s': %s", path.c_str(),
                  strerror(errno));
        return false;
    }
    // The bytes are flushed before the file gets its final name.
    bool ok = fchmod(fd, 0600) == 0 && write_all(fd, fresh, KEY_LEN) && fsync(fd) == 0;
    close(fd);
    // link, unlike rename, fails when path already exists, so a key made by another process is not
    // overwritten.
    const int linked = ok ? link(tmp.c_str(), path.c_str()) : -1;
    // Saved at once, since unlink may change errno.
    const int link_errno = errno;
    unlink(tmp.c_str());
    if (!ok || linked != 0) {
        std::memset(fresh, 0, KEY_LEN);
        if (ok && link_errno == EEXIST) return load_key_locked(s);  // another process made it meanwhile
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Secret key: could not write '%s'", path.c_str());
        return false;
    }
    std::memcpy(s.key, fresh, KEY_LEN);
    std::memset(fresh, 0, KEY_LEN);
    s.loaded = true;
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Secret key: made a new key file '%s'", path.c_str());
    return true;
}

}  // namespace

void secret_box_set_key_path(const char *path) {
    key_state &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.path_override = path ? path : "";
    s.loaded = false;
    std::memset(s.key, 0, KEY_LEN);
}

bool secret_box_is_sealed(const uint8_t *bytes, size_t len) {
    // The shortest sealed value is 1 + 12 + 16 = 29 bytes, an empty plaintext. The length is
    // tested before the first byte is read.
    return bytes && len >= 1 + NONCE_LEN + TAG_LEN && bytes[0] == SEAL_VERSION;
}

bool secret_box_seal(const uint8_t *plain, size_t len, const uint8_t *ad, size_t ad_len,
                     std::vector<uint8_t> *out) {
    if (!out || (!plain && len)) return false;
    key_state &s = state();
    // Held until the encryption ends, so a path change cannot zero the key while it is in use.
    std::lock_guard<std::mutex> hold(s.lock);
    if (!load_key_locked(s)) return false;
    out->assign(1 + NONCE_LEN + len + TAG_LEN, 0);
    (*out)[0] = SEAL_VERSION;
    uint8_t *nonce = out->data() + 1;
    // GCM must not see the same nonce twice under one key, so each seal draws a new one.
    if (platform_random_bytes(nonce, NONCE_LEN) != 0) return false;
    return aead_seal(s.key, nonce, ad, ad_len, plain, len, out->data() + 1 + NONCE_LEN);
}

bool secret_box_open(const uint8_t *sealed, size_t len, const uint8_t *ad, size_t ad_len,
                     std::vector<uint8_t> *out) {
    if (!out || !secret_box_is_sealed(sealed, len)) return false;
    key_state &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!load_key_locked(s)) return false;
    // For a 61-byte value body is 61 - 1 - 12 = 48, which leaves 48 - 16 = 32 bytes of plaintext.
    size_t body = len - 1 - NONCE_LEN;
    out->assign(body - TAG_LEN, 0);
    uint8_t spare = 0;  // an empty plaintext still needs somewhere to point
    if (!aead_open(s.key, sealed + 1, ad, ad_len, sealed + 1 + NONCE_LEN, body, out->empty() ? &spare : out->data())) {
        out->clear();
        return false;
    }
    return true;
}
