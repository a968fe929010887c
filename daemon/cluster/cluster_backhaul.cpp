// Backhaul of received traffic: a member whose relay chose another member to carry a message
// hands it the stored body in one signed call; the receiver checks it, drops a repeat, and queues
// it in its backhaul inbox (at most four items), which the event loop takes on its tick. The send
// runs on the job thread; every attempt is signed afresh, so a retry after a lost answer is not
// refused as a replay (the receiver drops the repeated body instead).
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "common/platform.h"
#include "daemon/cluster/cluster_auth.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_reply.h"
#include "daemon/stationdb/cluster_members.h"

namespace {

using lock = std::lock_guard<std::recursive_mutex>;
constexpr int BACKHAUL_CALL_MS = 1500;
constexpr size_t BACKHAUL_ANSWER_CAP = 512;
// Measured on the wall clock and inclusive: a body accepted at 100000 and already taken is a
// repeat at 145000 and new again at 145001.
constexpr int64_t BACKHAUL_DUP_MS = 45000;

std::string body_hash(const uint8_t *body, size_t len) {
    char h[65];
    cluster_sha256_hex(body, len, h);
    return h;
}

// The signed form of a request, built by the sender and rebuilt by the receiver from the parsed
// fields; any difference, even in formatting, fails the check. The newlines keep neighbouring
// numbers apart, so kind 1 with tick 23 does not read like kind 12 with tick 3. The body enters
// only through its hash.
std::string request_text(const char *member_id, const char *orig, unsigned crc16, const char *dest, int kind,
                         int tick, const std::string &hash) {
    return cluster_fmt("%s\nbkhl\n%s\n%u\n%s\n%d\n%d\n%s", member_id, orig, crc16, dest, kind, tick, hash.c_str());
}

// Holding the request's own mac, an answer fits one attempt only; the different second line keeps
// a request's code from serving as an answer's.
std::string answer_text(const char *member_id, unsigned crc16, const char *request_mac) {
    return cluster_fmt("%s\nbkhl_resp\n%u\n%s", member_id, crc16, request_mac);
}

// Owns copies of everything the send needs, because the job runs after the caller's pointers may
// be gone. The arrays hold 16 characters of member id and 15 of orig and dest; tick -1 stands for
// no valid tick.
struct backhaul_job {
    char member[17] = {};
    char orig[16] = {};
    char dest[16] = {};
    uint16_t crc16 = 0;
    int kind = 0;
    int tick = -1;
    std::vector<uint8_t> body;
};

// One attempt: a request signed now, and whether a verified "bkhl_ok" came back.
bool backhaul_attempt(zevrad_daemon *d, const cluster_peer_ctx &ctx, const cluster_member_record &to,
                      const backhaul_job &j, const std::string &hash, const std::string &b64) {
    cluster_sig sig;
    if (!cluster_sign(d, ctx.secret, to.member_id,
                      request_text(ctx.member_id, j.orig, j.crc16, j.dest, j.kind, j.tick, hash), &sig))
        return false;
    ReplyObject req;
    cluster_request_begin(req, d, "cluster_backhaul", ctx.member_id, sig)
        .str("orig", j.orig)
        .num("ocrc", j.crc16)
        .str("dest", j.dest)
        .num("kind", j.kind)
        .num("tick", j.tick)
        .num("len", int64_t(j.body.size()))
        .str("body", b64.c_str());
    std::string answer;
    if (!req.text() || !cluster_rpc(to.host, to.port, req.text(), &answer, BACKHAUL_ANSWER_CAP, BACKHAUL_CALL_MS))
        return false;
    const char *a = answer.c_str();
    char type[16] = {}, member_id[17] = {}, amac[17] = {};
    json_get_string_key_strict(a, "type", type, sizeof type);
    // The order matters: member_id and the mac must have been read before the answer text is
    // rebuilt from the id and from the mac this attempt sent. A missing time stamp reads as 0.
    return std::strcmp(type, "bkhl_ok") == 0 &&
           json_get_string_key_strict(a, "member_id", member_id, sizeof member_id) &&
           json_get_string_key_strict(a, "mac", amac, sizeof amac) &&
           cluster_answer_verify(d, ctx.secret, member_id, json_get_int64(a, "ts", 0), amac,
                                 answer_text(member_id, j.crc16, sig.mac)) == 0;
}

// Runs one queued send to its end: it looks up the member's address at run time, so a change since
// queuing is picked up, then makes the attempts and logs the outcome. Nothing is queued again
// after a failure.
void backhaul_send_job_run(zevrad_daemon *d, const backhaul_job &j) {
    cluster_peer_ctx ctx;
    if (!cluster_job_begin(d, &ctx)) return;
    cluster_member_record to{};
    if (!cluster_member_address(d, j.member, &to)) {
        ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "cluster_backhaul_no_member", {ctl_kv::str("member", j.member)});
        return;
    }
    const std::string hash = body_hash(j.body.data(), j.body.size());
    const std::string b64 = cluster_b64(j.body.data(), j.body.size());
    if (b64.empty()) return;
    bool sent = false;
    // A second call is made only when the first brought no verified answer, so a silent member can
    // cost the job thread two calls, each given 1500 ms.
    for (int attempt = 0; attempt < 2 && !sent; attempt++) sent = backhaul_attempt(d, ctx, to, j, hash, b64);
    ctl_log_event(sent ? CTL_INFO : CTL_WARN, CTL_CAT_SESSION, sent ? "cluster_backhaul_sent" : "cluster_backhaul_send_failed",
                  {ctl_kv::str("member", j.member), ctl_kv::num("crc16", j.crc16),
                   ctl_kv::num("len", int64_t(j.body.size()))});
}

// Whether the body is a repeat: queued now, or accepted within 45 s. Under the mutex.
bool backhaul_dup_locked(const cluster_state *c, const char *orig, uint16_t crc16, int64_t now_wall) {
    // A queued body counts as a repeat whatever its age, because it has yet to be taken. Identity
    // is orig with crc16; the bodies themselves are not compared.
    for (int i = 0; i < c->inbox_count; i++) {
        const cluster_backhaul_item &it = c->inbox[i];
        if (it.type == CLUSTER_ITEM_BODY && it.crc16 == crc16 && std::strcmp(it.orig, orig) == 0) return true;
    }
    for (const cluster_backhaul_recent &r : c->recent)
        if (r.orig[0] && std::strcmp(r.orig, orig) == 0 && r.crc16 == crc16 && now_wall - r.wall_ms <= BACKHAUL_DUP_MS)
            return true;
    return false;
}

}  // namespace

// Queues the send and returns without waiting for it or reporting a refusal: with no cluster, an
// empty body or one above CLUSTER_BACKHAUL_MAX, nothing happens.
void cluster_backhaul_send(zevrad_daemon *d, const char *member_id, const char *orig, unsigned crc16,
                           const char *dest, int kind, int tick, const uint8_t *body, size_t len) {
    cluster_state *c = cluster_of(d);
    if (!c || !member_id || !member_id[0] || !body || len == 0 || len > CLUSTER_BACKHAUL_MAX) return;
    backhaul_job j;
    std::snprintf(j.member, sizeof j.member, "%.16s", member_id);
    std::snprintf(j.orig, sizeof j.orig, "%s", orig ? orig : "");
    std::snprintf(j.dest, sizeof j.dest, "%s", dest ? dest : "");
    j.crc16 = uint16_t(crc16);
    j.kind = kind;
    // The signed text carries the tick, and the receiver also turns values outside 0 to 255 into
    // -1, so both ends must apply the same range: 256 goes out as -1.
    j.tick = tick >= 0 && tick <= 255 ? tick : -1;
    j.body.assign(body, body + len);
    lock g(c->mu);
    if (!c->in_cluster) return;
    cluster_jobs_post(c->jobs, 0, [d, j] { backhaul_send_job_run(d, j); });
}

// Checks go from cheap to costly: fields, size, decoding, then the signature, which needs the
// decoded body for its hash. Only after that is the inbox touched, and the reply goes out once the
// mutex is released.
void cluster_handle_backhaul(zevrad_daemon *d, const char *request, arena *) {
    cluster_peer_ctx ctx;
    if (!cluster_peer_begin(d, &ctx)) return;
    cluster_peer_sender peer;
    char orig[16] = {}, dest[16] = {};
    const json_value body = json_member(request, "body");
    const bool has = cluster_peer_sender_read(request, &peer) &&
                     json_get_string_key_strict(request, "orig", orig, sizeof orig) &&
                     json_get_string_key_strict(request, "dest", dest, sizeof dest) &&
                     body.kind == JSON_KIND_STRING;
    const int64_t len = json_get_int64(request, "len", 0);
    if (!has || len < 1) return send_error_code(d, "cluster_bad_request", "cluster_backhaul: missing fields");
    // Tested before the buffer is allocated, since its size comes from the request.
    if (len > int64_t(CLUSTER_BACKHAUL_MAX))
        return send_error_code(d, "cluster_backhaul_toobig",
                               "cluster_backhaul: body exceeds the re-origination ceiling");
    const uint16_t crc16 = uint16_t(json_get_int64(request, "ocrc", 0));
    const int kind = json_get_int(request, "kind", 0);
    int tick = json_get_int(request, "tick", -1);
    if (tick < 0 || tick > 255) tick = -1;
    std::vector<uint8_t> bytes(size_t(len) + 3);
    // The decoded count must equal the declared length exactly; the spare bytes at the end are
    // then trimmed, so that the hash covers the body alone.
    if (base64_decode(body.begin, body.len, bytes.data(), bytes.size()) != len)
        return send_error_code(d, "cluster_bad_request", "cluster_backhaul: body length mismatch");
    bytes.resize(size_t(len));
    if (!cluster_peer_verify(d, "cluster_backhaul", ctx.secret, peer, json_get_int64(request, "ts", 0),
                             request_text(peer.member_id, orig, crc16, dest, kind, tick,
                                          body_hash(bytes.data(), bytes.size()))))
        return;
    // Reached only with a verified request, so an unverified one neither marks the member as seen
    // nor refreshes the lease.
    station_manager_cluster_seen(cluster_store(d), peer.member_id, station_manager_cluster_now_ms());
    lease_refresh(d);
    cluster_state *c = cluster_of(d);
    bool dup = false, full = false;
    {
        lock g(c->mu);
        const int64_t now = platform_wall_ms();
        // The repeat test comes before the room test: a repeat is answered as accepted even when
        // the inbox is full, which lets a retry after a lost answer succeed.
        dup = backhaul_dup_locked(c, orig, crc16, now);
        full = !dup && c->inbox_count >= CLUSTER_INBOX_MAX;
        if (!dup && !full) {
            cluster_backhaul_item &it = c->inbox[c->inbox_count++];
            it = cluster_backhaul_item{};
            it.type = CLUSTER_ITEM_BODY;
            std::snprintf(it.orig, sizeof it.orig, "%s", orig);
            std::snprintf(it.dest, sizeof it.dest, "%s", dest);
            std::snprintf(it.member, sizeof it.member, "%s", peer.member_id);
            it.crc16 = crc16;
            it.kind = kind;
            it.tick = tick;
            it.body = std::move(bytes);
            it.accepted_ms = platform_time_ms();
            // Only an accepted body is remembered; one refused for lack of room can be offered
            // again without counting as a repeat. The index wraps, so the slot written longest ago
            // is overwritten.
            cluster_backhaul_recent &r = c->recent[c->recent_next++ % CLUSTER_RECENT_MAX];
            std::snprintf(r.orig, sizeof r.orig, "%s", orig);
            r.crc16 = crc16;
            r.wall_ms = now;
        }
    }
    if (full) return send_error_code(d, "cluster_backhaul_busy", "cluster_backhaul: inbox full");
    ctl_log_event(CTL_INFO, CTL_CAT_SESSION, dup ? "cluster_backhaul_dup" : "cluster_backhaul_accepted",
                  {ctl_kv::str("orig", orig), ctl_kv::str("dest", dup ? "" : dest), ctl_kv::num("crc16", crc16),
                   ctl_kv::num("len", len)});
    cluster_sig sig;
    if (!cluster_sign(d, ctx.secret, peer.member_id, answer_text(ctx.member_id, crc16, peer.mac), &sig))
        return command_send_error(d, "cluster_backhaul: signing failed");
    ReplyObject r;
    r.str("type", "bkhl_ok").str("member_id", ctx.member_id).num("ts", sig.ts).str("mac", sig.mac);
    command_send_response(d, r.text());
}

// Hands over the item at the front, so bodies leave in the order they came unless one was put
// back. The result false covers both an empty inbox and a front item that must still wait.
bool cluster_backhaul_take(zevrad_daemon *d, cluster_backhaul_item *out) {
    cluster_state *c = cluster_of(d);
    if (!c || !out) return false;
    lock g(c->mu);
    if (c->inbox_count == 0) return false;
    // With the sample clock on, an item waits until the time has moved past its acceptance, so it
    // is not taken at the same instant it arrived.
    if (platform_sample_clock_enabled() && platform_time_ms() <= c->inbox[0].accepted_ms) return false;
    *out = std::move(c->inbox[0]);
    for (int i = 1; i < c->inbox_count; i++) c->inbox[i - 1] = std::move(c->inbox[i]);
    c->inbox[--c->inbox_count] = cluster_backhaul_item{};
    return true;
}

// Puts an item back ahead of the others, so that it is the next one taken. When other bodies have
// filled the inbox in the meantime it returns false and leaves item untouched, so the caller still
// holds it.
bool cluster_backhaul_requeue_front(zevrad_daemon *d, cluster_backhaul_item *item) {
    cluster_state *c = cluster_of(d);
    if (!c || !item) return false;
    lock g(c->mu);
    if (c->inbox_count >= CLUSTER_INBOX_MAX) return false;
    // Shifts from the back, so that no item is overwritten before it has moved.
    for (int i = c->inbox_count; i > 0; i--) c->inbox[i] = std::move(c->inbox[i - 1]);
    c->inbox[0] = std::move(*item);
    c->inbox_count++;
    return true;
}

namespace {

// ctx is the daemon passed as an untyped pointer, here and in the functions below, so the table
// must be used with a zevrad_daemon and nothing else.
void loop_backhaul_send(void *ctx, const char *member_id, const char *orig, unsigned crc16, const char *dest,
                        int kind, int tick, const uint8_t *body, size_t len) {
    cluster_backhaul_send(static_cast<zevrad_daemon *>(ctx), member_id, orig, crc16, dest, kind, tick, body,
                          len);
}
bool loop_backhaul_take(void *ctx, el_backhaul_item *out) {
    return cluster_backhaul_take(static_cast<zevrad_daemon *>(ctx), out);
}
bool loop_backhaul_requeue_front(void *ctx, el_backhaul_item *item) {
    return cluster_backhaul_requeue_front(static_cast<zevrad_daemon *>(ctx), item);
}
bool loop_member_id(void *ctx, char out[17]) {
    cluster_our_member_id(static_cast<zevrad_daemon *>(ctx), out, 17);
    return out[0] != '\0';
}
void loop_obx_send(void *ctx, const char *member, int64_t oid, const char *client_msg_id, const char *dst,
                   int32_t cap_rate, int32_t kind, int64_t age_ms, const uint8_t *body, size_t len) {
    cluster_obx_send(static_cast<zevrad_daemon *>(ctx), member, oid, client_msg_id, dst, cap_rate, kind,
                     age_ms, body, len);
}
void loop_obx_escrow(void *ctx, const char *holder, int64_t oid, const char *client_msg_id, const char *dst,
                     int32_t cap_rate, int32_t kind, int64_t age_ms, const uint8_t *body, size_t len) {
    cluster_obx_escrow(static_cast<zevrad_daemon *>(ctx), holder, oid, client_msg_id, dst, cap_rate, kind,
                       age_ms, body, len);
}
void loop_release_send(void *ctx, const char *holder, int64_t oid) {
    cluster_obx_release_send(static_cast<zevrad_daemon *>(ctx), holder, oid);
}
int loop_adopt_departed(void *ctx, const char *member) {
    return cluster_adopt_departed(static_cast<zevrad_daemon *>(ctx), member);
}
void loop_dep_send(void *ctx, const char *member, const char *sender, unsigned crc16, const uint8_t *blob,
                   size_t len) {
    cluster_dep_send(static_cast<zevrad_daemon *>(ctx), member, sender, crc16, blob, len);
}

bool loop_cms_call(void *ctx, const char *member, const char *op, const char *args, char *out, size_t cap) {
    return cluster_cms_call(static_cast<zevrad_daemon *>(ctx), member, op, args, out, cap);
}

}  // namespace

// What the event loop (and the mail pickup sweep on its thread, the mail reads on the internet
// worker) asks of the cluster; installed by cluster_start, emptied by cluster_stop.
const el_cluster_ops CLUSTER_LOOP_OPS = {
    .backhaul_send = loop_backhaul_send,
    .backhaul_take = loop_backhaul_take,
    .backhaul_requeue_front = loop_backhaul_requeue_front,
    .member_id = loop_member_id,
    .obx_send = loop_obx_send,
    .obx_escrow = loop_obx_escrow,
    .release_send = loop_release_send,
    .adopt_departed = loop_adopt_departed,
    .dep_send = loop_dep_send,
    .cms_call = loop_cms_call,
};
