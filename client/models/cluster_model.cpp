/*
 * Keeps the cluster view held in a cs_cluster up to date from the daemon's JSON. Rows registered
 * under "cluster" route a status answer or a cluster_state event to cluster_apply, which rebuilds
 * the whole view, and a member's own answer to cluster_apply_member_status, which updates one row
 * of the statuses. Those rows outlive a rebuild, and a process-wide stamp tells which was stored
 * longest ago. The callbacks take_pending and take_member fill the two lists while cluster_apply
 * walks the arrays.
 */
#include "client/models/cluster_model.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"
#include "common/json.h"
#include "common/text.h"

// Returns null when memory runs out; the handlers below test cs->cluster before they use it. The
// caller owns the result and gives it back to cluster_model_destroy.
cs_cluster *cluster_model_create() { return new (std::nothrow) cs_cluster; }

void cluster_model_destroy(cs_cluster *m) { delete m; }

namespace {

// Grows with every status stored, for every client state of the process.
uint64_t g_status_stamp = 0;

void copy_member(char *dst, size_t size, const char *obj, const char *key) {
    text_copy(dst, size, model_text(obj, key).c_str());
}

// Called for an object of the "pending" array; user is the cs_cluster that cluster_apply passed
// in. It only appends, so the list must have been emptied first, which the reset in cluster_apply
// does.
void take_pending(const char *o, void *user) {
    cs_cluster_pending p;
    p.request_id = json_get_int64(o, "request_id", 0);
    p.age_s = json_get_int(o, "age_s", 0);
    copy_member(p.callsign, sizeof p.callsign, o, "callsign");
    copy_member(p.label, sizeof p.label, o, "label");
    copy_member(p.host, sizeof p.host, o, "host");
    copy_member(p.fingerprint, sizeof p.fingerprint, o, "fingerprint");
    static_cast<cs_cluster *>(user)->pending.push_back(p);
}

void take_member(const char *o, void *user) {
    cs_cluster_member r;
    copy_member(r.member_id, sizeof r.member_id, o, "member_id");
    copy_member(r.label, sizeof r.label, o, "label");
    copy_member(r.host, sizeof r.host, o, "host");
    r.port = json_get_int(o, "port", 0);
    // Only a result of exactly 1 counts as true, so an absent flag reads as false.
    r.self = json_get_bool(o, "self", 0) == 1;
    r.live = json_get_bool(o, "live", 0) == 1;
    r.last_seen_ms = json_get_int64(o, "last_seen_ms", 0);
    copy_member(r.profile, sizeof r.profile, o, "profile");
    r.dial_hz = json_get_int64(o, "dial_hz", 0);
    static_cast<cs_cluster *>(user)->members.push_back(r);
}

// The raw text of an object member, "" when absent or not an object.
std::string object_member(const char *body, const char *key) {
    // The value is a slice of body given by pointer and length; the copy gives the nested object
    // its own terminator, so the same key readers can run on it without seeing the members around
    // it.
    const json_value v = json_member(body, key);
    return v.kind == JSON_KIND_OBJECT ? std::string(v.begin, v.len) : std::string();
}

void on_status(client_state *cs, const char *answer, const char *err) {
    // A refused status request leaves the last good view in place instead of blanking it.
    if (cs->cluster && !err && answer) cluster_apply(cs->cluster, answer);
}

void on_state_event(client_state *cs, const char *, const char *event) {
    if (cs->cluster && event) cluster_apply(cs->cluster, event);
}

void on_member_status(client_state *cs, const char *answer, const char *err) {
    // Unlike on_status, errors are passed on too, because a refusal is stored in the member's row.
    // The id comes from cs->answer_member, not from the answer's text.
    if (cs->cluster) cluster_apply_member_status(cs->cluster, cs->answer_member, answer, err);
}

// A row serves either an answer or a stream event; the fields of the other kind stay null.
const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_cluster_on_status_resp", .on_answer = on_status},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_cluster_apply_member_status",
     .on_answer = on_member_status},
    {.stream = "cluster", .type = "cluster_state", .on_event = on_state_event, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

bool cluster_model_register() { return cr_register("cluster", k_rows); }

void cluster_apply(cs_cluster *m, const char *body) {
    if (!m || !body) return;
    // The statuses are moved out before the reset and back after it, since assigning a fresh
    // cs_cluster would drop them. Everything else starts from its default, so a key missing from
    // body never keeps a value of the previous state.
    std::vector<cs_member_status> kept = std::move(m->statuses);
    *m = cs_cluster{};
    m->statuses = std::move(kept);
    m->valid = true;
    copy_member(m->label, sizeof m->label, body, "label");
    copy_member(m->member_id, sizeof m->member_id, body, "member_id");
    m->in_cluster = json_get_bool(body, "in_cluster", 0) == 1;
    const std::string joining = object_member(body, "joining");
    // Without a "joining" object the defaults from the reset stand: not joining, port 0 and empty
    // texts.
    if (!joining.empty()) {
        const char *j = joining.c_str();
        m->joining = json_get_bool(j, "active", 0) == 1;
        m->join_port = json_get_int(j, "port", 0);
        copy_member(m->join_target, sizeof m->join_target, j, "target");
        copy_member(m->join_fingerprint, sizeof m->join_fingerprint, j, "fingerprint");
        copy_member(m->join_status, sizeof m->join_status, j, "status");
    }
    const std::string lease = object_member(body, "lease");
    if (!lease.empty()) {
        const char *l = lease.c_str();
        m->mailkey_leased = json_get_bool(l, "mailkey_leased", 0) == 1;
        m->lease_refreshed_ms = json_get_int64(l, "refreshed_ms", 0);
        m->lease_expires_ms = json_get_int64(l, "expires_ms", 0);
    }
    model_each_object(body, "pending", CLUSTER_PENDING_MAX, take_pending, m);
    // A negative count is held at 0.
    m->pending_dropped = std::max<int64_t>(0, json_get_int64(body, "pending_dropped", 0));
    model_each_object(body, "members", CLUSTER_MEMBERS_MAX, take_member, m);
}

void cluster_apply_member_status(cs_cluster *m, const char *member_id, const char *answer, const char *err) {
    if (!m || !member_id || !member_id[0]) return;
    cs_member_status *row = nullptr;
    // Compares at most the 16 characters a row can hold, so a longer id still finds the row that
    // was stored under its shortened form.
    for (cs_member_status &s : m->statuses)
        if (std::strncmp(s.member_id, member_id, sizeof s.member_id - 1) == 0) row = &s;
    if (!row) {
        if (int(m->statuses.size()) < CLUSTER_STATUS_MAX) {
            m->statuses.emplace_back();
            row = &m->statuses.back();
        } else {
            // The table is full: the row with the smallest stamp gives way. With stamps 5, 3 and 9
            // the second row is reused.
            row = &m->statuses[0];
            for (cs_member_status &s : m->statuses)
                if (s.used < row->used) row = &s;
        }
        *row = cs_member_status{};
        text_copy(row->member_id, sizeof row->member_id, member_id);
    }
    // Refusals count as a store as well, so a member that keeps failing is not the first to be
    // replaced. Stamps start at 1, as the counter is raised before use.
    row->used = ++g_status_stamp;
    // Only ok and error change here; the figures of the last good answer stay in the row. A code
    // "busy" with the message "try later" is stored as "busy: try later", and without a code the
    // message stands alone.
    if (err || !answer) {
        const std::string code = model_text(answer, "code");
        const std::string message = err && err[0] ? err : "(no error message)";
        row->ok = false;
        text_copy(row->error, sizeof row->error, (code.empty() ? message : code + ": " + message).c_str());
        return;
    }
    row->ok = true;
    row->error[0] = '\0';
    const struct {
        const char *key;
        char *dst;
        size_t size;
    } texts[] = {{"callsign", row->callsign, sizeof row->callsign},
                 {"mac_state", row->mac_state, sizeof row->mac_state},
                 {"relay_policy", row->relay_policy, sizeof row->relay_policy}};
    // A text that is absent or not a string keeps its earlier value, while the counts below fall
    // back to 0.
    for (const auto &t : texts)
        if (json_field_kind(answer, t.key) == JSON_KIND_STRING) copy_member(t.dst, t.size, answer, t.key);
    row->heard_total = json_get_int(answer, "heard_total", 0);
    row->messages_total = json_get_int(answer, "messages_total", 0);
    row->outbox_pending = json_get_int(answer, "outbox_pending", 0);
    row->outbox_airing = json_get_int(answer, "outbox_airing", 0);
    row->frames_rx = json_get_int64(answer, "frames_rx", 0);
    row->frames_tx = json_get_int64(answer, "frames_tx", 0);
}

std::string cluster_member_label(const cs_cluster *m, const char *member_id) {
    if (!member_id || !member_id[0]) return "";
    if (m)
        for (const cs_cluster_member &r : m->members)
            if (std::strcmp(r.member_id, member_id) == 0 && r.label[0]) return r.label;
    // strnlen keeps the copy within an id shorter than 8 characters.
    return std::string(member_id, strnlen(member_id, 8));
}
