// The sweep over own mail to everyone: a mail no gateway picked up within the pickup window is
// deferred, and deferred ones are sent again once a gateway is heard (each row backing off on its
// own). In a daemon cluster the same sweep keeps the shared outbox in order: it journals the
// results of mail other members handed over, reclaims and adopts mail of departed members, gives
// escrow copies of waiting mail to a gateway member, releases them, requeues transfers whose result
// never came, and hands a waiting mail to a gateway member when this daemon has no mail server.
// Runs from the send queue's 100 ms tick; loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct event_loop;
struct sendq;

// The cluster steps ask the loop's cluster table (daemon/loop/loop_cluster.h); they are skipped
// while this daemon is not in a cluster.
struct sendq_pickup_sweep {
    uint64_t gateway_heard_ms;                // a gateway's presence heard, not yet acted on (0: none)
    uint8_t nudge_held;
    uint64_t obx_sweep_due_ms;
    uint64_t obx_transfer_due_ms;
    uint8_t lifetime_frozen;
    int64_t stale_id;  // the last stale report: row and lifetimes
    int64_t stale_lifetimes;
};

constexpr int SENDQ_PICKUP_BATCH_ROWS = 32;  // rows looked at in one retry batch
constexpr int SENDQ_PICKUP_BATCH_SENDS = 8;  // rows resubmitted in one retry batch

// ZEVRA_MAIL_PICKUP_WINDOW_MS (default 600000) and ZEVRA_CLUSTER_DEPART_MS (180000), read once;
// a value outside 1..2147483647 keeps the default. The retry's base is the environment settings'
// mail_pickup_retry_base_ms.
uint64_t sendq_pickup_window_ms();
int64_t sendq_cluster_depart_ms();

// Whether a deferred row tried attempts times, last updated at updated_ms, may be retried at wall:
// the wait after the n-th try is the base doubled n-1 times, at most 32 times the base.
bool sendq_pickup_retry_due(int32_t attempts, int64_t updated_ms, int64_t wall_ms, uint64_t base_ms);
// A row to everyone: no destination, or the broadcast address.
bool sendq_pickup_to_everyone(const char *dst);

// A presence with the gateway mark heard from another station.
void sendq_pickup_gateway_heard(event_loop *loop, uint64_t now_ms);
// The timer step (now monotonic, wall the station's wall clock); nothing without a station database.
void sendq_mail_pickup_sweep(sendq *sq, uint64_t now_ms, int64_t wall_ms);
