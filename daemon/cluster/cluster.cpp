// The cluster record: creation from the stored identity, secret and lease; the identity minted at
// the first join or approval; the member view for clients and peers; the state event; the lease.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/arena.h"
#include "common/base64.h"
#include "common/env_settings.h"
#include "common/json.h"
#include "common/platform.h"
#include "daemon/cluster/cluster_auth.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/inet/msv_auth.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/control_cluster.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/zevrad_identity.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/presence_token.h"
#include "daemon/stationdb/cluster_members.h"
#include "common/payloads/crypto_keyring.h"
#include "common/secret_box.h"
#include "daemon/stationdb/station_settings.h"

// ---- the daemon record as the cluster sees it ----

cluster_state *cluster_of(zevrad_daemon *d) { return d ? d->cluster : nullptr; }
// Like cluster_of, each of these accessors takes a null daemon and answers null, an empty text, 0
// or false, so the code below can chain them without checking first.
station_manager *cluster_store(zevrad_daemon *d) { return d ? d->store : nullptr; }
udp_server *cluster_server(zevrad_daemon *d) { return d ? control_plane_server(d->control) : nullptr; }
std::string cluster_callsign(zevrad_daemon *d) { return d ? std::string(zevrad_identity_get(d).callsign) : std::string(); }
int cluster_control_port(zevrad_daemon *d) { return d ? d->config.udp_port : 0; }
bool cluster_running(zevrad_daemon *d) { return d && d->running.load(); }
mail_gateway *cluster_mail_link(zevrad_daemon *d) { return d ? d->mail : nullptr; }
bool cluster_gateway_ready(zevrad_daemon *d) { return d && air_mailserver_gateway_ready(d->loop); }
// Has the mail link set itself up again after its stored settings changed; lease_purge_keys calls
// it once the keys are blanked.
void cluster_mailserver_reinit(zevrad_daemon *d) {
    if (d) mailgw_init(d->mail);
}

// ---- environment ----

namespace {

// A period of the environment table (its range and default), read once per process.
int64_t env_period(const char *name, int64_t fallback) {
    // A name found in the table takes its range and its default from the row, so the fallback
    // argument counts only for names the table lacks. A value that is unset, unparsable or out of
    // range ends at row.fallback.
    const env_settings &env = env_settings_get();
    for (size_t i = 0; i < ENV_SETTING_COUNT; i++) {
        const env_setting_row &row = ENV_SETTING_ROWS[i];
        if (std::strcmp(row.name, name) != 0) continue;
        int64_t v = 0;
        if (env.set[i] && env_number_parse(env.raw[i].c_str(), row.lo, row.hi, &v)) return v;
        return row.fallback;
    }
    // Not in the table: read directly (test-only shortenings).
    const char *raw = std::getenv(name);
    int64_t v = 0;
    // The lower bound of 1 turns away zero and negative periods, which then give the caller's
    // fallback.
    if (raw && env_number_parse(raw, 1, INT64_MAX, &v)) return v;
    return fallback;
}

// All periods are in milliseconds. The two timer periods are 32 bits wide, so they are cast down
// from the 64-bit values env_period returns.
struct cluster_timing {
    uint32_t ping_ms, join_poll_ms;
    int64_t lease_ms, join_deadline_ms, enroll_life_ms;
};

const cluster_timing &timing() {
    // The static is filled on the first call and its initialization is thread-safe, so a later
    // change of the environment has no effect until the process restarts.
    static const cluster_timing t = {
        .ping_ms = uint32_t(env_period("ZEVRA_CLUSTER_PING_MS", 10000)),
        .join_poll_ms = uint32_t(env_period("ZEVRA_CLUSTER_JOIN_POLL_MS", 2000)),
        .lease_ms = env_period("ZEVRA_CLUSTER_LEASE_MS", 604800000),
        .join_deadline_ms = env_period("ZEVRA_CLUSTER_JOIN_DEADLINE_MS", 600000),
        .enroll_life_ms = env_period("ZEVRA_CLUSTER_ENROLL_LIFE_MS", 900000),
    };
    return t;
}

// Decodes Base64 that must give exactly n bytes. With any other length it returns false and leaves
// out untouched, so a damaged key never lands half-written in the record. The scratch copy is
// wiped on both paths because it may hold a private key or the cluster secret.
bool decode_exact(const std::string &b64, uint8_t *out, size_t n) {
    std::vector<uint8_t> tmp(n + 4);
    const int64_t got = base64_decode(b64.c_str(), b64.size(), tmp.data(), tmp.size());
    const bool ok = got == int64_t(n);
    if (ok) std::memcpy(out, tmp.data(), n);
    cluster_wipe(tmp.data(), tmp.size());
    return ok;
}

// The result of the read is dropped, so callers test the text itself: an empty one means there is
// nothing to use.
std::string setting(station_manager *sm, const char *key) {
    std::string v;
    station_manager_setting_get_text(sm, key, &v);
    return v;
}

void give_salt(zevrad_daemon *d, const char *member_id) {
    if (d && d->loop) event_loop_set_member_salt(d->loop, cluster_member_salt(member_id));
}

}  // namespace

// The buffer size comes from base64_encoded_size and the result is read as a terminated string. A
// failed encode gives an empty text, which callers must take as the error.
std::string cluster_b64(const uint8_t *bytes, size_t n) {
    std::vector<char> out(base64_encoded_size(n));
    if (base64_encode(bytes, n, out.data(), out.size()) < 0) return {};
    return out.data();
}

// 32-bit FNV-1a over the id: each byte is XORed in first, then the hash is multiplied, modulo
// 2^32. The text "a" gives 0xe40c292c. A null or empty id gives 0 instead of the hash's start
// value, so a daemon without an id has salt 0.
uint32_t cluster_member_salt(const char *member_id) {
    if (!member_id || !member_id[0]) return 0;
    uint32_t h = 2166136261u;
    for (const char *p = member_id; *p; p++) {
        h ^= uint8_t(*p);
        h *= 16777619u;
    }
    return h;
}

// ---- key material at rest ----

// A sealed value reads "sealed:" and the Base64 of the secret box; anything else is an older
// value stored in the clear, read as it is and sealed at its next write.
static constexpr char SEALED_PREFIX[] = "sealed:";

// Seals the text under the setting's own name and stores it with the prefix in front.
// cluster_key_setting_get must pass the same name to open it, so the two calls have to stay in
// step. When sealing or encoding fails nothing is written and the old value stays.
bool cluster_key_setting_set(station_manager *sm, const char *key, const char *b64) {
    // An empty value is stored as it is, without prefix or box, so reading it back takes the
    // clear-text path and reports no key.
    if (!b64[0]) return station_manager_setting_set(sm, key, "");
    std::vector<uint8_t> sealed;
    if (!secret_box_seal(reinterpret_cast<const uint8_t *>(b64), std::strlen(b64),
                         reinterpret_cast<const uint8_t *>(key), std::strlen(key), &sealed))
        return false;
    std::string text(SEALED_PREFIX);
    std::vector<char> enc(base64_encoded_size(sealed.size()));
    if (base64_encode(sealed.data(), sealed.size(), enc.data(), enc.size()) < 0) return false;
    text += enc.data();
    return station_manager_setting_set(sm, key, text.c_str());
}

bool cluster_key_setting_get(station_manager *sm, const char *key, std::string *b64) {
    b64->clear();
    std::string stored = setting(sm, key);
    // sizeof counts the terminator, so 7 characters are compared. A stored text shorter than that
    // cannot match and is handled as a clear value; an empty one makes the call return false.
    if (stored.compare(0, sizeof SEALED_PREFIX - 1, SEALED_PREFIX) != 0) {
        *b64 = stored;
        cluster_wipe(stored.data(), stored.size());
        return !b64->empty();
    }
    const std::string body = stored.substr(sizeof SEALED_PREFIX - 1);
    // Base64 decodes to fewer bytes than it has characters, so the length of the text is room
    // enough.
    std::vector<uint8_t> sealed(body.size());
    const int64_t n = base64_decode(body.c_str(), body.size(), sealed.data(), sealed.size());
    std::vector<uint8_t> plain;
    if (n <= 0 || !secret_box_open(sealed.data(), size_t(n), reinterpret_cast<const uint8_t *>(key),
                                   std::strlen(key), &plain)) {
        // Only a value with the prefix that fails to decode or open is logged. A missing key
        // returns false silently, since a daemon that never joined simply has none. The event
        // names the setting and not its content.
        ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_key_unreadable", {ctl_kv::str("key", key)});
        return false;
    }
    b64->assign(plain.begin(), plain.end());
    cluster_wipe(plain.data(), plain.size());
    return true;
}

// ---- creation ----

// What the control interface asks the cluster: installed while a cluster record exists, since
// the control server may dispatch until the record is freed.
static const control_cluster_ops CONTROL_OPS{.classify_member = cluster_classify_member,
                                             .carries_code = cluster_proxy_carries_code,
                                             .proxy_begin = cluster_proxy_begin,
                                             .setting_journal = cluster_setting_journal};

// Builds the record in three independent parts: identity, cluster secret and lease. A part that is
// missing or unreadable leaves its flag unset and creation goes on; only failing to get the record
// or its replay cache gives null.
cluster_state *cluster_create(zevrad_daemon *d) {
    auto *c = new (std::nothrow) cluster_state();
    if (!c) return nullptr;
    c->d = d;
    c->replay = cluster_replay_cache_create();
    if (!c->replay) {
        delete c;
        return nullptr;
    }
    const cluster_timing &t = timing();
    c->ping_ms = t.ping_ms;
    c->join_poll_ms = t.join_poll_ms;
    c->lease_ms = t.lease_ms;
    c->join_deadline_ms = t.join_deadline_ms;
    c->enroll_life_ms = t.enroll_life_ms;

    station_manager *sm = cluster_store(d);
    std::snprintf(c->member_id, sizeof c->member_id, "%s", setting(sm, "cluster.member_id").c_str());
    if (c->member_id[0]) {
        std::snprintf(c->label, sizeof c->label, "%s", setting(sm, "cluster.label").c_str());
        std::string priv;
        // The identity counts only when id, label and private key are all there. The public key is
        // derived from the private one instead of being read from cluster.pubkey, so the pair in
        // memory always matches. If a step fails, identity stays false and ensure_identity_locked
        // mints a new one when called.
        if (c->label[0] && cluster_key_setting_get(sm, "cluster.privkey", &priv) &&
            decode_exact(priv, c->priv, 32) && msv_auth_pubkey_from_priv(c->priv, c->pub))
            c->identity = true;
        cluster_wipe(priv.data(), priv.size());
    }
    std::string secret;
    if (cluster_key_setting_get(sm, "cluster.secret", &secret) && decode_exact(secret, c->secret, 32))
        c->in_cluster = true;
    cluster_wipe(secret.data(), secret.size());
    const std::string leased = setting(sm, "cluster.mailkey_leased");
    // The setting is the text "1" or "0" and only its first character is looked at; with no
    // setting the flag keeps its initial value.
    if (!leased.empty()) c->leased = leased[0] == '1';
    const std::string lease_ms = setting(sm, "cluster.lease_ms");
    if (!lease_ms.empty()) c->refreshed_ms = std::strtoll(lease_ms.c_str(), nullptr, 10);
    // The loaded time is by definition the one on disk, so lease_refresh measures its write
    // interval from here.
    c->stored_ms = c->refreshed_ms;
    give_salt(d, c->member_id);
    // Installed last, when the record is filled in, and taken out first in cluster_destroy.
    control_cluster_install(&CONTROL_OPS);
    return c;
}

void cluster_start(zevrad_daemon *d) {
    cluster_state *c = cluster_of(d);
    if (!c) return;
    // cluster_stop leaves the queue in place, so it is created only when there is none yet.
    if (!c->jobs) c->jobs = cluster_jobs_create(d->inet);
    if (!d->inet)
        ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_no_worker", {});
    journal_arm(d);
    ping_loop_arm(d);
    // The loop gets its operations last, after the job queue exists and the journal and ping cycle
    // are armed; cluster_stop withdraws them first.
    event_loop_set_cluster_ops(d->loop, &CLUSTER_LOOP_OPS, d);
}

// The job queue itself stays until destroy: the control server, still running, may post to it
// (a post after the stop is refused). The stop comes before the internet worker's, which then
// only cleans up the cluster's queued jobs.
void cluster_stop(zevrad_daemon *d) {
    cluster_state *c = cluster_of(d);
    if (!c) return;
    event_loop_set_cluster_ops(d->loop, nullptr, nullptr);
    cluster_jobs_stop(c->jobs);
}

void cluster_destroy(cluster_state *c) {
    if (!c) return;
    control_cluster_uninstall(&CONTROL_OPS);
    cluster_jobs_destroy(c->jobs);
    cluster_replay_cache_destroy(c->replay);
    // Both keys are overwritten before the delete, since freed memory would otherwise keep them.
    cluster_wipe(c->priv, sizeof c->priv);
    cluster_wipe(c->secret, sizeof c->secret);
    delete c;
}

// ---- identity ----

bool ensure_identity_locked(cluster_state *c) {
    if (c->identity) return true;
    uint8_t id[8];
    if (crypto_random_bytes(id, sizeof id) != 0) return false;
    char member_id[17];
    // Each call writes two hex digits and a terminator that the next call overwrites. Eight bytes
    // give 16 digits, with the last terminator at index 16 of the 17-byte buffer.
    for (int i = 0; i < 8; i++) std::snprintf(member_id + 2 * i, 3, "%02x", id[i]);
    station_manager *sm = cluster_store(c->d);
    // The label is taken from the record, then the stored setting, then the host name cut to 32
    // characters, then a fixed word, whichever is first not empty.
    if (!c->label[0]) std::snprintf(c->label, sizeof c->label, "%s", setting(sm, "cluster.label").c_str());
    if (!c->label[0]) {
        char host[256] = {};
        // The buffer starts zeroed and gethostname is offered one byte less, so the name is
        // terminated even when it is cut short.
        if (gethostname(host, sizeof host - 1) != 0 || !host[0]) std::snprintf(host, sizeof host, "zevra");
        std::snprintf(c->label, sizeof c->label, "%.32s", host);
    }
    uint8_t priv[32], pub[65];
    if (!msv_auth_keypair_generate(priv, pub)) return false;
    // 32 bytes encode to 44 characters and 65 bytes to 88, each plus a terminator, so both buffers
    // fit.
    char priv_b64[48], pub_b64[92];
    const bool encoded = base64_encode(priv, 32, priv_b64, sizeof priv_b64) > 0 &&
                         base64_encode(pub, 65, pub_b64, sizeof pub_b64) > 0;
    const bool stored = encoded && cluster_key_setting_set(sm, "cluster.privkey", priv_b64);
    cluster_wipe(priv_b64, sizeof priv_b64);
    if (!stored) {
        cluster_wipe(priv, sizeof priv);
        return false;
    }
    station_manager_setting_set(sm, "cluster.pubkey", pub_b64);
    station_manager_setting_set(sm, "cluster.member_id", member_id);
    station_manager_setting_set(sm, "cluster.label", c->label);
    std::memcpy(c->priv, priv, 32);
    std::memcpy(c->pub, pub, 65);
    cluster_wipe(priv, sizeof priv);
    std::memcpy(c->member_id, member_id, sizeof member_id);
    c->identity = true;
    // The id has just changed, so the loop needs the salt derived from the new one.
    give_salt(c->d, c->member_id);
    ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_identity_minted",
                  {ctl_kv::str("member_id", c->member_id), ctl_kv::str("label", c->label)});
    return true;
}

void cluster_our_member_id(zevrad_daemon *d, char *out, size_t size) {
    if (!out || !size) return;
    out[0] = '\0';
    cluster_state *c = cluster_of(d);
    if (!c) return;
    std::lock_guard<std::recursive_mutex> g(c->mu);
    // Both conditions are needed: an identity can exist before the daemon has joined, and such an
    // id must not be given out as a member's.
    if (c->in_cluster && c->identity) std::snprintf(out, size, "%s", c->member_id);
}

// ---- members ----

bool cluster_member_live(const cluster_member_record &row, int64_t now_ms, uint32_t ping_ms) {
    // Live means seen within three ping periods, so up to two missed pings are tolerated. With a
    // 10000 ms ping, a member seen 30000 ms ago is live and one seen 30001 ms ago is not. A time
    // of 0 or less is never live. The cast keeps the product from wrapping in 32 bits.
    return row.last_seen_ms > 0 && now_ms - row.last_seen_ms <= 3 * int64_t(ping_ms);
}

// Lists the stored members as a JSON array whose text lives in the arena, so the caller must use
// it before the arena goes. with_status adds what only holds from this daemon's viewpoint: self,
// live and the last-seen time. When building fails the result is an empty array, never null.
const char *members_json(zevrad_daemon *d, arena *a, bool with_status, uint32_t ping_ms, const char *own_id) {
    cluster_member_record rows[CLUSTER_TRACK_MAX];
    const int n = station_manager_cluster_members(cluster_store(d), rows, CLUSTER_TRACK_MAX);
    const int64_t now = station_manager_cluster_now_ms();
    json_builder b;
    if (!json_builder_create_arena(&b, a, 8192)) return "[]";
    json_builder_array_start(&b);
    for (int i = 0; i < n; i++) {
        const cluster_member_record &r = rows[i];
        json_builder_object_start(&b);
        json_builder_add_string(&b, "member_id", r.member_id);
        json_builder_add_string(&b, "label", r.label);
        json_builder_add_string(&b, "host", r.host);
        json_builder_add_int(&b, "port", r.port);
        if (r.profile[0]) json_builder_add_string(&b, "profile", r.profile);
        if (r.dial_hz) json_builder_add_int64(&b, "dial_hz", r.dial_hz);
        json_builder_add_bool(&b, "gw", r.gw != 0);
        if (with_status) {
            const bool self = own_id && std::strcmp(r.member_id, own_id) == 0;
            json_builder_add_bool(&b, "self", self);
            // Our own row is live without looking at its time.
            json_builder_add_bool(&b, "live", self || cluster_member_live(r, now, ping_ms));
            json_builder_add_int64(&b, "last_seen_ms", r.last_seen_ms);
        }
        json_builder_object_end(&b);
        json_builder_append_comma(&b);
    }
    json_builder_array_end(&b);
    const char *text = json_builder_finish(&b);
    return text ? text : "[]";
}

// Writes this daemon into its own member table. The identity is copied under the lock and the
// store is called after it is released. The host stays empty here, and the gateway flag goes
// through its own call, after the row exists.
void self_row_upsert(zevrad_daemon *d, cluster_state *c) {
    cluster_member_record row{};
    {
        std::lock_guard<std::recursive_mutex> g(c->mu);
        std::snprintf(row.member_id, sizeof row.member_id, "%s", c->member_id);
        std::snprintf(row.label, sizeof row.label, "%s", c->label);
        base64_encode(c->pub, 65, row.pubkey, sizeof row.pubkey);
    }
    row.port = cluster_control_port(d);
    station_manager *sm = cluster_store(d);
    station_manager_cluster_upsert(sm, &row, platform_wall_ms());
    station_manager_cluster_set_gw(sm, row.member_id, cluster_gateway_ready(d) ? 1 : 0);
}

// Takes in one member object with the base fields members_json writes. An object without a
// member_id is dropped, as there would be no row to file it under. The public key is left empty
// because that JSON does not carry one.
void gossip_cb(const char *member_json, void *daemon) {
    auto *d = static_cast<zevrad_daemon *>(daemon);
    cluster_member_record row{};
    json_get_string_key_strict(member_json, "member_id", row.member_id, sizeof row.member_id);
    if (!row.member_id[0]) return;
    json_get_string_key_strict(member_json, "label", row.label, sizeof row.label);
    json_get_string_key_strict(member_json, "host", row.host, sizeof row.host);
    json_get_string_key_strict(member_json, "profile", row.profile, sizeof row.profile);
    row.port = json_get_int(member_json, "port", 0);
    row.dial_hz = json_get_int64(member_json, "dial_hz", 0);
    station_manager *sm = cluster_store(d);
    station_manager_cluster_upsert(sm, &row, platform_wall_ms());
    station_manager_cluster_set_gw(sm, row.member_id, json_get_bool(member_json, "gw", 0) ? 1 : 0);
}

// ---- the state event ----

void cluster_add_fields(zevrad_daemon *d, json_builder *b, arena *a) {
    cluster_state *c = cluster_of(d);
    if (!c) return;
    char own[17];
    // The own id and the ping period are copied out under the lock, because the member list is
    // built after it is released.
    uint32_t ping_ms;
    const int64_t now = platform_wall_ms();
    {
        std::lock_guard<std::recursive_mutex> g(c->mu);
        json_builder_add_string(b, "label", c->label);
        json_builder_add_string(b, "member_id", c->member_id);
        json_builder_add_bool(b, "in_cluster", c->in_cluster);
        json_builder_add_key(b, "joining");
        json_builder_object_start(b);
        json_builder_add_bool(b, "active", c->join.active);
        json_builder_add_string(b, "target", c->join.host);
        json_builder_add_int(b, "port", c->join.port);
        json_builder_add_string(b, "fingerprint", c->join.fingerprint);
        json_builder_add_string(b, "status", c->join.status);
        json_builder_object_end(b);
        // A closed nested object or array needs its comma appended by hand, unlike the plain add
        // calls; a new block placed here must do the same.
        json_builder_append_comma(b);
        json_builder_add_key(b, "pending");
        json_builder_array_start(b);
        for (int i = 0; i < c->pending_count; i++) {
            const cluster_enroll_entry &e = c->pending[i];
            // Entries already decided stay in the array but are not shown as waiting.
            if (e.state != ENROLL_PENDING) continue;
            json_builder_object_start(b);
            json_builder_add_int64(b, "request_id", e.request_id);
            json_builder_add_string(b, "callsign", e.callsign);
            json_builder_add_string(b, "label", e.label);
            json_builder_add_string(b, "host", e.host);
            json_builder_add_string(b, "fingerprint", e.fingerprint);
            // Whole seconds, rounded down: a request made 2500 ms ago shows 2.
            json_builder_add_int64(b, "age_s", (now - e.created_ms) / 1000);
            json_builder_object_end(b);
            json_builder_append_comma(b);
        }
        json_builder_array_end(b);
        json_builder_append_comma(b);
        json_builder_add_int64(b, "pending_dropped", c->pending_dropped);
        json_builder_add_key(b, "lease");
        json_builder_object_start(b);
        json_builder_add_bool(b, "mailkey_leased", c->leased);
        json_builder_add_int64(b, "refreshed_ms", c->refreshed_ms);
        // Computed at each call and not stored: the last refresh plus the lease period, or 0 when
        // no key is leased. With the 604800000 ms default that is seven days after the refresh.
        json_builder_add_int64(b, "expires_ms", c->leased ? c->refreshed_ms + c->lease_ms : 0);
        json_builder_object_end(b);
        json_builder_append_comma(b);
        std::memcpy(own, c->member_id, sizeof own);
        ping_ms = c->ping_ms;
    }
    // Stands outside the lock so that the store query does not hold up other users of the record.
    json_builder_add_raw(b, "members", members_json(d, a, true, ping_ms, own));
}

// Sends the whole state and not a difference, so a client can replace what it had. Without a
// server, a cluster record or memory nothing is sent.
void cluster_publish(zevrad_daemon *d) {
    udp_server *s = cluster_server(d);
    if (!s || !cluster_of(d)) return;
    arena *a = arena_create(16384);
    if (!a) return;
    json_builder b;
    if (json_builder_create_arena(&b, a, 16384)) {
        json_builder_object_start(&b);
        json_builder_add_string(&b, "stream", "cluster");
        json_builder_add_string(&b, "type", "cluster_state");
        cluster_add_fields(d, &b, a);
        json_builder_object_end(&b);
        // The text belongs to the arena, so it must be published before arena_destroy below.
        if (const char *text = json_builder_finish(&b)) udp_server_publish(s, "cluster", text);
    }
    arena_destroy(a);
}

// ---- the mail-key lease ----

void lease_refresh(zevrad_daemon *d) {
    cluster_state *c = cluster_of(d);
    if (!c) return;
    // Stays 0 unless the time is due to be stored, which lets the settings write happen after the
    // lock is released.
    int64_t write_ms = 0;
    {
        std::lock_guard<std::recursive_mutex> g(c->mu);
        if (!c->leased) return;
        const int64_t now = platform_wall_ms();
        c->refreshed_ms = now;
        // The time in memory moves at every call, but the store is written only when more than 30
        // s have passed since the last write. Stored at 0 with calls every 10 s, those at 10, 20
        // and 30 s write nothing and the one at 40 s does. After a restart the lease therefore
        // counts from a slightly older refresh, so it ends earlier and not later.
        if (now - c->stored_ms > 30000) {
            c->stored_ms = now;
            write_ms = now;
        }
    }
    if (write_ms) {
        char v[24];
        std::snprintf(v, sizeof v, "%lld", static_cast<long long>(write_ms));
        station_manager_setting_set(cluster_store(d), "cluster.lease_ms", v);
    }
}

// Blanks the leased key, its id and the sign-in codes, and marks the lease as gone in the
// settings. c->leased in memory is not touched here. horizon_h and why only go into the log event.
void lease_purge_keys(zevrad_daemon *d, int64_t horizon_h, const char *why) {
    station_manager *sm = cluster_store(d);
    station_manager_setting_set(sm, "mailserver.mailkey", "");
    station_manager_setting_set(sm, "mailserver.key_id", "");
    station_manager_setting_set(sm, "mailserver.signin_codes", "");
    station_manager_setting_set(sm, "cluster.mailkey_leased", "0");
    // Must follow the writes above, so that the mail link starts again from the emptied settings
    // and not from the old key.
    cluster_mailserver_reinit(d);
    ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_mailkey_purged",
                  {ctl_kv::num("horizon_h", horizon_h), ctl_kv::str("why", why)});
}
