// Enrolment and leaving: the joiner's steps (request, poll, open the package) on the job thread;
// the approver's two unsigned verbs on the control server thread; approve, deny and leave for the
// commands. The secret travels sealed to the joiner's key by P-256 agreement, and both sides show
// a fingerprint over both keys that the administrator compares before approving.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "common/platform.h"
#include "daemon/cluster/cluster_auth.h"
#include "daemon/inet/msc_config.h"
#include "daemon/inet/msv_auth.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server.h"
#include "common/payloads/crypto_keyring.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/station_settings.h"

namespace {

using lock = std::lock_guard<std::recursive_mutex>;

void set_err(char *err, size_t size, const char *code) {
    if (err && size) std::snprintf(err, size, "%s", code);
}

// The placeholder N0CALL counts as no callsign, in any letter case.
bool callsign_missing(const std::string &cs) { return cs.empty() || strcasecmp(cs.c_str(), "N0CALL") == 0; }

// Goes into the key derivation at both ends, so approver and joiner must build it byte for byte
// the same or the package does not open. The request id makes the label differ between two
// requests made with the same key pairs.
std::string package_label(const std::string &callsign, uint32_t request_id) {
    return cluster_fmt("ZEVRA.cluster.enroll.v1\n%s\n%u", callsign.c_str(), request_id);
}

// Decodes a Base64 member into at most cap bytes; -1 when absent or malformed.
int64_t decode_member(const char *json, const char *key, uint8_t *out, size_t cap) {
    char *text = json_get_string(json, key);
    if (!text) return -1;
    const int64_t n = base64_decode(text, std::strlen(text), out, cap);
    std::free(text);
    return n;
}

// Drops entries older than the entry life (the order of the others kept); caller holds the mutex.
void expiry_sweep(cluster_state *c) {
    // Decided entries age out as well, so an approved joiner must poll within the entry life;
    // afterwards its id is unknown. An entry whose age equals the life exactly is kept.
    const int64_t now = platform_wall_ms();
    int kept = 0;
    // Compacts in place: kept does not run ahead of i, so no entry is overwritten before it has
    // been read.
    for (int i = 0; i < c->pending_count; i++)
        if (now - c->pending[i].created_ms <= c->enroll_life_ms) c->pending[kept++] = c->pending[i];
    for (int i = kept; i < c->pending_count; i++) c->pending[i] = cluster_enroll_entry{};
    c->pending_count = kept;
}

// Requests still pending from one source address.
int pending_from(const cluster_state *c, const char *host) {
    // Approved and denied entries do not count, so a decision frees part of the address's
    // allowance.
    int n = 0;
    for (int i = 0; i < c->pending_count; i++)
        if (c->pending[i].state == ENROLL_PENDING && std::strcmp(c->pending[i].host, host) == 0) n++;
    return n;
}

// The request that gives way to a new one when the table is full: the oldest still pending (the
// administrator has not decided it) of the source holding the most, so that requests nobody has
// answered never lock out the next. -1 when every entry is decided. Caller holds the mutex.
int displaceable_entry(const cluster_state *c) {
    // If address A has entries created at 10 and 30 and address B has one at 5, A holds more, so
    // its entry of 10 goes although B's is older. With equal holdings, age alone decides.
    int victim = -1, victim_held = 0;
    for (int i = 0; i < c->pending_count; i++) {
        const cluster_enroll_entry &e = c->pending[i];
        if (e.state != ENROLL_PENDING) continue;
        const int held = pending_from(c, e.host);
        // victim < 0 must be tested first, since the last comparison uses victim as an index.
        if (victim < 0 || held > victim_held ||
            (held == victim_held && e.created_ms < c->pending[victim].created_ms)) {
            victim = i;
            victim_held = held;
        }
    }
    return victim;
}

// Removes entry i, keeping the order of the others. Caller holds the mutex.
void drop_entry(cluster_state *c, int i) {
    for (int k = i + 1; k < c->pending_count; k++) c->pending[k - 1] = c->pending[k];
    c->pending[--c->pending_count] = cluster_enroll_entry{};
}

// The pointer leads into the table, where expiry_sweep and drop_entry move entries, so it is good
// only while the mutex stays held and neither has run.
cluster_enroll_entry *find_entry(cluster_state *c, uint32_t request_id) {
    for (int i = 0; i < c->pending_count; i++)
        if (c->pending[i].request_id == request_id) return &c->pending[i];
    return nullptr;
}

// Ends the attempt. Clearing active is what stops the chain of steps, because join_job_run returns
// at once without it; the status keeps the code, for instance "failed:timeout".
void join_fail(zevrad_daemon *d, const char *code) {
    cluster_state *c = cluster_of(d);
    {
        lock g(c->mu);
        c->join.active = false;
        std::snprintf(c->join.status, sizeof c->join.status, "failed:%s", code);
    }
    ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_join_failed", {ctl_kv::str("code", code)});
    cluster_publish(d);
}

void join_job_run(zevrad_daemon *d);

// The join runs as a chain of short jobs, each queuing the next with a delay, so the job thread is
// free between polls.
void queue_join_step(zevrad_daemon *d, uint32_t delay_ms) {
    cluster_state *c = cluster_of(d);
    cluster_jobs_post(c->jobs, delay_ms, [d] { join_job_run(d); });
}

// The joiner adopts the approver's mail key when it has none of its own (or its own is leased).
bool adopt_mailkey(zevrad_daemon *d, std::string &mailkey, int64_t key_id) {
    station_manager *sm = cluster_store(d);
    std::string own, leased;
    station_manager_setting_get_text(sm, "mailserver.mailkey", &own);
    station_manager_setting_get_text(sm, "cluster.mailkey_leased", &leased);
    // A key of its own that is not leased is kept. With own empty, or with leased "1" from an
    // earlier adoption, the offered key takes its place; a package without a mail key changes
    // nothing.
    const bool adopt = !mailkey.empty() && (own.empty() || leased == "1");
    cluster_wipe(own.data(), own.size());
    if (adopt) {
        const int64_t now = platform_wall_ms();
        const std::string now_text = cluster_fmt("%lld", static_cast<long long>(now));
        // Kept sealed under this computer's key, as a key registered here is.
        std::vector<uint8_t> raw;
        if (msc_secret_open_text("mailserver.mailkey", mailkey, true, &raw) && raw.size() == 32)
            msc_secret_set(sm, "mailserver.mailkey", raw.data(), raw.size());
        else
            station_manager_setting_set(sm, "mailserver.mailkey", mailkey.c_str());
        cluster_wipe(raw.data(), raw.size());
        station_manager_setting_set(sm, "mailserver.key_id", cluster_fmt("%lld", static_cast<long long>(key_id)).c_str());
        station_manager_setting_set(sm, "mailserver.mailbox", "");
        // The mark is kept twice: the setting is read here on a later join, and c->leased makes
        // cluster_leave purge the key.
        station_manager_setting_set(sm, "cluster.mailkey_leased", "1");
        station_manager_setting_set(sm, "cluster.lease_ms", now_text.c_str());
        cluster_state *c = cluster_of(d);
        {
            lock g(c->mu);
            c->leased = true;
            c->refreshed_ms = now;
            c->stored_ms = now;
        }
        cluster_mailserver_reinit(d);
    }
    // mailkey is the caller's own string, wiped here whether or not it was adopted; open_package
    // relies on this.
    cluster_wipe(mailkey.data(), mailkey.size());
    return adopt;
}

// Opens an approved package; ends the attempt either way.
void open_package(zevrad_daemon *d, const char *answer) {
    // The key material is copied under the mutex and used outside it. Each failure goes through
    // join_fail with a code of its own, and membership changes only once the secret has decoded to
    // the right length.
    cluster_state *c = cluster_of(d);
    uint8_t approver_pub[65], nonce[12], sealed[512];
    const int64_t pub_n = decode_member(answer, "approver_pub", approver_pub, sizeof approver_pub + 3);
    const int64_t nonce_n = decode_member(answer, "nonce", nonce, sizeof nonce + 3);
    const int64_t sealed_n = decode_member(answer, "sealed", sealed, sizeof sealed);
    const json_value approver = json_member(answer, "approver");
    const bool approver_present = approver.kind == JSON_KIND_OBJECT;
    uint32_t request_id;
    char host[64];
    uint8_t priv[32], first_pub[65];
    {
        lock g(c->mu);
        request_id = c->join.request_id;
        std::memcpy(host, c->join.host, sizeof host);
        std::memcpy(priv, c->priv, 32);
        std::memcpy(first_pub, c->join.approver_pub, 65);
    }
    // The approver's key must be the one from the first answer, because the fingerprint shown to
    // the administrator was made from that one; another key here would not be the one compared. A
    // sealed part of 16 bytes or fewer has no content, since sealing adds 16 bytes.
    if (pub_n != 65 || nonce_n != 12 || sealed_n <= 16 || !approver_present ||
        std::memcmp(approver_pub, first_pub, 65) != 0) {
        cluster_wipe(priv, sizeof priv);
        join_fail(d, "bad_package");
        return;
    }
    const std::string callsign = cluster_callsign(d);
    uint8_t key[32];
    const bool derived = msv_auth_derive_secret(priv, approver_pub, package_label(callsign, request_id).c_str(), key);
    cluster_wipe(priv, sizeof priv);
    if (!derived) {
        join_fail(d, "derive");
        return;
    }
    uint8_t plain[512];
    size_t plain_n = 0;
    // Limited to 511 bytes so that the terminator written below still fits into plain.
    const int opened = crypto_aead_open(key, nonce, nullptr, 0, sealed, size_t(sealed_n), plain, 511, &plain_n);
    cluster_wipe(key, sizeof key);
    if (opened != 0 || plain_n == 0) {
        join_fail(d, "unseal");
        return;
    }
    plain[plain_n] = 0;
    const char *inner = reinterpret_cast<const char *>(plain);
    char secret_b64[64] = {};
    json_get_string_key_strict(inner, "secret", secret_b64, sizeof secret_b64);
    char *mk = json_get_string(inner, "mailkey");
    std::string mailkey = mk ? mk : "";
    // This heap copy holds the opened mail key and is wiped before it is freed.
    if (mk) {
        cluster_wipe(mk, std::strlen(mk));
        std::free(mk);
    }
    const int64_t key_id = json_get_int64(inner, "key_id", 0);
    cluster_wipe(plain, sizeof plain);
    uint8_t secret[40];
    if (base64_decode(secret_b64, std::strlen(secret_b64), secret, sizeof secret) != 32) {
        cluster_wipe(secret_b64, sizeof secret_b64);
        cluster_wipe(mailkey.data(), mailkey.size());
        join_fail(d, "bad_secret");
        return;
    }
    {
        // Secret and membership change under one lock, so no holder of the mutex sees in_cluster
        // set here with an old secret.
        lock g(c->mu);
        std::memcpy(c->secret, secret, 32);
        c->in_cluster = true;
        c->join.active = false;
        std::snprintf(c->join.status, sizeof c->join.status, "joined");
    }
    cluster_wipe(secret, sizeof secret);
    station_manager *sm = cluster_store(d);
    // The Base64 text goes to the settings as received, so it can be wiped only after this.
    cluster_key_setting_set(sm, "cluster.secret", secret_b64);
    cluster_wipe(secret_b64, sizeof secret_b64);

    // The approver's own row, reached at the address we joined through.
    cluster_member_record row{};
    const std::string ap(approver.begin, approver.len);
    json_get_string_key_strict(ap.c_str(), "member_id", row.member_id, sizeof row.member_id);
    json_get_string_key_strict(ap.c_str(), "label", row.label, sizeof row.label);
    row.port = json_get_int(ap.c_str(), "port", 0);
    // The address is the one this attempt used, not one named by the package; without a member id
    // there is no row to write.
    if (row.member_id[0]) {
        std::snprintf(row.host, sizeof row.host, "%s", host);
        station_manager_cluster_upsert(sm, &row, platform_wall_ms());
        station_manager_cluster_seen(sm, row.member_id, station_manager_cluster_now_ms());
    }
    self_row_upsert(d, c);
    json_foreach_array_object(answer, "members", gossip_cb, d);
    const bool leased = adopt_mailkey(d, mailkey, key_id);
    ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_joined",
                  {ctl_kv::str("via", host), ctl_kv::flag("mailkey_leased", leased)});
    journal_arm(d);
    cluster_publish(d);
    ping_loop_arm(d);
}

void join_job_run(zevrad_daemon *d) {
    // One step per run: request while there is no id, poll once there is one. A failed call or an
    // unexpected answer falls through to the end and is tried again after poll_ms; a refusal, a
    // bad package or the deadline ends the attempt.
    cluster_state *c = cluster_of(d);
    if (!c || !cluster_running(d)) return;
    cluster_join_state js;
    char member_id[17], label[33];
    uint8_t pub[65];
    uint32_t poll_ms;
    {
        lock g(c->mu);
        // cluster_leave and join_fail clear active, which makes a step still in the queue do
        // nothing.
        if (!c->join.active) return;
        js = c->join;
        std::memcpy(member_id, c->member_id, sizeof member_id);
        std::memcpy(label, c->label, sizeof label);
        std::memcpy(pub, c->pub, sizeof pub);
        poll_ms = c->join_poll_ms;
    }
    if (platform_wall_ms() > js.deadline_ms) {
        join_fail(d, "timeout");
        return;
    }
    std::string answer;
    // Zero means that no request has been accepted yet; the approver does not hand out 0 as an id.
    if (js.request_id == 0) {
        ReplyObject req;
        req.str("command", "cluster_enroll")
            .str("callsign", cluster_callsign(d).c_str())
            .str("label", label)
            .str("member_id", member_id)
            .str("pubkey", cluster_b64(pub, 65).c_str())
            .num("port", cluster_control_port(d));
        if (cluster_rpc(js.host, js.port, req.text(), &answer, CLUSTER_ANSWER_CAP, CLUSTER_RPC_MS)) {
            char type[40] = {};
            json_get_string_key_strict(answer.c_str(), "type", type, sizeof type);
            if (std::strcmp(type, "cluster_enroll_pending") == 0) {
                uint8_t approver_pub[68];
                const int64_t id = json_get_int64(answer.c_str(), "request_id", 0);
                // A 65 byte key starting with 4 has the form of an uncompressed P-256 point, and
                // the id must fit 32 bits without being 0, or the next step would send the request
                // again.
                if (decode_member(answer.c_str(), "approver_pub", approver_pub, sizeof approver_pub) == 65 &&
                    approver_pub[0] == 4 && id > 0 && id <= 0xffffffffLL) {
                    char fingerprint[25];
                    cluster_fingerprint(approver_pub, pub, fingerprint);
                    {
                        lock g(c->mu);
                        // Id and key are stored together: from here on the steps poll, and
                        // open_package compares the approved package's key with this one.
                        c->join.request_id = uint32_t(id);
                        std::memcpy(c->join.fingerprint, fingerprint, sizeof fingerprint);
                        std::memcpy(c->join.approver_pub, approver_pub, 65);
                        std::snprintf(c->join.status, sizeof c->join.status, "waiting_approval");
                    }
                    ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_join_pending",
                                  {ctl_kv::str("fingerprint", fingerprint), ctl_kv::str("target", js.host)});
                    cluster_publish(d);
                } else {
                    join_fail(d, "bad_package");
                    return;
                }
            } else if (std::strcmp(type, "error") == 0) {
                char code[40] = {};
                json_get_string_key_strict(answer.c_str(), "code", code, sizeof code);
                // An error answer is final, even one such as cluster_busy; only a failed call or
                // an unknown type leads to another try.
                join_fail(d, code[0] ? code : "refused");
                return;
            }
        }
    } else {
        ReplyObject req;
        req.str("command", "cluster_enroll_poll").num("request_id", js.request_id);
        if (cluster_rpc(js.host, js.port, req.text(), &answer, CLUSTER_ANSWER_CAP, CLUSTER_RPC_MS)) {
            char type[40] = {}, status[16] = {};
            json_get_string_key_strict(answer.c_str(), "type", type, sizeof type);
            json_get_string_key_strict(answer.c_str(), "status", status, sizeof status);
            if (std::strcmp(type, "cluster_enroll_status") == 0) {
                if (std::strcmp(status, "approved") == 0) {
                    open_package(d, answer.c_str());
                    return;
                }
                if (std::strcmp(status, "denied") == 0) {
                    join_fail(d, "denied");
                    return;
                }
                // The approver no longer has the id, for instance because the entry aged out.
                if (std::strcmp(status, "unknown") == 0) {
                    join_fail(d, "expired");
                    return;
                }
            }
        }
    }
    // Read again, because the attempt may have been ended by cluster_leave while the call was
    // under way.
    bool again;
    {
        lock g(c->mu);
        again = c->join.active;
    }
    if (again && cluster_running(d)) queue_join_step(d, poll_ms);
}

}  // namespace

// Checks and records the target, queues the first step and returns; true means only that the
// attempt began, and its outcome shows up later in join.status. The code left in err tells the
// reasons for a refusal apart.
bool cluster_begin_join(zevrad_daemon *d, const char *host, int port, const char *label, char *err, size_t size) {
    cluster_state *c = cluster_of(d);
    if (!c) return set_err(err, size, "cluster_unavailable"), false;
    if (callsign_missing(cluster_callsign(d))) return set_err(err, size, "cluster_no_callsign"), false;
    if (!host || !host[0] || port < 1 || port > 65535) return set_err(err, size, "cluster_bad_target"), false;
    {
        lock g(c->mu);
        if (c->in_cluster) return set_err(err, size, "cluster_already_member"), false;
        if (c->join.active) return set_err(err, size, "cluster_join_in_progress"), false;
        if (label && label[0]) {
            std::snprintf(c->label, sizeof c->label, "%.32s", label);
            station_manager_setting_set(cluster_store(d), "cluster.label", c->label);
        }
        // The request carries the public key and the fingerprint is made from it, so no attempt
        // starts without an identity.
        if (!ensure_identity_locked(c)) return set_err(err, size, "cluster_identity"), false;
        // The reset brings request_id to 0, so the first step requests instead of polling with an
        // id from an earlier attempt.
        c->join = cluster_join_state{};
        std::snprintf(c->join.host, sizeof c->join.host, "%.63s", host);
        c->join.port = port;
        std::snprintf(c->join.status, sizeof c->join.status, "requesting");
        c->join.deadline_ms = platform_wall_ms() + c->join_deadline_ms;
        c->join.active = true;
    }
    ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_join_begin",
                  {ctl_kv::str("target", host), ctl_kv::num("port", port)});
    // Queued after active is set, or the step would find nothing to do.
    queue_join_step(d, 0);
    cluster_publish(d);
    return true;
}

// The request is unsigned, so all it achieves is an entry that waits for the administrator. The
// answer gives the id to poll with and the approver's key, from which the joiner makes the same
// fingerprint.
void cluster_handle_enroll(zevrad_daemon *d, const char *request, arena *) {
    cluster_state *c = cluster_of(d);
    if (!c) return command_send_error(d, "cluster unavailable");
    cluster_enroll_entry e;
    char pubkey[120] = {};
    json_get_string_key_strict(request, "callsign", e.callsign, sizeof e.callsign);
    json_get_string_key_strict(request, "label", e.label, sizeof e.label);
    json_get_string_key_strict(request, "member_id", e.member_id, sizeof e.member_id);
    json_get_string_key_strict(request, "pubkey", pubkey, sizeof pubkey);
    e.port = json_get_int(request, "port", 0);
    if (!e.callsign[0] || !e.label[0] || !e.member_id[0] || !pubkey[0] || e.port <= 0)
        return send_error_code(d, "cluster_bad_request", "cluster_enroll: missing fields");
    const std::string ours = cluster_callsign(d);
    if (strcasecmp(e.callsign, ours.c_str()) != 0) {
        ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_enroll_callsign_mismatch",
                      {ctl_kv::str("theirs", e.callsign), ctl_kv::str("ours", ours.c_str())});
        return send_error_code(d, "cluster_callsign_mismatch",
                               "a cluster is one station: joiner callsign does not match this station's callsign");
    }
    uint8_t pub[68];
    if (base64_decode(pubkey, std::strlen(pubkey), pub, sizeof pub) != 65 || pub[0] != 4)
        return send_error_code(d, "cluster_bad_pubkey", "cluster_enroll: pubkey is not a P-256 point");
    std::memcpy(e.pub, pub, 65);
    // The address is taken from the request's source, not from its text; cluster_approve later
    // stores it with the port the joiner named, and pending_from counts by it.
    udp_server_current_request_ip(cluster_server(d), e.host, sizeof e.host);

    // displaced keeps request_id 0 unless an entry was pushed out, which is how the log below
    // knows.
    cluster_enroll_entry shown, displaced;
    uint32_t dropped = 0;
    uint8_t approver_pub[65];
    {
        lock g(c->mu);
        if (!ensure_identity_locked(c))
            return send_error_code(d, "cluster_identity", "cluster_enroll: this daemon has no identity");
        std::memcpy(approver_pub, c->pub, 65);
        // Sweeping first frees the places of aged entries before the limits are applied.
        expiry_sweep(c);
        cluster_enroll_entry *slot = nullptr;
        for (int i = 0; i < c->pending_count; i++)
            if (std::strcmp(c->pending[i].member_id, e.member_id) == 0) slot = &c->pending[i];
        // A member id already in the table must come with the same key; otherwise the held entry,
        // and the fingerprint already shown for it, stay as they are.
        if (slot && std::memcmp(slot->pub, e.pub, 65) != 0)
            return send_error_code(d, "cluster_busy", "cluster_enroll: too many pending requests");
        if (slot && slot->state != ENROLL_PENDING) {
            // Decided already: the joiner learns the decision by polling the same request.
            shown = *slot;
        } else {
            if (!slot) {
                // One address keeps a few requests at most; with the table full, a new request
                // takes the place of the oldest undecided one of the busiest address, and the
                // administrators see how many went that way.
                if (pending_from(c, e.host) >= CLUSTER_ENROLL_PER_SOURCE)
                    return send_error_code(d, "cluster_busy",
                                           "cluster_enroll: too many pending requests from this address");
                if (c->pending_count >= CLUSTER_PENDING_MAX) {
                    const int victim = displaceable_entry(c);
                    if (victim < 0)
                        return send_error_code(d, "cluster_busy",
                                               "cluster_enroll: too many pending requests");
                    // Copied before drop_entry shifts the table over it.
                    displaced = c->pending[victim];
                    drop_entry(c, victim);
                    c->pending_dropped++;
                    dropped = c->pending_dropped;
                }
                slot = &c->pending[c->pending_count++];
            }
            // A repeat of an undecided request also gets a new id and a new creation time in its
            // old slot, so the id from an earlier answer stops working. Bytes 0, 0, 1 and 2 give
            // the id 258.
            uint8_t rid[4];
            crypto_random_bytes(rid, sizeof rid);
            e.request_id = (uint32_t(rid[0]) << 24) | (uint32_t(rid[1]) << 16) | (uint32_t(rid[2]) << 8) | rid[3];
            if (e.request_id == 0) e.request_id = 1;
            e.state = ENROLL_PENDING;
            // Approver's key first, as in join_job_run, so both ends show the same text.
            cluster_fingerprint(c->pub, e.pub, e.fingerprint);
            e.created_ms = platform_wall_ms();
            *slot = e;
            shown = e;
        }
    }
    if (displaced.request_id)
        ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_enroll_displaced",
                      {ctl_kv::str("label", displaced.label), ctl_kv::str("from", displaced.host),
                       ctl_kv::str("fingerprint", displaced.fingerprint), ctl_kv::str("by", shown.host),
                       ctl_kv::num("dropped", dropped)});
    ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_enroll_request",
                  {ctl_kv::str("label", shown.label), ctl_kv::str("from", shown.host),
                   ctl_kv::str("fingerprint", shown.fingerprint)});
    ReplyObject r;
    r.str("type", "cluster_enroll_pending")
        .num("request_id", shown.request_id)
        .str("fingerprint", shown.fingerprint)
        .str("approver_pub", cluster_b64(approver_pub, 65).c_str());
    command_send_response(d, r.text());
    cluster_publish(d);
}

// Builds the package afresh on every poll of an approved request and leaves the entry as it is, so
// a joiner that lost the answer can poll again until the entry ages out.
void cluster_handle_enroll_poll(zevrad_daemon *d, const char *request, arena *a) {
    cluster_state *c = cluster_of(d);
    if (!c) return command_send_error(d, "cluster unavailable");
    const int64_t rid = json_get_int64(request, "request_id", 0);
    cluster_enroll_entry e;
    uint8_t priv[32], pub[65], secret[32];
    char member_id[17], label[33];
    uint32_t ping_ms;
    {
        lock g(c->mu);
        expiry_sweep(c);
        // The range is tested before the cast, since 4294967297 would otherwise shrink to 1 and
        // could find another request.
        const cluster_enroll_entry *found = rid > 0 && rid <= 0xffffffffLL ? find_entry(c, uint32_t(rid)) : nullptr;
        // A null status is left for approved entries alone; the others are answered here without a
        // package.
        const char *status = !found                            ? "unknown"
                             : found->state == ENROLL_PENDING ? "pending"
                             : found->state == ENROLL_DENIED  ? "denied"
                                                              : nullptr;
        if (status) {
            ReplyObject r;
            r.str("type", "cluster_enroll_status").str("status", status);
            command_send_response(d, r.text());
            return;
        }
        // found is good only under the mutex, so the entry and the key material are copied out for
        // the sealing.
        e = *found;
        std::memcpy(priv, c->priv, 32);
        std::memcpy(pub, c->pub, 65);
        std::memcpy(secret, c->secret, 32);
        std::memcpy(member_id, c->member_id, sizeof member_id);
        std::memcpy(label, c->label, sizeof label);
        ping_ms = c->ping_ms;
    }
    (void)ping_ms;
    station_manager *sm = cluster_store(d);
    std::string stored, mailkey, key_id;
    station_manager_setting_get_text(sm, "mailserver.mailkey", &stored);
    station_manager_setting_get_text(sm, "mailserver.key_id", &key_id);
    // The key is sealed at rest under this computer's key, which the joiner does not hold: it
    // travels opened, inside the package sealed to the joiner.
    if (!msc_secret_clear_text("mailserver.mailkey", stored, &mailkey))
        ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_mailkey_unreadable",
                      {ctl_kv::str("why", "the stored mail key does not open here; the member gets none")});
    cluster_wipe(stored.data(), stored.size());
    std::string inner;
    {
        ReplyObject in;
        in.str("secret", cluster_b64(secret, 32).c_str());
        // Without a readable mail key the package still carries the secret, and the joiner's
        // adopt_mailkey then does nothing.
        if (!mailkey.empty()) in.str("mailkey", mailkey.c_str()).num("key_id", std::strtoll(key_id.c_str(), nullptr, 10));
        inner = in.text() ? in.text() : "";
    }
    cluster_wipe(mailkey.data(), mailkey.size());
    cluster_wipe(secret, sizeof secret);
    uint8_t key[32], nonce[12], sealed[512 + 16];
    size_t sealed_n = 0;
    // The chain stops at the first failure, so the seal is made only with a derived key and a
    // filled nonce. Private key, joiner's key and label are the same on each poll of one request,
    // so the nonce must be new each time. The 512 byte limit matches the sealed buffer, which has
    // 16 bytes more.
    const bool ok = !inner.empty() && inner.size() <= 512 &&
                    msv_auth_derive_secret(priv, e.pub, package_label(cluster_callsign(d), e.request_id).c_str(), key) &&
                    crypto_random_bytes(nonce, sizeof nonce) == 0 &&
                    crypto_aead_seal(key, nonce, nullptr, 0, reinterpret_cast<const uint8_t *>(inner.data()),
                                     inner.size(), sealed, sizeof sealed, &sealed_n) == 0;
    // Wiped before the test of ok, so that the failure path is covered too.
    cluster_wipe(priv, sizeof priv);
    cluster_wipe(key, sizeof key);
    cluster_wipe(inner.data(), inner.size());
    if (!ok)
        return send_error_code(d, "cluster_seal_failed", "cluster_enroll_poll: could not build the package");
    ReplyObject approver;
    approver.str("member_id", member_id).str("label", label).num("port", cluster_control_port(d));
    ReplyObject r;
    r.str("type", "cluster_enroll_status")
        .str("status", "approved")
        .str("approver_pub", cluster_b64(pub, 65).c_str())
        .str("nonce", cluster_b64(nonce, 12).c_str())
        .str("sealed", cluster_b64(sealed, sealed_n).c_str())
        .raw("approver", approver.text())
        .raw("members", members_json(d, a, false, 0, nullptr));
    command_send_response(d, r.text());
}

// The first approval also founds the cluster. The joiner is not sent the package from here: it
// finds the approval on its next poll and fetches the package then.
bool cluster_approve(zevrad_daemon *d, int64_t request_id, char *err, size_t size) {
    cluster_state *c = cluster_of(d);
    if (!c) return set_err(err, size, "cluster_unavailable"), false;
    cluster_enroll_entry e;
    bool founded = false;
    {
        lock g(c->mu);
        expiry_sweep(c);
        cluster_enroll_entry *found =
            request_id > 0 && request_id <= 0xffffffffLL ? find_entry(c, uint32_t(request_id)) : nullptr;
        if (!found || found->state != ENROLL_PENDING) return set_err(err, size, "cluster_unknown_request"), false;
        if (!ensure_identity_locked(c)) return set_err(err, size, "cluster_identity"), false;
        if (!c->in_cluster) {
            uint8_t secret[32];
            if (crypto_random_bytes(secret, sizeof secret) != 0) return set_err(err, size, "cluster_identity"), false;
            const std::string text = cluster_b64(secret, 32);
            // The secret is stored before it takes effect; if that fails, the entry is still
            // pending and the approval can be given again.
            const bool stored = !text.empty() && cluster_key_setting_set(cluster_store(d), "cluster.secret", text.c_str());
            if (!stored) {
                cluster_wipe(secret, sizeof secret);
                return set_err(err, size, "cluster_identity"), false;
            }
            std::memcpy(c->secret, secret, 32);
            cluster_wipe(secret, sizeof secret);
            c->in_cluster = true;
            founded = true;
        }
        // Set only once a secret exists, because the poll hands out the package on this state
        // alone.
        found->state = ENROLL_APPROVED;
        e = *found;
    }
    if (founded) ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_founded", {});
    cluster_member_record row{};
    std::snprintf(row.member_id, sizeof row.member_id, "%s", e.member_id);
    std::snprintf(row.label, sizeof row.label, "%s", e.label);
    std::snprintf(row.host, sizeof row.host, "%s", e.host);
    row.port = e.port;
    base64_encode(e.pub, 65, row.pubkey, sizeof row.pubkey);
    station_manager_cluster_upsert(cluster_store(d), &row, platform_wall_ms());
    self_row_upsert(d, c);
    journal_arm(d);
    journal_member_event(d, row);
    ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_enroll_approved",
                  {ctl_kv::str("label", e.label), ctl_kv::str("fingerprint", e.fingerprint)});
    cluster_publish(d);
    ping_loop_arm(d);
    return true;
}

bool cluster_deny(zevrad_daemon *d, int64_t request_id, char *err, size_t size) {
    cluster_state *c = cluster_of(d);
    if (!c) return set_err(err, size, "cluster_unavailable"), false;
    char label[33];
    {
        lock g(c->mu);
        cluster_enroll_entry *found =
            request_id > 0 && request_id <= 0xffffffffLL ? find_entry(c, uint32_t(request_id)) : nullptr;
        if (!found || found->state != ENROLL_PENDING) return set_err(err, size, "cluster_unknown_request"), false;
        // The entry stays in the table, so the joiner's next poll reads "denied" and not
        // "unknown"; it goes when it ages out.
        found->state = ENROLL_DENIED;
        std::memcpy(label, found->label, sizeof label);
    }
    ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_enroll_denied", {ctl_kv::str("label", label)});
    cluster_publish(d);
    return true;
}

// Also cancels a join under way: the state is cleared before membership is tested, so a caller who
// is not a member gets cluster_not_member but the attempt has ended all the same.
bool cluster_leave(zevrad_daemon *d, char *err, size_t size, bool *key_purged) {
    if (key_purged) *key_purged = false;
    cluster_state *c = cluster_of(d);
    if (!c) return set_err(err, size, "cluster_unavailable"), false;
    bool was_in, was_leased;
    {
        lock g(c->mu);
        was_in = c->in_cluster;
        was_leased = c->leased;
        c->join.active = false;
        c->join.status[0] = '\0';
        c->in_cluster = false;
        c->leased = false;
        for (cluster_enroll_entry &e : c->pending) e = cluster_enroll_entry{};
        c->pending_count = 0;
        cluster_wipe(c->secret, sizeof c->secret);
    }
    if (!was_in) {
        cluster_publish(d);
        return set_err(err, size, "cluster_not_member"), false;
    }
    station_manager *sm = cluster_store(d);
    // What was stored goes as well as what was in memory: secret, member rows, journal and its
    // origin.
    station_manager_setting_set(sm, "cluster.secret", "");
    station_manager_cluster_clear(sm);
    station_manager_journal_clear(sm);
    station_manager_journal_set_origin(sm, "");
    // A mail key of our own was not leased and stays.
    if (was_leased) lease_purge_keys(d, 0, "cluster_leave");
    if (key_purged) *key_purged = was_leased;
    ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_left", {});
    cluster_publish(d);
    return true;
}
