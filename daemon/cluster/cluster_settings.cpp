// Replicated settings: the mail-server settings, the three tier passwords and the accounts are
// the same on every member. A change is sealed under a key derived from the cluster secret into
// this member's journal; a pulled change is opened and applied when it is newer (last writer
// wins, ties to the greater origin member id).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "common/platform.h"
#include "daemon/cluster/cluster_auth.h"
#include "daemon/inet/msv_auth.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/control/zevrad_daemon.h"
#include "common/payloads/crypto_keyring.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/station_settings.h"

namespace {

constexpr char SETTING_LABEL[] = "ZEVRA.cluster.setting.v1";
constexpr size_t VALUE_MAX = 255;
constexpr size_t SEALED_MAX = 767;

const char *const SYNCED[] = {
    "mailserver.url",  "mailserver.enabled",     "mailserver.deposit_overheard", "mailserver.serve_heard",
    "mailserver.relay_check", "password", "password_technician", "password_administrator", "accounts.guest_lane",
};

std::string held(station_manager *sm, const char *prefix, const char *key) {
    std::string v;
    station_manager_setting_get_text(sm, cluster_fmt("%s%s", prefix, key).c_str(), &v);
    return v;
}

void note_holder(station_manager *sm, const char *key, int64_t ts, const char *origin) {
    station_manager_setting_set(sm, cluster_fmt("cluster.set_ts.%s", key).c_str(),
                                cluster_fmt("%lld", static_cast<long long>(ts)).c_str());
    station_manager_setting_set(sm, cluster_fmt("cluster.set_org.%s", key).c_str(), origin);
}

// A replicated password verifier becomes the live credential of its tier.
void apply_password(zevrad_daemon *d, const char *key, const char *value) {
    if (std::strlen(value) > 127) {
        ctl_log_event(CTL_ERROR, CTL_CAT_GENERAL, "cluster_setting_value_too_long", {ctl_kv::str("key", key)});
        return;
    }
    control_plane *cp = control_plane_of(d);
    if (!cp) return;
    char *slot = std::strcmp(key, "password") == 0              ? cp->password
                 : std::strcmp(key, "password_technician") == 0 ? cp->password_technician
                                                                 : cp->password_administrator;
    std::lock_guard<std::mutex> g(cp->credentials_mu);
    std::snprintf(slot, sizeof cp->password, "%s", value);
    if (std::strcmp(key, "password") == 0) cp->password_from_cli = false;
}

}  // namespace

bool cluster_settings_is_synced(const char *key) {
    if (!key) return false;
    for (const char *k : SYNCED)
        if (std::strcmp(k, key) == 0) return true;
    if (std::strncmp(key, "account.", 8) != 0) return false;
    const char *name = key + 8;
    const size_t n = std::strlen(name);
    if (n < 1 || n > 24) return false;
    for (const char *p = name; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' || *p == '_')) return false;
    return true;
}

bool cluster_settings_seal(const uint8_t secret[32], const char *key, const char *value, std::string *out) {
    const size_t len = std::strlen(value);
    if (len > VALUE_MAX) return false;
    uint8_t k[32], nonce[12], ct[VALUE_MAX + 16];
    size_t ct_n = 0;
    const bool ok = msv_auth_derive_from_secret(secret, SETTING_LABEL, k) && crypto_random_bytes(nonce, 12) == 0 &&
                    crypto_aead_seal(k, nonce, reinterpret_cast<const uint8_t *>(key), std::strlen(key),
                                     reinterpret_cast<const uint8_t *>(value), len, ct, sizeof ct, &ct_n) == 0;
    cluster_wipe(k, sizeof k);
    if (!ok) return false;
    ReplyObject o;
    o.str("k", key).str("n", cluster_b64(nonce, 12).c_str()).str("c", cluster_b64(ct, ct_n).c_str()).num("age", 0);
    const char *t = o.text();
    if (!t || std::strlen(t) > SEALED_MAX) return false;
    *out = t;
    return true;
}

bool cluster_settings_unseal(const uint8_t secret[32], const char *key, const char *nonce_b64, const char *ct_b64,
                             char *out, size_t cap) {
    uint8_t nonce[16], ct[VALUE_MAX + 16 + 4], k[32], plain[256];
    const int64_t nn = base64_decode(nonce_b64, std::strlen(nonce_b64), nonce, sizeof nonce);
    const int64_t cn = base64_decode(ct_b64, std::strlen(ct_b64), ct, sizeof ct);
    if (nn != 12 || cn < 16 || cn > int64_t(VALUE_MAX + 16)) return false;
    if (!msv_auth_derive_from_secret(secret, SETTING_LABEL, k)) return false;
    size_t pn = 0;
    const int r = crypto_aead_open(k, nonce, reinterpret_cast<const uint8_t *>(key), std::strlen(key), ct, size_t(cn),
                                   plain, sizeof plain, &pn);
    cluster_wipe(k, sizeof k);
    const bool ok = r == 0 && pn < cap;
    if (ok) {
        std::memcpy(out, plain, pn);
        out[pn] = '\0';
    }
    cluster_wipe(plain, sizeof plain);
    return ok;
}

bool cluster_settings_lww_wins(int64_t in_ts, const char *in_origin, int64_t held_ts, const char *held_origin) {
    if (!in_origin || !in_origin[0]) return false;
    if (in_ts != held_ts) return in_ts > held_ts;
    return std::strcmp(in_origin, held_origin ? held_origin : "") > 0;
}

void cluster_setting_journal(zevrad_daemon *d, const char *key, const char *value) {
    if (!d || !key || !value) return;
    if (!cluster_settings_is_synced(key)) {
        ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_setting_not_whitelisted", {ctl_kv::str("key", key)});
        return;
    }
    cluster_state *c = cluster_of(d);
    if (!c) return;
    cluster_peer_ctx ctx;
    bool in;
    {
        std::lock_guard<std::recursive_mutex> g(c->mu);
        in = c->in_cluster;
        std::memcpy(ctx.secret, c->secret, 32);
        std::memcpy(ctx.member_id, c->member_id, sizeof ctx.member_id);
    }
    if (!in) return;
    std::string sealed;
    if (!cluster_settings_seal(ctx.secret, key, value, &sealed)) {
        ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_setting_seal_failed", {ctl_kv::str("key", key)});
        return;
    }
    const int64_t now = platform_wall_ms();
    station_manager *sm = cluster_store(d);
    note_holder(sm, key, now, ctx.member_id);
    station_manager_journal_append_ts(sm, "setting", sealed.c_str(), now);
    ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_setting_journaled", {ctl_kv::str("key", key)});
}

void cluster_setting_apply(zevrad_daemon *d, const uint8_t secret[32], const cluster_journal_entry &e) {
    char key[64] = {};
    json_get_string_key_strict(e.detail, "k", key, sizeof key);
    char *n = json_get_string(e.detail, "n");
    char *ct = json_get_string(e.detail, "c");
    const bool well_formed = key[0] && cluster_settings_is_synced(key) && n && ct;
    char value[256];
    const bool opened = well_formed && cluster_settings_unseal(secret, key, n, ct, value, sizeof value);
    std::free(n);
    std::free(ct);
    if (!well_formed) {
        ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_setting_bad_entry",
                      {ctl_kv::str("origin", e.origin), ctl_kv::str("key", key)});
        return;
    }
    if (!opened) {
        ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_setting_unseal_failed",
                      {ctl_kv::str("origin", e.origin), ctl_kv::str("key", key)});
        return;
    }
    int64_t age = json_get_int64(e.detail, "age", 0);
    if (age < 0) age = 0;
    const int64_t in_ts = e.ts_ms - age;
    station_manager *sm = cluster_store(d);
    const int64_t held_ts = std::strtoll(held(sm, "cluster.set_ts.", key).c_str(), nullptr, 10);
    const std::string held_org = held(sm, "cluster.set_org.", key);
    if (!cluster_settings_lww_wins(in_ts, e.origin, held_ts, held_org.c_str())) {
        ctl_log_event(CTL_DEBUG, CTL_CAT_GENERAL, "cluster_setting_stale",
                      {ctl_kv::str("key", key), ctl_kv::str("origin", e.origin)});
        cluster_wipe(value, sizeof value);
        return;
    }
    station_manager_setting_set(sm, key, value);
    if (std::strncmp(key, "mailserver.", 11) == 0)
        cluster_mailserver_reinit(d);
    else if (std::strncmp(key, "password", 8) == 0)
        apply_password(d, key, value);
    else if (accounts_key_is_account(key))
        accounts_version_bump(d);
    note_holder(sm, key, in_ts, e.origin);
    cluster_wipe(value, sizeof value);
    ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_setting_applied",
                  {ctl_kv::str("key", key), ctl_kv::str("from", e.origin)});
}
