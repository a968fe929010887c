// The cluster record and the calls its files share (daemon/cluster only). The record's mutex
// guards every field; it is never held across a network call and is taken before the station
// manager's lock when both are needed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "daemon/cluster/cluster.h"

struct arena;
struct cluster_member_record;
struct cluster_replay_cache;
struct station_manager;
struct udp_server;

constexpr int CLUSTER_PENDING_MAX = 8;
// Pending enrolment requests one source address may hold.
constexpr int CLUSTER_ENROLL_PER_SOURCE = 2;
constexpr int CLUSTER_TRACK_MAX = 16;  // ping failure and liveness slots; members read at a time
constexpr int CLUSTER_SKEW_S = 120;
constexpr int CLUSTER_RPC_MS = 1500;
constexpr size_t CLUSTER_ANSWER_CAP = 16384;

enum cluster_enroll_state { ENROLL_PENDING = 0, ENROLL_APPROVED = 1, ENROLL_DENIED = 2 };

struct cluster_enroll_entry {
    uint32_t request_id = 0;
    int state = ENROLL_PENDING;
    char callsign[16] = {};
    char label[33] = {};
    char member_id[17] = {};
    char host[64] = {};
    int port = 0;
    uint8_t pub[65] = {};
    char fingerprint[25] = {};
    int64_t created_ms = 0;
};

struct cluster_join_state {
    bool active = false;
    char host[64] = {};
    int port = 0;
    uint32_t request_id = 0;
    char fingerprint[25] = {};
    char status[40] = {};
    int64_t deadline_ms = 0;
    uint8_t approver_pub[65] = {};  // the approver's key as first shown; the package must carry it
};

struct cluster_track {
    char id[17] = {};
    int fails = 0;
    int64_t pinged_s = 0;  // the real second of the last ping sent to the member
    bool live = false;
    bool known = false;
};

struct cluster_jobs;
struct inet_worker;

constexpr int CLUSTER_INBOX_MAX = 4;
constexpr int CLUSTER_RECENT_MAX = 8;
// A body accepted lately: a repeat within 45 s is not queued again.
struct cluster_backhaul_recent {
    char orig[16] = {};
    uint16_t crc16 = 0;
    int64_t wall_ms = 0;
};

constexpr int CLUSTER_DEP_RECENT_MAX = 16;
constexpr int64_t CLUSTER_DEP_REPEAT_MS = 600000;
// A deposit made here for a member: a repeat within 10 minutes is answered without depositing.
struct cluster_dep_recent {
    char om[17] = {};
    char sender[16] = {};
    uint16_t crc16 = 0;
    int64_t wall_ms = 0;
};

struct cluster_state {
    zevrad_daemon *d = nullptr;
    std::recursive_mutex mu;
    bool identity = false;
    char member_id[17] = {};
    char label[33] = {};
    uint8_t priv[32] = {};
    uint8_t pub[65] = {};
    bool in_cluster = false;
    uint8_t secret[32] = {};
    cluster_enroll_entry pending[CLUSTER_PENDING_MAX];
    int pending_count = 0;
    uint32_t pending_dropped = 0;  // requests that gave way unseen to newer ones, since the start
    cluster_join_state join;
    bool leased = false;
    int64_t refreshed_ms = 0;
    int64_t stored_ms = 0;
    bool ping_armed = false;
    int ping_cycle = 0;
    cluster_track fails[CLUSTER_TRACK_MAX];
    cluster_track live[CLUSTER_TRACK_MAX];
    cluster_replay_cache *replay = nullptr;
    uint32_t ping_ms = 10000;
    uint32_t join_poll_ms = 2000;
    int64_t lease_ms = 604800000;
    int64_t join_deadline_ms = 600000;
    int64_t enroll_life_ms = 900000;
    cluster_jobs *jobs = nullptr;
    cluster_backhaul_item inbox[CLUSTER_INBOX_MAX];
    int inbox_count = 0;
    cluster_backhaul_recent recent[CLUSTER_RECENT_MAX];
    uint32_t recent_next = 0;
    cluster_dep_recent deposits[CLUSTER_DEP_RECENT_MAX];
    uint32_t deposits_next = 0;
};

// ---- the daemon record as the cluster sees it ----
cluster_state *cluster_of(zevrad_daemon *d);
station_manager *cluster_store(zevrad_daemon *d);
udp_server *cluster_server(zevrad_daemon *d);
std::string cluster_callsign(zevrad_daemon *d);
int cluster_control_port(zevrad_daemon *d);
bool cluster_running(zevrad_daemon *d);
struct mail_gateway;
// The daemon's mail-server link (null without one).
mail_gateway *cluster_mail_link(zevrad_daemon *d);
// Whether this station is a ready mail gateway (what its member row and pings say).
bool cluster_gateway_ready(zevrad_daemon *d);
// The mail gateway reloads the mail-server settings (after the mail key or a "mailserver.*"
// setting changed); any thread, the gateway keeps its configuration under its own lock.
void cluster_mailserver_reinit(zevrad_daemon *d);

// ---- jobs (on the internet worker, in time order) ----
cluster_jobs *cluster_jobs_create(inet_worker *worker);
// False when stopping, without a worker, or 128 jobs are queued.
bool cluster_jobs_post(cluster_jobs *j, uint32_t delay_ms, std::function<void()> fn);
void cluster_jobs_stop(cluster_jobs *j);
void cluster_jobs_destroy(cluster_jobs *j);

// ---- state, identity, members (cluster.cpp) ----
uint32_t cluster_member_salt(const char *member_id);
// Standard Base64 of n bytes (empty on failure).
std::string cluster_b64(const uint8_t *bytes, size_t n);
bool ensure_identity_locked(cluster_state *c);
// Key material settings: sealed at rest, read back as the Base64 text that was stored.
bool cluster_key_setting_set(station_manager *sm, const char *key, const char *b64);
bool cluster_key_setting_get(station_manager *sm, const char *key, std::string *b64);
const char *members_json(zevrad_daemon *d, arena *a, bool with_status, uint32_t ping_ms, const char *own_id);
void self_row_upsert(zevrad_daemon *d, cluster_state *c);
void gossip_cb(const char *member_json, void *daemon);
// Appends the cluster state fields to an open object built by the caller.
struct json_builder;
void cluster_add_fields(zevrad_daemon *d, json_builder *b, arena *a);
void cluster_publish(zevrad_daemon *d);
void lease_refresh(zevrad_daemon *d);
void lease_purge_keys(zevrad_daemon *d, int64_t horizon_h, const char *why);
bool cluster_member_live(const cluster_member_record &row, int64_t now_ms, uint32_t ping_ms);

// ---- peer calls (cluster_peer.cpp) ----
bool cluster_rpc(const char *host, int port, const std::string &request, std::string *answer, size_t cap,
                 int timeout_ms);
void send_error_code(zevrad_daemon *d, const char *code, const char *text);
// What a verb handler copies under the mutex before acting; false after answering the error.
struct cluster_peer_ctx {
    uint8_t secret[32] = {};
    char member_id[17] = {};
    char label[33] = {};
    ~cluster_peer_ctx();
};
bool cluster_peer_begin(zevrad_daemon *d, cluster_peer_ctx *ctx);
// A job's copy of the secret and this member's id; false outside a cluster or while stopping.
bool cluster_job_begin(zevrad_daemon *d, cluster_peer_ctx *ctx);
// The member row of id when it has an address to call; false otherwise.
bool cluster_member_address(zevrad_daemon *d, const char *id, cluster_member_record *out);
// The signer's fields every cluster call carries. "to" (the addressee's member id) and
// "cluster" (the cluster's identity) are empty in a call of the older form, which named neither.
struct cluster_peer_sender {
    char callsign[16] = {};
    char member_id[17] = {};
    char mac[17] = {};
    char to[33] = {};
    char cluster[33] = {};
};
// Reads them from a request; false when callsign, member_id or mac is missing or too long.
bool cluster_peer_sender_read(const char *request, cluster_peer_sender *out);
// Checks a request on this member: it must name this cluster and this member as its addressee
// and carry a good code over signed_text. On failure logs why ("cluster_call_outdated",
// "cluster_call_other_cluster", "cluster_call_misaddressed" or "<verb>_bad_mac") and answers the
// error. The replay cache keys the sender by callsign and member id.
bool cluster_peer_verify(zevrad_daemon *d, const char *verb, const uint8_t secret[32],
                         const cluster_peer_sender &peer, int64_t ts, const std::string &signed_text);
// Checks a signed answer to a call of this member (station callsign claimed, this member the
// addressee); the result code (0 accepted).
int cluster_answer_verify(zevrad_daemon *d, const uint8_t secret[32], const char *member_id, int64_t ts,
                          const char *mac, const std::string &signed_text);
// A signature made now for one addressee: ts, the code, and the two envelope fields it binds.
struct cluster_sig {
    uint32_t ts = 0;
    char mac[17] = {};
    char to[17] = {};
    char cluster[17] = {};
};
// Signs a text now with the station callsign for the member to; false on a library failure.
bool cluster_sign(zevrad_daemon *d, const uint8_t secret[32], const char *to, const std::string &signed_text,
                  cluster_sig *out);
class ReplyObject;
// A signed call's request begun: its command, then the station callsign, this member's id, the
// addressee, the cluster's identity, ts and mac.
ReplyObject &cluster_request_begin(ReplyObject &req, zevrad_daemon *d, const char *command,
                                   const char *member_id, const cluster_sig &sig);
std::string cluster_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

struct cluster_chat_wire {
    char origin[17] = {};
    uint32_t seq = 0;
    char from[32] = {};
    int64_t ms = 0;
    char text[257] = {};
};
void chat_digest_hex(const cluster_chat_wire *lines, int n, char out[65]);
// Lines read from a request or answer: at most eight count, an incomplete one is skipped.
constexpr int CLUSTER_CHAT_LINES = 8;
struct chat_parse {
    cluster_chat_wire lines[CLUSTER_CHAT_LINES];
    int n = 0;
};
// json_foreach_array_object callback over a "lines" array; ctx is a chat_parse.
void chat_parse_cb(const char *obj, void *ctx);
// Appends the lines to the station chat (the ring skips a line it holds); logs each merged one.
void chat_merge(zevrad_daemon *d, const chat_parse &p);
class ReplyArray;
const char *chat_lines_json(ReplyArray &arr, const cluster_chat_wire *lines, int n);
struct cluster_journal_entry;
struct cluster_journal_head;
void batch_digest(const cluster_journal_entry *e, int n, const cluster_journal_head *h, int hn, char out[65]);
void cursor_digest(const cluster_journal_head *h, int n, char out[65]);

// ---- chat (cluster_chat.cpp) and proxy (cluster_proxy.cpp) ----
void cluster_handle_chat(zevrad_daemon *d, const char *request, arena *a);
void cluster_handle_proxy(zevrad_daemon *d, const char *request, arena *a);
// A fresh exchange nonce (16 hex characters) binding an answer to its request.
std::string cluster_exchange_nonce();
void cluster_handle_backhaul(zevrad_daemon *d, const char *request, arena *a);
// The event loop's table of the backhaul calls (cluster_backhaul.cpp).
extern const el_cluster_ops CLUSTER_LOOP_OPS;

// ---- mail deposits and mail-server reads through a gateway member (cluster_mail.cpp) ----
void cluster_handle_dep(zevrad_daemon *d, const char *request, arena *a);
void cluster_handle_cms(zevrad_daemon *d, const char *request, arena *a);

// ---- outbox hand-off, escrow and release (cluster_obx.cpp) ----
void cluster_handle_obx(zevrad_daemon *d, const char *request, arena *a);
void cluster_handle_obx_release(zevrad_daemon *d, const char *request, arena *a);
// A pulled "obx_adopted" or "obx_result" entry: the shadow copy goes; the origin gives an
// adopted row up or copies the reported final state into its transferred row.
void cluster_obx_journal_apply(zevrad_daemon *d, const char *kind, const char *detail);

// ---- enrolment (cluster_enroll.cpp) ----
bool cluster_begin_join(zevrad_daemon *d, const char *host, int port, const char *label, char *err, size_t size);
bool cluster_approve(zevrad_daemon *d, int64_t request_id, char *err, size_t size);
bool cluster_deny(zevrad_daemon *d, int64_t request_id, char *err, size_t size);
// *key_purged (may be null): whether a leased mailkey was purged with the membership.
bool cluster_leave(zevrad_daemon *d, char *err, size_t size, bool *key_purged = nullptr);
void cluster_handle_enroll(zevrad_daemon *d, const char *request, arena *a);
void cluster_handle_enroll_poll(zevrad_daemon *d, const char *request, arena *a);

// ---- ping, liveness, lease (cluster_ping.cpp) ----
void ping_loop_arm(zevrad_daemon *d);
void cluster_handle_ping(zevrad_daemon *d, const char *request, arena *a);

// ---- journal (cluster_journal.cpp) ----
void journal_arm(zevrad_daemon *d);
void journal_member_event(zevrad_daemon *d, const cluster_member_record &row);
// Pulls the journal from the member to, at host and port.
void journal_pull_from(zevrad_daemon *d, const cluster_peer_ctx &ctx, const char *to, const char *host,
                       int port);
void cluster_handle_pull(zevrad_daemon *d, const char *request, arena *a);

// ---- replicated settings (cluster_settings.cpp) ----
bool cluster_settings_is_synced(const char *key);
bool cluster_settings_seal(const uint8_t secret[32], const char *key, const char *value, std::string *out);
bool cluster_settings_unseal(const uint8_t secret[32], const char *key, const char *nonce_b64, const char *ct_b64,
                             char *out, size_t cap);
bool cluster_settings_lww_wins(int64_t in_ts, const char *in_origin, int64_t held_ts, const char *held_origin);
void cluster_setting_apply(zevrad_daemon *d, const uint8_t secret[32], const cluster_journal_entry &e);
