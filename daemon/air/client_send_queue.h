// The client send queue: send requests waiting for their turn on the air, first in first out.
// The loop thread pushes, pops and requeues; control-server threads list, edit and drop. Every
// operation takes the queue's mutex; callbacks and predicates run under it and must not call back
// into the queue. The queue owns the requests in it; a popped request belongs to the caller.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct platform_mutex;

// A queued send. The body bytes follow the record in the same allocation (send_request_body).
struct send_request {
    uint32_t id;
    char dst_call[11];      // destination callsign; empty for broadcast or a reserved address
    char dst_reserved[11];  // reserved destination other than the broadcast (e.g. a net address)
    uint32_t tag;           // the submitter's word, read by the head peek (the correlation id)
    uint64_t queued_ms;
    int32_t cap_rate;          // stored with the outbox row
    uint32_t kind;             // payload kind of the body
    int16_t send_tick;         // -2: take the row's next send tick when built; other negatives: none
    uint8_t operator_send;     // 1 for operator sends and outbox re-submissions
    uint8_t holds_place;       // 1 while a place reserved for it by csq_reserve is held
    uint8_t geo_present;       // geo_area holds the geographic address of a geocast send
    uint8_t geo_area[32];      // a geo_address record (daemon/frames/geo_address.h)
    uint32_t carry_serial;     // relay serials, 0 when not a relay send
    uint32_t handoff_serial;
    uint8_t bundle_count;      // MAIL_BUNDLE: member rows beside the head row (id)
    uint32_t bundle_ids[7];
    uint32_t body_len;
    uint8_t tries_aired;  // direct tries aired by its exchanges put back in the queue
};

inline uint8_t *send_request_body(send_request *r) { return reinterpret_cast<uint8_t *>(r + 1); }
inline const uint8_t *send_request_body(const send_request *r) {
    return reinterpret_cast<const uint8_t *>(r + 1);
}

// A new zeroed request (id 0) for dst with a copy of the body; null when memory runs out.
// Free it with send_request_free.
send_request *send_request_create(const char *dst, uint32_t tag, const void *body, uint32_t len);
void send_request_free(send_request *r);

// Sets the destination fields from a destination text (null or empty: broadcast).
void csr_set_dst(send_request *r, const char *dst);

struct client_send_queue {
    std::vector<send_request *> items;  // head first
    size_t reserved = 0;                // places held for sends on their way (csq_reserve)
    uint32_t next_id = 1;
    platform_mutex *mutex = nullptr;
};

typedef bool (*csq_predicate)(void *user, const send_request *r);
typedef void (*csq_visit)(void *user, uint32_t id, const char *dst, uint64_t age_ms, const uint8_t *body,
                          uint32_t body_len);

struct event_loop;
// The station's client send queue, kept in the air record (its functions lock it; safe from any
// thread). Null without a loop.
client_send_queue *air_client_send_queue(event_loop *loop);

bool csq_init(client_send_queue *q);
void csq_destroy(client_send_queue *q);
// 0 when appended (the queue now owns it); 1 when r is null or the queue already holds max
// (max 0 = no limit) with the places held counted, and then the caller keeps it. A request that
// holds a place gives it back first.
int csq_push(client_send_queue *q, send_request *r, size_t max, uint64_t queued_ms, uint32_t *out_id,
             size_t *out_depth);
void csq_push_front(client_send_queue *q, send_request *r);
// Holds a place for a send on its way to the queue (posted, not pushed yet) and marks r as its
// holder: false when the requests and the places held reach max, so a send is refused when it is
// handed in rather than after. csq_release gives a place back (a send that never arrives).
bool csq_reserve(client_send_queue *q, send_request *r, size_t max);
void csq_release(client_send_queue *q, send_request *r);
send_request *csq_pop_head(client_send_queue *q);
send_request *csq_pop_first_at_most(client_send_queue *q, uint32_t max_len);
size_t csq_pop_where(client_send_queue *q, csq_predicate pred, void *user, send_request **out, size_t n);
size_t csq_count_where(client_send_queue *q, csq_predicate pred, void *user);
size_t csq_depth(client_send_queue *q);
// Fills the head's id, destination text ("0CQCQCQ" for none) cut to size, tag and body length.
bool csq_peek_head(client_send_queue *q, uint32_t *out_id, char *text, size_t size, uint32_t *out_tag,
                   uint32_t *out_len);
bool csq_drop_by_id(client_send_queue *q, uint32_t id);
// Puts new_request in the place of the request with that id and frees the old one. On false the
// caller still owns new_request.
bool csq_replace_by_id(client_send_queue *q, uint32_t id, send_request *new_request, bool keep_destination,
                       uint64_t queued_ms);
size_t csq_drop_all(client_send_queue *q);
void csq_foreach(client_send_queue *q, uint64_t now_ms, csq_visit visit, void *user);
