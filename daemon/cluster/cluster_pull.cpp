// The cluster journal between members: this member's own "member" entry, the pull after every
// good pong (six entries a batch, up to 16 batches a member a cycle) and its answering side, and
// what a pulled entry does here by its kind.
#include <cstdio>
#include <cstring>

#include "common/base64.h"
#include "common/json.h"
#include "common/platform.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/station_streams.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"

namespace {

using lock = std::lock_guard<std::recursive_mutex>;
constexpr int BATCH_MAX = 6;
constexpr int HEADS_MAX = 24;
constexpr int EXCHANGES_MAX = 16;

struct head_table {
    cluster_journal_head h[HEADS_MAX];
    int n = 0;
    const char *seq_key = "h";
};

void head_cb(const char *obj, void *ctx) {
    auto *t = static_cast<head_table *>(ctx);
    if (t->n >= HEADS_MAX) return;
    cluster_journal_head h{};
    const json_value o = json_member(obj, "o");
    if (o.kind != JSON_KIND_STRING || o.len == 0 || o.len > 16) return;
    if (!json_get_string_key_strict(obj, "o", h.origin, sizeof h.origin)) return;
    h.seq = json_get_int64(obj, t->seq_key, 0);
    t->h[t->n++] = h;
}

struct entry_table {
    cluster_journal_entry e[BATCH_MAX];
    int n = 0;
    bool bad = false;
};

void entry_cb(const char *obj, void *ctx) {
    auto *t = static_cast<entry_table *>(ctx);
    if (t->bad) return;
    if (t->n >= BATCH_MAX) {
        t->bad = true;
        return;
    }
    cluster_journal_entry e{};
    const json_value o = json_member(obj, "o"), k = json_member(obj, "k"), dv = json_member(obj, "d");
    const std::string os = json_string_text(o), ks = json_string_text(k), ds = json_string_text(dv);
    e.seq = json_get_int64(obj, "q", 0);
    if (o.kind != JSON_KIND_STRING || os.empty() || os.size() > 16 || k.kind != JSON_KIND_STRING || ks.empty() ||
        ks.size() > 11 || dv.kind != JSON_KIND_STRING || ds.size() >= 768 || e.seq <= 0) {
        t->bad = true;
        return;
    }
    std::snprintf(e.origin, sizeof e.origin, "%s", os.c_str());
    std::snprintf(e.kind, sizeof e.kind, "%s", ks.c_str());
    std::snprintf(e.detail, sizeof e.detail, "%s", ds.c_str());
    e.ts_ms = json_get_int64(obj, "t", 0);
    t->e[t->n++] = e;
}

void apply_member(zevrad_daemon *d, const cluster_journal_entry &e) {
    cluster_member_record row{};
    json_get_string_key_strict(e.detail, "member_id", row.member_id, sizeof row.member_id);
    if (!row.member_id[0]) return;
    json_get_string_key_strict(e.detail, "label", row.label, sizeof row.label);
    json_get_string_key_strict(e.detail, "host", row.host, sizeof row.host);
    json_get_string_key_strict(e.detail, "pubkey", row.pubkey, sizeof row.pubkey);
    row.port = json_get_int(e.detail, "port", 0);
    station_manager_cluster_upsert(cluster_store(d), &row, platform_wall_ms());
}

// A pulled hand-off result becomes an item of the backhaul inbox for the loop: every "bkhl_result"
// (the loop matches it to its carry), a "dep_result" only when the deposit was made for us.
void result_item_apply(zevrad_daemon *d, const cluster_journal_entry &e) {
    cluster_state *c = cluster_of(d);
    if (!c) return;
    const bool dep = std::strcmp(e.kind, "dep_result") == 0;
    cluster_backhaul_item it;
    std::snprintf(it.member, sizeof it.member, "%s", e.origin);
    it.crc16 = uint16_t(json_get_int64(e.detail, "crc", 0));
    if (dep) {
        char om[17] = {};
        json_get_string_key_strict(e.detail, "om", om, sizeof om);
        json_get_string_key_strict(e.detail, "sender", it.orig, sizeof it.orig);
        it.type = CLUSTER_ITEM_DEPOSIT_RESULT;
        it.status = json_get_bool(e.detail, "ok", 0) != 0 ? 1 : 0;
        it.kind = json_get_int(e.detail, "newc", 0);
        lock g(c->mu);
        if (std::strcmp(om, c->member_id) != 0) return;
    } else {
        json_get_string_key_strict(e.detail, "orig", it.orig, sizeof it.orig);
        json_get_string_key_strict(e.detail, "dest", it.dest, sizeof it.dest);
        it.type = CLUSTER_ITEM_BACKHAUL_RESULT;
        it.status = json_get_int(e.detail, "st", 1);
    }
    bool queued = false;
    {
        lock g(c->mu);
        if (c->inbox_count < CLUSTER_INBOX_MAX) {
            c->inbox[c->inbox_count++] = std::move(it);
            queued = true;
        }
    }
    if (!queued)
        ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "cluster_backhaul_inbox_full",
                      {ctl_kv::str("kind", dep ? "dep" : "result"),
                       ctl_kv::num("crc16", json_get_int64(e.detail, "crc", 0))});
}

void apply_entry(zevrad_daemon *d, const uint8_t secret[32], const cluster_journal_entry &e) {
    station_manager *sm = cluster_store(d);
    if (std::strcmp(e.kind, "member") == 0) {
        apply_member(d, e);
    } else if (std::strcmp(e.kind, "setting") == 0) {
        cluster_setting_apply(d, secret, e);
    } else if (std::strcmp(e.kind, "station") == 0) {
        station_record rec{};
        if (station_manager_cluster_station_apply(sm, e.detail, e.origin, &rec)) {
            const std::string ev = stations_event_json(&rec, e.origin);
            if (!ev.empty()) udp_server_publish(cluster_server(d), "stations", ev.c_str());
        }
    } else if (std::strcmp(e.kind, "link") == 0) {
        link_record rec{};
        if (station_manager_cluster_link_apply(sm, e.detail, e.origin, &rec) == 1)
            links_stream_publish_via(cluster_server(d), &rec, e.origin);
    } else if (std::strncmp(e.kind, "obx_", 4) == 0) {
        cluster_obx_journal_apply(d, e.kind, e.detail);
    } else if (std::strcmp(e.kind, "bkhl_result") == 0 || std::strcmp(e.kind, "dep_result") == 0) {
        result_item_apply(d, e);
    }
}

std::string entries_json(const cluster_journal_entry *e, int n) {
    ReplyArray arr;
    for (int i = 0; i < n; i++) {
        ReplyObject o;
        o.str("o", e[i].origin).num("q", e[i].seq).num("t", e[i].ts_ms).str("k", e[i].kind).str("d", e[i].detail);
        arr.element(o.text());
    }
    const char *t = arr.text();
    return t ? t : "[]";
}

std::string heads_json(const cluster_journal_head *h, int n, const char *seq_key) {
    ReplyArray arr;
    for (int i = 0; i < n; i++) {
        ReplyObject o;
        o.str("o", h[i].origin).num(seq_key, h[i].seq);
        arr.element(o.text());
    }
    const char *t = arr.text();
    return t ? t : "[]";
}

}  // namespace

void journal_member_event(zevrad_daemon *d, const cluster_member_record &row) {
    ReplyObject o;
    o.str("member_id", row.member_id).str("label", row.label);
    if (row.host[0]) o.str("host", row.host);
    if (row.port) o.num("port", row.port);
    if (row.pubkey[0]) o.str("pubkey", row.pubkey);
    const char *t = o.text();
    if (t && std::strlen(t) < 512) station_manager_journal_append(cluster_store(d), "member", t);
}

void journal_arm(zevrad_daemon *d) {
    cluster_state *c = cluster_of(d);
    if (!c) return;
    cluster_member_record row{};
    {
        lock g(c->mu);
        if (!c->in_cluster || !c->identity) return;
        std::snprintf(row.member_id, sizeof row.member_id, "%s", c->member_id);
        std::snprintf(row.label, sizeof row.label, "%s", c->label);
        base64_encode(c->pub, 65, row.pubkey, sizeof row.pubkey);
    }
    row.port = cluster_control_port(d);
    station_manager *sm = cluster_store(d);
    station_manager_journal_set_origin(sm, row.member_id);
    if (station_manager_journal_head(sm, row.member_id) == 0) journal_member_event(d, row);
}

void journal_pull_from(zevrad_daemon *d, const cluster_peer_ctx &ctx, const char *to, const char *host,
                       int port) {
    station_manager *sm = cluster_store(d);
    int applied = 0;
    for (int exchange = 0; exchange < EXCHANGES_MAX; exchange++) {
        cluster_journal_head mine[HEADS_MAX];
        const int mn = station_manager_journal_heads(sm, mine, HEADS_MAX);
        char digest[65];
        cursor_digest(mine, mn, digest);
        cluster_sig sig;
        if (!cluster_sign(d, ctx.secret, to, cluster_fmt("%s\npull\n%s", ctx.member_id, digest), &sig)) break;
        ReplyObject req;
        cluster_request_begin(req, d, "cluster_pull", ctx.member_id, sig)
            .raw("cursors", heads_json(mine, mn, "a").c_str());
        std::string answer;
        const char *rt = req.text();
        if (!rt || !cluster_rpc(host, port, rt, &answer, CLUSTER_ANSWER_CAP, CLUSTER_RPC_MS)) break;
        const char *a = answer.c_str();
        char type[24] = {}, member_id[17] = {}, amac[17] = {};
        json_get_string_key_strict(a, "type", type, sizeof type);
        if (std::strcmp(type, "cluster_pull_batch") != 0 ||
            !json_get_string_key_strict(a, "member_id", member_id, sizeof member_id) ||
            !json_get_string_key_strict(a, "mac", amac, sizeof amac))
            break;
        entry_table entries;
        head_table heads;
        json_foreach_array_object(a, "entries", entry_cb, &entries);
        json_foreach_array_object(a, "heads", head_cb, &heads);
        if (entries.bad) {
            ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_pull_bad_batch", {ctl_kv::str("from", host)});
            break;
        }
        batch_digest(entries.e, entries.n, heads.h, heads.n, digest);
        const int result = cluster_answer_verify(d, ctx.secret, member_id, json_get_int64(a, "ts", 0), amac,
                                                 cluster_fmt("%s\npull_resp\n%s", member_id, digest));
        if (result != 0) {
            ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, "cluster_pull_reply_bad_mac",
                          {ctl_kv::str("from", host), ctl_kv::num("result", result)});
            break;
        }
        for (int i = 0; i < entries.n; i++) {
            const cluster_journal_entry &e = entries.e[i];
            if (std::strcmp(e.origin, ctx.member_id) == 0) continue;
            if (!station_manager_journal_insert(sm, &e)) continue;
            applied++;
            apply_entry(d, ctx.secret, e);
        }
        bool behind = false;
        for (int i = 0; i < heads.n; i++)
            if (std::strcmp(heads.h[i].origin, ctx.member_id) != 0 &&
                station_manager_journal_head(sm, heads.h[i].origin) < heads.h[i].seq)
                behind = true;
        if (!behind || entries.n == 0) break;
    }
    if (applied > 0)
        ctl_log_event(CTL_DEBUG, CTL_CAT_GENERAL, "cluster_pull_applied",
                      {ctl_kv::str("from", host), ctl_kv::num("entries", applied)});
}

void cluster_handle_pull(zevrad_daemon *d, const char *request, arena *) {
    cluster_peer_ctx ctx;
    if (!cluster_peer_begin(d, &ctx)) return;
    cluster_peer_sender peer;
    const bool has = cluster_peer_sender_read(request, &peer);
    if (!has) return send_error_code(d, "cluster_bad_request", "cluster_pull: missing fields");
    head_table cursors;
    cursors.seq_key = "a";
    json_foreach_array_object(request, "cursors", head_cb, &cursors);
    char digest[65];
    cursor_digest(cursors.h, cursors.n, digest);
    if (!cluster_peer_verify(d, "cluster_pull", ctx.secret, peer, json_get_int64(request, "ts", 0),
                             cluster_fmt("%s\npull\n%s", peer.member_id, digest)))
        return;
    station_manager *sm = cluster_store(d);
    station_manager_cluster_seen(sm, peer.member_id, station_manager_cluster_now_ms());
    lease_refresh(d);

    cluster_journal_head heads[HEADS_MAX];
    const int hn = station_manager_journal_heads(sm, heads, HEADS_MAX);
    cluster_journal_entry batch[BATCH_MAX];
    int n = 0;
    for (int i = 0; i < hn && n < BATCH_MAX; i++) {
        int64_t cursor = 0;
        for (int k = 0; k < cursors.n; k++)
            if (std::strcmp(cursors.h[k].origin, heads[i].origin) == 0) cursor = cursors.h[k].seq;
        if (cursor < heads[i].seq)
            n += station_manager_journal_fetch(sm, heads[i].origin, cursor, batch + n, BATCH_MAX - n);
    }
    batch_digest(batch, n, heads, hn, digest);
    cluster_sig sig;
    if (!cluster_sign(d, ctx.secret, peer.member_id, cluster_fmt("%s\npull_resp\n%s", ctx.member_id, digest),
                      &sig))
        return command_send_error(d, "cluster_pull: signing failed");
    ReplyObject ans;
    ans.str("type", "cluster_pull_batch")
        .str("member_id", ctx.member_id)
        .num("ts", sig.ts)
        .str("mac", sig.mac)
        .raw("heads", heads_json(heads, hn, "h").c_str())
        .raw("entries", entries_json(batch, n).c_str());
    command_send_response(d, ans.text());
}
