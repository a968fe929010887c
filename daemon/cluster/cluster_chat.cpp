// Station chat across the cluster: a line typed here goes to every other member in one signed
// call each (fire and forget, on the job thread); a member merges what it receives by origin and
// sequence, so a line that also rides a ping appears once.
#include <cstdio>
#include <cstring>

#include "common/json.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_reply.h"
#include "daemon/stationdb/cluster_members.h"

namespace {

// Each member in turn may take this long, because the calls run one after another on the job
// thread.
constexpr int CHAT_CALL_MS = 800;
constexpr size_t CHAT_ANSWER_CAP = 512;

// The text holds no addressee; cluster_sign gets that separately, so one text serves all members
// while each signature is made for one.
std::string chat_text(const char *member_id, const char *digest) {
    return cluster_fmt("%s\nchat\n%s", member_id, digest);
}

// Checks membership again, since the daemon may have left the cluster between queuing and running.
// Secret and member id are copied under one lock so that they belong together, and the mutex is
// free again before the network calls.
void chat_push_job_run(zevrad_daemon *d, const cluster_chat_wire &line) {
    cluster_state *c = cluster_of(d);
    if (!c || !cluster_running(d)) return;
    cluster_peer_ctx ctx;
    {
        std::lock_guard<std::recursive_mutex> g(c->mu);
        if (!c->in_cluster) return;
        std::memcpy(ctx.secret, c->secret, 32);
        std::memcpy(ctx.member_id, c->member_id, sizeof ctx.member_id);
    }
    char digest[65];
    chat_digest_hex(&line, 1, digest);
    const std::string text = chat_text(ctx.member_id, digest);
    cluster_member_record rows[CLUSTER_TRACK_MAX];
    const int n = station_manager_cluster_members(cluster_store(d), rows, CLUSTER_TRACK_MAX);
    std::string answer;
    // Each member gets a call of its own, signed for it alone.
    for (int i = 0; i < n; i++) {
        // Skips our own row and members without a usable address; they get no later retry from
        // here.
        if (std::strcmp(rows[i].member_id, ctx.member_id) == 0 || !rows[i].host[0] || rows[i].port <= 0)
            continue;
        cluster_sig sig;
        if (!cluster_sign(d, ctx.secret, rows[i].member_id, text, &sig)) continue;
        ReplyArray lines;
        ReplyObject req;
        cluster_request_begin(req, d, "cluster_chat", ctx.member_id, sig)
            .raw("lines", chat_lines_json(lines, &line, 1));
        // The answer is not looked at, and a failed call does not stop the loop.
        if (req.text())
            cluster_rpc(rows[i].host, rows[i].port, req.text(), &answer, CHAT_ANSWER_CAP, CHAT_CALL_MS);
    }
}

}  // namespace

// A line without an origin is dropped, as merging goes by origin and sequence.
void cluster_chat_fanout(zevrad_daemon *d, const char *from, const char *text, long long ms, const char *origin,
                         unsigned seq) {
    cluster_state *c = cluster_of(d);
    if (!c || !origin || !origin[0]) return;
    {
        std::lock_guard<std::recursive_mutex> g(c->mu);
        if (!c->in_cluster) return;
    }
    cluster_chat_wire line;
    // Fields are cut to their buffers before the digest is taken, so the signature covers the line
    // as it is sent.
    std::snprintf(line.origin, sizeof line.origin, "%.16s", origin);
    line.seq = seq;
    std::snprintf(line.from, sizeof line.from, "%s", from ? from : "");
    line.ms = ms;
    std::snprintf(line.text, sizeof line.text, "%s", text ? text : "");
    std::lock_guard<std::recursive_mutex> g(c->mu);
    cluster_jobs_post(c->jobs, 0, [d, line] { chat_push_job_run(d, line); });
}

void cluster_handle_chat(zevrad_daemon *d, const char *request, arena *) {
    cluster_peer_ctx ctx;
    if (!cluster_peer_begin(d, &ctx)) return;
    cluster_peer_sender peer;
    const bool has = cluster_peer_sender_read(request, &peer);
    if (!has) return send_error_code(d, "cluster_bad_request", "cluster_chat: missing fields");
    chat_parse got;
    // The lines are parsed before the check because the signature covers a digest recomputed from
    // them; chat_merge must stay below the check, so that nothing unverified is merged.
    json_foreach_array_object(request, "lines", chat_parse_cb, &got);
    char digest[65];
    chat_digest_hex(got.lines, got.n, digest);
    if (!cluster_peer_verify(d, "cluster_chat", ctx.secret, peer, json_get_int64(request, "ts", 0),
                             chat_text(peer.member_id, digest)))
        return;
    chat_merge(d, got);
    lease_refresh(d);
    command_send_success(d, "cluster_chat_ok", "merged");
}
