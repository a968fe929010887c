// Outbox rows between members: a transfer gives a waiting row to another member, which inserts
// and drives it; an escrow leaves a shadow copy with a gateway member, released when the row is
// done and adopted by the holder when the origin departs. A row keeps its identity as (origin
// member, origin id) everywhere, so a repeated hand-off never makes a second row. Sends run on
// the job thread, each attempt signed afresh; the handlers on the control server thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/arena.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/platform.h"
#include "daemon/cluster/cluster_auth.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/air/send_submit.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/outbox_handoff.h"

namespace {

using lock = std::lock_guard<std::recursive_mutex>;
constexpr int OBX_CALL_MS = 1500;
constexpr size_t OBX_ANSWER_CAP = 512;
constexpr int ADOPT_BATCH = 16;

struct obx_job {
    char member[17] = {};
    int64_t oid = 0;
    char client_msg_id[64] = {};
    char dst[16] = {};
    int cap_rate = 0;
    int kind = 0;
    int64_t age_ms = 0;
    std::vector<uint8_t> body;
    bool shadow = false;
};

// The signed text of a hand-off; the shadow flag is its last field, so a transfer cannot be
// turned into an escrow (or back) on the way.
std::string obx_text(const char *member_id, int64_t oid, const char *cmid, const char *dst, int cap_rate, int kind,
                     int64_t age_ms, size_t len, const std::string &hash, bool shadow) {
    return cluster_fmt("%s\nobx\n%lld\n%s\n%s\n%d\n%d\n%lld\n%zu\n%s\n%d", member_id, static_cast<long long>(oid),
                       cmid, dst, cap_rate, kind, static_cast<long long>(age_ms), len, hash.c_str(), shadow ? 1 : 0);
}
std::string obx_answer_text(const char *member_id, int64_t oid, const char *request_mac) {
    return cluster_fmt("%s\nobx_resp\n%lld\n%s", member_id, static_cast<long long>(oid), request_mac);
}
std::string release_text(const char *member_id, int64_t oid) {
    return cluster_fmt("%s\nobx_release\n%lld", member_id, static_cast<long long>(oid));
}

void escrow_offer_failed(zevrad_daemon *d, const obx_job &j) {
    if (!cluster_running(d)) return;
    station_manager_outbox_set_escrow(cluster_store(d), j.oid, "");
    ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "mail_obx_escrow_offer_failed",
                  {ctl_kv::str("holder", j.member), ctl_kv::num("tx_id", j.oid)});
}

// One attempt: 0 delivered, else why it failed ("no_response", "bad_response", "response_mac").
const char *obx_attempt(zevrad_daemon *d, const cluster_peer_ctx &ctx, const cluster_member_record &to,
                        const obx_job &j, const std::string &hash, const std::string &b64, int *result) {
    cluster_sig sig;
    *result = 0;
    if (!cluster_sign(d, ctx.secret, to.member_id,
                      obx_text(ctx.member_id, j.oid, j.client_msg_id, j.dst, j.cap_rate, j.kind, j.age_ms,
                               j.body.size(), hash, j.shadow),
                      &sig))
        return "no_response";
    ReplyObject req;
    cluster_request_begin(req, d, "cluster_obx", ctx.member_id, sig)
        .num("origin_id", j.oid)
        .str("client_msg_id", j.client_msg_id)
        .str("dst", j.dst)
        .num("cap_rate", j.cap_rate)
        .num("kind", j.kind)
        .num("age_ms", j.age_ms)
        .num("len", int64_t(j.body.size()))
        .str("body", b64.c_str())
        .flag("shadow", j.shadow);
    std::string answer;
    if (!req.text() || !cluster_rpc(to.host, to.port, req.text(), &answer, OBX_ANSWER_CAP, OBX_CALL_MS))
        return "no_response";
    const char *a = answer.c_str();
    char type[16] = {}, member_id[17] = {}, amac[17] = {};
    json_get_string_key_strict(a, "type", type, sizeof type);
    if (std::strcmp(type, "obx_ok") != 0 || !json_get_string_key_strict(a, "member_id", member_id, sizeof member_id) ||
        !json_get_string_key_strict(a, "mac", amac, sizeof amac))
        return "bad_response";
    *result = cluster_answer_verify(d, ctx.secret, member_id, json_get_int64(a, "ts", 0), amac,
                                    obx_answer_text(member_id, j.oid, sig.mac));
    return *result == 0 ? nullptr : "response_mac";
}

void obx_delivered(zevrad_daemon *d, const cluster_peer_ctx &ctx, const obx_job &j) {
    station_manager *sm = cluster_store(d);
    if (j.shadow) {
        station_manager_outbox_set_escrow(sm, j.oid, j.member);
        ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "mail_obx_escrowed",
                      {ctl_kv::str("holder", j.member), ctl_kv::num("tx_id", j.oid)});
        return;
    }
    const std::string why = cluster_fmt("transferred to %s", j.member);
    if (!station_manager_outbox_mark_transferred(sm, j.oid, j.member, why.c_str())) return;
    ReplyObject o;
    o.str("om", ctx.member_id).num("oid", j.oid).str("to", j.member).num("st", OUTBOX_TRANSFERRED);
    if (o.text()) station_manager_journal_append(sm, "obx_owned", o.text());
    udp_server_publish_tx_status(cluster_server(d), uint64_t(j.oid), "transferred", why.c_str());
    ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "mail_obx_transferred",
                  {ctl_kv::str("member", j.member), ctl_kv::num("oid", j.oid)});
}

void obx_send_job_run(zevrad_daemon *d, const obx_job &j) {
    cluster_peer_ctx ctx;
    bool done = false;
    cluster_member_record to{};
    if (cluster_job_begin(d, &ctx)) {
        if (!cluster_member_address(d, j.member, &to)) {
            ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_obx_no_member", {ctl_kv::str("member", j.member)});
        } else {
            char hash[65];
            cluster_sha256_hex(j.body.data(), j.body.size(), hash);
            const std::string b64 = cluster_b64(j.body.data(), j.body.size());
            for (int attempt = 0; attempt < 2 && !done && !b64.empty(); attempt++) {
                const uint64_t t0 = platform_raw_ms();
                int result = 0;
                const char *why = obx_attempt(d, ctx, to, j, hash, b64, &result);
                done = why == nullptr;
                if (!done)
                    ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_obx_attempt_failed",
                                  {ctl_kv::num("oid", j.oid), ctl_kv::num("attempt", attempt), ctl_kv::str("why", why),
                                   ctl_kv::num("result", result),
                                   ctl_kv::num("wall_ms", int64_t(platform_raw_ms() - t0))});
            }
            if (!done)
                ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_obx_send_failed",
                              {ctl_kv::str("member", j.member), ctl_kv::num("oid", j.oid)});
        }
    }
    if (done) obx_delivered(d, ctx, j);
    else if (j.shadow) escrow_offer_failed(d, j);
}

void obx_post(zevrad_daemon *d, const char *member_id, int64_t oid, const char *client_msg_id, const char *dst,
              int cap_rate, int kind, int64_t age_ms, const uint8_t *body, size_t len, bool shadow) {
    cluster_state *c = cluster_of(d);
    if (!c || !member_id || !member_id[0] || !body || oid <= 0 || len == 0 || len > CLUSTER_BACKHAUL_MAX) return;
    obx_job j;
    std::snprintf(j.member, sizeof j.member, "%.16s", member_id);
    j.oid = oid;
    std::snprintf(j.client_msg_id, sizeof j.client_msg_id, "%s", client_msg_id ? client_msg_id : "");
    std::snprintf(j.dst, sizeof j.dst, "%s", dst ? dst : "");
    j.cap_rate = cap_rate;
    j.kind = kind;
    j.age_ms = age_ms < 0 ? 0 : age_ms;
    j.body.assign(body, body + len);
    j.shadow = shadow;
    bool queued = false;
    {
        lock g(c->mu);
        if (!c->in_cluster) return;
        queued = cluster_jobs_post(c->jobs, 0, [d, j] { obx_send_job_run(d, j); });
    }
    if (!queued && shadow) escrow_offer_failed(d, j);
}

void obx_release_job_run(zevrad_daemon *d, const std::string &holder, int64_t oid) {
    cluster_peer_ctx ctx;
    cluster_member_record to{};
    if (!cluster_job_begin(d, &ctx) || !cluster_member_address(d, holder.c_str(), &to)) return;
    cluster_sig sig;
    if (!cluster_sign(d, ctx.secret, to.member_id, release_text(ctx.member_id, oid), &sig)) return;
    ReplyObject req;
    cluster_request_begin(req, d, "cluster_obx_release", ctx.member_id, sig).num("oid", oid);
    std::string answer;
    const bool ok = req.text() && cluster_rpc(to.host, to.port, req.text(), &answer, 256, OBX_CALL_MS);
    ctl_log_event(ok ? CTL_INFO : CTL_DEBUG, CTL_CAT_GENERAL, "mail_obx_released",
                  {ctl_kv::str("holder", holder.c_str()), ctl_kv::num("tx_id", oid), ctl_kv::flag("ok", ok)});
    // Not answered: the holder is recorded again (the released mark cleared), so the next sweep
    // sends the release again.
    if (!ok && cluster_running(d)) station_manager_outbox_set_escrow(cluster_store(d), oid, holder.c_str());
}

// Drives an adopted or handed-over row: a ready mail gateway sends it straight to its mail server
// ("deposit"); otherwise, or when that send cannot start, it is queued for the air ("air").
const char *drive_row(zevrad_daemon *d, int64_t id, const char *dst, int cap_rate, const uint8_t *body, size_t len,
                      int kind) {
    if (!d->loop) return "air";
    station_manager *sm = cluster_store(d);
    if (cluster_gateway_ready(d) && mailgw_configured(cluster_mail_link(d)) &&
        station_manager_outbox_set_state(sm, id, OUTBOX_AIRING, nullptr)) {
        if (sendq_mail_inet_send(d->loop, id, body, len)) return "deposit";
        station_manager_outbox_set_state(sm, id, OUTBOX_PENDING, nullptr);
    }
    air_submit_outbox_pending(d->loop, id, dst, cap_rate, body, len, uint32_t(kind));
    return "air";
}

}  // namespace

void cluster_obx_send(zevrad_daemon *d, const char *member_id, long long oid, const char *client_msg_id,
                      const char *dst, int cap_rate, int kind, long long age_ms, const uint8_t *body, size_t len) {
    obx_post(d, member_id, oid, client_msg_id, dst, cap_rate, kind, age_ms, body, len, false);
}

void cluster_obx_escrow(zevrad_daemon *d, const char *holder, long long oid, const char *client_msg_id,
                        const char *dst, int cap_rate, int kind, long long age_ms, const uint8_t *body, size_t len) {
    obx_post(d, holder, oid, client_msg_id, dst, cap_rate, kind, age_ms, body, len, true);
}

void cluster_obx_release_send(zevrad_daemon *d, const char *holder, long long oid) {
    cluster_state *c = cluster_of(d);
    if (!c || !holder || !holder[0] || oid <= 0) return;
    const std::string h = holder;
    lock g(c->mu);
    cluster_jobs_post(c->jobs, 0, [d, h, oid] { obx_release_job_run(d, h, oid); });
}

void cluster_handle_obx(zevrad_daemon *d, const char *request, arena *) {
    cluster_peer_ctx ctx;
    if (!cluster_peer_begin(d, &ctx)) return;
    cluster_peer_sender peer;
    char cmid[64] = {}, dst[16] = {};
    const json_value body = json_member(request, "body");
    const bool has = cluster_peer_sender_read(request, &peer) &&
                     json_get_string_key_strict(request, "dst", dst, sizeof dst) &&
                     body.kind == JSON_KIND_STRING;
    json_get_string_key_strict(request, "client_msg_id", cmid, sizeof cmid);
    const int64_t oid = json_get_int64(request, "origin_id", 0), len = json_get_int64(request, "len", 0);
    if (!has || oid <= 0 || len <= 0) return send_error_code(d, "cluster_bad_request", "cluster_obx: missing fields");
    if (len > int64_t(CLUSTER_BACKHAUL_MAX))
        return send_error_code(d, "cluster_obx_toobig", "cluster_obx: body exceeds the bulk ceiling");
    std::vector<uint8_t> bytes(size_t(len) + 3);
    if (base64_decode(body.begin, body.len, bytes.data(), bytes.size()) != len)
        return send_error_code(d, "cluster_bad_request", "cluster_obx: body length mismatch");
    bytes.resize(size_t(len));
    const int cap_rate = json_get_int(request, "cap_rate", 0), kind = json_get_int(request, "kind", 0);
    const int64_t age = std::max<int64_t>(0, json_get_int64(request, "age_ms", 0));
    const bool shadow = json_get_bool(request, "shadow", 0) == 1;
    char hash[65];
    cluster_sha256_hex(bytes.data(), bytes.size(), hash);
    if (!cluster_peer_verify(
            d, "cluster_obx", ctx.secret, peer, json_get_int64(request, "ts", 0),
            obx_text(peer.member_id, oid, cmid, dst, cap_rate, kind, age, bytes.size(), hash, shadow)))
        return;
    station_manager *sm = cluster_store(d);
    station_manager_cluster_seen(sm, peer.member_id, station_manager_cluster_now_ms());
    lease_refresh(d);
    const int64_t created = platform_wall_ms() - age;
    if (shadow) {
        cluster_shadow_item s{};
        std::snprintf(s.origin_member, sizeof s.origin_member, "%s", peer.member_id);
        s.origin_id = oid;
        s.client_msg_id = cmid;
        s.dst = dst;
        s.cap_rate = cap_rate;
        s.kind = kind;
        s.created_ms = created;
        s.body = bytes.data();
        s.body_len = int32_t(bytes.size());
        const bool kept = station_manager_cluster_shadow_put(sm, &s);
        ctl_log_event(kept ? CTL_INFO : CTL_WARN, CTL_CAT_GENERAL, "cluster_obx_shadow_held",
                      {ctl_kv::str("om", peer.member_id), ctl_kv::num("oid", oid), ctl_kv::num("len", len),
                       ctl_kv::flag("ok", kept)});
        if (!kept) return send_error_code(d, "cluster_obx_busy", "cluster_obx: could not keep the shadow copy");
    } else {
        int inserted = 0;
        const int64_t id =
            station_manager_outbox_adopt_insert(sm, cmid, dst, cap_rate, bytes.data(), bytes.size(), kind,
                                                created, peer.member_id, oid, &inserted);
        if (id <= 0) {
            ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_obx_adopt_failed",
                          {ctl_kv::str("om", peer.member_id), ctl_kv::num("oid", oid)});
            return send_error_code(d, "cluster_obx_busy", "cluster_obx: could not adopt the row");
        }
        if (inserted) {
            const char *drive = drive_row(d, id, dst, cap_rate, bytes.data(), bytes.size(), kind);
            ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_obx_adopted",
                          {ctl_kv::str("om", peer.member_id), ctl_kv::num("oid", oid), ctl_kv::num("id", id),
                           ctl_kv::str("drive", drive)});
        }
    }
    cluster_sig sig;
    if (!cluster_sign(d, ctx.secret, peer.member_id, obx_answer_text(ctx.member_id, oid, peer.mac), &sig))
        return command_send_error(d, "cluster_obx: signing failed");
    ReplyObject r;
    r.str("type", "obx_ok").str("member_id", ctx.member_id).num("ts", sig.ts).str("mac", sig.mac);
    command_send_response(d, r.text());
}

void cluster_handle_obx_release(zevrad_daemon *d, const char *request, arena *) {
    cluster_state *c = cluster_of(d);
    if (!c) return command_send_error(d, "cluster unavailable");
    cluster_peer_ctx ctx;
    {
        lock g(c->mu);
        if (!c->in_cluster) return send_error_code(d, "cluster_not_member", "not in a cluster");
        std::memcpy(ctx.secret, c->secret, 32);
    }
    cluster_peer_sender peer;
    const bool has = cluster_peer_sender_read(request, &peer);
    const int64_t oid = json_get_int64(request, "oid", 0);
    if (!has || oid <= 0) return send_error_code(d, "cluster_bad_request", "cluster_obx_release: missing fields");
    if (!cluster_peer_verify(d, "cluster_obx_release", ctx.secret, peer, json_get_int64(request, "ts", 0),
                             release_text(peer.member_id, oid)))
        return;
    const bool had = station_manager_cluster_shadow_delete(cluster_store(d), peer.member_id, oid);
    ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_obx_shadow_dropped",
                  {ctl_kv::str("om", peer.member_id), ctl_kv::num("oid", oid), ctl_kv::flag("had", had)});
    ReplyObject r;
    r.str("type", "obx_release_ok").flag("had", had);
    command_send_response(d, r.text());
}

int cluster_adopt_departed(zevrad_daemon *d, const char *member_id) {
    cluster_state *c = cluster_of(d);
    station_manager *sm = cluster_store(d);
    if (!c || !member_id || !member_id[0] || !sm || !d->loop) return 0;
    std::unique_ptr<arena, void (*)(arena *)> a(arena_create(1 << 20), arena_destroy);
    if (!a) return 0;
    cluster_shadow_item rows[ADOPT_BATCH];
    const int n = station_manager_cluster_shadow_fetch(sm, member_id, a.get(), rows, ADOPT_BATCH);
    if (n <= 0) return 0;
    char by[17] = {};
    {
        lock g(c->mu);
        if (c->in_cluster && c->identity) std::memcpy(by, c->member_id, sizeof by);
    }
    int count = 0;
    for (int i = 0; i < n; i++) {
        const cluster_shadow_item &s = rows[i];
        int inserted = 0;
        const int64_t id = station_manager_outbox_adopt_insert(
            sm, s.client_msg_id, s.dst ? s.dst : "", s.cap_rate, s.body, size_t(s.body_len), s.kind, s.created_ms,
            s.origin_member, s.origin_id, &inserted);
        if (id <= 0) {
            ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_obx_adopt_failed",
                          {ctl_kv::str("om", s.origin_member), ctl_kv::num("oid", s.origin_id)});
            continue;
        }
        const char *drive =
            inserted ? drive_row(d, id, s.dst ? s.dst : "", s.cap_rate, s.body, size_t(s.body_len), s.kind) : "held";
        ReplyObject o;
        o.str("om", s.origin_member).num("oid", s.origin_id).str("by", by);
        if (o.text() && std::strlen(o.text()) < 160) station_manager_journal_append(sm, "obx_adopted", o.text());
        station_manager_cluster_shadow_delete(sm, s.origin_member, s.origin_id);
        ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_obx_adopted_origin",
                      {ctl_kv::str("om", s.origin_member), ctl_kv::num("oid", s.origin_id), ctl_kv::num("id", id),
                       ctl_kv::str("drive", drive)});
        count++;
    }
    return count;
}

void cluster_obx_journal_apply(zevrad_daemon *d, const char *kind, const char *detail) {
    const bool adopted = std::strcmp(kind, "obx_adopted") == 0;
    if (!adopted && std::strcmp(kind, "obx_result") != 0) return;
    char om[17] = {}, own[17] = {};
    json_get_string_key_strict(detail, "om", om, sizeof om);
    const int64_t oid = json_get_int64(detail, "oid", 0);
    if (!om[0] || oid <= 0) return;
    station_manager *sm = cluster_store(d);
    station_manager_cluster_shadow_delete(sm, om, oid);
    cluster_our_member_id(d, own, sizeof own);
    if (!own[0] || std::strcmp(om, own) != 0) return;
    if (adopted) {
        char by[17] = {};
        json_get_string_key_strict(detail, "by", by, sizeof by);
        const std::string why = cluster_fmt("adopted by %s while we were away", by);
        if (!station_manager_outbox_cede(sm, oid, by, why.c_str())) return;
        udp_server_publish_tx_status(cluster_server(d), uint64_t(oid), "transferred", why.c_str());
        ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "mail_obx_ceded", {ctl_kv::str("by", by), ctl_kv::num("oid", oid)});
        return;
    }
    // Only the three final states a carrier reports are taken as they are; anything else counts
    // as expired rather than storing an unknown state number.
    const int st = json_get_int(detail, "st", 0);
    const int32_t state = st == OUTBOX_SENT || st == OUTBOX_FAILED || st == OUTBOX_DEPOSITED ? st : OUTBOX_EXPIRED;
    const char *text = state == OUTBOX_SENT        ? "completed by cluster member"
                       : state == OUTBOX_DEPOSITED ? "completed by cluster member"
                       : state == OUTBOX_FAILED    ? "cluster member could not deliver"
                                                   : "cluster member: delivery unconfirmed";
    if (station_manager_outbox_mirror_result(sm, oid, state, text))
        ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "mail_obx_result_mirrored",
                      {ctl_kv::num("oid", oid), ctl_kv::num("st", state)});
}
