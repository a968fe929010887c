// The command proxy: a client signed in to one member runs a command on another by naming it in
// "member". The command (session members stripped) travels in one signed call, sealed under a
// key derived from the cluster secret so no password or other secret crosses the link in clear;
// the target runs it at the caller's role without a session and returns its answer sealed and
// signed. The call runs on the job thread and answers the client through a reply ticket.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/arena.h"
#include "common/base64.h"
#include "common/control_datagram.h"
#include "common/json.h"
#include "common/platform.h"
#include "daemon/cluster/cluster_auth.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server.h"
#include "common/payloads/crypto_keyring.h"
#include "daemon/inet/msv_auth.h"
#include "daemon/stationdb/cluster_members.h"

namespace {

constexpr char PROXY_LABEL[] = "ZEVRA.cluster.proxy.v1";
constexpr int PROXY_CALL_MS = 4000;
constexpr size_t PROXY_ANSWER_CAP = 131072;
constexpr size_t INNER_ANSWER_MAX = 60000;
// The largest inner text either side opens: a command of a whole reassembled request.
constexpr size_t INNER_MAX = size_t(CTRL_MAX_FRAGMENTS) * CTRL_PIECE_BYTES;

std::string sha_hex(const std::string &text) {
    char h[65];
    cluster_sha256_hex(text.data(), text.size(), h);
    return h;
}

std::string request_text(const char *member_id, const std::string &n, const std::string &inner, int role) {
    return cluster_fmt("%s\nprx\n%s\n%s\n%d", member_id, n.c_str(), sha_hex(inner).c_str(), role);
}

std::string answer_text(const char *member_id, const std::string &n, const std::string &inner, int role) {
    return cluster_fmt("%s\nprx_resp\n%s\n%s\n%d", member_id, n.c_str(), sha_hex(inner).c_str(), role);
}

// Seals plain under the proxy key with the exchange nonce as associated data: the Base64 of the
// 12-byte IV and of ciphertext and tag. False on a library failure.
bool proxy_seal(const uint8_t secret[32], const std::string &n, const std::string &plain, std::string *iv_b64,
                std::string *sealed_b64) {
    uint8_t k[32], iv[12];
    std::vector<uint8_t> ct(plain.size() + 16);
    size_t ct_n = 0;
    const bool ok = msv_auth_derive_from_secret(secret, PROXY_LABEL, k) && crypto_random_bytes(iv, sizeof iv) == 0 &&
                    crypto_aead_seal(k, iv, reinterpret_cast<const uint8_t *>(n.data()), n.size(),
                                     reinterpret_cast<const uint8_t *>(plain.data()), plain.size(), ct.data(),
                                     ct.size(), &ct_n) == 0;
    cluster_wipe(k, sizeof k);
    if (!ok) return false;
    *iv_b64 = cluster_b64(iv, sizeof iv);
    *sealed_b64 = cluster_b64(ct.data(), ct_n);
    return !iv_b64->empty() && !sealed_b64->empty();
}

// Opens what proxy_seal made; false on a bad tag, a wrong nonce or a text over cap bytes.
bool proxy_open(const uint8_t secret[32], const std::string &n, const std::string &iv_b64,
                const std::string &sealed_b64, size_t cap, std::string *plain) {
    uint8_t iv[16], k[32];
    if (base64_decode(iv_b64.data(), iv_b64.size(), iv, sizeof iv) != 12) return false;
    std::vector<uint8_t> ct(sealed_b64.size() / 4 * 3 + 3);
    const int64_t cn = base64_decode(sealed_b64.data(), sealed_b64.size(), ct.data(), ct.size());
    if (cn < 16 || size_t(cn) - 16 > cap) return false;
    std::vector<uint8_t> out(static_cast<size_t>(cn));
    size_t pn = 0;
    if (!msv_auth_derive_from_secret(secret, PROXY_LABEL, k)) return false;
    const int r = crypto_aead_open(k, iv, reinterpret_cast<const uint8_t *>(n.data()), n.size(), ct.data(),
                                   size_t(cn), out.data(), out.size(), &pn);
    cluster_wipe(k, sizeof k);
    if (r != 0) return false;
    plain->assign(reinterpret_cast<const char *>(out.data()), pn);
    cluster_wipe(out.data(), out.size());
    return true;
}

// The command without its session members, compact; the text unchanged when it cannot be walked.
std::string inner_command(const char *text) {
    json_walk w;
    if (!json_object_open(&w, text, nullptr)) return text;
    std::string out = "{";
    json_value k, v;
    while (json_object_next(&w, &k, &v)) {
        if (json_key_is(k, "member") || json_key_is(k, "req_id") || json_key_is(k, "client_id")) continue;
        if (out.size() > 1) out += ',';
        out += '"';
        out.append(k.begin, k.len);
        out += "\":";
        if (v.kind == JSON_KIND_STRING) {
            out += '"';
            out.append(v.begin, v.len);
            out += '"';
        } else {
            out.append(v.begin, v.len);
        }
    }
    if (w.failed) return text;
    return out + "}";
}

struct proxy_ctx {
    reply_ticket ticket{};
    char member_id[17] = {};
    int role = 1;
    std::string inner;
};

void proxy_fail(zevrad_daemon *d, const reply_ticket &t, const char *code, const char *reason) {
    ReplyObject r;
    r.str("type", "error").str("code", code).str("error", reason);
    udp_server_send_response_ticket(cluster_server(d), &t, r.text());
}

void proxy_job_run(zevrad_daemon *d, const proxy_ctx &p) {
    cluster_state *c = cluster_of(d);
    const char *unreachable = "cluster_proxy_unreachable";
    if (!c || !cluster_running(d)) return proxy_fail(d, p.ticket, unreachable, "daemon unavailable");
    cluster_peer_ctx ctx;
    {
        std::lock_guard<std::recursive_mutex> g(c->mu);
        if (!c->in_cluster) return proxy_fail(d, p.ticket, unreachable, "not in a cluster");
        std::memcpy(ctx.secret, c->secret, 32);
        std::memcpy(ctx.member_id, c->member_id, sizeof ctx.member_id);
    }
    cluster_member_record target{};
    if (!cluster_member_address(d, p.member_id, &target))
        return proxy_fail(d, p.ticket, unreachable, "member not reachable");
    const std::string nonce = cluster_exchange_nonce();
    cluster_sig sig;
    std::string iv, sealed;
    if (!cluster_sign(d, ctx.secret, target.member_id, request_text(ctx.member_id, nonce, p.inner, p.role),
                      &sig) ||
        !proxy_seal(ctx.secret, nonce, p.inner, &iv, &sealed))
        return proxy_fail(d, p.ticket, unreachable, "mac compute failed");
    ReplyObject req;
    cluster_request_begin(req, d, "cluster_proxy", ctx.member_id, sig)
        .str("n", nonce.c_str())
        .num("role", p.role)
        .str("iv", iv.c_str())
        .str("inner", sealed.c_str());
    if (!req.text()) return proxy_fail(d, p.ticket, unreachable, "out of memory");
    std::string answer;
    if (!cluster_rpc(target.host, target.port, req.text(), &answer, PROXY_ANSWER_CAP, PROXY_CALL_MS))
        return proxy_fail(d, p.ticket, unreachable, "no response from member");
    const char *a = answer.c_str();
    char type[24] = {}, member_id[17] = {}, amac[17] = {};
    json_get_string_key_strict(a, "type", type, sizeof type);
    const bool has = json_get_string_key_strict(a, "member_id", member_id, sizeof member_id) &&
                     json_get_string_key_strict(a, "mac", amac, sizeof amac);
    const json_value in = json_member(a, "inner"), aiv = json_member(a, "iv");
    std::string plain;
    const bool verified = std::strcmp(type, "cluster_proxy_resp") == 0 && has && in.kind == JSON_KIND_STRING &&
                          aiv.kind == JSON_KIND_STRING &&
                          proxy_open(ctx.secret, nonce, json_string_text(aiv), json_string_text(in),
                                     PROXY_ANSWER_CAP, &plain) &&
                          cluster_answer_verify(d, ctx.secret, member_id, json_get_int64(a, "ts", 0), amac,
                                                answer_text(member_id, nonce, plain, p.role)) == 0;
    if (!verified)
        return proxy_fail(d, p.ticket, "cluster_proxy_denied", "proxy response authentication failed");
    station_manager_cluster_seen(cluster_store(d), p.member_id, station_manager_cluster_now_ms());
    lease_refresh(d);
    udp_server_send_response_ticket(cluster_server(d), &p.ticket, plain.c_str());
    ctl_log_event(CTL_INFO, CTL_CAT_SESSION, "cluster_proxy_relayed", {ctl_kv::str("member", p.member_id)});
}

// Whether the first "member": anywhere in the text holds a non-empty string (a nested one counts:
// a proxied command never names another member).
bool names_member(const std::string &inner) {
    const size_t at = inner.find("\"member\":");
    if (at == std::string::npos) return false;
    size_t p = at + 9;
    while (p < inner.size() && (inner[p] == ' ' || inner[p] == '\t' || inner[p] == '\n' || inner[p] == '\r')) p++;
    return p + 1 < inner.size() && inner[p] == '"' && inner[p + 1] != '"';
}

// The inner command's refusal, in the order the checks are made; null when it may run here.
struct refusal {
    const char *text;
    const char *code;
};
bool refused(const std::string &inner, refusal *out) {
    const std::string command = json_string_text(json_member(inner.c_str(), "command"));
    char norm[65];
    command_normalize(norm, sizeof norm, command.c_str());
    const char *refused_code = "cluster_proxy_refused";
    if (command.empty()) *out = {"proxied command missing 'command'", "cluster_bad_request"};
    else if (std::strncmp(norm, "cluster", 7) == 0) *out = {"cluster_* verbs are not proxyable", refused_code};
    else if (names_member(inner)) *out = {"proxy chaining is refused", refused_code};
    else if (!std::strcmp(norm, "auth") || !std::strcmp(norm, "subscribe") || !std::strcmp(norm, "unsubscribe"))
        *out = {"session-bound commands are not proxyable", refused_code};
    else if (cluster_proxy_carries_code(inner.c_str()))
        *out = {"commands that carry a code are not proxyable", refused_code};
    else
        return false;
    return true;
}

std::string error_object(const char *text, const char *code) {
    ReplyObject r;
    r.str("type", "error");
    if (text) r.str("error", text);
    r.str("code", code);
    return r.text() ? r.text() : "";
}

// Runs the inner command here at the caller's role and returns its synchronous answer.
std::string run_inner(zevrad_daemon *d, const char *from, const std::string &inner, int role) {
    refusal why{};
    if (refused(inner, &why)) {
        ctl_log_event(CTL_INFO, CTL_CAT_SESSION, "cluster_proxy_refused",
                      {ctl_kv::str("cmd", json_string_text(json_member(inner.c_str(), "command")).c_str()),
                       ctl_kv::str("code", why.code)});
        return error_object(why.text, why.code);
    }
    control_plane *cp = control_plane_of(d);
    udp_server *s = cluster_server(d);
    std::unique_ptr<arena, void (*)(arena *)> capture(arena_create(INNER_ANSWER_MAX * 2 + 4096), arena_destroy);
    std::string out;
    if (cp && cp->registry && capture && udp_server_begin_response_capture(s, capture.get())) {
        ctl_log_event(CTL_INFO, CTL_CAT_SESSION, "cluster_proxy_preauth_exec",
                      {ctl_kv::str("from", from),
                       ctl_kv::str("cmd", json_string_text(json_member(inner.c_str(), "command")).c_str())});
        command_registry_dispatch_preauthed(cp->registry, inner.c_str(), role);
        const char *got = udp_server_end_response_capture(s);
        if (got) out = got;
    }
    if (out.empty())
        return error_object("command produced no synchronous response (not proxyable)", "not_proxyable");
    if (out.size() > INNER_ANSWER_MAX)
        return error_object("proxied response too large to relay", "cluster_proxy_resp_too_large");
    return out;
}

std::atomic<uint64_t> g_exchange{0};

}  // namespace

std::string cluster_exchange_nonce() {
    const uint64_t v = g_exchange.fetch_add(1) ^ (uint64_t(platform_wall_ms()) << 20);
    return cluster_fmt("%016llx", static_cast<unsigned long long>(v));
}

int cluster_classify_member(zevrad_daemon *d, const char *target, char *out_id) {
    if (out_id) out_id[0] = '\0';
    cluster_state *c = cluster_of(d);
    if (!c || !target || !target[0]) return 0;
    char own[17], label[33];
    {
        std::lock_guard<std::recursive_mutex> g(c->mu);
        if (!c->in_cluster) return 0;
        std::memcpy(own, c->member_id, sizeof own);
        std::memcpy(label, c->label, sizeof label);
    }
    if (std::strcmp(target, own) == 0 || (label[0] && std::strcmp(target, label) == 0)) return 1;
    cluster_member_record rows[CLUSTER_TRACK_MAX];
    const int n = station_manager_cluster_members(cluster_store(d), rows, CLUSTER_TRACK_MAX);
    for (int i = 0; i < n; i++) {
        const cluster_member_record &r = rows[i];
        if (std::strcmp(r.member_id, own) == 0) continue;
        if (std::strcmp(r.member_id, target) != 0 && !(r.label[0] && std::strcmp(r.label, target) == 0)) continue;
        if (out_id) std::snprintf(out_id, 17, "%.16s", r.member_id);
        return 2;
    }
    return 3;
}

bool cluster_proxy_carries_code(const char *command_text) {
    static const char *const CODED[] = {"mailserveraddstationcode", "mailserverportalotp", "mailserverportallink",
                                        "mailserverportallinktake", "mailserversignincodes"};
    char norm[65];
    command_normalize(norm, sizeof norm, json_string_text(json_member(command_text, "command")).c_str());
    for (const char *c : CODED)
        if (std::strcmp(norm, c) == 0) return true;
    return std::strcmp(norm, "mailserverregister") == 0 && json_member(command_text, "code").kind != JSON_KIND_ABSENT;
}

void cluster_proxy_begin(zevrad_daemon *d, const reply_ticket *ticket, const char *member_id, const char *command,
                         int role) {
    proxy_ctx p;
    p.ticket = *ticket;
    std::snprintf(p.member_id, sizeof p.member_id, "%.16s", member_id ? member_id : "");
    p.role = role;
    p.inner = inner_command(command ? command : "");
    cluster_state *c = cluster_of(d);
    bool queued = false;
    if (c) {
        std::lock_guard<std::recursive_mutex> g(c->mu);
        queued = cluster_jobs_post(c->jobs, 0, [d, p] { proxy_job_run(d, p); });
    }
    if (!queued) proxy_fail(d, *ticket, "cluster_proxy_unreachable", "could not schedule the proxy");
}

void cluster_handle_proxy(zevrad_daemon *d, const char *request, arena *) {
    cluster_peer_ctx ctx;
    if (!cluster_peer_begin(d, &ctx)) return;
    cluster_peer_sender peer;
    char n[33] = {};
    const bool has =
        cluster_peer_sender_read(request, &peer) && json_get_string_key_strict(request, "n", n, sizeof n);
    const json_value sealed = json_member(request, "inner"), iv = json_member(request, "iv");
    if (!has || sealed.kind != JSON_KIND_STRING || iv.kind != JSON_KIND_STRING)
        return send_error_code(d, "cluster_bad_request", "cluster_proxy: missing fields");
    const int role = json_get_int(request, "role", -1);
    if (role < 1 || role > 3) {
        ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "cluster_proxy_bad_role",
                      {ctl_kv::str("from", peer.member_id), ctl_kv::num("role", role)});
        return send_error_code(d, "cluster_bad_request", "cluster_proxy: missing or invalid role");
    }
    const std::string nonce = n;
    std::string inner;
    // A text that does not open is answered as a bad code: only a member holding the secret seals.
    const bool opened = proxy_open(ctx.secret, nonce, json_string_text(iv), json_string_text(sealed), INNER_MAX,
                                   &inner);
    cluster_peer_sender checked = peer;
    if (!opened) checked.mac[0] = '\0';
    if (!cluster_peer_verify(d, "cluster_proxy", ctx.secret, checked, json_get_int64(request, "ts", 0),
                             request_text(peer.member_id, nonce, inner, role)))
        return;
    station_manager_cluster_seen(cluster_store(d), peer.member_id, station_manager_cluster_now_ms());
    lease_refresh(d);
    const std::string answer = run_inner(d, peer.member_id, inner, role);
    cluster_wipe(inner.data(), inner.size());
    cluster_sig sig;
    std::string aiv, asealed;
    if (answer.empty() ||
        !cluster_sign(d, ctx.secret, peer.member_id, answer_text(ctx.member_id, nonce, answer, role), &sig) ||
        !proxy_seal(ctx.secret, nonce, answer, &aiv, &asealed))
        return send_error_code(d, "internal_error", "cluster_proxy: the answer could not be sealed");
    ReplyObject r;
    r.str("type", "cluster_proxy_resp")
        .str("member_id", ctx.member_id)
        .num("ts", sig.ts)
        .str("mac", sig.mac)
        .str("iv", aiv.c_str())
        .str("inner", asealed.c_str());
    command_send_response(d, r.text());
}
