// Handing sends to the event loop: every own send becomes an outbox row and a send_request posted
// to the loop (loop message 15) for the client send queue, with a place in the queue held from the
// moment it is handed in; and the queue commands (list, drop, edit) on the queue itself. Any
// thread (the queue has its own mutex; a submit made on the loop thread never waits for room in
// its own queue). Submits return 0 or -1; a send taken by the queue is the queue's.
#pragma once

#include <cstddef>
#include <cstdint>

struct event_loop;
struct send_request;

// Sends waiting in the client send queue at most, those on their way to it counted.
constexpr size_t SEND_QUEUE_CAP = 16;
// What a submit returns when the queue has no place for the send (nothing is written then).
constexpr int SEND_QUEUE_FULL = -2;

// ---- Submission (any thread) ---------------------------------------------------------------

// Inserts a pending outbox row and posts the send. kind 0, length 0 or no payload: -1. A queue
// without a place for it: SEND_QUEUE_FULL, and no row. A failed post fails the row with
// "event-loop queue full". geo: a geo_address (geocast) or null.
// why (may be null) names the cause of a failure: "refused" (no loop, no payload, kind 0, too long),
// "send_queue_full", "no_station_database", "outbox_insert_failed", "out_of_memory" or "loop_queue_full".
int air_submit_client_send(event_loop *loop, const char *dst, const uint8_t *payload, size_t len,
                                  int32_t cap_rate, uint32_t corr_id, uint32_t kind, const void *geo);
// As above; *outbox_id is -1 first and the new row's id on success.
int air_submit_client_send_id(event_loop *loop, const char *dst, const uint8_t *payload, size_t len,
                                     int32_t cap_rate, uint32_t corr_id, uint32_t kind, const void *geo,
                                     int64_t *outbox_id, const char **why = nullptr);
// Operator sends (the fresh-submit release wait applies).
int air_submit_operator_send(event_loop *loop, const char *dst, const uint8_t *payload, size_t len,
                                    int32_t cap_rate, uint32_t corr_id, uint32_t kind, const void *geo);
int air_submit_operator_send_id(event_loop *loop, const char *dst, const uint8_t *payload, size_t len,
                                       int32_t cap_rate, uint32_t corr_id, uint32_t kind, const void *geo,
                                       int64_t *outbox_id, const char **why = nullptr);
// A send for an existing outbox row (id above 0); a failed post (SEND_QUEUE_FULL when the queue
// has no place) leaves the row as it is.
int air_submit_outbox_pending(event_loop *loop, int64_t outbox_id, const char *dst, int32_t cap_rate,
                                     const uint8_t *payload, size_t len, uint32_t kind);
int air_resubmit_outbox_retry(event_loop *loop, int64_t outbox_id, const char *dst, int32_t cap_rate,
                                     const uint8_t *payload, size_t len, uint32_t kind);
// A send built as the submits build it, not posted; null when out of memory. Free with send_request_free.
send_request *csr_new(const char *dst, const uint8_t *payload, size_t len, uint32_t kind, int32_t cap_rate,
                      uint32_t corr_id, uint32_t id);

// ---- Queue commands (any thread) -----------------------------------------------------------

typedef void (*send_queue_visit)(void *user, uint32_t id, const char *dst, uint64_t age_ms,
                                 const uint8_t *payload, uint32_t len);
void air_send_queue_foreach(event_loop *loop, send_queue_visit visit, void *user);
// 1 when a queued send with that id was removed (its outbox row is not touched), else 0.
int air_send_queue_drop(event_loop *loop, uint32_t id);
// Replaces the queued send by a TEXT send with the new body (and destination when given).
bool air_send_queue_edit(event_loop *loop, uint32_t id, const char *dst, const uint8_t *payload,
                                size_t len);

// The outbox row's state with its tx_status event (status may be null: no event). Nothing for
// id 0 or without a station database.
void air_outbox_row_update(event_loop *loop, uint32_t id, int32_t state, const char *error,
                                  const char *status);
