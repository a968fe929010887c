// The daemon cluster: daemons of one station callsign that serve the station together. Every
// daemon record owns one cluster record, in a cluster or not. The daemon's parts table creates,
// starts, stops and destroys it (main thread); the station chat, the account and password
// commands and the command registry reach it through the calls below (control server thread).
// The record is owned by the daemon record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "daemon/loop/loop_cluster.h"

struct cluster_state;
struct command_registry;
struct reply_ticket;
struct zevrad_daemon;

// The record, or null when memory runs out (the daemon then runs without a cluster). Loads the
// identity, the secret and the lease from the station settings and gives the loop its salt.
cluster_state *cluster_create(zevrad_daemon *d);
// Takes the internet worker for its jobs, arms the journal and, in a cluster, the ping cycle.
void cluster_start(zevrad_daemon *d);
// Stops its jobs (a running one finishes, queued ones are dropped); before the control server stops.
void cluster_stop(zevrad_daemon *d);
void cluster_destroy(cluster_state *c);

// This member's id (17 bytes with the terminator) while in a cluster, else an empty text.
void cluster_our_member_id(zevrad_daemon *d, char *out, size_t size);
// A replicated setting was changed here: seal it into this member's journal (nothing outside a
// cluster). Called after the value was stored.
void cluster_setting_journal(zevrad_daemon *d, const char *key, const char *value);
// Fans a station chat line typed here out to every other member (queued on the job thread; a
// line that does not arrive rides the next ping). Nothing outside a cluster or without an origin.
void cluster_chat_fanout(zevrad_daemon *d, const char *from, const char *text, long long ms, const char *origin,
                         unsigned seq);
// Who "member" names: 0 no cluster (or an empty name), 1 this daemon, 2 another member (its id
// copied into out_id, 17 bytes, when given), 3 no member. Exact, case-sensitive; id or label.
int cluster_classify_member(zevrad_daemon *d, const char *target, char *out_id);
// Whether a command text carries a sign-in or registration code (never proxied either way).
bool cluster_proxy_carries_code(const char *command_text);
// Runs the client's command on the member named by id (on the job thread); the client is always
// answered through the ticket: the member's own answer, or a "cluster_proxy_*" error.
void cluster_proxy_begin(zevrad_daemon *d, const reply_ticket *ticket, const char *member_id, const char *command,
                         int role);
// The backhaul inbox: bodies handed here to re-originate, and results of hand-offs made from here.
constexpr size_t CLUSTER_BACKHAUL_MAX = 40960;
enum cluster_item_type {
    CLUSTER_ITEM_BODY = EL_BACKHAUL_BODY,
    CLUSTER_ITEM_BACKHAUL_RESULT = EL_BACKHAUL_RESULT,
    CLUSTER_ITEM_DEPOSIT_RESULT = EL_BACKHAUL_DEPOSIT_RESULT
};
using cluster_backhaul_item = el_backhaul_item;
// Hands a stored body to the member that carries it on its channel (queued on the job thread;
// the caller keeps its body). Nothing outside a cluster, without a member or above 40960 bytes.
void cluster_backhaul_send(zevrad_daemon *d, const char *member_id, const char *orig, unsigned crc16,
                           const char *dest, int kind, int tick, const uint8_t *body, size_t len);
// The oldest inbox item, moved into out (the caller owns its body); false when empty, or under the
// sample clock until the clock has moved past its acceptance. Event-loop thread.
bool cluster_backhaul_take(zevrad_daemon *d, cluster_backhaul_item *out);
// Puts a taken item back at the head; false (the caller keeps it) with four items queued.
bool cluster_backhaul_requeue_front(zevrad_daemon *d, cluster_backhaul_item *item);
// Outbox rows to another member (queued on the job thread; the caller keeps its body). A transfer
// gives the row away (marked transferred on delivery); an escrow leaves a shadow copy with the
// holder (the holder is cleared when the offer fails). Nothing outside a cluster, for an id not
// above 0 or a body above 40960 bytes.
void cluster_obx_send(zevrad_daemon *d, const char *member_id, long long oid, const char *client_msg_id,
                      const char *dst, int cap_rate, int kind, long long age_ms, const uint8_t *body, size_t len);
void cluster_obx_escrow(zevrad_daemon *d, const char *holder, long long oid, const char *client_msg_id,
                        const char *dst, int cap_rate, int kind, long long age_ms, const uint8_t *body, size_t len);
// Tells the holder the row is done (it drops its copy); an unanswered release records the holder
// again so the next sweep repeats it.
void cluster_obx_release_send(zevrad_daemon *d, const char *holder, long long oid);
// Adopts up to 16 shadow copies of a departed member, lowest origin id first; the rows adopted.
int cluster_adopt_departed(zevrad_daemon *d, const char *member_id);
// Forwards an encoded mail for deposit to a gateway member (queued on the job thread; two
// attempts, each signed afresh; the caller keeps its blob and learns the outcome from the journal).
void cluster_dep_send(zevrad_daemon *d, const char *member_id, const char *sender, unsigned crc16,
                      const uint8_t *blob, size_t len);
// A mail-server read ("check", "fetch", "delivered") through a gateway member, blocking up to
// 4 s: true when a verified result (with its terminator) fitted into out.
bool cluster_cms_call(zevrad_daemon *d, const char *member_id, const char *op, const char *args, char *out,
                      size_t cap);
// Registers the sixteen cluster commands; the result of the last addition (0, or -1).
int cmd_cluster_register(command_registry *r);
