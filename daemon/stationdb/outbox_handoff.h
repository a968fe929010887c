// Outbox bookkeeping for the cluster and the mail server: adopting another member's item,
// handing items over and mirroring their results back, reclaiming them, escrow copies held by
// another member, the mail-server copy state, pickup deliveries and the uplink queue. Any
// thread; each call holds the manager's lock; items are filled as in outbox.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct arena;
struct outbox_item;
struct station_manager;

enum outbox_cms_copy : int32_t {
    CMS_COPY_NONE = 0,
    CMS_COPY_STARTED = 1,
    CMS_COPY_LEFT = 2,
    CMS_COPY_CLOSED = 3,
};

struct uplink_pending {
    int64_t id;
    int32_t kind;
    int64_t ref_id;
};

// An item of another member, pending; the existing id when the origin pair is already here.
int64_t station_manager_outbox_adopt_insert(station_manager *sm, const char *client_msg_id, const char *dst,
                                            int32_t cap_rate, const uint8_t *body, size_t body_len,
                                            int32_t kind, int64_t created_ms, const char *origin_member,
                                            int64_t origin_id, int *inserted_out);
// Deferred item handed to member.
bool station_manager_outbox_mark_transferred(station_manager *sm, int64_t id, const char *member,
                                             const char *reason);
// Draft, pending, airing or deferred item taken by member while this daemon was away.
bool station_manager_outbox_cede(station_manager *sm, int64_t id, const char *member, const char *reason);
// The final result of a transferred item.
bool station_manager_outbox_mirror_result(station_manager *sm, int64_t id, int32_t state, const char *error);
int station_manager_outbox_reclaim_transferred(station_manager *sm, const char *member);
int station_manager_outbox_reclaim_transferred_lapsed(station_manager *sm, int64_t created_before_ms);

// Next-item selectors: 1 found, 0 none, -1 on failure.
int station_manager_outbox_next_unmirrored(station_manager *sm, arena *a, outbox_item *item);
bool station_manager_outbox_set_mirrored(station_manager *sm, int64_t id);
int station_manager_outbox_next_unescrowed_mail(station_manager *sm, arena *a, outbox_item *item);
// An empty member clears the holder; null is refused.
bool station_manager_outbox_set_escrow(station_manager *sm, int64_t id, const char *member);
// member_out holds 17 bytes.
int station_manager_outbox_next_escrow_release(station_manager *sm, int64_t *id_out, char *member_out);
bool station_manager_outbox_set_escrow_released(station_manager *sm, int64_t id);

bool station_manager_outbox_set_cms_copy(station_manager *sm, int64_t id, int32_t value);
int32_t station_manager_outbox_get_cms_copy(station_manager *sm, int64_t id);
// dst_out holds 16 bytes.
bool station_manager_outbox_next_cms_copy_close(station_manager *sm, int64_t *id_out, char *dst_out);
bool station_manager_outbox_mark_pickup_delivery(station_manager *sm, int64_t id);
int64_t station_manager_outbox_deferred_pickup_oldest(station_manager *sm, int32_t kind,
                                                      int64_t created_after_ms, int64_t *created_out);
// The deferred pickup after (created_ms, id) in created order, ties by id; 0 when none.
int64_t station_manager_outbox_deferred_pickup_next(station_manager *sm, int32_t kind, int64_t created_ms,
                                                    int64_t id, int64_t *created_out);

int64_t station_manager_uplink_enqueue(station_manager *sm, int32_t kind, int64_t ref_id,
                                       const uint8_t *payload, size_t len);
bool station_manager_uplink_set_state(station_manager *sm, int64_t id, int32_t state);
// The oldest waiting payload copied into buffer; its length, 0 when none, -1 when it does not fit.
int64_t station_manager_uplink_next_pending(station_manager *sm, uplink_pending *out, uint8_t *buffer,
                                            size_t capacity);
