// Mail-server work through a gateway member: a member without its own live mail-server link
// forwards a mail deposit to a member that has one, and reads the mailbox (check, fetch,
// delivered) through it. The calls run on the caller's job thread; the gateway deposits and
// answers reads from its own job thread (reads through a reply ticket) with its own mail-server
// link. A gateway that cannot reach its mail server answers a deposit with "cluster_dep_busy",
// and the forwarder keeps custody.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "common/platform.h"
#include "daemon/cluster/cluster_auth.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"

namespace {

using lock = std::lock_guard<std::recursive_mutex>;
constexpr int DEP_CALL_MS = 1500;
constexpr int CMS_CALL_MS = 4000;
constexpr size_t CMS_ANSWER_CAP = 65536;

std::string dep_text(const char *member_id, const char *sender, unsigned crc16, long long len, const char *hash) {
    return cluster_fmt("%s\ndep\n%s\n%u\n%lld\n%s", member_id, sender, crc16, len, hash);
}
std::string dep_answer_text(const char *member_id, unsigned crc16, const char *request_mac) {
    return cluster_fmt("%s\ndep_resp\n%u\n%s", member_id, crc16, request_mac);
}
std::string cms_text(const char *member_id, const std::string &n, const char *op, const std::string &args) {
    char h[65];
    cluster_sha256_hex(args.data(), args.size(), h);
    return cluster_fmt("%s\ncms\n%s\n%s\n%s", member_id, n.c_str(), op, h);
}
std::string cms_answer_text(const char *member_id, const std::string &n, const std::string &result) {
    char h[65];
    cluster_sha256_hex(result.data(), result.size(), h);
    return cluster_fmt("%s\ncms_resp\n%s\n%s", member_id, n.c_str(), h);
}

struct dep_job {
    char member[17] = {};
    char sender[11] = {};
    uint16_t crc16 = 0;
    std::vector<uint8_t> blob;
};

bool dep_attempt(zevrad_daemon *d, const cluster_peer_ctx &ctx, const cluster_member_record &to, const dep_job &j,
                 const char *hash, const std::string &b64) {
    cluster_sig sig;
    if (!cluster_sign(d, ctx.secret, to.member_id,
                      dep_text(ctx.member_id, j.sender, j.crc16, (long long)j.blob.size(), hash), &sig))
        return false;
    ReplyObject req;
    cluster_request_begin(req, d, "cluster_dep", ctx.member_id, sig)
        .str("sender", j.sender)
        .num("crc16", j.crc16)
        .num("len", int64_t(j.blob.size()))
        .str("blob", b64.c_str());
    std::string answer;
    if (!req.text() || !cluster_rpc(to.host, to.port, req.text(), &answer, 512, DEP_CALL_MS)) return false;
    const char *a = answer.c_str();
    char type[16] = {}, member_id[17] = {}, amac[17] = {};
    json_get_string_key_strict(a, "type", type, sizeof type);
    return std::strcmp(type, "dep_ok") == 0 &&
           json_get_string_key_strict(a, "member_id", member_id, sizeof member_id) &&
           json_get_string_key_strict(a, "mac", amac, sizeof amac) &&
           cluster_answer_verify(d, ctx.secret, member_id, json_get_int64(a, "ts", 0), amac,
                                 dep_answer_text(member_id, j.crc16, sig.mac)) == 0;
}

void dep_send_job_run(zevrad_daemon *d, const dep_job &j) {
    cluster_peer_ctx ctx;
    if (!cluster_job_begin(d, &ctx)) return;
    cluster_member_record to{};
    if (!cluster_member_address(d, j.member, &to)) {
        ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_dep_no_member", {ctl_kv::str("member", j.member)});
        return;
    }
    char hash[65];
    cluster_sha256_hex(j.blob.data(), j.blob.size(), hash);
    const std::string b64 = cluster_b64(j.blob.data(), j.blob.size());
    bool sent = false;
    // Each attempt is signed afresh: a retry after a lost answer is not refused as a replay (the
    // gateway answers a repeated deposit without depositing twice).
    for (int attempt = 0; attempt < 2 && !sent && !b64.empty(); attempt++) sent = dep_attempt(d, ctx, to, j, hash, b64);
    ctl_log_event(sent ? CTL_INFO : CTL_WARN, CTL_CAT_GENERAL, sent ? "cluster_dep_sent" : "cluster_dep_send_failed",
                  {ctl_kv::str("member", j.member), ctl_kv::num("crc16", j.crc16)});
}

struct cms_serve {
    reply_ticket ticket{};
    cluster_peer_ctx ctx;
    std::string caller, nonce, op, args;  // caller: the member that asked
};

void cms_resp_send(zevrad_daemon *d, const cms_serve &s, const std::string &result) {
    cluster_sig sig;
    if (!cluster_sign(d, s.ctx.secret, s.caller.c_str(), cms_answer_text(s.ctx.member_id, s.nonce, result),
                      &sig))
        return;
    ReplyObject r;
    r.str("type", "cms_resp")
        .str("member_id", s.ctx.member_id)
        .num("ts", sig.ts)
        .str("mac", sig.mac)
        .str("result", result.c_str());
    udp_server_send_response_ticket(cluster_server(d), &s.ticket, r.text());
}

// The gateway's read step, with its own mail-server link.
std::string cms_result(zevrad_daemon *d, const std::string &op, const std::string &args) {
    if (!cluster_running(d)) return "{\"ok\":false,\"code\":\"cms_unavailable\"}";
    mail_gateway *mail = cluster_mail_link(d);
    std::vector<char> out(CMS_ANSWER_CAP);
    if (!mail || mailgw_cms_serve(mail, op.c_str(), args.c_str(), out.data(), out.size()) != 1)
        return "{\"ok\":false,\"code\":\"cms_unsupported_op\"}";
    return out.data();
}

// A deposit made here for another member; its outcome goes back through the journal.
void deposit_job_run(zevrad_daemon *d, const std::string &om, const std::string &sender, uint16_t crc16,
                     const std::vector<uint8_t> &blob) {
    mail_gateway *mail = cluster_mail_link(d);
    int fresh = 0, boxes = 0;
    const bool ok =
        mail && mailgw_deposit(mail, sender.c_str(), blob.data(), blob.size(), crc16, &fresh, &boxes);
    ReplyObject o;
    o.str("om", om.c_str()).str("sender", sender.c_str()).num("crc", crc16).flag("ok", ok).num("newc", fresh);
    if (o.text()) station_manager_journal_append(cluster_store(d), "dep_result", o.text());
    ctl_log_event(ok ? CTL_INFO : CTL_WARN, CTL_CAT_GENERAL,
                  ok ? "cluster_dep_deposited" : "cluster_dep_deposit_failed",
                  {ctl_kv::str("om", om.c_str()), ctl_kv::num("crc16", crc16), ctl_kv::num("new", fresh)});
}

// Whether the same member, sender and CRC-16 was deposited here within the last 10 minutes
// (a retry after a lost answer); records it when not. Under the mutex.
bool dep_repeat_locked(cluster_state *c, const char *om, const char *sender, uint16_t crc16, int64_t now) {
    for (const cluster_dep_recent &r : c->deposits)
        if (r.wall_ms && now - r.wall_ms <= CLUSTER_DEP_REPEAT_MS && r.crc16 == crc16 &&
            std::strcmp(r.om, om) == 0 && std::strcmp(r.sender, sender) == 0)
            return true;
    cluster_dep_recent &r = c->deposits[c->deposits_next++ % CLUSTER_DEP_RECENT_MAX];
    std::snprintf(r.om, sizeof r.om, "%s", om);
    std::snprintf(r.sender, sizeof r.sender, "%s", sender);
    r.crc16 = crc16;
    r.wall_ms = now;
    return false;
}

}  // namespace

void cluster_dep_send(zevrad_daemon *d, const char *member_id, const char *sender, unsigned crc16,
                      const uint8_t *blob, size_t len) {
    cluster_state *c = cluster_of(d);
    if (!c || !member_id || !member_id[0] || !sender || !blob || len == 0 || len > CLUSTER_BACKHAUL_MAX) return;
    dep_job j;
    std::snprintf(j.member, sizeof j.member, "%.16s", member_id);
    std::snprintf(j.sender, sizeof j.sender, "%s", sender);
    j.crc16 = uint16_t(crc16);
    j.blob.assign(blob, blob + len);
    lock g(c->mu);
    if (!c->in_cluster) return;
    cluster_jobs_post(c->jobs, 0, [d, j] { dep_send_job_run(d, j); });
}

void cluster_handle_dep(zevrad_daemon *d, const char *request, arena *) {
    cluster_peer_ctx ctx;
    if (!cluster_peer_begin(d, &ctx)) return;
    cluster_peer_sender peer;
    char sender[16] = {};
    const json_value blob = json_member(request, "blob");
    const bool has = cluster_peer_sender_read(request, &peer) &&
                     json_get_string_key_strict(request, "sender", sender, sizeof sender) &&
                     blob.kind == JSON_KIND_STRING;
    const int64_t len = json_get_int64(request, "len", 0);
    if (!has || len <= 0) return send_error_code(d, "cluster_bad_request", "cluster_dep: missing fields");
    if (len > int64_t(CLUSTER_BACKHAUL_MAX))
        return send_error_code(d, "cluster_dep_toobig", "cluster_dep: blob exceeds the bulk ceiling");
    std::vector<uint8_t> bytes(size_t(len) + 3);
    if (base64_decode(blob.begin, blob.len, bytes.data(), bytes.size()) != len)
        return send_error_code(d, "cluster_bad_request", "cluster_dep: blob length mismatch");
    char hash[65];
    cluster_sha256_hex(bytes.data(), size_t(len), hash);
    const unsigned crc16 = unsigned(uint16_t(json_get_int64(request, "crc16", 0)));
    if (!cluster_peer_verify(d, "cluster_dep", ctx.secret, peer, json_get_int64(request, "ts", 0),
                             dep_text(peer.member_id, sender, crc16, (long long)len, hash)))
        return;
    station_manager_cluster_seen(cluster_store(d), peer.member_id, station_manager_cluster_now_ms());
    lease_refresh(d);
    cluster_state *c = cluster_of(d);
    mail_gateway *mail = cluster_mail_link(d);
    bool started = false;
    if (mail && mailgw_online(mail)) {
        lock g(c->mu);
        if (dep_repeat_locked(c, peer.member_id, sender, uint16_t(crc16), platform_wall_ms())) {
            started = true;
            ctl_log_event(CTL_INFO, CTL_CAT_GENERAL, "cluster_dep_repeat",
                          {ctl_kv::str("om", peer.member_id), ctl_kv::num("crc16", crc16)});
        } else {
            bytes.resize(size_t(len));
            started = cluster_jobs_post(
                c->jobs, 0,
                [d, om = std::string(peer.member_id), snd = std::string(sender), crc = uint16_t(crc16),
                 blob = std::move(bytes)] { deposit_job_run(d, om, snd, crc, blob); });
            if (!started) c->deposits[(c->deposits_next - 1) % CLUSTER_DEP_RECENT_MAX] = cluster_dep_recent{};
        }
    }
    if (!started) {
        // The forwarder is told so and keeps custody.
        ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_dep_deposit_unstarted",
                      {ctl_kv::str("om", peer.member_id), ctl_kv::num("crc16", crc16)});
        return send_error_code(d, "cluster_dep_busy",
                               "cluster_dep: this member cannot reach the mail server now");
    }
    cluster_sig sig;
    if (!cluster_sign(d, ctx.secret, peer.member_id, dep_answer_text(ctx.member_id, crc16, peer.mac), &sig))
        return command_send_error(d, "cluster_dep: signing failed");
    ReplyObject r;
    r.str("type", "dep_ok").str("member_id", ctx.member_id).num("ts", sig.ts).str("mac", sig.mac);
    command_send_response(d, r.text());
}

bool cluster_cms_call(zevrad_daemon *d, const char *member_id, const char *op, const char *args, char *out,
                      size_t cap) {
    cluster_state *c = cluster_of(d);
    cluster_peer_ctx ctx;
    if (!c || !member_id || !member_id[0] || !op || !args || !out || cap == 0 || !cluster_job_begin(d, &ctx))
        return false;
    cluster_member_record to{};
    if (!cluster_member_address(d, member_id, &to)) return false;
    const std::string nonce = cluster_exchange_nonce();
    cluster_sig sig;
    if (!cluster_sign(d, ctx.secret, to.member_id, cms_text(ctx.member_id, nonce, op, args), &sig))
        return false;
    ReplyObject req;
    cluster_request_begin(req, d, "cluster_cms", ctx.member_id, sig)
        .str("n", nonce.c_str())
        .str("op", op)
        .str("args", args);
    std::string answer;
    if (!req.text() || !cluster_rpc(to.host, to.port, req.text(), &answer, CMS_ANSWER_CAP, CMS_CALL_MS)) return false;
    const char *a = answer.c_str();
    char type[16] = {}, from[17] = {}, amac[17] = {};
    json_get_string_key_strict(a, "type", type, sizeof type);
    const json_value res = json_member(a, "result");
    if (std::strcmp(type, "cms_resp") != 0 || !json_get_string_key_strict(a, "member_id", from, sizeof from) ||
        !json_get_string_key_strict(a, "mac", amac, sizeof amac) || res.kind != JSON_KIND_STRING)
        return false;
    const std::string result = json_string_text(res);
    if (cluster_answer_verify(d, ctx.secret, from, json_get_int64(a, "ts", 0), amac,
                              cms_answer_text(from, nonce, result)) != 0 ||
        result.size() + 1 > cap)
        return false;
    std::memcpy(out, result.c_str(), result.size() + 1);
    station_manager_cluster_seen(cluster_store(d), member_id, station_manager_cluster_now_ms());
    lease_refresh(d);
    return true;
}

void cluster_handle_cms(zevrad_daemon *d, const char *request, arena *) {
    cms_serve s;
    if (!cluster_peer_begin(d, &s.ctx)) return;
    cluster_peer_sender peer;
    char n[33] = {}, op[33] = {};
    const json_value args = json_member(request, "args");
    const bool has =
        cluster_peer_sender_read(request, &peer) && json_get_string_key_strict(request, "n", n, sizeof n) &&
        json_get_string_key_strict(request, "op", op, sizeof op) && args.kind == JSON_KIND_STRING;
    if (!has) return send_error_code(d, "cluster_bad_request", "cluster_cms: missing fields");
    s.caller = peer.member_id;
    s.nonce = n;
    s.op = op;
    s.args = json_string_text(args);
    if (!cluster_peer_verify(d, "cluster_cms", s.ctx.secret, peer, json_get_int64(request, "ts", 0),
                             cms_text(peer.member_id, s.nonce, op, s.args)))
        return;
    station_manager_cluster_seen(cluster_store(d), peer.member_id, station_manager_cluster_now_ms());
    lease_refresh(d);
    if (!udp_server_capture_reply_ticket(cluster_server(d), &s.ticket))
        return command_send_error(d, "cluster_cms: could not capture reply ticket");
    cluster_state *c = cluster_of(d);
    auto serve = std::make_shared<cms_serve>();
    *serve = s;
    bool queued;
    {
        lock g(c->mu);
        queued = cluster_jobs_post(
            c->jobs, 0, [d, serve] { cms_resp_send(d, *serve, cms_result(d, serve->op, serve->args)); });
    }
    if (!queued) cms_resp_send(d, s, "{\"ok\":false,\"code\":\"cms_unavailable\"}");
}
