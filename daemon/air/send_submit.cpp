/*
 * Turns a caller's payload into a send request and hands it to the event loop as a posted message.
 * A new send first reserves a place in the client send queue, then gets its outbox row, and is
 * posted last; a send for an existing row skips the row step. Each failure undoes the steps before
 * it, giving back the place and freeing the request. Once the post succeeds, the request is no
 * longer the submitter's to touch. The queue commands at the end act on requests by their outbox
 * id.
 */
#include "daemon/air/send_submit.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_address.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/stationdb/outbox.h"

// ---- submission ----

namespace {

void tx_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_PROTO_TX, event, kv, n);
}

int post_send(event_loop *loop, send_request *send) {
    loop_message msg{LOOP_MSG_CLIENT_SEND, send, sizeof(send_request) + send->body_len, platform_time_ms()};
    if (event_loop_post(loop, &msg) == 0) return 0;
    // A failed post gives back the reserved place but does not free the request; the caller still
    // owns it and must free it.
    csq_release(air_client_send_queue(loop), send);
    return -1;
}

// A place in the queue for a send about to be handed in; false when the queue is full.
bool queue_has_place(event_loop *loop, send_request *send) {
    if (csq_reserve(air_client_send_queue(loop), send, SEND_QUEUE_CAP)) return true;
    const log_kv kv[] = {log_kv_u64("cap", SEND_QUEUE_CAP)};
    tx_log(LOG_WARN, "tx_send_queue_full", kv, std::size(kv));
    return false;
}

int submit_new_row(event_loop *loop, const char *dst, const uint8_t *payload, size_t len, int32_t cap_rate,
                   uint32_t corr_id, uint32_t kind, const void *geo, bool operator_send, int64_t *outbox_id,
                   const char **why) {
    // Set before any check, so every failure leaves -1 with the caller; the real id is written
    // only after the post has succeeded.
    if (outbox_id) *outbox_id = -1;
    // The causes are string literals, so the caller may keep the pointer and must not free it.
    auto fail = [why](const char *cause) {
        if (why) *why = cause;
        return -1;
    };
    if (!loop || !payload || len == 0 || kind == 0 || len > UINT32_MAX) return fail("refused");
    station_manager *sm = event_loop_get_station_manager(loop);
    // The outbox stores a broadcast as an empty destination, whether the caller passed null or the
    // broadcast callsign. The request itself is built from dst as given.
    const char *row_dst = (!dst || std::strcmp(dst, CALLSIGN_BROADCAST) == 0) ? "" : dst;
    // The place is held before the row is written: a send the queue cannot take leaves no row.
    send_request *send = csr_new(dst, payload, len, kind, cap_rate, corr_id, 0);
    if (!send) return fail("out_of_memory");
    if (!queue_has_place(loop, send)) {
        send_request_free(send);
        if (why) *why = "send_queue_full";
        // A full queue has its own return value, so a caller can tell it from the -1 of the other
        // failures.
        return SEND_QUEUE_FULL;
    }
    // Without a station database the id becomes -1 and runs into the same failure branch as a
    // refused insert; only the cause differs.
    int64_t id = sm ? station_manager_outbox_add(sm, nullptr, row_dst, cap_rate, payload, len, OUTBOX_PENDING,
                                                 int32_t(kind))
                    : -1;
    // The request carries the row id in 32 bits, so a larger id could not be matched to its row
    // later.
    if (id <= 0 || id > int64_t(UINT32_MAX)) {
        const char *cause = sm ? "outbox_insert_failed" : "no_station_database";
        const log_kv kv[] = {log_kv_str("to", dst ? dst : CALLSIGN_BROADCAST), log_kv_u64("len", len),
                             log_kv_str("why", cause)};
        tx_log(LOG_WARN, "tx_outbox_insert_failed", kv, std::size(kv));
        // The place is released while the request still exists, because the queue identifies the
        // place by that pointer.
        csq_release(air_client_send_queue(loop), send);
        send_request_free(send);
        return fail(cause);
    }
    // The request was built with id 0, as the row did not exist yet; it must have the real id
    // before it is posted.
    send->id = uint32_t(id);
    send->operator_send = operator_send ? 1 : 0;
    if (geo) {
        send->geo_present = 1;
        static_assert(sizeof(geo_address) <= sizeof send->geo_area);
        // The untyped geo pointer must lead to a complete geo_address, since that many bytes are
        // copied whatever the caller passed.
        std::memcpy(send->geo_area, geo, sizeof(geo_address));
    }
    // The new row's first state reaches the clients before the loop can move it on.
    event_loop_publish_tx_status(loop, uint64_t(id), "queued", nullptr);
    if (post_send(loop, send) != 0) {
        send_request_free(send);
        // The row already exists and clients were told "queued", so it is kept and marked failed,
        // and they are told that too. The place was given back in post_send.
        air_outbox_row_update(loop, uint32_t(id), OUTBOX_FAILED, "event-loop queue full", "failed");
        return fail("loop_queue_full");
    }
    if (outbox_id) *outbox_id = id;
    return 0;
}

int submit_existing_row(event_loop *loop, int64_t outbox_id, const char *dst, int32_t cap_rate,
                        const uint8_t *payload, size_t len, uint32_t kind) {
    // Unlike a new send, a kind of 0 is accepted here. The id must fit the request's 32-bit field.
    if (!loop || !payload || len == 0 || outbox_id <= 0 || outbox_id > int64_t(UINT32_MAX) ||
        len > UINT32_MAX)
        return -1;
    send_request *send = csr_new(dst, payload, len, kind, cap_rate, 0, uint32_t(outbox_id));
    if (!send) return -1;
    // Both callers of this function submit as the operator, so the mark needs no parameter.
    send->operator_send = 1;
    if (!queue_has_place(loop, send)) {
        send_request_free(send);
        return SEND_QUEUE_FULL;
    }
    if (post_send(loop, send) != 0) {
        // Only the request is discarded; the row's state is left as it was and no status goes out,
        // so the caller learns of the failure from the return value alone.
        send_request_free(send);
        return -1;
    }
    return 0;
}

}  // namespace

send_request *csr_new(const char *dst, const uint8_t *payload, size_t len, uint32_t kind, int32_t cap_rate,
                      uint32_t corr_id, uint32_t id) {
    // Tested before the length is narrowed to 32 bits, where a larger value would be cut and the
    // body copied short.
    if (len > UINT32_MAX) return nullptr;
    send_request *send = send_request_create(dst, corr_id, payload, uint32_t(len));
    if (!send) return nullptr;
    send->id = id;
    send->kind = kind;
    send->cap_rate = cap_rate;
    send->send_tick = -2;
    return send;
}

int air_submit_client_send(event_loop *loop, const char *dst, const uint8_t *payload, size_t len,
                                  int32_t cap_rate, uint32_t corr_id, uint32_t kind, const void *geo) {
    // This variant passes no place for the row id or the cause, so its caller has just the return
    // code to go by.
    return submit_new_row(loop, dst, payload, len, cap_rate, corr_id, kind, geo, false, nullptr, nullptr);
}

int air_submit_client_send_id(event_loop *loop, const char *dst, const uint8_t *payload, size_t len,
                                     int32_t cap_rate, uint32_t corr_id, uint32_t kind, const void *geo,
                                     int64_t *outbox_id, const char **why) {
    return submit_new_row(loop, dst, payload, len, cap_rate, corr_id, kind, geo, false, outbox_id, why);
}

int air_submit_operator_send(event_loop *loop, const char *dst, const uint8_t *payload, size_t len,
                                    int32_t cap_rate, uint32_t corr_id, uint32_t kind, const void *geo) {
    return submit_new_row(loop, dst, payload, len, cap_rate, corr_id, kind, geo, true, nullptr, nullptr);
}

int air_submit_operator_send_id(event_loop *loop, const char *dst, const uint8_t *payload, size_t len,
                                       int32_t cap_rate, uint32_t corr_id, uint32_t kind, const void *geo,
                                       int64_t *outbox_id, const char **why) {
    return submit_new_row(loop, dst, payload, len, cap_rate, corr_id, kind, geo, true, outbox_id, why);
}

int air_submit_outbox_pending(event_loop *loop, int64_t outbox_id, const char *dst, int32_t cap_rate,
                                     const uint8_t *payload, size_t len, uint32_t kind) {
    // A pending row and a retried one take the same path, and neither adds a row to the outbox.
    return submit_existing_row(loop, outbox_id, dst, cap_rate, payload, len, kind);
}

int air_resubmit_outbox_retry(event_loop *loop, int64_t outbox_id, const char *dst, int32_t cap_rate,
                                     const uint8_t *payload, size_t len, uint32_t kind) {
    return submit_existing_row(loop, outbox_id, dst, cap_rate, payload, len, kind);
}

// ---- queue commands ----

void air_send_queue_foreach(event_loop *loop, send_queue_visit visit, void *user) {
    csq_foreach(air_client_send_queue(loop), platform_time_ms(), visit, user);
}

int air_send_queue_drop(event_loop *loop, uint32_t id) {
    return csq_drop_by_id(air_client_send_queue(loop), id) ? 1 : 0;
}

bool air_send_queue_edit(event_loop *loop, uint32_t id, const char *dst, const uint8_t *payload,
                                size_t len) {
    client_send_queue *q = air_client_send_queue(loop);
    if (!q || !payload || len == 0) return false;
    // The replacement is always plain text with no rate cap and an id of 0; the id of the entry to
    // replace is passed separately.
    send_request *send = csr_new(dst, payload, len, PAYLOAD_KIND_TEXT, 0, 0, 0);
    if (!send) return false;
    // A null or empty destination means the edit changes the text alone, so it cannot be used to
    // turn a send into a broadcast.
    const bool keep_destination = !dst || !dst[0];
    if (!csq_replace_by_id(q, id, send, keep_destination, platform_time_ms())) {
        // When nothing was replaced the new request still belongs here and is freed; after a
        // success the queue has it.
        send_request_free(send);
        return false;
    }
    return true;
}

void air_outbox_row_update(event_loop *loop, uint32_t id, int32_t state, const char *error,
                                  const char *status) {
    station_manager *sm = event_loop_get_station_manager(loop);
    // An id of 0 means the send has no outbox row, so nothing is stored or published.
    if (id == 0 || !sm) return;
    // The state is stored before the status goes out, so a client that reads the row on hearing
    // the news finds it updated. A null status changes the row silently.
    station_manager_outbox_set_state(sm, id, state, error);
    if (status) event_loop_publish_tx_status(loop, id, status, error);
}
