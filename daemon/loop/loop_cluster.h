// Where the event loop meets the daemon's cluster, a part above it: handing a relayed body to the
// member that carries it, taking the backhaul inbox (bodies to re-originate, results of hand-offs
// made from here), whether another live member is a ready mail gateway, the outbox rows the mail
// pickup sweep moves between members, and mail forwarded to a gateway member. The cluster installs
// its one table when it starts and empties it when it stops; an empty table means no cluster.
// Installing runs on the main thread; the calls below run on the loop thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct event_loop;

// One item of the backhaul inbox; whoever holds it owns its body.
enum el_backhaul_item_type { EL_BACKHAUL_BODY = 0, EL_BACKHAUL_RESULT = 1, EL_BACKHAUL_DEPOSIT_RESULT = 2 };
struct el_backhaul_item {
    int type = EL_BACKHAUL_BODY;
    char orig[16] = {};    // the true author (a deposit result: the mail's sender)
    uint16_t crc16 = 0;    // the message's hop id, or what a result is about
    char dest[16] = {};    // the ultimate destination
    int kind = 0;          // a body: its payload kind; a deposit result: the server's new CRC-16
    int status = 0;        // a backhaul result: 0 delivered; a deposit result: 1 ok
    char member[17] = {};  // the member that sent the body or wrote the result
    std::vector<uint8_t> body;
    int tick = -1;             // the message's tick, 0 to 255, or -1
    uint64_t accepted_ms = 0;  // the daemon's time at acceptance
};

struct el_cluster_ops {
    // Queues the body for the member (the caller keeps its copy); nothing outside a cluster.
    void (*backhaul_send)(void *ctx, const char *member_id, const char *orig, unsigned crc16,
                          const char *dest, int kind, int tick, const uint8_t *body, size_t len);
    bool (*backhaul_take)(void *ctx, el_backhaul_item *out);
    // False (the caller keeps the item) when the inbox is full.
    bool (*backhaul_requeue_front)(void *ctx, el_backhaul_item *item);
    // This daemon's member id; false while it is not in a cluster.
    bool (*member_id)(void *ctx, char out[17]);
    // An outbox row given to another member (transfer) or copied to a gateway member (escrow); the
    // caller keeps its body.
    void (*obx_send)(void *ctx, const char *member, int64_t oid, const char *client_msg_id, const char *dst,
                     int32_t cap_rate, int32_t kind, int64_t age_ms, const uint8_t *body, size_t len);
    void (*obx_escrow)(void *ctx, const char *holder, int64_t oid, const char *client_msg_id, const char *dst,
                       int32_t cap_rate, int32_t kind, int64_t age_ms, const uint8_t *body, size_t len);
    void (*release_send)(void *ctx, const char *holder, int64_t oid);
    int (*adopt_departed)(void *ctx, const char *member);  // the rows adopted
    // A mail forwarded for deposit to a gateway member; its result comes back through the inbox.
    void (*dep_send)(void *ctx, const char *member, const char *sender, unsigned crc16, const uint8_t *blob,
                     size_t len);
    // A mail-server read through a gateway member, blocking up to 4 s (internet worker thread):
    // true when its verified result, with the terminator, fitted into out.
    bool (*cms_call)(void *ctx, const char *member, const char *op, const char *args, char *out, size_t cap);
};
// ops null empties the table.
void event_loop_set_cluster_ops(event_loop *loop, const el_cluster_ops *ops, void *ctx);

// False, doing nothing, without a cluster.
bool el_cluster_backhaul_send(event_loop *loop, const char *member_id, const char *orig, unsigned crc16,
                              const char *dest, int kind, int tick, const uint8_t *body, size_t len);
bool el_cluster_backhaul_take(event_loop *loop, el_backhaul_item *out);
bool el_cluster_backhaul_requeue_front(event_loop *loop, el_backhaul_item *item);
// This daemon's member id (out empty and false outside a cluster).
bool el_cluster_member_id(event_loop *loop, char out[17]);
// The outbox hand-offs and the deposit forward: false, doing nothing, without a cluster.
bool el_cluster_obx_send(event_loop *loop, const char *member, int64_t oid, const char *client_msg_id,
                         const char *dst, int32_t cap_rate, int32_t kind, int64_t age_ms, const uint8_t *body,
                         size_t len);
bool el_cluster_obx_escrow(event_loop *loop, const char *holder, int64_t oid, const char *client_msg_id,
                           const char *dst, int32_t cap_rate, int32_t kind, int64_t age_ms,
                           const uint8_t *body, size_t len);
bool el_cluster_obx_release_send(event_loop *loop, const char *holder, int64_t oid);
int el_cluster_adopt_departed(event_loop *loop, const char *member);
bool el_cluster_dep_send(event_loop *loop, const char *member, const char *sender, unsigned crc16,
                         const uint8_t *blob, size_t len);
// A mail-server read ("check", "fetch", "delivered") through a gateway member; false without a
// cluster or a verified result. Called on the internet worker, not the loop thread.
bool el_cluster_cms_call(event_loop *loop, const char *member, const char *op, const char *args, char *out,
                         size_t cap);

// The tick's cluster gateway flag: with a cluster, at most once a second, whether another member
// seen within the last 30 s is a ready mail gateway (false without a station database).
void el_cluster_gateway_tick(event_loop *loop, uint64_t now);
// The same check at once, however recent the last (a member was just heard from).
void el_cluster_gateway_check_now(event_loop *loop, uint64_t now);
bool el_mailserver_cluster_gateway_ready(const event_loop *loop);
constexpr uint64_t EL_CLUSTER_GATEWAY_EVERY_MS = 1000;
constexpr int64_t EL_CLUSTER_GATEWAY_SEEN_MS = 30000;
