// The ping cycle: every member pings the others in turn on the job thread; ping and pong carry
// each side's advertised facts and newest station chat lines, a good pong is followed by a pull
// of the journal; then the lease horizon, the liveness notices and the state event. The pinged
// side answers on the control server thread.
#include <cstdio>
#include <cstring>

#include "common/json.h"
#include "common/platform.h"
#include "daemon/cluster/cluster_auth.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/seats.h"
#include "daemon/control/udp_server.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/station_manager.h"

namespace {

using lock = std::lock_guard<std::recursive_mutex>;
// Must not exceed the 8 lines that chat_digest_hex covers, or further lines would travel outside
// the signed text.
constexpr int RIDE_MAX = CLUSTER_CHAT_LINES;

struct own_facts {
    char profile[8] = {};
    int64_t dial_hz = 0;
    int gw = 0;
};

// Taken once per ping or pong and kept in own_signed, so that the signed text and the sent fields
// show the same values even if the station changes meanwhile.
own_facts facts_of(zevrad_daemon *d) {
    own_facts f;
    station_manager_get_link_context(cluster_store(d), f.profile, sizeof f.profile, &f.dial_hz);
    f.gw = cluster_gateway_ready(d) ? 1 : 0;
    return f;
}

// The newest lines that carry an origin, of the newest 100; at most 8, oldest first.
int chat_ride_collect(zevrad_daemon *d, cluster_chat_wire out[RIDE_MAX]) {
    // The job thread and the control server thread both collect lines, so each has its own ring.
    static thread_local seat_chat_line ring[SEAT_CHAT_LINES];
    const int n = seat_chat_recent(d, ring, SEAT_CHAT_LINES);
    int picked[RIDE_MAX], count = 0;
    // Walks back from the newest line, then the second loop reverses the picks. With five lines
    // and origins on 1, 3 and 4, picked becomes 4, 3, 1 and the output runs 1, 3, 4.
    for (int i = n - 1; i >= 0 && count < RIDE_MAX; i--)
        if (ring[i].origin_member[0]) picked[count++] = i;
    for (int k = 0; k < count; k++) {
        const seat_chat_line &l = ring[picked[count - 1 - k]];
        cluster_chat_wire &w = out[k];
        std::snprintf(w.origin, sizeof w.origin, "%s", l.origin_member);
        w.seq = uint32_t(l.origin_seq);
        std::snprintf(w.from, sizeof w.from, "%s", l.from);
        w.ms = l.ms;
        std::snprintf(w.text, sizeof w.text, "%s", l.text);
    }
    return count;
}

// The text that the code of a ping or pong covers. Signer and verifier both build it here, so a
// change of field or order breaks exchanges with members that lack the change. The leading word
// keeps the code of a ping from passing as that of a pong, and the digest stands in for the chat
// lines.
std::string ping_text(const char *word, const char *member_id, const char *label, int port, const char *profile,
                      int64_t dial_hz, int gw, const char *digest) {
    return cluster_fmt("%s\n%s\n%s\n%d\n%s\n%lld\n%d\n%s", word, member_id, label, port, profile,
                       static_cast<long long>(dial_hz), gw, digest);
}

// Call it with c->mu held. It returns the member's slot, else the first free one, else null when
// the table is full. The whole table is searched before a free slot is used, so a gap ahead of the
// member cannot give it a second entry. An empty id tells the caller that the slot is new.
cluster_track *track_slot(cluster_track *table, const char *id) {
    cluster_track *empty = nullptr;
    for (int i = 0; i < CLUSTER_TRACK_MAX; i++) {
        if (table[i].id[0] && std::strcmp(table[i].id, id) == 0) return &table[i];
        if (!table[i].id[0] && !empty) empty = &table[i];
    }
    return empty;
}

// One good exchange clears the count, which ping_one reads to decide how often to try. With a full
// table the outcome is dropped and the member is simply tried on each cycle.
void record_ping(cluster_state *c, const char *id, bool good) {
    lock g(c->mu);
    cluster_track *slot = track_slot(c->fails, id);
    if (!slot) return;
    std::snprintf(slot->id, sizeof slot->id, "%.16s", id);
    slot->fails = good ? 0 : slot->fails + 1;
}

// This member's side of a ping or pong: its facts, its ride lines and the code over them.
struct own_signed {
    own_facts f;
    int port = 0;
    cluster_chat_wire ride[RIDE_MAX];
    int n = 0;
    cluster_sig sig;
    ReplyArray lines;
};

// Signs this member's side for the member to (the pinged member, or the pinger answered).
bool sign_own(zevrad_daemon *d, const cluster_peer_ctx &ctx, const char *word, const char *to,
              own_signed *o) {
    // Lines and facts are gathered once into o, signed, and later sent by add_own from the same o.
    // Call this before add_own; gathering them again for the answer could send values the code
    // does not cover.
    o->n = chat_ride_collect(d, o->ride);
    char digest[65];
    chat_digest_hex(o->ride, o->n, digest);
    o->f = facts_of(d);
    o->port = cluster_control_port(d);
    const std::string text =
        ping_text(word, ctx.member_id, ctx.label, o->port, o->f.profile, o->f.dial_hz, o->f.gw, digest);
    return cluster_sign(d, ctx.secret, to, text, &o->sig);
}

// The advertised facts of a ping or pong, after its envelope.
void add_own(ReplyObject &r, const cluster_peer_ctx &ctx, own_signed &o) {
    // The fields here are those ping_text covers, so the two must change together, along with both
    // readers. The gateway flag is signed as 0 or 1 but sent as a boolean, and the readers turn it
    // back into a number first.
    r.str("label", ctx.label)
        .num("port", o.port)
        .str("profile", o.f.profile)
        .num("dial_hz", o.f.dial_hz)
        .flag("gw", o.f.gw != 0)
        .raw("lines", chat_lines_json(o.lines, o.ride, o.n));
}

// A member heard from in an authenticated exchange: its row, last seen and gateway flag; the lease.
void member_heard(zevrad_daemon *d, const cluster_member_record &r) {
    // Call it only once the member's code has been verified. It runs for pings received as well as
    // pongs received, so contact in either direction renews the lease.
    station_manager *sm = cluster_store(d);
    const int64_t now = station_manager_cluster_now_ms();
    station_manager_cluster_upsert(sm, &r, now);
    station_manager_cluster_seen(sm, r.member_id, now);
    station_manager_cluster_set_gw(sm, r.member_id, r.gw);
    lease_refresh(d);
}

// One exchange with one member. Each attempt ends in record_ping as good or failed, while a ping
// skipped for back-off or for the once-a-second rule leaves the count alone.
void ping_one(zevrad_daemon *d, const cluster_peer_ctx &ctx, const cluster_member_record &row, int cycle) {
    cluster_state *c = cluster_of(d);
    {
        lock g(c->mu);
        cluster_track *slot = track_slot(c->fails, row.member_id);
        const int fails = slot && slot->id[0] ? slot->fails : 0;
        // After three failures in a row only cycles divisible by 6 try again: a member that fails
        // for the third time in cycle 13 is next called in 18, then 24. This limits the time an
        // unreachable member takes from the others, which wait their turn on the same thread.
        if (fails >= 3 && cycle % 6 != 0) return;
        // A call carries the whole second of real time it was signed in, and the member refuses
        // the same call twice in one second as a repeat: on the sample clock, which may run many
        // times faster than real time, the next cycle can come within that second, and its ping
        // would fail (and the pull after it never come). It waits for the next second instead.
        const int64_t second = platform_real_wall_ms() / 1000;
        if (slot && slot->id[0] && slot->pinged_s == second) return;
        // The second is noted before the call, so a failed attempt uses it up as well. Without a
        // slot the ping goes out with neither limit applied.
        if (slot) {
            std::snprintf(slot->id, sizeof slot->id, "%.16s", row.member_id);
            slot->pinged_s = second;
        }
    }
    // The lock is released by now. The call can wait up to CLUSTER_RPC_MS, and the control server
    // thread needs the same lock to answer pings from other members meanwhile.
    own_signed own;
    if (!sign_own(d, ctx, "ping", row.member_id, &own)) return record_ping(c, row.member_id, false);
    ReplyObject req;
    cluster_request_begin(req, d, "cluster_ping", ctx.member_id, own.sig);
    add_own(req, ctx, own);
    std::string answer;
    const char *req_text = req.text();
    if (!req_text || !cluster_rpc(row.host, row.port, req_text, &answer, CLUSTER_ANSWER_CAP, CLUSTER_RPC_MS))
        return record_ping(c, row.member_id, false);
    const char *a = answer.c_str();
    char type[24] = {}, member_id[17] = {}, label[33] = {}, amac[17] = {}, profile[8] = {};
    json_get_string_key_strict(a, "type", type, sizeof type);
    const bool has = json_get_string_key_strict(a, "member_id", member_id, sizeof member_id) &&
                     json_get_string_key_strict(a, "label", label, sizeof label) &&
                     json_get_string_key_strict(a, "mac", amac, sizeof amac);
    // An error answer from the member has another type and ends here as a failed ping.
    if (std::strcmp(type, "cluster_pong") != 0 || !has) return record_ping(c, row.member_id, false);
    // The profile may be absent. It then enters the text as empty, which verifies only if the
    // member signed it empty.
    json_get_string_key_strict(a, "profile", profile, sizeof profile);
    chat_parse got;
    json_foreach_array_object(a, "lines", chat_parse_cb, &got);
    char digest[65];
    chat_digest_hex(got.lines, got.n, digest);
    const int pport = json_get_int(a, "port", 0);
    const int64_t dial = json_get_int64(a, "dial_hz", 0);
    const int gw = json_get_bool(a, "gw", 0) == 1 ? 1 : 0;
    // Rebuilt from the received values alone, so a field altered on the way yields a different
    // text and the check fails.
    const std::string pong = ping_text("pong", member_id, label, pport, profile, dial, gw, digest);
    const int result = cluster_answer_verify(d, ctx.secret, member_id, json_get_int64(a, "ts", 0), amac, pong);
    if (result != 0) {
        ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_pong_bad_mac",
                      {ctl_kv::str("host", row.host), ctl_kv::num("result", result)});
        return record_ping(c, row.member_id, false);
    }
    // Nothing from the answer reaches the chat or the member store before the code has matched, so
    // keep these steps below the check.
    json_foreach_array_object(a, "members", gossip_cb, d);
    chat_merge(d, got);
    cluster_member_record r{};
    std::snprintf(r.member_id, sizeof r.member_id, "%s", member_id);
    std::snprintf(r.label, sizeof r.label, "%s", label);
    std::snprintf(r.profile, sizeof r.profile, "%s", profile);
    // This is the port the member advertises. The row's host stays empty here, because a pong does
    // not carry one.
    r.port = pport;
    r.dial_hz = dial;
    r.gw = gw;
    member_heard(d, r);
    // Uses the address that has just answered, not the advertised port. The ping counts as good
    // whatever comes of the pull.
    journal_pull_from(d, ctx, member_id, row.host, row.port);
    record_ping(c, row.member_id, true);
}

// Acts only when more than lease_ms has passed since the last refresh. With no refresh on record
// there is nothing to measure from, so nothing is purged.
void lease_horizon_check(zevrad_daemon *d) {
    cluster_state *c = cluster_of(d);
    int64_t horizon;
    {
        lock g(c->mu);
        if (!c->leased || c->refreshed_ms < 1 || platform_wall_ms() - c->refreshed_ms <= c->lease_ms) return;
        // Cleared under the lock before the purge, so later cycles do not purge again while the
        // flag stays down.
        c->leased = false;
        horizon = c->lease_ms;
    }
    // Milliseconds become whole hours, rounded down: 259200000 gives 72, and 90 minutes give 1.
    // The purge runs after the lock is released.
    lease_purge_keys(d, horizon / 3600000, "cluster unreachable past lease horizon");
    cluster_publish(d);
}

// Reports changes only. A member seen for the first time is recorded silently, so a start does not
// announce the whole cluster. If it is live, then lost for two cycles, one notice goes out, in the
// second cycle.
void liveness_notices(zevrad_daemon *d, const char *own_id, uint32_t ping_ms) {
    cluster_state *c = cluster_of(d);
    cluster_member_record rows[CLUSTER_TRACK_MAX];
    const int n = station_manager_cluster_members(cluster_store(d), rows, CLUSTER_TRACK_MAX);
    const int64_t now = station_manager_cluster_now_ms();
    for (int i = 0; i < n; i++) {
        const cluster_member_record &r = rows[i];
        if (std::strcmp(r.member_id, own_id) == 0) continue;
        const bool live = cluster_member_live(r, now, ping_ms);
        bool changed = false;
        {
            lock g(c->mu);
            cluster_track *slot = track_slot(c->live, r.member_id);
            // With a full table there is no earlier state to compare with, so this member gets no
            // notices.
            if (!slot) continue;
            // Must be read before the lines below fill in the slot, or a new member would look
            // like a known one whose state had changed.
            const bool seen = slot->known && slot->id[0];
            changed = seen && slot->live != live;
            std::snprintf(slot->id, sizeof slot->id, "%s", r.member_id);
            slot->known = true;
            slot->live = live;
        }
        if (!changed) continue;
        const char *name = r.label[0] ? r.label : r.member_id;
        const std::string msg =
            live ? cluster_fmt("Cluster member '%.32s' can be reached again.", name)
                 : cluster_fmt("Cluster member '%.32s' cannot be reached. Its radio links no longer count and its "
                               "waiting mail will be taken over.",
                               name);
        const char *code = live ? "cluster_member_back" : "cluster_member_lost";
        udp_server_publish_notification(cluster_server(d), 0, live ? 0 : 2, code, msg.c_str());
        ctl_log_event(live ? CTL_INFO : CTL_WARN, CTL_CAT_GENERAL, code, {ctl_kv::str("member", name)});
    }
}

// One round of a loop that posts itself again at its end. The pause therefore starts after the
// work, and a round lasts ping_ms plus the time spent on slow members. Two rounds of the loop do
// not overlap.
void ping_job_run(zevrad_daemon *d) {
    cluster_state *c = cluster_of(d);
    if (!c || !cluster_running(d)) return;
    cluster_peer_ctx ctx;
    int cycle;
    uint32_t ping_ms;
    {
        lock g(c->mu);
        // Having left the cluster ends the loop. Clearing the flag lets ping_loop_arm start a new
        // one after the next join.
        if (!c->in_cluster) {
            c->ping_armed = false;
            return;
        }
        // The whole round uses this snapshot. A change of secret or label during the pings takes
        // effect in the next round.
        std::memcpy(ctx.secret, c->secret, 32);
        std::memcpy(ctx.member_id, c->member_id, sizeof ctx.member_id);
        std::memcpy(ctx.label, c->label, sizeof ctx.label);
        cycle = c->ping_cycle++;
        ping_ms = c->ping_ms;
    }
    cluster_member_record rows[CLUSTER_TRACK_MAX];
    const int n = station_manager_cluster_members(cluster_store(d), rows, CLUSTER_TRACK_MAX);
    for (int i = 0; i < n; i++)
        if (std::strcmp(rows[i].member_id, ctx.member_id) != 0 && rows[i].host[0] && rows[i].port >= 1)
            ping_one(d, ctx, rows[i], cycle);
    // Both checks come after the pings, so a pong from this round has already renewed the lease
    // and the last-seen time they look at.
    lease_horizon_check(d);
    liveness_notices(d, ctx.member_id, ping_ms);
    // The periodic state event is skipped when nobody subscribes to it.
    if (udp_server_has_subscribers(cluster_server(d), "cluster")) cluster_publish(d);
    lock g(c->mu);
    // Membership may have changed during the pings, so it is tested again. The post comes last in
    // the chain, so nothing is queued unless the rest holds. Test, post and clearing the flag
    // share one lock, which keeps ping_loop_arm from starting a second loop in between.
    const bool again = c->ping_armed && c->in_cluster && cluster_running(d) &&
                       cluster_jobs_post(c->jobs, ping_ms, [d] { ping_job_run(d); });
    if (!again) c->ping_armed = false;
}

}  // namespace

// The keys must match those chat_parse_cb reads, and the order of lines must stay as given,
// because the digest depends on it.
const char *chat_lines_json(ReplyArray &arr, const cluster_chat_wire *lines, int n) {
    for (int i = 0; i < n; i++) {
        ReplyObject o;
        o.str("o", lines[i].origin).num("q", lines[i].seq).str("f", lines[i].from).num("m", lines[i].ms).str(
            "t", lines[i].text);
        arr.element(o.text());
    }
    return arr.text();
}

// Takes one object of the lines array; objects that do not qualify are dropped without an error.
// The sender's digest still covers a dropped line, so the code of the whole ping or pong then
// fails. A text of 256 bytes passes, one of 257 does not.
void chat_parse_cb(const char *obj, void *ctx) {
    auto *p = static_cast<chat_parse *>(ctx);
    if (p->n >= CLUSTER_CHAT_LINES) return;
    cluster_chat_wire w;
    const json_value o = json_member(obj, "o"), f = json_member(obj, "f"), t = json_member(obj, "t");
    if (o.kind != JSON_KIND_STRING || f.kind != JSON_KIND_STRING || t.kind != JSON_KIND_STRING) return;
    const std::string os = json_string_text(o), fs = json_string_text(f), ts = json_string_text(t);
    if (os.empty() || ts.empty() || ts.size() > 256) return;
    std::snprintf(w.origin, sizeof w.origin, "%s", os.c_str());
    std::snprintf(w.from, sizeof w.from, "%s", fs.c_str());
    std::snprintf(w.text, sizeof w.text, "%s", ts.c_str());
    // A missing number reads as 0, which changes the digest unless the sender's value was 0 as
    // well.
    w.seq = uint32_t(json_get_int64(obj, "q", 0));
    w.ms = json_get_int64(obj, "m", 0);
    p->lines[p->n++] = w;
}

// Call it after the code has been verified. The newest lines ride on ping after ping, so the same
// line arrives many times; only an append that reports success is logged.
void chat_merge(zevrad_daemon *d, const chat_parse &p) {
    for (int i = 0; i < p.n; i++) {
        const cluster_chat_wire &w = p.lines[i];
        if (seat_chat_append(d, 0, w.from, w.text, w.ms, w.origin, int32_t(w.seq), true))
            ctl_log_event(CTL_DEBUG, CTL_CAT_GENERAL, "cluster_chat_merged",
                          {ctl_kv::str("origin", w.origin), ctl_kv::num("seq", w.seq)});
    }
}

// Can be called repeatedly: while a loop is armed it does nothing. The first round is posted with
// a 500 ms delay, later ones with ping_ms.
void ping_loop_arm(zevrad_daemon *d) {
    cluster_state *c = cluster_of(d);
    if (!c) return;
    lock g(c->mu);
    if (!c->in_cluster || c->ping_armed) return;
    // Takes the result of the post, so if the job queue refuses, the flag stays down and a later
    // call can try again.
    c->ping_armed = cluster_jobs_post(c->jobs, 500, [d] { ping_job_run(d); });
}

// The answering side of ping_one. Each path sends one answer: cluster_peer_begin and
// cluster_peer_verify send their own errors, so after a false from them this only returns.
void cluster_handle_ping(zevrad_daemon *d, const char *request, arena *a) {
    cluster_peer_ctx ctx;
    if (!cluster_peer_begin(d, &ctx)) return;
    cluster_peer_sender peer;
    char label[33] = {}, profile[8] = {};
    const bool has = cluster_peer_sender_read(request, &peer) &&
                     json_get_string_key_strict(request, "label", label, sizeof label);
    json_get_string_key_strict(request, "profile", profile, sizeof profile);
    const int port = json_get_int(request, "port", 0);
    const int64_t dial = json_get_int64(request, "dial_hz", 0);
    const int gw = json_get_bool(request, "gw", 0) == 1 ? 1 : 0;
    const int64_t ts = json_get_int64(request, "ts", 0);
    // Missing fields are refused before the code is checked. A port of 0 or less is refused too,
    // since this member could not ping the sender back on it.
    if (!has || port <= 0) return send_error_code(d, "cluster_bad_request", "cluster_ping: missing fields");
    chat_parse got;
    json_foreach_array_object(request, "lines", chat_parse_cb, &got);
    char digest[65];
    chat_digest_hex(got.lines, got.n, digest);
    const std::string text = ping_text("ping", peer.member_id, label, port, profile, dial, gw, digest);
    if (!cluster_peer_verify(d, "cluster_ping", ctx.secret, peer, ts, text)) return;

    cluster_member_record r{};
    std::snprintf(r.member_id, sizeof r.member_id, "%s", peer.member_id);
    std::snprintf(r.label, sizeof r.label, "%s", label);
    std::snprintf(r.profile, sizeof r.profile, "%s", profile);
    // The host comes from the address the request arrived from, but the port from the advertised
    // field: the caller sends from a socket of its own, whose port is not the one it listens on.
    udp_server_current_request_ip(cluster_server(d), r.host, sizeof r.host);
    r.port = port;
    r.dial_hz = dial;
    r.gw = gw;
    member_heard(d, r);
    // Merged before the pong is signed, so the lines that go back can include ones the pinger has
    // just sent.
    chat_merge(d, got);

    own_signed own;
    // Signed to the pinger's id, which cluster_answer_verify on the other side checks against its
    // own.
    if (!sign_own(d, ctx, "pong", peer.member_id, &own))
        return command_send_error(d, "cluster_ping: signing failed");
    ReplyObject ans;
    ans.str("type", "cluster_pong")
        .str("member_id", ctx.member_id)
        .num("ts", own.sig.ts)
        .str("mac", own.sig.mac);
    add_own(ans, ctx, own);
    // The pinger passes these rows to gossip_cb once the code of the pong has matched.
    ans.raw("members", members_json(d, a, false, 0, nullptr));
    command_send_response(d, ans.text());
}
