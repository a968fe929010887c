/*
 * Turns stored station settings into a usable msc_config and keeps the station's secrets and the
 * outcome of a thread's last call. Secrets share one text form, a prefix plus Base64 of sealed
 * bytes, with the setting key as the name they are bound to. Loading a config reads the mail key
 * through that form and drops it when it belongs to another mailbox; the P-256 identity is read
 * the same way, or made and sealed. The outcome is thread_local, so it must be reset before a call
 * and read on the thread that made the call.
 */
#include "daemon/inet/msc_config.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <mbedtls/platform_util.h>

#include "common/base64.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/inet/msv_auth.h"
#include "common/secret_box.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// Sealed setting values are this prefix and the Base64 of the sealed bytes; plain Base64 never
// holds a ':', so a value from before sealing is told apart without guessing.
constexpr char kSealedPrefix[] = "sealed:";

thread_local int t_status = -1;
thread_local char t_failure[384];

// Only the first character counts and case matters: "1" and "true" are on, while "True", "yes", an
// empty text and null are off.
bool starts_on(const char *v) { return v && v[0] && (v[0] == '1' || v[0] == 't'); }

// Clears buf first, so a missing setting leaves an empty string; callers that ignore the result,
// as for the URL, rely on that. An empty stored value counts as missing.
bool setting(station_manager *sm, const char *key, char *buf, size_t size) {
    buf[0] = '\0';
    return station_manager_setting_get(sm, key, buf, size) && buf[0];
}

}  // namespace

// A value without the prefix is taken as raw text or as Base64, as the caller says; a sealed value
// ignores that flag. The name must be the one used when sealing, or the box does not open.
bool msc_secret_open_text(const char *name, const std::string &text, bool plain_is_base64,
                          std::vector<uint8_t> *out) {
    out->clear();
    if (text.empty()) return false;
    bool sealed = text.rfind(kSealedPrefix, 0) == 0;
    if (!sealed && !plain_is_base64) {
        out->assign(text.begin(), text.end());
        return true;
    }
    // sizeof counts the terminating NUL, so 8 - 1 = 7 characters are skipped. Base64 text decodes
    // to fewer bytes than it has characters, so a buffer of text.size() is large enough.
    const char *b64 = text.c_str() + (sealed ? sizeof kSealedPrefix - 1 : 0);
    std::vector<uint8_t> bytes(text.size());
    int64_t n = base64_decode(b64, strlen(b64), bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.resize(static_cast<size_t>(n));
    bool ok = true;
    if (sealed) {
        ok = secret_box_open(bytes.data(), bytes.size(), reinterpret_cast<const uint8_t *>(name), strlen(name), out);
    } else {
        out->assign(bytes.begin(), bytes.end());
    }
    // For a plain value this buffer holds the secret itself, so it is wiped whether or not opening
    // worked.
    mbedtls_platform_zeroize(bytes.data(), bytes.size());
    return ok;
}

// Leaves out untouched on failure, since it is assigned only after both sealing and encoding have
// succeeded.
bool msc_secret_seal_text(const char *name, const uint8_t *bytes, size_t len, std::string *out) {
    std::vector<uint8_t> sealed;
    if (!secret_box_seal(bytes, len, reinterpret_cast<const uint8_t *>(name), strlen(name), &sealed)) return false;
    std::vector<char> b64(base64_encoded_size(sealed.size()));
    if (base64_encode(sealed.data(), sealed.size(), b64.data(), b64.size()) < 0) return false;
    *out = kSealedPrefix;
    *out += b64.data();
    return true;
}

bool msc_secret_clear_text(const char *name, const std::string &text, std::string *out) {
    out->clear();
    if (text.rfind(kSealedPrefix, 0) != 0) {
        *out = text;
        return true;
    }
    std::vector<uint8_t> bytes;
    // The text is known to carry the prefix here, so the false for plain_is_base64 has no effect.
    if (!msc_secret_open_text(name, text, false, &bytes)) return false;
    // The clear secret is Base64 in this buffer, so it is wiped below together with the decoded
    // bytes; the copy in out is the caller's to wipe.
    std::vector<char> b64(base64_encoded_size(bytes.size()));
    const bool ok = base64_encode(bytes.data(), bytes.size(), b64.data(), b64.size()) >= 0;
    if (ok) *out = b64.data();
    mbedtls_platform_zeroize(bytes.data(), bytes.size());
    mbedtls_platform_zeroize(b64.data(), b64.size());
    return ok;
}

bool msc_secret_get(station_manager *sm, const char *key, std::vector<uint8_t> *out) {
    out->clear();
    std::string text;
    if (!station_manager_setting_get_text(sm, key, &text) || text.empty()) return false;
    bool ok = msc_secret_open_text(key, text, true, out);
    mbedtls_platform_zeroize(text.data(), text.size());
    return ok;
}

// Both steps use the setting key as the name, so a value copied to another key does not open
// there.
bool msc_secret_set(station_manager *sm, const char *key, const uint8_t *bytes, size_t len) {
    std::string text;
    return msc_secret_seal_text(key, bytes, len, &text) && station_manager_setting_set(sm, key, text.c_str());
}

void msc_config_load(station_manager *sm, const char *callsign, msc_config *cfg) {
    if (!cfg) return;
    // Wipes the whole record first, because a reused cfg may hold an old mail key. For the same
    // reason callsign must not point into cfg: it would be empty by the time it is copied.
    mbedtls_platform_zeroize(cfg, sizeof *cfg);
    text_copy(cfg->callsign, sizeof cfg->callsign, callsign ? callsign : "");
    if (!sm) return;
    setting(sm, "mailserver.url", cfg->url, sizeof cfg->url);
    // The two gateway roles fall back to "mailserver.enabled" when they have no value of their
    // own. With enabled "1", serve_heard "0" and deposit_overheard unset, serving is off and
    // depositing is on. relay_check has no fallback and stays off when unset.
    char enabled[8], deposit[8], serve[8], relay[8];
    const char *en = setting(sm, "mailserver.enabled", enabled, sizeof enabled) ? enabled : nullptr;
    const char *dep = setting(sm, "mailserver.deposit_overheard", deposit, sizeof deposit) ? deposit : nullptr;
    const char *srv = setting(sm, "mailserver.serve_heard", serve, sizeof serve) ? serve : nullptr;
    cfg->deposit_overheard = msc_gateway_setting_on(dep, en);
    cfg->serve_heard = msc_gateway_setting_on(srv, en);
    cfg->relay_check = setting(sm, "mailserver.relay_check", relay, sizeof relay) && starts_on(relay);
    std::vector<uint8_t> key;
    // A key of any length but 32 bytes is ignored, which leaves the station unregistered.
    if (msc_secret_get(sm, "mailserver.mailkey", &key) && key.size() == 32) {
        memcpy(cfg->mailkey, key.data(), 32);
        cfg->registered = true;
    }
    mbedtls_platform_zeroize(key.data(), key.size());
    char key_id[16];
    if (setting(sm, "mailserver.key_id", key_id, sizeof key_id)) {
        cfg->key_id = static_cast<uint32_t>(strtoul(key_id, nullptr, 10));
    }
    setting(sm, "mailserver.mailbox", cfg->mailbox, sizeof cfg->mailbox);
    // Must follow the reading of the mailbox. When no mailbox is stored the comparison gives false
    // and the key is kept.
    if (cfg->registered && msc_key_other_mailbox(cfg->mailbox, cfg->callsign)) {
        cfg->registered = false;
        cfg->key_other_mailbox = true;
        mbedtls_platform_zeroize(cfg->mailkey, sizeof cfg->mailkey);
    }
}

bool msc_identity(station_manager *sm, uint8_t priv_out[32], uint8_t pub_out[65]) {
    if (!sm || !priv_out || !pub_out || !msv_auth_init()) return false;
    std::vector<uint8_t> stored;
    std::string raw;
    // This read only tells whether a key is stored at all, so that a first start makes a pair
    // without a warning while an unreadable key is logged.
    if (station_manager_setting_get_text(sm, "mailserver.privkey", &raw) && !raw.empty()) {
        mbedtls_platform_zeroize(raw.data(), raw.size());
        if (msc_secret_get(sm, "mailserver.privkey", &stored) && stored.size() == 32 &&
            msv_auth_pubkey_from_priv(stored.data(), pub_out)) {
            memcpy(priv_out, stored.data(), 32);
            mbedtls_platform_zeroize(stored.data(), stored.size());
            return true;
        }
        mbedtls_platform_zeroize(stored.data(), stored.size());
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mail_identity_unreadable", nullptr, 0);
    }
    // Reached with no stored key, or with one that does not open, is not 32 bytes or gives no
    // public key. The new pair then overwrites the old setting, and mail keys derived from the old
    // one cannot be derived again.
    if (!msv_auth_keypair_generate(priv_out, pub_out)) return false;
    char pub_b64[base64_encoded_size(65)];
    bool ok = base64_encode(pub_out, 65, pub_b64, sizeof pub_b64) > 0 &&
              msc_secret_set(sm, "mailserver.privkey", priv_out, 32) &&
              station_manager_setting_set(sm, "mailserver.pubkey", pub_b64);
    // A pair that could not be stored is not handed out: it would be lost at the next start, and a
    // registration made with it would be useless.
    if (!ok) {
        mbedtls_platform_zeroize(priv_out, 32);
        return false;
    }
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_identity_created", nullptr, 0);
    return true;
}

bool msc_derive_mailkey(const uint8_t priv[32], const uint8_t server_pub[65], const char *callsign,
                        uint32_t key_id, uint8_t out[32]) {
    // The key is bound to the mailbox name that callsign_mailbox gives, not to the callsign as
    // written.
    char mailbox[11];
    if (!callsign_mailbox(callsign, mailbox, sizeof mailbox) || !mailbox[0]) return false;
    return msv_auth_derive_mailkey(priv, server_pub, mailbox, key_id, out);
}

bool msc_gateway_setting_on(const char *own, const char *fallback) {
    // A non-empty own value decides alone, so "0" switches a role off even when the fallback is
    // on.
    if (own && own[0]) return starts_on(own);
    return starts_on(fallback);
}

bool msc_key_other_mailbox(const char *stored_mailbox, const char *callsign) {
    if (!stored_mailbox || !stored_mailbox[0] || !callsign || !callsign[0]) return false;
    char mailbox[11];
    if (!callsign_mailbox(callsign, mailbox, sizeof mailbox) || !mailbox[0]) return false;
    return strcmp(mailbox, stored_mailbox) != 0;
}

bool msc_url_private(const char *url) {
    if (!url) return false;
    if (strncasecmp(url, "https://", 8) == 0) return url[8] != '\0';
    if (strncasecmp(url, "http://", 7) != 0) return false;
    const char *host = url + 7;
    size_t len = strcspn(host, ":/?#");
    if (len == 9 && strncasecmp(host, "localhost", 9) == 0) return true;
    // Tested on the raw text because the cut above stops at the first ':' and so inside the
    // brackets.
    if (strncmp(host, "[::1]", 5) == 0) return host[5] == '\0' || host[5] == ':' || host[5] == '/';
    if (len < 4 || strncmp(host, "127.", 4) != 0) return false;
    int groups = 0, digits = 0;
    for (size_t i = 0; i <= len; i++) {
        if (i == len || host[i] == '.') {
            if (digits < 1 || digits > 3) return false;
            groups++;
            digits = 0;
        } else if (isdigit(static_cast<unsigned char>(host[i]))) {
            digits++;
        } else {
            return false;
        }
    }
    return groups == 4;
}

void msc_addressee_pick(const char *addressees, const char *own, char out[11]) {
    // Own name first: each later return without a better match then leaves the right answer in
    // out.
    text_copy(out, 11, own ? own : "");
    if (!addressees) return;
    std::string first;
    const char *p = addressees;
    while (*p) {
        while (*p == ' ') p++;
        size_t n = strcspn(p, " ");
        if (n == 0) break;
        // Longer words are skipped, not cut, since a cut name would be a different one. With own
        // "AB1C", "XY2Z AB1C" gives AB1C and "TOOLONGNAME1 XY2Z" gives XY2Z.
        if (n <= 10) {
            std::string word(p, n);
            if (own && own[0] && strcasecmp(word.c_str(), own) == 0) return;
            if (first.empty()) first = word;
        }
        p += n;
    }
    if (!first.empty()) text_copy(out, 11, first.c_str());
}

void msc_failure_text_compose(const char *url, int status, const char *code, const char *message,
                              const char *transport_error, char *out, size_t size) {
    if (!out || size == 0) return;
    // The order of the cases matters: without an address the status is still -1 after a reset, and
    // would otherwise read as a failed connection.
    if (!url || !url[0]) {
        snprintf(out, size, "No mail server address is set (Mail, folder Mailbox (net), Server URL).");
    } else if (status < 0) {
        snprintf(out, size, "Could not connect to %s (%s).", url,
                 transport_error && transport_error[0] ? transport_error : "no answer");
    } else if (!code || !code[0]) {
        if (status == 200) {
            snprintf(out, size, "%s answered, but not as an Zevra mail server.", url);
        } else {
            snprintf(out, size, "No mail server answered at %s (HTTP %d).", url, status);
        }
    } else {
        snprintf(out, size, "The mail server at %s refused: %s (HTTP %d).", url,
                 message && message[0] ? message : code, status);
    }
}

int64_t msc_wall_ms() { return platform_real_wall_ms(); }

int msc_last_http_status() { return t_status; }

const char *msc_last_failure_text() {
    // Points into the thread's own buffer, which the next msc_fail_set or msc_outcome_reset on
    // that thread changes; copy the text to keep it.
    return t_failure[0] ? t_failure
                        : "The mail server request failed for an unknown reason (see the station's log).";
}

// Cuts the text to 383 characters. The arguments must not include msc_last_failure_text(), whose
// result may be the very buffer written here.
void msc_fail_set(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(t_failure, sizeof t_failure, format, ap);
    va_end(ap);
}

void msc_outcome_reset() {
    t_status = -1;
    t_failure[0] = '\0';
}

void msc_outcome_set_status(int status) { t_status = status; }
