/*
 * Forwards the loop's cluster requests to the installed operations table and keeps a cached flag
 * telling whether another member can act as mail gateway. Each forwarder loads the table once,
 * checks that the entry it needs is present, and passes the stored context along. The flag is
 * refreshed from the station database by the tick and read back without touching the database.
 */
#include "daemon/loop/loop_cluster.h"

#include <cstring>

#include "common/platform.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/station_manager.h"

namespace {

const el_cluster_ops *ops_of(const event_loop *loop) {
    // Acquire pairs with the release store in the setter: a thread that sees the new table also
    // sees the context written before it.
    return loop ? loop->cluster_ops.load(std::memory_order_acquire) : nullptr;
}

constexpr int k_members_max = 16;

}  // namespace

void event_loop_set_cluster_ops(event_loop *loop, const el_cluster_ops *ops, void *ctx) {
    if (!loop) return;
    // The context must be stored before the table is published. Emptying the table leaves the old
    // context in place, so a call that has already loaded the table still finds its context.
    if (ops) loop->cluster_ctx = ctx;
    loop->cluster_ops.store(ops, std::memory_order_release);
}

bool el_cluster_backhaul_send(event_loop *loop, const char *member_id, const char *orig, unsigned crc16,
                              const char *dest, int kind, int tick, const uint8_t *body, size_t len) {
    const el_cluster_ops *o = ops_of(loop);
    if (!o || !o->backhaul_send) return false;
    o->backhaul_send(loop->cluster_ctx, member_id, orig, crc16, dest, kind, tick, body, len);
    // The operation returns nothing, so true means the request was handed to the cluster, not that
    // the member received it. The other void forwarders answer the same way.
    return true;
}

bool el_cluster_backhaul_take(event_loop *loop, el_backhaul_item *out) {
    const el_cluster_ops *o = ops_of(loop);
    return o && o->backhaul_take && o->backhaul_take(loop->cluster_ctx, out);
}

bool el_cluster_backhaul_requeue_front(event_loop *loop, el_backhaul_item *item) {
    const el_cluster_ops *o = ops_of(loop);
    return o && o->backhaul_requeue_front && o->backhaul_requeue_front(loop->cluster_ctx, item);
}

bool el_cluster_member_id(event_loop *loop, char out[17]) {
    // Cleared before the lookup, so the caller has an empty string even without a table. An empty
    // id also counts as failure. The buffer itself must not be null.
    out[0] = '\0';
    const el_cluster_ops *o = ops_of(loop);
    return o && o->member_id && o->member_id(loop->cluster_ctx, out) && out[0];
}

bool el_cluster_obx_send(event_loop *loop, const char *member, int64_t oid, const char *client_msg_id,
                         const char *dst, int32_t cap_rate, int32_t kind, int64_t age_ms, const uint8_t *body,
                         size_t len) {
    const el_cluster_ops *o = ops_of(loop);
    if (!o || !o->obx_send) return false;
    o->obx_send(loop->cluster_ctx, member, oid, client_msg_id, dst, cap_rate, kind, age_ms, body, len);
    return true;
}

bool el_cluster_obx_escrow(event_loop *loop, const char *holder, int64_t oid, const char *client_msg_id,
                           const char *dst, int32_t cap_rate, int32_t kind, int64_t age_ms,
                           const uint8_t *body, size_t len) {
    const el_cluster_ops *o = ops_of(loop);
    if (!o || !o->obx_escrow) return false;
    o->obx_escrow(loop->cluster_ctx, holder, oid, client_msg_id, dst, cap_rate, kind, age_ms, body, len);
    return true;
}

bool el_cluster_obx_release_send(event_loop *loop, const char *holder, int64_t oid) {
    const el_cluster_ops *o = ops_of(loop);
    if (!o || !o->release_send) return false;
    o->release_send(loop->cluster_ctx, holder, oid);
    return true;
}

int el_cluster_adopt_departed(event_loop *loop, const char *member) {
    const el_cluster_ops *o = ops_of(loop);
    // Zero covers both no cluster and no rows adopted.
    return o && o->adopt_departed ? o->adopt_departed(loop->cluster_ctx, member) : 0;
}

bool el_cluster_dep_send(event_loop *loop, const char *member, const char *sender, unsigned crc16,
                         const uint8_t *blob, size_t len) {
    const el_cluster_ops *o = ops_of(loop);
    if (!o || !o->dep_send) return false;
    o->dep_send(loop->cluster_ctx, member, sender, crc16, blob, len);
    return true;
}

bool el_cluster_cms_call(event_loop *loop, const char *member, const char *op, const char *args, char *out,
                         size_t cap) {
    const el_cluster_ops *o = ops_of(loop);
    return o && o->cms_call && o->cms_call(loop->cluster_ctx, member, op, args, out, cap);
}

void el_cluster_gateway_check_now(event_loop *loop, uint64_t now) {
    if (!loop) return;
    // Zero stands for "not checked yet", which makes the tick skip its interval test.
    loop->cluster_gateway_checked_ms = 0;
    el_cluster_gateway_tick(loop, now);
}

void el_cluster_gateway_tick(event_loop *loop, uint64_t now) {
    if (!ops_of(loop)) {
        loop->cluster_gateway = false;
        return;
    }
    // After a check at 5000, a tick at 5999 keeps the cached flag and one at 6000 checks again.
    if (loop->cluster_gateway_checked_ms &&
        now < loop->cluster_gateway_checked_ms + EL_CLUSTER_GATEWAY_EVERY_MS)
        return;
    loop->cluster_gateway_checked_ms = now;
    station_manager *sm = event_loop_get_station_manager(loop);
    bool gateway = false;
    if (sm) {
        char own[17] = "";
        station_manager_journal_origin(sm, own, sizeof own);
        cluster_member_record rows[k_members_max];
        const int n = station_manager_cluster_members(sm, rows, k_members_max);
        // Last-seen times are compared with the station database's cluster clock, not with now,
        // which serves just to space the checks.
        const int64_t wall = station_manager_cluster_now_ms();
        // The search ends at the first row that qualifies. This daemon's own row and rows with no
        // last-seen time are passed over; a member seen 30000 ms ago still counts, one seen 30001
        // ms ago does not.
        for (int i = 0; i < n && !gateway; i++)
            gateway = rows[i].gw && std::strcmp(rows[i].member_id, own) != 0 && rows[i].last_seen_ms > 0 &&
                      wall - rows[i].last_seen_ms <= EL_CLUSTER_GATEWAY_SEEN_MS;
    }
    loop->cluster_gateway = gateway;
}

bool el_mailserver_cluster_gateway_ready(const event_loop *loop) { return loop && loop->cluster_gateway; }
